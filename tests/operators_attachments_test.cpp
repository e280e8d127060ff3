/*
 * Checks how scans and attachments are taken in, saved under a chosen name and copied out for a
 * viewer. Some tests click through the real roster and operator windows, with file names queued in
 * program.dialogs before the click that asks for them; others call the attachment functions
 * directly. Afterwards the file system is inspected for content, permission bits and leftovers.
 * Tests that write copies hold a RuntimeFolder, which points XDG_RUNTIME_DIR at a temporary folder
 * for their duration.
 */
#include "app_error.h"
#include "attachments.h"
#include "operator_form.h"
#include "operators.h"
#include "roster_form.h"
#include "test_support.h"

#include <QListWidget>
#include <QPushButton>
#include <QTemporaryDir>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

// Starts with the PDF signature because scans are judged by content. Padding it with resize keeps
// that signature in front.
const QByteArray pdf = QByteArray("%PDF-1.4\n% a scan\n%%EOF\n");

// Gives the path back so that a call can stand where a path is expected; an empty path means the
// write failed. The file is closed on return, so the content is on disk before anyone reads it.
QString written(const QString &path, const QByteArray &content)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        return {};
    return path;
}

// Uses lstat, so a link reports on itself and not on what it points to. The mask drops the file
// type and keeps the permission bits; -1, for a path that cannot be read, equals no mode a test
// expects.
int modeOf(const QString &path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 ? int(status.st_mode & 07777) : -1;
}

// The operator window of a stored operator, opened from the roster.
TOperatorForm *openOperator(TestProgram &program, qint64 id)
{
    QTest::mouseClick(program.window().findChild<QPushButton *>(QStringLiteral("OperatorsButton")), Qt::LeftButton);
    auto *roster = program.window().findChild<TRosterForm *>();
    if (!roster)
        return nullptr;
    // Selected first, since Modify works on the selected operator. The result is null when no
    // operator window opened, which the caller has to check.
    roster->selectOperator(id);
    QTest::mouseClick(roster->ModifyButton, Qt::LeftButton);
    return roster->findChild<TOperatorForm *>();
}

// The runtime folder of the test, private as the system makes it.
class RuntimeFolder
{
public:
    // Members are set up in the order they are declared, and the old value is saved before the
    // body overwrites the variable.
    RuntimeFolder() : m_before(qgetenv("XDG_RUNTIME_DIR"))
    {
        ::chmod(QFile::encodeName(m_dir.path()).constData(), 0700);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(m_dir.path()));
    }
    // The copies go while the variable still names the test's folder; the old value is put back
    // after that. The temporary folder itself is deleted last, when the members are destroyed.
    ~RuntimeFolder()
    {
        attachments::removeCopiesOfThisSession();
        qputenv("XDG_RUNTIME_DIR", m_before);
    }
    QString path() const { return m_dir.path(); }
    QString copies() const { return m_dir.filePath(QStringLiteral("luting-attachments")); }

private:
    QByteArray m_before;
    QTemporaryDir m_dir;
};

} // namespace

class OperatorsAttachmentsTest : public QObject
{
    Q_OBJECT

private slots:
    void aPipeIsRefusedAsTheFileWindowRefusesIt();
    void tooLargeSaysASizeOverTheLimit_data();
    void tooLargeSaysASizeOverTheLimit();
    void savingProposesTheFileNamePartInTheLastFolder();
    void openedCopiesArePrivateAndGoAtTheEnd();
    void aFolderPlantedInPlaceOfTheCopiesIsNotUsed_data();
    void aFolderPlantedInPlaceOfTheCopiesIsNotUsed();
};

// A FIFO offered as a scan is refused at once; a writer that opens it later
// finds no reader, so a window that read it would get the bytes instead.
void OperatorsAttachmentsTest::aPipeIsRefusedAsTheFileWindowRefusesIt()
{
    TestProgram program;
    QTest::mouseClick(program.window().findChild<QPushButton *>(QStringLiteral("OperatorsButton")), Qt::LeftButton);
    auto *roster = program.window().findChild<TRosterForm *>();
    QVERIFY(roster);
    QTest::mouseClick(roster->AddButton, Qt::LeftButton);
    auto *form = roster->findChild<TOperatorForm *>();
    QVERIFY(form);
    QTemporaryDir dir;
    const QString pipe = dir.filePath(QStringLiteral("scan.pdf"));
    QCOMPARE(::mkfifo(QFile::encodeName(pipe).constData(), 0600), 0);
    // Tries 30 times, 100 ms apart, so about 3 seconds at most. With O_NONBLOCK, opening a FIFO
    // for writing fails while nobody reads it, so the thread cannot hang. Had the window opened
    // the pipe, it would receive a good PDF here and the list would hold one entry.
    std::thread writer([path = QFile::encodeName(pipe)] {
        for (int tries = 0; tries < 30; ++tries) {
            ::usleep(100 * 1000);
            const int end = ::open(path.constData(), O_WRONLY | O_NONBLOCK);
            if (end >= 0) {
                [[maybe_unused]] const ssize_t sent = ::write(end, pdf.constData(), size_t(pdf.size()));
                ::close(end);
                return;
            }
        }
    });
    program.dialogs.openAnswers << pipe;
    QTest::mouseClick(form->AddAttachment, Qt::LeftButton);
    // Joined before the first check: a failed check returns from the test, and destroying a thread
    // that is still joinable terminates the program.
    writer.join();
    QCOMPARE(form->AttachmentList->count(), 0);
    const QStringList errors = program.dialogs.texts(QStringLiteral("error"));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.front().contains(QStringLiteral("不存在或不是文件")), qPrintable(errors.front()));
    form->close();
}

void OperatorsAttachmentsTest::tooLargeSaysASizeOverTheLimit_data()
{
    QTest::addColumn<qint64>("size");
    QTest::addColumn<QString>("shown");
    // 21,000,000 / 1,048,576 is about 20.03, which ordinary rounding would show as 20.0, no more
    // than the limit named beside it. The size is therefore expected rounded up to 20.1; an exact
    // 30 MB stays 30.0.
    QTest::newRow("21,000,000 bytes") << qint64(21000000) << "有 20.1 MB，超过了附件最大 20 MB 的限制";
    QTest::newRow("one byte over") << attachments::maximumSize + 1 << "有 20.1 MB，超过了附件最大 20 MB 的限制";
    QTest::newRow("30 MB") << qint64(30) * 1024 * 1024 << "有 30.0 MB，超过了附件最大 20 MB 的限制";
}

// The size said is over the limit said, for the roster and the file window alike.
void OperatorsAttachmentsTest::tooLargeSaysASizeOverTheLimit()
{
    QFETCH(qint64, size);
    QFETCH(QString, shown);
    QTemporaryDir dir;
    QByteArray content = pdf;
    content.resize(size);
    const QString path = written(dir.filePath(QStringLiteral("large.pdf")), content);
    QVERIFY(!path.isEmpty());
    QString type;
    for (const auto &read : std::initializer_list<std::function<void()>>{
             [&] { operators::readAttachmentFile(path); }, [&] { attachments::readFile(path, &type); }}) {
        // QFAIL leaves the test by returning, so the catch below does not mistake it for a
        // refusal.
        try {
            read();
            QFAIL("a file over the limit was read");
        } catch (const AppError &error) {
            QVERIFY2(error.text().contains(shown), qPrintable(error.text()));
        }
    }
}

// A stored name with folders in it proposes only its file-name part; the
// folder proposed is the one chosen last time.
void OperatorsAttachmentsTest::savingProposesTheFileNamePartInTheLastFolder()
{
    TestProgram program;
    const DatabaseReader ledger(program.folder.ledger());
    ledger.exec(QStringLiteral("insert into operators (name, id_number, item, certificate_number, issued, expires) "
                               "values ('张三', '11010519491231002X', 'N1', 'T-1', '2022-01-01', '2026-01-01')"));
    const qint64 id = ledger.scalar(QStringLiteral("select max(id) from operators")).toLongLong();
    ledger.exec(QStringLiteral("insert into operator_attachments (operator_id, file_name, kind, content) "
                               "values (?, '/root/.bash_aliases', 'PDF', ?)"),
                {id, pdf});
    TOperatorForm *form = openOperator(program, id);
    QVERIFY(form);
    form->AttachmentList->setCurrentRow(0);
    QTemporaryDir chosen;
    const QString target = chosen.filePath(QStringLiteral("证书.pdf"));
    program.dialogs.saveAnswers << target;
    QTest::mouseClick(form->SaveAttachment, Qt::LeftButton);
    // The stored name loses its folders and also the leading dot, so /root/.bash_aliases is
    // proposed as bash_aliases and would not become a hidden file.
    QCOMPARE(QFileInfo(program.dialogs.lastSaveProposal).fileName(), QStringLiteral("bash_aliases"));
    QVERIFY(!program.dialogs.lastSaveProposal.startsWith(QStringLiteral("/root/.")));
    QCOMPARE(program.dialogs.texts(QStringLiteral("error")), QStringList());
    QFile saved(target);
    QVERIFY(saved.open(QIODevice::ReadOnly));
    QCOMPARE(saved.readAll(), pdf);

    QTest::mouseClick(form->SaveAttachment, Qt::LeftButton);
    QCOMPARE(program.dialogs.lastSaveProposal, chosen.filePath(QStringLiteral("bash_aliases")));
    form->close();
}

// Opened for a viewer, an attachment is copied into a folder of the user's
// runtime folder that only the user can enter, and the copies go when the
// session ends; copies a crashed session left are removed at the next start.
void OperatorsAttachmentsTest::openedCopiesArePrivateAndGoAtTheEnd()
{
    TestProgram program;
    // Declared after the program and so destroyed before it: the copies are removed while the
    // ledger is still open.
    const RuntimeFolder runtime;
    QTemporaryDir dir;
    const qint64 attachment = attachments::add(*program.data, program.window().Query1.idAt(0), QString(), 0,
                                               written(dir.filePath(QStringLiteral("证书.pdf")), pdf));

    const QString stale = QDir(runtime.copies()).filePath(QStringLiteral("1-crashed"));
    // This makes the copies folder as well, with whatever mode the umask leaves, so the 0700
    // expected further down has to be set by writeCopy.
    QVERIFY(QDir().mkpath(stale));
    QVERIFY(!written(QDir(stale).filePath(QStringLiteral(".session")), QByteArray()).isEmpty());
    QVERIFY(!written(QDir(stale).filePath(QStringLiteral("身份证.jpg")), "\xFF\xD8\xFF").isEmpty());

    const QString copy = attachments::writeCopy(*program.data, attachment);
    QVERIFY2(copy.startsWith(runtime.copies() + QLatin1Char('/')), qPrintable(copy));
    QCOMPARE(QFileInfo(copy).fileName(), QStringLiteral("证书.pdf"));
    QFile file(copy);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), pdf);
    QCOMPARE(modeOf(copy), 0600);
    // Climbs from the folder of the copy up to the copies folder, both included, and ends at the
    // runtime folder, whose path no longer has that beginning.
    for (QString folder = QFileInfo(copy).absolutePath(); folder.startsWith(runtime.copies());
         folder = QFileInfo(folder).absolutePath())
        QCOMPARE(modeOf(folder), 0700);
    // The same attachment opened twice gets two paths, so the second copy does not overwrite one a
    // viewer may have open.
    const QString second = attachments::writeCopy(*program.data, attachment);
    QVERIFY(second != copy);

    attachments::removeStaleCopies();
    QVERIFY(!QFileInfo::exists(stale));
    QVERIFY(QFileInfo::exists(copy));
    attachments::removeCopiesOfThisSession();
    QVERIFY(!QFileInfo::exists(copy));
    // Hidden entries are listed too, so a forgotten .session file would be noticed.
    QCOMPARE(QDir(runtime.copies()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
}

void OperatorsAttachmentsTest::aFolderPlantedInPlaceOfTheCopiesIsNotUsed_data()
{
    QTest::addColumn<QString>("planted");
    QTest::newRow("open to everyone") << "open";
    QTest::newRow("a link to another folder") << "link";
    // Giving a folder to another user takes root's rights, so this row exists only when the tests
    // run as root.
    if (::geteuid() == 0)
        QTest::newRow("owned by another user") << "other user";
}

// What stands in the copies' place is used only when it is the user's own
// folder, made private; never through a link or a folder of someone else.
void OperatorsAttachmentsTest::aFolderPlantedInPlaceOfTheCopiesIsNotUsed()
{
    QFETCH(QString, planted);
    TestProgram program;
    const RuntimeFolder runtime;
    QTemporaryDir elsewhere;
    const QByteArray copies = QFile::encodeName(runtime.copies());
    if (planted == QLatin1String("link")) {
        QVERIFY(QFile::link(elsewhere.path(), runtime.copies()));
    } else {
        QCOMPARE(::mkdir(copies.constData(), 0777), 0);
        // The mode passed to mkdir is cut down by the umask; chmod sets it in full.
        QCOMPARE(::chmod(copies.constData(), 0777), 0);
        if (planted == QLatin1String("other user"))
            QCOMPARE(::chown(copies.constData(), 65534, 65534), 0);
    }
    QTemporaryDir dir;
    const qint64 attachment = attachments::add(*program.data, program.window().Query1.idAt(0), QString(), 0,
                                               written(dir.filePath(QStringLiteral("证书.pdf")), pdf));
    const QString copy = attachments::writeCopy(*program.data, attachment);
    QVERIFY(!copy.startsWith(elsewhere.path()));
    QVERIFY(!copy.startsWith(QDir::tempPath() + QStringLiteral("/luting-attachments")));
    // A folder that is the user's own is kept but narrowed from 0777 to 0700. In the other rows
    // the place is passed over and the copy lands somewhere else, still with mode 0600.
    if (planted == QLatin1String("open")) {
        QVERIFY(copy.startsWith(runtime.copies() + QLatin1Char('/')));
        QCOMPARE(modeOf(runtime.copies()), 0700);
    } else {
        QVERIFY2(!copy.startsWith(runtime.copies() + QLatin1Char('/')), qPrintable(copy));
    }
    QCOMPARE(modeOf(copy), 0600);
    QCOMPARE(QDir(elsewhere.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
}

LUTING_TEST_MAIN(OperatorsAttachmentsTest)
#include "operators_attachments_test.moc"

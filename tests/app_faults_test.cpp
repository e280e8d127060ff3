/*
 * Disturbs the ledger from outside and checks what is left: files made unwritable, a file-size
 * limit in place of a full disk, and child programs killed while they write, export or back up.
 * The kill tests start a child on the same folder, wait for its first output, send SIGKILL, wait
 * until the process is gone and then inspect the files from here. SIGKILL cannot be caught, so the
 * child gets no chance to tidy up.
 */
#include "app_error.h"
#include "backup.h"
#include "clock.h"
#include "device_list_model.h"
#include "fault_support.h"
#include "restore_form.h"
#include "schema.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTableView>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <csignal>
#include <unistd.h>

namespace {

QString integrity(const QString &ledger)
{
    // The check returns the single text "ok" for a sound database and a description of the damage
    // otherwise.
    DatabaseReader reader(ledger);
    return reader.scalar(QStringLiteral("pragma integrity_check")).toString();
}

// One file or folder made unwritable while it lives, for root too.
class Unwritable
{
public:
    explicit Unwritable(const QString &path)
        : m_path(path)
    {
        // Permission bits do not hold back root, so root sets the immutable flag instead. Not each
        // file system has that flag, so ok() must be asked before relying on the protection. On a
        // folder, either way keeps new files, such as SQLite's journal, from being created in it.
        m_ok = geteuid() == 0 ? QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("+i"), path}) == 0
                              : QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("a-w"), path}) == 0;
    }
    ~Unwritable()
    {
        // Undone the same way it was set; a folder left immutable could not be cleared away, even
        // by root.
        if (geteuid() == 0)
            QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-i"), m_path});
        else
            QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("u+w"), m_path});
    }
    // A copy would lift the protection when destroyed, while the first object still counts on it.
    Unwritable(const Unwritable &) = delete;
    Unwritable &operator=(const Unwritable &) = delete;
    bool ok() const { return m_ok; }

private:
    QString m_path;
    bool m_ok = false;
};

} // namespace

class AppFaultsTest : public QObject
{
    Q_OBJECT

private slots:
    void readOnlyLedgerBrowsesButRefusesChanges_data();
    void readOnlyLedgerBrowsesButRefusesChanges();
    void fullDiskDuringAWriteKeepsTheLedger();
    void killDuringWritesLeavesWholeRows_data();
    void killDuringWritesLeavesWholeRows();
    void killDuringAnExportLeavesTheLedger();
    void killDuringABackupLeavesNothingToRestore();
};

void AppFaultsTest::readOnlyLedgerBrowsesButRefusesChanges_data()
{
    QTest::addColumn<QString>("unwritable");
    QTest::newRow("the ledger file") << "file";
    QTest::newRow("the ledger's folder") << "folder";
    QTest::newRow("folder and file") << "both";
}

void AppFaultsTest::readOnlyLedgerBrowsesButRefusesChanges()
{
    QFETCH(QString, unwritable);
    // With false the ledger is not yet connected, so the files can be made unwritable before
    // DataModuleCreate opens them.
    TestProgram program(false);
    const QString ledger = program.folder.ledger();
    // Declared after `program`, so an early return restores write access before the program's
    // folder is destroyed.
    std::unique_ptr<Unwritable> single;
    std::unique_ptr<ReadOnlyFolder> both;
    if (unwritable == QLatin1String("both"))
        both = std::make_unique<ReadOnlyFolder>(QFileInfo(ledger).path());
    else
        single = std::make_unique<Unwritable>(unwritable == QLatin1String("file") ? ledger : QFileInfo(ledger).path());
    if (!(both ? both->ok() : single->ok()))
        QSKIP("this machine cannot make a file read-only");
    const QByteArray before = fileBytes(ledger);
    const QStringList notices = program.data->DataModuleCreate();
    // Opening succeeds with one notice instead of throwing, since browsing must still work.
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices.first().contains(QStringLiteral("只读")) && notices.first().contains(QStringLiteral("浏览、查询、打印和导出")),
             qPrintable(notices.first()));
    TMainForm &w = program.window();
    w.LoadDeviceList();
    QCOMPARE(w.ListView1->model()->rowCount(), 10);
    // The window was shown before the ledger was connected.
    program.dialogs.clear();

    program.selectRow(0);
    // The delete is confirmed, so it gets as far as the ledger and fails there, not at the
    // question.
    program.dialogs.questionAnswers = {true};
    w.Button5Click();
    const QStringList errors = program.dialogs.texts(QStringLiteral("error"));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains(QStringLiteral("只读")), qPrintable(errors.first()));
    QCOMPARE(w.ListView1->model()->rowCount(), 10);
    // Neither the list nor a single byte of the file may have changed after the refused delete.
    QCOMPARE(fileBytes(ledger), before);

    w.LoadDeviceList(Statement(QStringLiteral("select * from tz where SYDWDM = ? order by id"), {QStringLiteral("91440112MA005")}));
    QCOMPARE(w.ListView1->model()->rowCount(), 2);

    // Once the file is writable again the same press succeeds, without a restart.
    single.reset();
    both.reset();
    program.dialogs.clear();
    program.selectRow(0);
    program.dialogs.questionAnswers = {true};
    w.Button5Click();
    QCOMPARE(program.dialogs.texts(QStringLiteral("error")), QStringList());
    // Row 0 of the filtered list was device 5. After its deletion the whole list is shown again:
    // 10 devices less one, not the one left in the filter.
    QCOMPARE(w.ListView1->model()->rowCount(), 9);
    QCOMPARE(DatabaseReader(ledger).scalar(QStringLiteral("select count(*) from tz where ID = 5")).toInt(), 0);
    program.selectRow(0);
    QVERIFY(program.data->isLedgerConnected());
}

void AppFaultsTest::fullDiskDuringAWriteKeepsTheLedger()
{
    ProgramFolder folder;
    TData data;
    data.DataModuleCreate();
    const QByteArray before = fileBytes(folder.ledger());

    QString message;
    {
        // A file-size limit just above the ledger stands for a full disk.
        const FileSizeLimit full(before.size() + 4096);
        try {
            // The text alone takes 200000 bytes, while the limit lets the file grow by 4096, so
            // the write fails part-way. The limit ends with the block; the second insert further
            // down needs that.
            data.ExecLedgerSql(Statement(QStringLiteral("insert into tz (SBSYDW) values (?)"), {QString(200000, QLatin1Char('y'))}));
        } catch (const AppError &error) {
            message = error.text();
        }
    }

    QVERIFY2(message.contains(QStringLiteral("磁盘")), qPrintable(message));
    QCOMPARE(integrity(folder.ledger()), QStringLiteral("ok"));
    DatabaseReader reader(folder.ledger());
    // Still 10 rows: the unfinished insert was rolled back whole.
    QCOMPARE(reader.scalar(QStringLiteral("select count(*) from tz")).toInt(), 10);
    // Once there is room again the same write succeeds.
    data.ExecLedgerSql(Statement(QStringLiteral("insert into tz (SBSYDW) values (?)"), {QString(200000, QLatin1Char('y'))}));
    QCOMPARE(reader.scalar(QStringLiteral("select count(*) from tz")).toInt(), 11);
}

void AppFaultsTest::killDuringWritesLeavesWholeRows_data()
{
    QTest::addColumn<QString>("mode");
    QTest::newRow("update of a device") << "update";
    QTest::newRow("insert of devices") << "insert";
}

void AppFaultsTest::killDuringWritesLeavesWholeRows()
{
    QFETCH(QString, mode);
    ProgramFolder folder;
    const QStringList columns = schema::formColumnNames();
    // All attempts use the same folder, so each one also starts from the ledger the previous kill
    // left behind.
    for (int attempt = 0; attempt < 4; ++attempt) {
        QProcess writer;
        writer.start(QStringLiteral(LUTING_LEDGER_WRITER), {folder.path(), mode, QStringLiteral("3")});
        // The checks below need at least one written round, so the kill waits until the child has
        // reported something.
        QVERIFY(writer.waitForReadyRead(60000));
        // A random wait of 20 to 199 ms makes the kill land at a different point of the writing in
        // each attempt.
        QTest::qWait(int(killWaits().bounded(20, 200)));
        ::kill(pid_t(writer.processId()), SIGKILL);
        // The ledger is read only after the process has ended, when the system has released its
        // locks.
        QVERIFY(writer.waitForFinished(5000));

        // The first read after the kill also lets SQLite roll back a transaction from the journal
        // left behind.
        QCOMPARE(integrity(folder.ledger()), QStringLiteral("ok"));
        DatabaseReader reader(folder.ledger());
        // Update mode rewrites device 3; insert mode adds rows after the ten the folder starts
        // with, so theirs are the IDs above 10.
        const QString where = mode == QLatin1String("update") ? QStringLiteral("ID = 3") : QStringLiteral("ID > 10");
        const QList<QVariantMap> rows = reader.rows(QStringLiteral("select * from tz where ") + where);
        QVERIFY(!rows.isEmpty());
        for (const QVariantMap &row : rows) {
            // The first two parts name the round: a value such as round-7-a gives round-7. Each
            // form column of the row must carry the same round, or the row mixes two writes. The
            // dash added in the comparison keeps round-7 from matching round-70.
            const QString round = row.value(columns.first()).toString().section(QLatin1Char('-'), 0, 1);
            QVERIFY(round.startsWith(QStringLiteral("round-")));
            for (const QString &column : columns)
                QVERIFY2(row.value(column).toString().startsWith(round + QLatin1Char('-')), qPrintable(column));
        }
    }
}

void AppFaultsTest::killDuringAnExportLeavesTheLedger()
{
    ProgramFolder folder;
    {
        // Long rows make each export take a while.
        DatabaseReader ledger(folder.ledger());
        ledger.exec(QStringLiteral("update tz set SGLB = ?"), {QString(50000, QLatin1Char('z'))});
    }
    // Taken after the block above has closed its connection, so the long rows are part of the
    // reference.
    const QByteArray before = fileBytes(folder.ledger());
    QTemporaryDir out;
    const QString target = out.filePath(QStringLiteral("export.mdb"));
    for (int attempt = 0; attempt < 3; ++attempt) {
        QProcess writer;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // The child runs without a display.
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        writer.setProcessEnvironment(environment);
        writer.start(QStringLiteral(LUTING_EXPORT_WRITER), {folder.path(), target});
        // A machine busy with other builds and tests can take a while for the first export.
        QVERIFY(writer.waitForReadyRead(90000));
        QTest::qWait(int(killWaits().bounded(5, 100)));
        ::kill(pid_t(writer.processId()), SIGKILL);
        QVERIFY(writer.waitForFinished(5000));
        // An export only reads the ledger, so equal bytes are asked for, not merely a sound file.
        QCOMPARE(fileBytes(folder.ledger()), before);
        QCOMPARE(integrity(folder.ledger()), QStringLiteral("ok"));
    }
    // The next export replaces whatever the killed one left.
    TestProgram program(false);
    // QFile::copy does not overwrite, so the folder's own ledger has to go first. Both steps come
    // before DataModuleCreate opens the file.
    QVERIFY(QFile::remove(program.folder.ledger()));
    QVERIFY(QFile::copy(folder.ledger(), program.folder.ledger()));
    program.data->DataModuleCreate();
    program.window().LoadDeviceList();
    program.window().listModel->setTicked(0, true);
    program.dialogs.clear();
    // The prepared answers stand in for the user: the same target the killed exports used, and yes
    // to a question.
    program.dialogs.saveAnswers = {target};
    program.dialogs.questionAnswers = {true};
    program.window().Button6Click();
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{QStringLiteral("共有1条数据导出！")});
    // One of ten devices was ticked, so a count of 1 also shows that no rows of a killed export
    // are left in the target.
    QCOMPARE(DatabaseReader(target).scalar(QStringLiteral("select count(*) from tz")).toInt(), 1);
}

// The day's copy is killed part-way on its thread: 从备份恢复 offers
// nothing of it, and the next start says so once and clears what it left.
void AppFaultsTest::killDuringABackupLeavesNothingToRestore()
{
    ProgramFolder folder;
    QTemporaryDir holdFolder;
    const QString hold = holdFolder.filePath(QStringLiteral("hold"));
    writeFile(hold, QByteArray());
    QProcess session;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LUTING_BACKUP_HOLD"), hold);
    session.setProcessEnvironment(environment);
    session.start(QStringLiteral(LUTING_BACKUP_CHILD), {folder.path(), QStringLiteral("session"), QStringLiteral("2026-09-01T08:00:00")});
    QVERIFY(session.waitForReadyRead(60000));
    // The child says when it is in the middle of the copy, so no random wait is needed before the
    // kill.
    QCOMPARE(session.readLine().trimmed(), QByteArray("copying"));
    ::kill(pid_t(session.processId()), SIGKILL);
    QVERIFY(session.waitForFinished(5000));
    // The unfinished copy stays behind under its .part name, which is how it can be told from a
    // whole one.
    QCOMPARE(QDir(backup::folder()).entryList({QStringLiteral("*.part")}).size(), 1);

    QVERIFY(backup::list().empty());
    QVERIFY(!backup::newestGood());
    TData data;
    data.DataModuleCreate();
    {
        TMainForm window(data);
        TRestoreForm form(data, window);
        QCOMPARE(form.Grid->rowCount(), 0);
    }

    // An hour after the killed session, on the same day: the unfinished copy must not count as the
    // day's copy. The fixed time also makes the new copy's time exact.
    appClock::setFixedNow(QDateTime(QDate(2026, 9, 1), QTime(9, 0)));
    QStringList reported;
    // The first start reports and clears the .part file and makes the day's copy. The second must
    // find nothing to report and make no further copy, so one report and one copy are expected
    // after both.
    for (int start = 1; start <= 2; ++start) {
        backup::AutoBackup autoBackup(data, [&](const QString &text) { reported << text; });
        autoBackup.reportUnfinished();
        // The day's copy begins once the window's events run.
        QCoreApplication::processEvents();
        // The copy runs on its own thread; the next start and the checks below need it finished.
        autoBackup.wait();
    }
    appClock::setFixedNow({});
    QCOMPARE(reported.size(), 1);
    QVERIFY2(reported.first().contains(QStringLiteral("2026-09-01 08:00:00")) && reported.first().contains(QStringLiteral("没有完成")),
             qPrintable(reported.first()));
    QCOMPARE(QDir(backup::folder()).entryList({QStringLiteral("*.part")}), QStringList());
    // The next start's own copy of the day is whole and offered.
    const std::vector<backup::Copy> copies = backup::list();
    QCOMPARE(int(copies.size()), 1);
    QCOMPARE(copies.front().time, QDateTime(QDate(2026, 9, 1), QTime(9, 0)));
    QCOMPARE(copies.front().devices, qint64(10));
}

LUTING_TEST_MAIN(AppFaultsTest)
#include "app_faults_test.moc"

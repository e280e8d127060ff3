/*
 * Checks the export of ticked devices from the main window into an .mdb file, which is a SQLite
 * database in spite of its extension. Tests tick rows by keyboard, queue the answers for the save
 * dialog and the replace question in program.dialogs, press Button6 and read the target back.
 * Answers must be queued before the press, because the dialogs ask for them while the click is
 * handled. The last test runs the real save dialog instead of the scripted one.
 */
#include "device_list_model.h"
#include "export.h"
#include "schema.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

namespace {

// Expected both when no row is ticked and when the list is empty.
const QString noTick = QStringLiteral("请在需要导出的数据上打勾！");

// Ticks a row as the user does: the row made current, then the space bar.
void tick(TMainForm &w, int row)
{
    // The space bar acts on the current row, so that has to be set first. Rows count from 0.
    w.ListView1->setCurrentIndex(w.listModel->index(row, 0));
    QTest::keyClick(w.ListView1, Qt::Key_Space);
}

void pressExport(TMainForm &w)
{
    // The whole export runs within this click, dialogs included, so its results can be checked as
    // soon as the call returns.
    QTest::mouseClick(w.Button6, Qt::LeftButton);
}

// What the error box showed, in one text.
QString errors(const ScriptedDialogs &dialogs)
{
    // Without an error box the result is empty, which tests compare with QString().
    return dialogs.texts(QStringLiteral("error")).join(QStringLiteral("\n"));
}

// The folder the save dialog starts in before any export.
QString firstFolder()
{
    // Falls back to the home folder when the documents folder is unknown or does not exist on
    // disk.
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

} // namespace

// In the full list row n shows device n + 1: ticking rows 2 and 6 exports devices 3 and 7. A
// search result has its own row numbers.
class MainExportTest : public QObject
{
    Q_OBJECT

private slots:
    void exportsTheTickedRowsInListOrder();
    void exportsWhatASearchShows();
    void noTickOrCancelWritesNothing();
    void errorPartWayKeepsTheRowsBefore();
    void proposesACleanFileName_data();
    void proposesACleanFileName();
    void startsInTheLastExportFolderAndAsksBeforeReplacing();
    void realSaveDialogAddsTheExtension_data();
    void realSaveDialogAddsTheExtension();

private:
};

void MainExportTest::exportsTheTickedRowsInListOrder()
{
    TestProgram program;
    TMainForm &w = program.window();
    QTemporaryDir targets;
    const QString target = targets.filePath(QStringLiteral("12440111A003.mdb"));
    // Ticked from the bottom up, so that an export in the order of ticking would give 7 before 3
    // and fail below.
    tick(w, 6);
    tick(w, 2);
    // Selected without a tick: not exported.
    program.selectRow(0);
    program.dialogs.saveAnswers = {target};
    pressExport(w);

    // The proposed name is the unit code of the first ticked device in the list, here device 3. It
    // has no extension; the dialog is given the suffix separately.
    QCOMPARE(program.dialogs.lastSaveProposal, QDir(firstFolder()).filePath(QStringLiteral("12440111A003")));
    QCOMPARE(program.dialogs.lastSaveFilter, QStringLiteral("Microsoft Access 文件 (*.mdb)"));
    QCOMPARE(program.dialogs.lastSaveSuffix, QStringLiteral("mdb"));
    QCOMPARE(errors(program.dialogs), QString());
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{QStringLiteral("共有2条数据导出！")});
    // After an export the target must be disconnected and the ledger unlocked, or other programs
    // would be kept from using them.
    QVERIFY(!program.data->isExportConnected());
    QVERIFY(ledgerIsFree(program.folder.ledger()));
    // The shared cursor is left on the last exported device.
    QVERIFY(w.Query1.hasCurrent());
    QCOMPARE(w.Query1.text(QStringLiteral("ID")), QStringLiteral("7"));

    // Read as another program would, with the command-line client.
    QProcess client;
    // Rows come back by rowid, the order in which they were written. The typeof columns show that
    // ID is still an integer and SJDW a text, and the quote in one name checks that texts arrive
    // unchanged.
    client.start(QStringLiteral("sqlite3"),
                 {QStringLiteral("-readonly"), target,
                  QStringLiteral("select ID, typeof(ID), SBSYDW, typeof(SJDW) from tz order by rowid")});
    // Also false when the client cannot be started, so the test needs sqlite3 on the search path.
    QVERIFY(client.waitForFinished(10000));
    QCOMPARE(client.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(client.readAllStandardOutput()),
             QStringLiteral("3|integer|白云山景区管理处|text\n7|integer|老王's 叉车租赁部|text\n"));

    // The window is as it was, and a second press does the same again.
    QCOMPARE(w.tickedRows(), (std::vector<int>{2, 6}));
    QCOMPARE(w.selectedRow(), 0);
    QCOMPARE(w.listModel->rowCount(), 10);
    program.dialogs.clear();
    program.dialogs.saveAnswers = {target};
    // The target exists from the first press, so this time the export asks before replacing it.
    program.dialogs.questionAnswers = {true};
    pressExport(w);
    // The proposal now lies in the folder of the last export, not in the first folder.
    QCOMPARE(program.dialogs.lastSaveProposal, targets.filePath(QStringLiteral("12440111A003")));
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{QStringLiteral("共有2条数据导出！")});
    // Two rows, not four: the old file was replaced, not added to.
    QCOMPARE(exportedIds(target), (QList<qint64>{3, 7}));
}

// Ticks refer to the rows on display. The search leaves devices 5 and 6 at rows 0 and 1, and they
// are written in that order although row 1 was ticked first.
void MainExportTest::exportsWhatASearchShows()
{
    TestProgram program;
    TMainForm &w = program.window();
    w.LoadDeviceList(Statement(QStringLiteral("select * from tz where SBCQDW = ? order by ID"),
                               {bind::text(QStringLiteral("黄埔港务集团"))}));
    QCOMPARE(w.listModel->rowCount(), 2);
    QTemporaryDir targets;
    const QString target = targets.filePath(QStringLiteral("found.mdb"));
    tick(w, 1);
    tick(w, 0);
    program.dialogs.saveAnswers = {target};
    pressExport(w);
    QCOMPARE(QFileInfo(program.dialogs.lastSaveProposal).fileName(), QStringLiteral("91440112MA005"));
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{QStringLiteral("共有2条数据导出！")});
    QCOMPARE(exportedIds(target), (QList<qint64>{5, 6}));
    // The export leaves the search result on display instead of going back to the whole ledger.
    QCOMPARE(w.listModel->rowCount(), 2);
}

// Three ways to end without a file: nothing ticked, nothing listed, and the save dialog cancelled.
// The first two stop at a message, before the save dialog is shown.
void MainExportTest::noTickOrCancelWritesNothing()
{
    TestProgram program;
    TMainForm &w = program.window();
    // Compared again at the end, so a file left behind beside the ledger would show up.
    const QStringList before = entries(program.folder.path() + QStringLiteral("/Data"));
    pressExport(w);
    QCOMPARE(program.dialogs.shown.size(), 1);
    QCOMPARE(program.dialogs.shown[0].kind, QStringLiteral("message"));
    QCOMPARE(program.dialogs.shown[0].text, noTick);

    // An empty list has nothing to tick either.
    w.LoadDeviceList(Statement(QStringLiteral("select * from tz where SBCQDW = ? order by ID"),
                               {bind::text(QStringLiteral("没有这个单位"))}));
    program.dialogs.clear();
    pressExport(w);
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{noTick});
    QCOMPARE(program.dialogs.shown.size(), 1);

    w.LoadDeviceList();
    tick(w, 5);
    program.dialogs.clear();
    // No save answer is queued, which counts as cancelling. The dialog is then the only thing
    // shown, with neither message nor error after it.
    pressExport(w);
    QCOMPARE(program.dialogs.shown.size(), 1);
    QCOMPARE(program.dialogs.shown[0].kind, QStringLiteral("save"));
    QCOMPARE(entries(program.folder.path() + QStringLiteral("/Data")), before);
    QVERIFY(!program.data->isExportConnected());
    QCOMPARE(w.tickedRows(), std::vector<int>{5});
}

// Rows 2, 6 and 8 stand for devices 3, 7 and 9. Device 3 is written, device 7 is missing and stops
// the export, and device 9 is not reached. The file keeps the one row, and the error says so.
void MainExportTest::errorPartWayKeepsTheRowsBefore()
{
    TestProgram program;
    TMainForm &w = program.window();
    // The window has already loaded its list, so row 6 still shows device 7 and can be ticked.
    DatabaseReader(program.folder.ledger()).exec(QStringLiteral("delete from tz where ID = 7"));

    QTemporaryDir targets;
    // Parts of the name that look like placeholders are shown as they are.
    const QString target = targets.filePath(QStringLiteral("part%1%2.mdb"));
    tick(w, 2);
    tick(w, 6);
    tick(w, 8);
    program.dialogs.saveAnswers = {target};
    pressExport(w);
    const QString error = errors(program.dialogs);
    QVERIFY2(error.contains(QStringLiteral("已不在台账中")), qPrintable(error));
    // With chained QString::arg calls, a %1 in the inserted path would be taken for the next
    // placeholder and the name would come out garbled.
    QVERIFY2(error.contains(QStringLiteral("导出文件“") + QDir::toNativeSeparators(target)
                            + QStringLiteral("”中只有此前写入的 1 条数据")),
             qPrintable(error));
    QVERIFY(program.dialogs.texts(QStringLiteral("message")).isEmpty());
    QVERIFY(!program.data->isExportConnected());
    QVERIFY(ledgerIsFree(program.folder.ledger()));
    QCOMPARE(clientReads(target, QStringLiteral("select group_concat(ID) from tz")), QStringLiteral("3"));
    QCOMPARE(w.tickedRows(), (std::vector<int>{2, 6, 8}));
    // Only the target itself is left in the folder, without a journal or temporary file.
    QCOMPARE(entries(targets.path()), QStringList{QStringLiteral("part%1%2.mdb")});

    // Once the trouble is gone the next export is whole again.
    w.LoadDeviceList();
    // Loading the list again has dropped the ticks, so row 2 is ticked anew and only device 3 is
    // exported.
    tick(w, 2);
    program.dialogs.clear();
    program.dialogs.saveAnswers = {target};
    // The incomplete file of the first try is still there, so the export asks before replacing it.
    program.dialogs.questionAnswers = {true};
    pressExport(w);
    QCOMPARE(errors(program.dialogs), QString());
    QCOMPARE(exportedIds(target), QList<qint64>{3});
}

void MainExportTest::proposesACleanFileName_data()
{
    QTest::addColumn<QString>("unitCode");
    QTest::addColumn<QString>("proposed");
    // The name's own rules are checked where the export makes it.
    QTest::newRow("a code") << QStringLiteral("91440101MA001") << QStringLiteral("91440101MA001");
    // The slashes and leading dots are gone, so a unit code cannot lead the proposal out of the
    // start folder.
    QTest::newRow("up the tree") << QStringLiteral("../../Data/Data.mdb") << QStringLiteral("DataData.mdb");
}

// Devices 2 and 5 are ticked, and only the code of device 2, the first in the list, makes the
// name. No save answer is queued, so the dialog is cancelled once its proposal has been recorded.
void MainExportTest::proposesACleanFileName()
{
    QFETCH(QString, unitCode);
    QFETCH(QString, proposed);
    TestProgram program;
    TMainForm &w = program.window();
    DatabaseReader(program.folder.ledger()).exec(QStringLiteral("update tz set SYDWDM = ? where ID = 2"), {unitCode});
    w.LoadDeviceList();
    tick(w, program.rowOf(2));
    tick(w, program.rowOf(5));
    pressExport(w);
    QCOMPARE(program.dialogs.lastSaveProposal, QDir(firstFolder()).filePath(proposed));
    QCOMPARE(program.dialogs.texts(QStringLiteral("save")).size(), 1);
    QVERIFY(program.dialogs.texts(QStringLiteral("error")).isEmpty());
}

// Three presses in a row: one that refuses to replace a file and picks another, one that agrees to
// replace it, and one after the remembered folder has been removed.
void MainExportTest::startsInTheLastExportFolderAndAsksBeforeReplacing()
{
    TestProgram program;
    TMainForm &w = program.window();
    // Held by pointer so that the folder can be deleted in the middle of the test.
    auto targets = std::make_unique<QTemporaryDir>();
    const QString existing = targets->filePath(QStringLiteral("12440111A003.mdb"));
    const QString other = targets->filePath(QStringLiteral("other.mdb"));
    // Not a database, so comparing the bytes later shows whether the file was touched.
    writeFile(existing, "someone's file");
    tick(w, 2);

    // No: the dialog comes back, and the file is kept.
    program.dialogs.saveAnswers = {existing, other};
    // One No for two save answers: the first path is refused, the dialog comes back and the second
    // path does not exist yet, so there is no further question.
    program.dialogs.questionAnswers = {false};
    pressExport(w);
    QCOMPARE(program.dialogs.texts(QStringLiteral("question")),
             QStringList{QStringLiteral("文件“") + QDir::toNativeSeparators(existing)
                         + QStringLiteral("”已存在。\n要替换它吗？")});
    QCOMPARE(program.dialogs.texts(QStringLiteral("save")).size(), 2);
    // The dialog comes back with the refused path, extension included, and not with the first
    // proposal.
    QCOMPARE(program.dialogs.lastSaveProposal, existing);
    QCOMPARE(contents(existing), QByteArray("someone's file"));
    QCOMPARE(exportedIds(other), QList<qint64>{3});

    // The next export starts where this one went; Yes replaces.
    program.dialogs.clear();
    program.dialogs.saveAnswers = {existing};
    program.dialogs.questionAnswers = {true};
    pressExport(w);
    // The save dialog is the first thing shown, and its recorded text is the proposed path.
    QCOMPARE(program.dialogs.shown.first().text, targets->filePath(QStringLiteral("12440111A003")));
    QCOMPARE(program.dialogs.texts(QStringLiteral("question")).size(), 1);
    QCOMPARE(exportedIds(existing), QList<qint64>{3});

    // A remembered folder that is gone: the first folder again.
    targets.reset();
    // No answer is queued for this press; only the proposal matters.
    program.dialogs.clear();
    pressExport(w);
    QCOMPARE(program.dialogs.lastSaveProposal, QDir(firstFolder()).filePath(QStringLiteral("12440111A003")));
}

void MainExportTest::realSaveDialogAddsTheExtension_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("chosen");
    // An empty text means that nothing is typed and the proposal is accepted.
    QTest::newRow("the proposal as it stands") << QString() << QStringLiteral("91440101MA001.mdb");
    QTest::newRow("a name without extension") << QStringLiteral("导出给局里") << QStringLiteral("导出给局里.mdb");
    QTest::newRow("a name with the extension") << QStringLiteral("b.mdb") << QStringLiteral("b.mdb");
}

void MainExportTest::realSaveDialogAddsTheExtension()
{
    QFETCH(QString, typed);
    QFETCH(QString, chosen);
    QTemporaryDir folder;
    const QString previous = QDir::currentPath();
    // The proposal names no folder, so the dialog opens in the current one. Making that a
    // temporary folder keeps the test away from the user's files.
    QVERIFY(QDir::setCurrent(folder.path()));
    QStringList filters;
    QString proposal;
    QString shownFolder;
    // saveFileName does not return until the dialog is closed, so the input has to be queued
    // beforehand. The timer fires once the dialog's event loop runs, while the captured locals are
    // still alive.
    QTimer::singleShot(0, [&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            if (!dialog || !dialog->isVisible())
                continue;
            filters = dialog->nameFilters();
            shownFolder = dialog->directory().absolutePath();
            // This is the object name in Qt's own file dialog; a native dialog of the platform has
            // no such child.
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            proposal = name->text();
            if (!typed.isEmpty())
                name->setText(typed);
            // Accepts the dialog, which lets saveFileName return.
            QTest::keyClick(name, Qt::Key_Return);
            return;
        }
    });
    const QString result = dialogs().saveFileName(nullptr, QStringLiteral("91440101MA001"),
                                                  QStringLiteral("Microsoft Access 文件 (*.mdb)"),
                                                  QStringLiteral("mdb"));
    // Restored before the checks, because a failing QCOMPARE leaves the function at once and later
    // tests would run in a deleted folder.
    QDir::setCurrent(previous);
    QCOMPARE(proposal, QStringLiteral("91440101MA001"));
    QCOMPARE(filters, QStringList{QStringLiteral("Microsoft Access 文件 (*.mdb)")});
    // Compared with the folder the dialog itself reported, so a temporary path written in another
    // way does not matter.
    QCOMPARE(QFileInfo(result).absolutePath(), shownFolder);
    QCOMPARE(QFileInfo(result).fileName(), chosen);
}

LUTING_TEST_MAIN(MainExportTest)
#include "main_export_test.moc"

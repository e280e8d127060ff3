/*
 * Drives the program's main window against a ledger folder that refuses writes, a file size limit
 * that stands for a full disk, and rows that a second connection deletes or changes meanwhile. A
 * test builds its own TestProgram, brings about the condition, calls the window's or form's
 * handlers and then compares three things: the dialogs recorded, the form or list still shown, and
 * what the ledger file holds. Scopes carry the order: a guard object must live while the command
 * runs and be gone before the retry. The dialog record grows until it is cleared, so tests clear
 * it between two commands.
 */
#include "copy_form.h"
#include "device_list_model.h"
#include "edit_support.h"
#include "fault_support.h"
#include "ledger.h"
#include "main_support.h"

#include <QFile>
#include <QLineEdit>
#include <QPushButton>
#include <QTemporaryDir>

// What a clerk meets on an office machine: a ledger that cannot be written,
// a disk that is full. Every change is refused with a plain message, nothing
// typed or stored is lost, and reading goes on.
class MainFaultsTest : public QObject
{
    Q_OBJECT

private slots:
    void readOnlyLedgerRefusesChangesKeepsInput();
    void readOnlyLedgerStillPrintsAndExports();
    void fullDiskDuringSaveKeepsTheForm();
    void fullDiskDuringExportKeepsTheLedger();
    void deviceGoneMeanwhileIsToldAtEveryCommand_data();
    void deviceGoneMeanwhileIsToldAtEveryCommand();
    void deviceGoneFromASearchKeepsTheSearch();
    void deviceChangedMeanwhileOpensAsStoredNow();
};

namespace {

// Counts through a connection of its own to the file, so the number is what is stored and not what
// the window's list believes.
int deviceCount(const TestProgram &program)
{
    return DatabaseReader(program.folder.ledger()).scalar(QStringLiteral("select count(*) from tz")).toInt();
}

// Exactly one error has to be shown: a second one fails the check even if the words occur. The
// size test comes first because first() may not be called on an empty list.
bool errorSays(const TestProgram &program, const QString &words)
{
    const QStringList errors = program.dialogs.texts(QStringLiteral("error"));
    return errors.size() == 1 && errors.first().contains(words);
}

} // namespace

void MainFaultsTest::readOnlyLedgerRefusesChangesKeepsInput()
{
    TestProgram program;
    const QByteArray before = fileBytes(program.folder.ledger());
    // Declared outside the guard's block because the same form saves again after it. A QPointer
    // turns null when the form is deleted, so "form &&" below tells a kept form from a closed one.
    QPointer<TEditForm> form;
    {
        // The folder is passed, not the file: SQLite creates its journal files beside the
        // database. The end of this block makes the folder writable again.
        ReadOnlyFolder readOnly(QFileInfo(program.folder.ledger()).path());
        // Without the restriction the save would simply succeed, so the test is skipped where it
        // cannot be set up.
        if (!readOnly.ok())
            QSKIP("this machine cannot make a folder read-only");

        form = openNewForm(program);
        fillRequiredFields(*form);
        form->Button1Click();
        QVERIFY2(errorSays(program, QStringLiteral("只读")), qPrintable(program.dialogs.texts(QStringLiteral("error")).join('\n')));
        QVERIFY(form && form->isVisible());
        QCOMPARE(form->edit("SBSYDW")->text(), QStringLiteral("穗港物流有限公司"));
        QVERIFY(program.dialogs.texts(QStringLiteral("message")).isEmpty());

        // errorSays wants a single error, so the refused save must be forgotten before the refused
        // copy is checked.
        program.dialogs.clear();
        // Hidden, not closed: closing could lose the typed fields that the retry at the end
        // depends on.
        form->hide();
        program.selectRow(0);
        program.window().Button8Click();
        QVERIFY(program.window().copyForm());
        typeText(program.window().copyForm()->SBZCDB1, QStringLiteral("51104401202400999999"));
        typeText(program.window().copyForm()->CCPZBH1, QStringLiteral("JY-9"));
        typeText(program.window().copyForm()->CCBH1, QStringLiteral("F-9"));
        program.window().copyForm()->Button1Click();
        QVERIFY(errorSays(program, QStringLiteral("只读")));
        QVERIFY(program.window().copyForm() && program.window().copyForm()->isVisible());
        // Compared byte for byte, which also catches a partial write that a row count would miss.
        QCOMPARE(fileBytes(program.folder.ledger()), before);
    }
    // Once the ledger can be written again, the same form saves.
    program.dialogs.clear();
    form->Button1Click();
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{QStringLiteral("保存成功！")});
    // The fixture's 10 devices and the one just saved. The refused copy is not tried again and
    // adds nothing.
    QCOMPARE(deviceCount(program), 11);
}

void MainFaultsTest::readOnlyLedgerStillPrintsAndExports()
{
    TestProgram program;
    // The output goes to a temporary folder of its own, which stays writable while the ledger's
    // folder is not.
    QTemporaryDir out;
    ReadOnlyFolder readOnly(QFileInfo(program.folder.ledger()).path());
    if (!readOnly.ok())
        QSKIP("this machine cannot make a folder read-only");
    TMainForm &w = program.window();

    program.selectRow(2);
    program.dialogs.previewPdf = out.filePath(QStringLiteral("sheet.pdf"));
    w.Button4Click();
    QVERIFY(program.dialogs.texts(QStringLiteral("error")).isEmpty());
    // The size of a missing file is 0, so this covers both a preview that was not written and an
    // empty one.
    QVERIFY(QFileInfo(program.dialogs.previewPdf).size() > 0);

    w.listModel->setTicked(0, true);
    w.listModel->setTicked(4, true);
    // The save dialog's answer has to be queued before the command asks for it.
    program.dialogs.saveAnswers = {out.filePath(QStringLiteral("export.mdb"))};
    w.Button6Click();
    QVERIFY(program.dialogs.texts(QStringLiteral("error")).isEmpty());
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{QStringLiteral("共有2条数据导出！")});
}

void MainFaultsTest::fullDiskDuringSaveKeepsTheForm()
{
    TestProgram program;
    const QByteArray before = fileBytes(program.folder.ledger());
    QPointer<TEditForm> form = openNewForm(program);
    fillRequiredFields(*form);
    // U+53C9 takes at least two bytes in either UTF-8 or UTF-16, so this text needs 200000 bytes
    // or more, far beyond the 4096 the limit below leaves.
    const QString longText(100000, QChar(0x53C9));
    typeText(form->edit("SGLB"), longText);
    {
        const FileSizeLimit full(before.size() + 4096);
        form->Button1Click();
    }
    QVERIFY2(errorSays(program, QStringLiteral("磁盘")), qPrintable(program.dialogs.texts(QStringLiteral("error")).join('\n')));
    QVERIFY(form && form->isVisible());
    QCOMPARE(form->edit("SGLB")->text(), longText);
    // SQLite's own check walks the file's pages, so a write broken off halfway would show here
    // even if the row count were right.
    QCOMPARE(DatabaseReader(program.folder.ledger()).scalar(QStringLiteral("pragma integrity_check")).toString(),
             QStringLiteral("ok"));
    QCOMPARE(deviceCount(program), 10);

    program.dialogs.clear();
    // The limit ended with its block, so the same form now stores the same long text.
    form->Button1Click();
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{QStringLiteral("保存成功！")});
    QCOMPARE(deviceCount(program), 11);
}

void MainFaultsTest::fullDiskDuringExportKeepsTheLedger()
{
    TestProgram program;
    QTemporaryDir out;
    const QString file = out.filePath(QStringLiteral("export.mdb"));
    {
        DatabaseReader ledger(program.folder.ledger());
        // Ten rows of 20000 characters make about 200000 bytes to export, well over the 8192
        // allowed beyond the template's size.
        ledger.exec(QStringLiteral("update tz set SGLB = ?"), {QString(20000, QLatin1Char('z'))});
    }
    TMainForm &w = program.window();
    for (int row = 0; row < w.listModel->rowCount(); ++row)
        w.listModel->setTicked(row, true);
    // Taken after the test's own update, which would otherwise count as a difference.
    const QByteArray before = fileBytes(program.folder.ledger());
    program.dialogs.saveAnswers = {file};
    {
        const FileSizeLimit full(QFileInfo(program.folder.exportTemplate()).size() + 8192);
        w.Button6Click();
    }
    QVERIFY2(errorSays(program, QStringLiteral("磁盘")), qPrintable(program.dialogs.texts(QStringLiteral("error")).join('\n')));
    QVERIFY(program.dialogs.texts(QStringLiteral("message")).isEmpty());
    QCOMPARE(fileBytes(program.folder.ledger()), before);
    // The ticks outlive the failure, so the clerk can export again without choosing the devices
    // anew.
    QCOMPARE(w.listModel->tickedRows().size(), size_t(10));
}

void MainFaultsTest::deviceGoneMeanwhileIsToldAtEveryCommand_data()
{
    // Holds the button's object name, by which the test finds it in the window.
    QTest::addColumn<QString>("command");
    QTest::newRow("modify") << QStringLiteral("Button3");
    QTest::newRow("print") << QStringLiteral("Button4");
    QTest::newRow("delete") << QStringLiteral("Button5");
    QTest::newRow("copy") << QStringLiteral("Button8");
}

// The message once, then the list read again: the stale row is gone, the
// count is right, and a second press meets no stale row.
void MainFaultsTest::deviceGoneMeanwhileIsToldAtEveryCommand()
{
    QFETCH(QString, command);
    TestProgram program;
    TMainForm &w = program.window();
    program.selectRow(program.rowOf(4));
    // A tick on another row, so that the empty tickedRows() below shows that the list was really
    // read again.
    w.listModel->setTicked(0, true);
    DatabaseReader(program.folder.ledger()).exec(QStringLiteral("delete from tz where ID = 4"));
    // A yes stands ready, yet no question may appear: the missing device is noticed before the
    // delete asks.
    program.dialogs.questionAnswers = {true};
    QPushButton *button = w.findChild<QPushButton *>(command);
    QTest::mouseClick(button, Qt::LeftButton);
    QCOMPARE(program.dialogs.texts(QStringLiteral("error")).size(), 1);
    QVERIFY2(errorSays(program, QStringLiteral("序号为 4 的设备已不在台账中")),
             qPrintable(program.dialogs.texts(QStringLiteral("error")).join('\n')));
    QVERIFY(!program.window().editForm());
    QVERIFY(!program.window().copyForm());
    QVERIFY(program.dialogs.texts(QStringLiteral("preview")).isEmpty());
    QVERIFY(program.dialogs.texts(QStringLiteral("question")).isEmpty());
    QVERIFY(program.dialogs.texts(QStringLiteral("message")).isEmpty());

    QCOMPARE(program.rowOf(4), -1);
    QCOMPARE(w.listModel->rowCount(), 9);
    QCOMPARE(w.statusText(), QStringLiteral("设备总数：9个"));
    QCOMPARE(w.selectedRow(), -1);
    QVERIFY(w.tickedRows().empty());
    QCOMPARE(deviceCount(program), 9);

    // The reload left nothing selected, so the second press has no device to act on and stays
    // silent.
    program.dialogs.clear();
    QTest::mouseClick(button, Qt::LeftButton);
    QVERIFY(program.dialogs.texts(QStringLiteral("error")).isEmpty());
    QCOMPARE(w.listModel->rowCount(), 9);
}

// A search result stays a search result: the same statement is read again.
void MainFaultsTest::deviceGoneFromASearchKeepsTheSearch()
{
    TestProgram program;
    TMainForm &w = program.window();
    // Only the first condition is filled, the unit's name. The fixture has two devices of that
    // unit, 1 and 2.
    w.LoadDeviceList(ledger::searchStatement(*program.data, {QStringLiteral("穗港物流有限公司"), {}, {}, {}}));
    QCOMPARE(listedIds(w), (QList<qint64>{1, 2}));
    program.selectRow(program.rowOf(2));
    DatabaseReader(program.folder.ledger()).exec(QStringLiteral("delete from tz where ID = 2"));
    w.ListView1DblClick();
    QVERIFY(errorSays(program, QStringLiteral("已不在台账中")));
    QVERIFY(!program.window().editForm());
    QCOMPARE(listedIds(w), QList<qint64>{1});
    // The count is that of the search result, 1, and not of the 9 devices left in the ledger.
    QCOMPARE(w.statusText(), QStringLiteral("设备总数：1个"));
}

void MainFaultsTest::deviceChangedMeanwhileOpensAsStoredNow()
{
    TestProgram program;
    // The test does not reload the list after this write. The form must show the stored row, not
    // the list's earlier copy.
    DatabaseReader(program.folder.ledger())
        .exec(QStringLiteral("update tz set SBSYDW = '改名后的单位', CCBH = 'F-NEW' where ID = 4"));
    QPointer<TEditForm> form = openDevice(program, 4);
    QVERIFY(form);
    QCOMPARE(form->edit("SBSYDW")->text(), QStringLiteral("改名后的单位"));
    QCOMPARE(form->edit("CCBH")->text(), QStringLiteral("F-NEW"));
}

// The Q_OBJECT class is defined in this .cpp, so moc's output has to be included below it.
LUTING_TEST_MAIN(MainFaultsTest)
#include "main_faults_test.moc"

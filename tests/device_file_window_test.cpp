/*
 * Drives the window with simulated clicks and typing, then checks the outcome in the widgets, in
 * the messages recorded by program.dialogs and in the ledger read through DatabaseReader. Each
 * test builds its own TestProgram, and most then build an OpenFile, which opens the window from
 * the list and keeps a pointer to the latest modal dialog, so that the dialogs opened over it can
 * be reached too. Records added directly with deviceFile::addRecord must be there before the
 * window opens, or be followed by reload(). Today is fixed at 15 June 2025, and the due dates and
 * counts expected here rest on that day.
 */
#include "attachments.h"
#include "daily_checks.h"
#include "daily_checks_page.h"
#include "date_text.h"
#include "device_file.h"
#include "device_file_form.h"
#include "edit_support.h"
#include "history_form.h"
#include "history_model.h"
#include "program_settings.h"
#include "device_list_model.h"
#include "main_form.h"
#include "operators.h"
#include "record_dialog.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QUrl>
#include <QXmlStreamReader>

using deviceFile::Kind;

// The device's file as the user works it: opened from the list, records
// added, refused, modified and deleted, status changes, attachments, print.
class FileWindowTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs init before each test slot and cleanup after it. On this day a next inspection
    // date of 2025/3/1 is past and one of 2025/7/1 is 16 days off.
    void init() { dateText::setFixedToday(QDate(2025, 6, 15)); }
    void cleanup();
    void opensForTheSelectedDevice();
    void inspectionIsRefusedThenStored();
    void newInspectionComesWithUnitCodeAndNextDate();
    void deleteAsksFirst();
    void listFollowsEachStoredChange();
    void backInUseRemindsOfCheckAndInspection();
    void selfCheckStartsFromTheChecklist();
    void attachmentsAreAddedRefusedAndOpened();
    void statusSheetIsPrinted();
    void registrationFormKeepsTheNewestInspection();
    void historySpeaksTheFormsWords();
    void statusFollowsTheLedgersWarningWindow();
    void dailyChecksAreShownPrintedAndTheirDefectsClosed();
    void closedDefectsShowInTheListAtOnce();
};

namespace {

// In the ledger the tests start from, this device is overdue since 2025/3/1 and has one inspection
// record, dated 2024/3/1. The expected counts and statuses below build on that.
const qint64 device1 = 1;

// The device's file opened from the list; the last modal window is kept.
struct OpenFile
{
    // The hook has to be in place before the click, because the click is what opens the window and
    // the hook is how it is caught. If something else opened, or nothing did, form stays null,
    // which tests check with QVERIFY(file.form). The hook holds this object's address, so dialogs
    // of the program are to be opened while the object lives.
    explicit OpenFile(TestProgram &program, qint64 id = device1) : m_program(program)
    {
        program.dialogs.onModal = [this](QDialog *dialog) { modal = dialog; };
        program.selectRow(program.rowOf(id));
        QTest::mouseClick(program.window().findChild<QPushButton *>(QStringLiteral("DeviceFileButton")), Qt::LeftButton);
        form = qobject_cast<TDeviceFileForm *>(modal.data());
        // No desktop viewer is started by a test.
        if (form)
            form->openInViewer = [](const QUrl &) { return false; };
    }
    // A test may have closed the window already; once the form is deleted its QPointer is null and
    // the close is skipped. Deferred deletes run here, while the TestProgram declared before this
    // object still exists.
    ~OpenFile()
    {
        if (form)
            form->close();
        processDeferredDeletes();
    }
    // Finds the button by object name below the file window, so it must exist there. Buttons
    // inside a dialog opened over the window are looked up in that dialog instead.
    void click(const QString &button) { QTest::mouseClick(form->findChild<QPushButton *>(button), Qt::LeftButton); }
    // Null when the latest modal window is of another type or has been deleted, which is how a
    // test sees that a saved dialog is gone.
    TRecordDialog *record() const { return qobject_cast<TRecordDialog *>(modal.data()); }
    // "关闭缺陷" for the repair record of this row: the open defects it offers.
    QListWidget *closeDefectsBy(int repairRow)
    {
        // The button works on the selected repair record, so the row is selected first; without
        // one it answers with a message.
        select(form->grid(deviceFile::Kind::Maintenance), repairRow);
        click(QStringLiteral("CloseDefectButton"));
        auto *dialog = qobject_cast<QDialog *>(modal.data());
        // When the button opens no dialog, modal still holds an earlier window, at least the file
        // window itself. The object name tells these apart, and null makes the caller's QVERIFY
        // fail instead of reading the wrong window.
        return dialog && dialog->objectName() == QLatin1String("CloseDefectDialog")
                   ? dialog->findChild<QListWidget *>(QStringLiteral("DefectList"))
                   : nullptr;
    }
    // Call it after closeDefectsBy has returned a list, while modal is still that dialog.
    void closeChosenDefects() { QTest::mouseClick(modal->findChild<QPushButton *>(QStringLiteral("CloseSelectedButton")), Qt::LeftButton); }
    void select(QTableWidget *grid, int row) { grid->selectRow(row); }

    TestProgram &m_program;
    // Overwritten by each new modal dialog, and null once that dialog is deleted.
    QPointer<QDialog> modal;
    // Kept apart from modal, which moves on to the dialogs opened over the file window.
    QPointer<TDeviceFileForm> form;
};

// Fills the control by its kind. For a combo box the text must match an entry, since findText
// gives -1 otherwise and that index is passed on. A null control or one of another kind is skipped
// without a failure, so such a mistake shows up only in later comparisons.
void setText(TRecordDialog *dialog, const QString &column, const QString &text)
{
    QWidget *widget = dialog->control(column);
    if (auto *edit = qobject_cast<QLineEdit *>(widget))
        retype(edit, text);
    else if (auto *plain = qobject_cast<QPlainTextEdit *>(widget))
        plain->setPlainText(text);
    else if (auto *combo = qobject_cast<QComboBox *>(widget))
        chooseItem(combo, combo->findText(text));
}

// The lines of text pdftotext finds on the pages, each as its words joined.
QStringList pdfLines(const QString &pdf)
{
    QProcess process;
    // With -bbox-layout the tool writes XML in which every line element holds its word elements;
    // the dash sends it to standard output.
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox-layout"), pdf, QStringLiteral("-")});
    // A missing tool, a run over 30 seconds or a failing exit code all give an empty list, so a
    // check for an expected line fails.
    if (!process.waitForFinished(30000) || process.exitCode() != 0)
        return {};
    QXmlStreamReader xml(process.readAllStandardOutput());
    QStringList lines;
    while (!xml.atEnd()) {
        xml.readNext();
        // A line element starts a new string and its words are appended without blanks: the words
        // "ab" and "cd" on one line give "abcd". Labels can so be compared whole, however the tool
        // split them into words. A word outside a line is ignored.
        if (xml.isStartElement() && xml.name() == QLatin1String("line"))
            lines << QString();
        else if (xml.isStartElement() && xml.name() == QLatin1String("word") && !lines.isEmpty())
            lines.last() += xml.readElementText();
    }
    return lines;
}

QString cell(QTableWidget *grid, int row, int column)
{
    // An empty cell may have no item at all; it then reads as empty text, so a comparison fails
    // with a message instead of crashing.
    return grid->item(row, column) ? grid->item(row, column)->text() : QString();
}

} // namespace

void FileWindowTest::cleanup()
{
    // Takes back the day fixed in init, so it does not outlast the test.
    dateText::setFixedToday(QDate());
    processDeferredDeletes();
}

void FileWindowTest::opensForTheSelectedDevice()
{
    TestProgram program;
    // Without a selected device the button must answer with the message and open nothing.
    program.window().ListView1->clearSelection();
    QTest::mouseClick(program.window().findChild<QPushButton *>(QStringLiteral("DeviceFileButton")), Qt::LeftButton);
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{QStringLiteral("请先在列表中选择一台设备。")});

    // Stored before the window opens, so that the header is filled from it.
    deviceFile::addRecord(*program.data, Kind::Status, device1, {{"ZT", "停用"}, {"RQ", "2025/6/1"}, {"YY", "闲置"}});
    OpenFile file(program);
    QVERIFY(file.form);
    // The values pair by position with the column names below. The inspection status stays overdue
    // although the device is stopped: the header shows inspection and use status separately, while
    // the list shows the stop in place of the due status.
    const QStringList expected = {"1", "穗港物流有限公司", "51104401202400100001", "厂内-粤A·00001", "已超期", "停用"};
    const QStringList names = {"ID", "SBSYDW", "SBZCDB", "CNCLEDZH", "JYZT", "SYZT"};
    for (int i = 0; i < names.size(); ++i)
        QCOMPARE(file.form->header(names.at(i))->text(), expected.at(i));
    QCOMPARE(file.form->grid(Kind::Inspection)->rowCount(), 1);
    QVERIFY(file.form->MissingMonths->text().contains(QStringLiteral("2024年6月")));
    // The device's history from its file: the newest entry is the status record's.
    file.click(QStringLiteral("HistoryButton"));
    auto *history = qobject_cast<THistoryForm *>(file.modal.data());
    QVERIFY(history);
    QCOMPARE(history->DeviceId->text(), QStringLiteral("1"));
    // Row 0 is the newest entry, and column 8 names the kind of record it came from.
    QCOMPARE(history->model->data(history->model->index(0, 8), Qt::DisplayRole).toString(), QStringLiteral("使用状态"));
    // Every column under its label, none by its name in the ledger.
    for (int row = 0; row < history->model->rowCount(); ++row) {
        // A Latin letter here would mean that a column has no label and its ledger name came
        // through.
        const QString column = history->model->data(history->model->index(row, 3), Qt::DisplayRole).toString();
        QVERIFY2(!column.contains(QRegularExpression(QStringLiteral("[A-Za-z]"))), qPrintable(column));
    }
    history->close();
    // Closed by hand so that the menu below opens a window of its own. That one is caught in
    // modal, not in form, which is why the checks after it go through modal.
    file.form->close();

    // The list's context menu opens the same file.
    QAction *action = program.window().ListMenu->actions().value(0);
    QVERIFY(action);
    QCOMPARE(action->text(), QStringLiteral("设备档案"));
    // Another device than before, so the ID in the header proves that the menu follows the current
    // selection.
    program.selectRow(program.rowOf(2));
    action->trigger();
    QVERIFY(qobject_cast<TDeviceFileForm *>(file.modal.data()));
    QCOMPARE(qobject_cast<TDeviceFileForm *>(file.modal.data())->header(QStringLiteral("ID"))->text(), QStringLiteral("2"));
    file.modal->close();
}

// One dialog is kept open through four refusals. Each adds one message, so the messages are read
// at index 0 to 3, and the values typed must survive until the save that succeeds.
void FileWindowTest::inspectionIsRefusedThenStored()
{
    TestProgram program;
    OpenFile file(program);
    file.click(QStringLiteral("jyjlAdd"));
    TRecordDialog *dialog = file.record();
    QVERIFY(dialog);
    // The text has the shape of a date, but there is no month 13.
    setText(dialog, QStringLiteral("JYRQ"), QStringLiteral("2025/13/1"));
    setText(dialog, QStringLiteral("BGSBH"), QStringLiteral("BG-2025-9"));
    setText(dialog, QStringLiteral("XCJYRQ"), QStringLiteral("2026/6/1"));
    auto *units = qobject_cast<QComboBox *>(dialog->control(QStringLiteral("JYDW")));
    // Choosing the second unit must fill in its code by itself.
    chooseItem(units, 1);
    QCOMPARE(qobject_cast<QLineEdit *>(dialog->control(QStringLiteral("JYDWDM")))->text(), QStringLiteral("620471393"));
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("SaveButton")), Qt::LeftButton);
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")).value(0),
             QStringLiteral("检验日期“2025/13/1”不是有效的日期，请按 yyyy/M/d 的样式填写！"));
    QVERIFY(dialog->isVisible());
    // Escape leaves the dialog open after the refusal, so the typed values are not lost by a stray
    // key.
    QTest::keyClick(dialog, Qt::Key_Escape);
    QVERIFY(dialog->isVisible());
    // The focus goes to the refused field, not to the button just clicked.
    QCOMPARE(dialog->focusWidget(), dialog->control(QStringLiteral("JYRQ")));
    QCOMPARE(qobject_cast<QLineEdit *>(dialog->control(QStringLiteral("BGSBH")))->text(), QStringLiteral("BG-2025-9"));
    // Still the one record from the start, so the refused save stored nothing.
    QCOMPARE(DatabaseReader(program.folder.ledger()).scalar(QStringLiteral("select count(*) from jyjl where SBID = 1")).toInt(), 1);

    // The registration form's rules, in its words: a next date not after the
    // inspection, an empty report number or problems text.
    const QVariantMap stored = DatabaseReader(program.folder.ledger()).rows(QStringLiteral("select * from tz where ID = 1")).value(0);
    // Equal to the next inspection date of 2026/6/1 typed above: the next date must be strictly
    // later, so the same day is refused too.
    setText(dialog, QStringLiteral("JYRQ"), QStringLiteral("2026/6/1"));
    setText(dialog, QStringLiteral("ZYWT"), QStringLiteral("无"));
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("SaveButton")), Qt::LeftButton);
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")).value(1), QStringLiteral("下次检验日期必须大于检验日期！"));
    QCOMPARE(dialog->focusWidget(), dialog->control(QStringLiteral("XCJYRQ")));
    setText(dialog, QStringLiteral("JYRQ"), QStringLiteral("2025/6/1"));
    // The dates are put right before the text is emptied, so that one fault at a time decides
    // which message appears.
    setText(dialog, QStringLiteral("ZYWT"), QString());
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("SaveButton")), Qt::LeftButton);
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")).value(2), QStringLiteral("主要问题不能为空！"));
    setText(dialog, QStringLiteral("BGSBH"), QString());
    setText(dialog, QStringLiteral("ZYWT"), QStringLiteral("无"));
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("SaveButton")), Qt::LeftButton);
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")).value(3), QStringLiteral("检验报告编号不能为空！"));
    QVERIFY(dialog->isVisible());
    QCOMPARE(DatabaseReader(program.folder.ledger()).rows(QStringLiteral("select * from tz where ID = 1")).value(0), stored);
    setText(dialog, QStringLiteral("BGSBH"), QStringLiteral("BG-2025-9"));
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("SaveButton")), Qt::LeftButton);
    // The dialog's QPointer turns null only when the dialog is really deleted, so pending deletes
    // are run before asking for it.
    processDeferredDeletes();
    QVERIFY(!file.record());
    QTableWidget *grid = file.form->grid(Kind::Inspection);
    QCOMPARE(grid->rowCount(), 2);
    // The newest inspection stands first, whatever the order of entry.
    QCOMPARE(cell(grid, 0, 0), QStringLiteral("2025/6/1"));
    QCOMPARE(cell(grid, 1, 0), QStringLiteral("2024/3/1"));
    // From 2025/6/15 to 2026/6/1 are 351 days, far outside the warning window.
    QCOMPARE(file.form->header(QStringLiteral("JYZT"))->text(), QStringLiteral("正常"));
    const QVariantMap device =
        DatabaseReader(program.folder.ledger()).rows(QStringLiteral("select * from tz where ID = 1")).value(0);
    // The newest inspection is written to the device's own row as well, so the ledger and the
    // records agree.
    QCOMPARE(device["BGSBH"].toString(), QStringLiteral("BG-2025-9"));
    QCOMPARE(device["JYDW"].toString(), QStringLiteral("青澄评价站"));
    QCOMPARE(device["XCJYRQ"].toString(), QStringLiteral("2026/6/1"));

    // Modified through the window: the device follows its newest record.
    file.select(grid, 0);
    file.click(QStringLiteral("jyjlModify"));
    QVERIFY(file.record());
    QCOMPARE(qobject_cast<QLineEdit *>(file.record()->control(QStringLiteral("BGSBH")))->text(), QStringLiteral("BG-2025-9"));
    setText(file.record(), QStringLiteral("BGSBH"), QStringLiteral("BG-2025-10"));
    QTest::mouseClick(file.record()->findChild<QPushButton *>(QStringLiteral("SaveButton")), Qt::LeftButton);
    QCOMPARE(DatabaseReader(program.folder.ledger()).scalar(QStringLiteral("select BGSBH from tz where ID = 1")).toString(),
             QStringLiteral("BG-2025-10"));
    // The list behind the open window shows the device's new inspection.
    QCOMPARE(program.window().Query1.row(program.rowOf(device1)).text("XCJYRQ"), QStringLiteral("2026/6/1"));
}

void FileWindowTest::newInspectionComesWithUnitCodeAndNextDate()
{
    TestProgram program;
    // Device 3 (variety 5210) was last inspected by the second unit.
    ProgramSettings(*program.data).setDue({30, true, {{QStringLiteral("5210"), 6}}});
    OpenFile file(program, 3);
    file.click(QStringLiteral("jyjlAdd"));
    TRecordDialog *dialog = file.record();
    QVERIFY(dialog);
    // The dialog is captured by reference, so the same helper reads the second dialog once the
    // variable points to it. It takes the current text of a combo box or a line edit, so the
    // column must be one of these.
    const auto text = [&dialog](const char *column) {
        QWidget *widget = dialog->control(QLatin1String(column));
        if (auto *combo = qobject_cast<QComboBox *>(widget))
            return combo->currentText();
        return qobject_cast<QLineEdit *>(widget)->text();
    };
    QCOMPARE(text("JYDW"), QStringLiteral("青澄评价站"));
    QCOMPARE(text("JYDWDM"), QStringLiteral("620471393"));
    QCOMPARE(text("XCJYRQ"), QStringLiteral("2025/12/15"));
    // While the user has not touched the next date, it follows the inspection date: six months
    // after 2025/6/1 is 2025/12/1.
    setText(dialog, QStringLiteral("JYRQ"), QStringLiteral("2025/6/1"));
    QCOMPARE(text("XCJYRQ"), QStringLiteral("2025/12/1"));
    setText(dialog, QStringLiteral("BGSBH"), QStringLiteral("BG-3"));
    setText(dialog, QStringLiteral("ZYWT"), QStringLiteral("无"));
    // Saved as shown.
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("SaveButton")), Qt::LeftButton);
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList());
    const QVariantMap device = DatabaseReader(program.folder.ledger()).rows(QStringLiteral("select * from tz where ID = 3")).value(0);
    QCOMPARE(device["JYDWDM"].toString(), QStringLiteral("620471393"));
    QCOMPARE(device["XCJYRQ"].toString(), QStringLiteral("2025/12/1"));

    // A next date the user set himself stays; a unit outside the list falls back to the first, with its code.
    DatabaseReader(program.folder.ledger()).exec(QStringLiteral("update tz set JYDW = '别处' where ID = 3"));
    file.form->reload();
    file.click(QStringLiteral("jyjlAdd"));
    dialog = file.record();
    QVERIFY(dialog);
    QCOMPARE(text("JYDW"), QStringLiteral("蔚屿鉴定所"));
    QCOMPARE(text("JYDWDM"), QStringLiteral("731906258"));
    // The order matters: the next date is typed first, then the inspection date. Were it still
    // derived, it would turn into 2025/12/2.
    setText(dialog, QStringLiteral("XCJYRQ"), QStringLiteral("2027/1/1"));
    setText(dialog, QStringLiteral("JYRQ"), QStringLiteral("2025/6/2"));
    QCOMPARE(text("XCJYRQ"), QStringLiteral("2027/1/1"));
    dialog->close();
}

void FileWindowTest::deleteAsksFirst()
{
    TestProgram program;
    deviceFile::addRecord(*program.data, Kind::Maintenance, device1,
                          {{"RQ", "2025/1/1"}, {"LB", "维修"}, {"NR", "换轮胎"}, {"DW", "自修"}, {"FY", "1250.5"}});
    OpenFile file(program);
    QTableWidget *grid = file.form->grid(Kind::Maintenance);
    QCOMPARE(grid->rowCount(), 1);
    // An amount with its two decimals.
    QCOMPARE(cell(grid, 0, 4), QStringLiteral("1250.50"));
    // The two decimals are in the stored value itself, not added for display.
    QCOMPARE(DatabaseReader(program.folder.ledger()).scalar(QStringLiteral("select FY from wbjl")).toString(),
             QStringLiteral("1250.50"));
    // Nothing is selected yet, so a message comes instead of the question.
    file.click(QStringLiteral("wbjlDelete"));
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{QStringLiteral("请先选择一条维护保养/维修。")});
    file.select(grid, 0);
    // The answers are used in order: the first click is declined and leaves the row, the second is
    // confirmed. The row stays selected after the refusal, so it is not selected again.
    program.dialogs.questionAnswers = {false, true};
    file.click(QStringLiteral("wbjlDelete"));
    QCOMPARE(grid->rowCount(), 1);
    file.click(QStringLiteral("wbjlDelete"));
    // One question for each click, so a confirmed delete was asked about as well.
    QCOMPARE(program.dialogs.texts(QStringLiteral("question")).size(), 2);
    QCOMPARE(grid->rowCount(), 0);
    QCOMPARE(DatabaseReader(program.folder.ledger()).scalar(QStringLiteral("select count(*) from wbjl")).toInt(), 0);
}

void FileWindowTest::listFollowsEachStoredChange()
{
    TestProgram program;
    TMainForm &window = program.window();
    // Called before the counts are taken as a baseline, since later checks compare against that
    // number.
    window.KeysLoaded();
    const int overdue = window.Query1.counts().overdue;
    // With no overdue device at the start, one less would be meaningless.
    QVERIFY(overdue > 0);
    // The row is looked up anew on each call, so the cell stays the right one even if the list is
    // sorted differently after a change. The status is the last column.
    const auto statusCell = [&] {
        return window.listModel->data(window.listModel->index(program.rowOf(device1), window.listModel->columnCount() - 1),
                                      Qt::DisplayRole)
            .toString();
    };
    QCOMPARE(statusCell(), QStringLiteral("已超期"));
    const auto save = [](TRecordDialog *dialog) {
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("SaveButton")), Qt::LeftButton);
    };
    OpenFile file(program);
    // Stopped: out of the counts and shown as such while the file is still open.
    file.click(QStringLiteral("syztAdd"));
    // The date is left as it comes, today; status and reason are enough for this record.
    setText(file.record(), QStringLiteral("ZT"), QStringLiteral("停用"));
    setText(file.record(), QStringLiteral("YY"), QStringLiteral("闲置"));
    save(file.record());
    // A stopped device does not count as overdue, so the number falls by exactly one.
    QCOMPARE(window.Query1.counts().overdue, overdue - 1);
    QVERIFY2(window.DueCountLabel->text().contains(QStringLiteral("已超期：%1个").arg(overdue - 1)),
             qPrintable(window.DueCountLabel->text()));
    QCOMPARE(statusCell(), QStringLiteral("停用"));
    // Its status record deleted: in use and overdue again.
    file.select(file.form->grid(Kind::Status), 0);
    program.dialogs.questionAnswers = {true};
    file.click(QStringLiteral("syztDelete"));
    QCOMPARE(window.Query1.counts().overdue, overdue);
    QCOMPARE(statusCell(), QStringLiteral("已超期"));
    // A new inspection: due next year at once.
    file.click(QStringLiteral("jyjlAdd"));
    // The inspection date and the unit are left at the values the dialog opens with; the empty
    // message list below shows that these pass the checks.
    setText(file.record(), QStringLiteral("BGSBH"), QStringLiteral("BG-NEW"));
    setText(file.record(), QStringLiteral("ZYWT"), QStringLiteral("无"));
    setText(file.record(), QStringLiteral("XCJYRQ"), QStringLiteral("2026/6/1"));
    save(file.record());
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList());
    // One less again, now because the due date lies in 2026 and not because of a stop.
    QCOMPARE(window.Query1.counts().overdue, overdue - 1);
    QCOMPARE(statusCell(), QStringLiteral("正常"));
}

void FileWindowTest::backInUseRemindsOfCheckAndInspection()
{
    TestProgram program;
    // Dated before today, so the record added in the window becomes the newest one and decides the
    // use status.
    deviceFile::addRecord(*program.data, Kind::Status, device1, {{"ZT", "停用"}, {"RQ", "2025/1/1"}, {"YY", "闲置"}});
    OpenFile file(program);
    QCOMPARE(file.form->header(QStringLiteral("SYZT"))->text(), QStringLiteral("停用"));
    file.click(QStringLiteral("syztAdd"));
    QVERIFY(file.record());
    // The maintenance unit and the date come filled in; here the reason is missing.
    QCOMPARE(qobject_cast<QLineEdit *>(file.record()->control(QStringLiteral("RQ")))->text(), QStringLiteral("2025/6/15"));
    setText(file.record(), QStringLiteral("ZT"), QStringLiteral("在用"));
    QTest::mouseClick(file.record()->findChild<QPushButton *>(QStringLiteral("SaveButton")), Qt::LeftButton);
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")).value(0), QStringLiteral("变更原因不能为空！"));
    setText(file.record(), QStringLiteral("YY"), QStringLiteral("改造完成"));
    QTest::mouseClick(file.record()->findChild<QPushButton *>(QStringLiteral("SaveButton")), Qt::LeftButton);
    // The refusal was message 0, so the reminder is message 1. It does not hold back the record:
    // the header and the two rows below show that it was stored.
    const QString reminder = program.dialogs.texts(QStringLiteral("message")).value(1);
    QVERIFY2(reminder.contains(QStringLiteral("应进行一次自行检查")), qPrintable(reminder));
    // The device still has its due date of 2025/3/1, more than three months before the fixed day.
    QVERIFY2(reminder.contains(QStringLiteral("定期检验已超期（下次检验日期：2025/3/1）")), qPrintable(reminder));
    QCOMPARE(file.form->header(QStringLiteral("SYZT"))->text(), QStringLiteral("在用"));
    QCOMPARE(file.form->grid(Kind::Status)->rowCount(), 2);
}

void FileWindowTest::selfCheckStartsFromTheChecklist()
{
    TestProgram program;
    OpenFile file(program);
    file.click(QStringLiteral("ChecklistButton"));
    auto *items = file.modal->findChild<QTableWidget *>(QStringLiteral("ChecklistItems"));
    QVERIFY(items);
    QCOMPARE(items->item(0, 0)->text(), QStringLiteral("制动"));
    // An emptied row is dropped on saving, and row 11 lies just below the last item. Eleven items
    // minus one plus one leaves eleven, and the new item moves up to index 10.
    items->item(1, 0)->setText(QString());
    items->setItem(11, 0, new QTableWidgetItem(QStringLiteral("倒车蜂鸣器")));
    QDialog *checklist = file.modal;
    QTest::mouseClick(checklist->findChild<QPushButton *>(QStringLiteral("SaveButton")), Qt::LeftButton);
    QCOMPARE(deviceFile::checklistTemplate(*program.data).size(), 11);
    QVERIFY(!deviceFile::checklistTemplate(*program.data).contains(QStringLiteral("转向")));

    // The dialog takes its rows from the checklist just saved, so this has to come after that
    // save.
    file.click(QStringLiteral("zxjcAdd"));
    TRecordDialog *dialog = file.record();
    QVERIFY(dialog && dialog->ItemsGrid);
    QCOMPARE(dialog->ItemsGrid->rowCount(), 11);
    QCOMPARE(dialog->ItemsGrid->item(10, 0)->text(), QStringLiteral("倒车蜂鸣器"));
    setText(dialog, QStringLiteral("JCR"), QStringLiteral("老王"));
    QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("SaveButton")), Qt::LeftButton);
    QTableWidget *grid = file.form->grid(Kind::SelfCheck);
    QCOMPARE(grid->rowCount(), 1);
    // No item was marked, so the result in the grid reads that no problem was found.
    QCOMPARE(cell(grid, 0, 3), QStringLiteral("未发现问题"));
    const qint64 id = DatabaseReader(program.folder.ledger()).scalar(QStringLiteral("select ID from zxjc")).toLongLong();
    // The items are stored with the record itself, one for each checklist row.
    QCOMPARE(deviceFile::checkItems(*program.data, id).size(), size_t(11));
}

void FileWindowTest::attachmentsAreAddedRefusedAndOpened()
{
    TestProgram program;
    QTemporaryDir dir;
    QFile png(dir.filePath(QStringLiteral("证书.png")));
    QVERIFY(png.open(QIODevice::WriteOnly));
    // The PNG signature followed by filler, which is enough for the file to be accepted. The
    // length is given so that exactly the eight signature bytes are taken.
    png.write(QByteArray("\x89PNG\r\n\x1A\n", 8) + QByteArray(2000, 'p'));
    png.close();
    QFile large(dir.filePath(QStringLiteral("large.pdf")));
    QVERIFY(large.open(QIODevice::WriteOnly));
    large.write("%PDF-1.4\n");
    // One byte over the limit, reached by resizing instead of writing megabytes of content.
    QVERIFY(large.resize(attachments::maximumSize + 1));
    large.close();
    QUrl opened;
    OpenFile file(program);
    // Replaces the viewer that OpenFile set to refuse, so it must come after the window is open.
    // The URL is declared before the window and so outlives this function.
    file.form->openInViewer = [&opened](const QUrl &url) {
        opened = url;
        return true;
    };
    // Used in order: the large file for the first button, the picture for the one below.
    program.dialogs.openAnswers = {large.fileName(), png.fileName()};
    file.click(QStringLiteral("AttachmentAdd"));
    QVERIFY(program.dialogs.texts(QStringLiteral("error")).value(0).contains(QStringLiteral("超过了附件最大 20 MB 的限制")));
    QCOMPARE(file.form->AttachmentGrid->rowCount(), 0);
    // To the selected inspection record.
    file.select(file.form->grid(Kind::Inspection), 0);
    file.click(QStringLiteral("jyjlAttach"));
    QCOMPARE(file.form->AttachmentGrid->rowCount(), 1);
    QCOMPARE(cell(file.form->AttachmentGrid, 0, 0), QStringLiteral("证书.png"));
    // Column 3 names what the attachment belongs to, here the inspection record.
    QCOMPARE(cell(file.form->AttachmentGrid, 0, 3), QStringLiteral("检验记录"));
    file.select(file.form->AttachmentGrid, 0);
    file.click(QStringLiteral("AttachmentOpen"));
    // The viewer is given a local file, and its bytes must equal those of the file that was added.
    QVERIFY(opened.isLocalFile());
    QFile copy(opened.toLocalFile());
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QVERIFY(png.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), png.readAll());
    // Deleting the record takes its attachment with it.
    program.dialogs.questionAnswers = {true};
    // The inspection row is still selected, since selecting in the attachment grid does not touch
    // it.
    file.click(QStringLiteral("jyjlDelete"));
    QCOMPARE(file.form->AttachmentGrid->rowCount(), 0);
}

void FileWindowTest::statusSheetIsPrinted()
{
    TestProgram program;
    QTemporaryDir dir;
    deviceFile::addRecord(*program.data, Kind::Status, device1, {{"ZT", "报废"}, {"RQ", "2025/5/20"}, {"YY", "车架断裂无法修复"}});
    OpenFile file(program);
    // The preview's path must be set before the print button is clicked, because the PDF is
    // written there.
    program.dialogs.previewPdf = dir.filePath(QStringLiteral("sheet.pdf"));
    file.select(file.form->grid(Kind::Status), 0);
    file.click(QStringLiteral("PrintStatusButton"));
    // Checked first, so a failed print shows its own error text instead of missing words in a PDF.
    QCOMPARE(program.dialogs.texts(QStringLiteral("error")), QStringList());
    const QString text = pdfText(program.dialogs.previewPdf);
    QVERIFY(text.contains(QStringLiteral("特种设备停用报废注销登记表")));
    QVERIFY(text.contains(QStringLiteral("报废")));
    QVERIFY(text.contains(QStringLiteral("车架断裂无法修复")));
    QVERIFY(text.contains(QStringLiteral("51104401202400100001")));
    // The reason's label in two even lines, none of them a lone character.
    const QStringList lines = pdfLines(program.dialogs.previewPdf);
    QVERIFY2(lines.contains(QStringLiteral("停用、报废")) && lines.contains(QStringLiteral("或注销原因")),
             qPrintable(lines.join('|')));

    // A path of its own, so the second print cannot be mistaken for the sheet already there.
    program.dialogs.previewPdf = dir.filePath(QStringLiteral("file.pdf"));
    file.click(QStringLiteral("PrintFileButton"));
    const QString whole = pdfText(program.dialogs.previewPdf);
    QVERIFY(whole.contains(QStringLiteral("场(厂)内专用机动车辆使用登记表")));
    QVERIFY(whole.contains(QStringLiteral("车架断裂无法修复")));
    // Page two of two: the footer knows the total number of pages, not just its own.
    QVERIFY(whole.contains(QStringLiteral("第2页共2页")));
}

void FileWindowTest::registrationFormKeepsTheNewestInspection()
{
    TestProgram program;
    QPointer<TEditForm> form = openDevice(program, device1);
    QVERIFY(form);
    // The page with the report number is brought to the front before typing, as a user would do.
    form->PageControl1->setCurrentWidget(form->TabSheet3);
    retype(form->edit("BGSBH"), QStringLiteral("BG-FORM-1"));
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{QStringLiteral("保存成功！")});
    processDeferredDeletes();
    const DatabaseReader reader(program.folder.ledger());
    // The count stays at one: saving the form changes the newest inspection record in place and
    // adds none.
    QCOMPARE(reader.scalar(QStringLiteral("select count(*) from jyjl where SBID = 1")).toInt(), 1);
    QCOMPARE(reader.scalar(QStringLiteral("select BGSBH from jyjl where SBID = 1")).toString(), QStringLiteral("BG-FORM-1"));

    form = openNewForm(program);
    QVERIFY(form);
    fillRequiredFields(*form);
    form->PageControl1->setCurrentWidget(form->TabSheet3);
    // Typed after fillRequiredFields, so that this value is the one saved.
    retype(form->edit("BGSBH"), QStringLiteral("BG-NEW"));
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    // The device just added has the highest ID.
    const qint64 added = reader.scalar(QStringLiteral("select max(ID) from tz")).toLongLong();
    QCOMPARE(reader.scalar(QStringLiteral("select count(*) from jyjl where SBID = ?"), {added}).toInt(), 1);
    QCOMPARE(reader.scalar(QStringLiteral("select BGSBH from jyjl where SBID = ?"), {added}).toString(), QStringLiteral("BG-NEW"));
    // Compared between the two tables instead of with a fixed date, so they must agree on whatever
    // date the form was filled with.
    QCOMPARE(reader.scalar(QStringLiteral("select JYRQ from jyjl where SBID = ?"), {added}),
             reader.scalar(QStringLiteral("select JYRQ from tz where ID = ?"), {added}));
}

void FileWindowTest::historySpeaksTheFormsWords()
{
    TestProgram program;
    QPointer<TEditForm> form = openDevice(program, device1);
    QVERIFY(form);
    QCOMPARE(form->choice("GSGLDM")->currentText(), QStringLiteral("天河区"));
    // Saving this change through the form is what writes the history entry looked for below.
    chooseItem(form->choice("GSGLDM"), form->choice("GSGLDM")->findText(QStringLiteral("番禺区")));
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    processDeferredDeletes();
    OpenFile file(program);
    file.click(QStringLiteral("HistoryButton"));
    auto *history = qobject_cast<THistoryForm *>(file.modal.data());
    QVERIFY(history);
    // The column chosen by its label.
    history->Column->setCurrentIndex(history->Column->findText(QStringLiteral("归属管理区")));
    QVERIFY(history->Button1Click());
    // The filter leaves just the change made above, so row 0 is certain to be that entry.
    QCOMPARE(history->model->rowCount(), 1);
    const auto shown = [history](int column) {
        return history->model->data(history->model->index(0, column), Qt::DisplayRole).toString();
    };
    QCOMPARE(shown(3), QStringLiteral("归属管理区"));
    // Old value in column 4, new value in column 5, each as the stored code followed by the name
    // the form shows for it.
    QCOMPARE(shown(4), QStringLiteral("440106（天河区）"));
    QCOMPARE(shown(5), QStringLiteral("440113（番禺区）"));
    QCOMPARE(shown(8), QStringLiteral("设备台账"));
    history->close();
}

void FileWindowTest::statusFollowsTheLedgersWarningWindow()
{
    TestProgram program;
    // From 2025/6/15 to 2025/7/1 are 16 days. A window of 30 days includes them and the status
    // counts the days; a window of 10 does not, and the status is normal.
    DatabaseReader(program.folder.ledger()).exec(QStringLiteral("update tz set XCJYRQ = '2025/7/1' where ID = 1"));
    for (const auto &[window, expected] : {std::pair{30, "16天内到期"}, std::pair{10, "正常"}}) {
        ProgramSettings(*program.data).setDue({window, true, {}});
        // A new window for each setting, opened after the setting is stored, so the status is
        // worked out from it.
        OpenFile file(program);
        QVERIFY(file.form);
        QCOMPARE(file.form->header(QStringLiteral("JYZT"))->text(), QString::fromUtf8(expected));
        file.form->close();
    }
}

// A driver's check from the phone shows on the file's page with its items
// and photo and in the printed file; a repair record closes its defect, and
// the history keeps both.
void FileWindowTest::dailyChecksAreShownPrintedAndTheirDefectsClosed()
{
    TestProgram program;
    QTemporaryDir dir;
    operators::Operator driver;
    driver.name = QStringLiteral("张三");
    driver.idNumber = QStringLiteral("440106198001011230");
    driver.item = QStringLiteral("N1");
    driver.certificateNumber = QStringLiteral("N1-0001");
    driver.issued = QDate(2023, 1, 1);
    driver.expires = QDate(2027, 1, 1);
    driver.status = operators::employed;
    const qint64 driverId = operators::insertOperator(*program.data, driver, {});
    const QByteArray photo = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(500, 'p');
    std::vector<dailyChecks::Answer> answers;
    // The item at position 1 gets a defect, a remark and a photo; the other answers carry none of
    // these. One defect is therefore expected everywhere below.
    for (const dailyChecks::ChecklistItem &item : dailyChecks::checklist(*program.data, QString()))
        answers.push_back({item.position, item.position == 1, item.position == 1 ? QStringLiteral("刹车偏软") : QString(),
                           item.position == 1 ? photo : QByteArray()});
    // Recorded before the window opens and dated the day before the fixed today.
    dailyChecks::recordCheck(*program.data, device1, driverId, QStringLiteral("10.0.0.7"), QDateTime(QDate(2025, 6, 14), QTime(7, 30)),
                             answers);

    OpenFile file(program);
    // A list instead of a single URL, so the size also proves that the one photo was opened once.
    QList<QUrl> opened;
    file.form->openInViewer = [&opened](const QUrl &url) {
        opened << url;
        return true;
    };
    DailyChecksPage *page = file.form->DailyChecks;
    QCOMPARE(file.form->Pages->tabText(file.form->Pages->indexOf(page)), QStringLiteral("日常检查"));
    QCOMPARE(page->ChecksGrid->rowCount(), 1);
    QCOMPARE(cell(page->ChecksGrid, 0, 0), QStringLiteral("2025-06-14 07:30"));
    QCOMPARE(cell(page->ChecksGrid, 0, 1), QStringLiteral("张三"));
    QCOMPARE(cell(page->ChecksGrid, 0, 2), QStringLiteral("1 项异常"));
    // Every answer is shown, not just the defect.
    QCOMPARE(page->CheckItemsGrid->rowCount(), int(answers.size()));
    QCOMPARE((QStringList{cell(page->CheckItemsGrid, 0, 0), cell(page->CheckItemsGrid, 0, 2), cell(page->CheckItemsGrid, 0, 3)}),
             (QStringList{"制动", "异常", "刹车偏软"}));
    QVERIFY(page->OpenDefects->text().contains(QStringLiteral("制动")));
    QTest::mouseClick(page->PhotosButton, Qt::LeftButton);
    QCOMPARE(opened.size(), 1);
    QFile copy(opened.front().toLocalFile());
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), photo);

    program.dialogs.previewPdf = dir.filePath(QStringLiteral("file.pdf"));
    file.click(QStringLiteral("PrintFileButton"));
    const QString printed = pdfText(program.dialogs.previewPdf);
    QVERIFY2(printed.contains(QStringLiteral("日常检查（共1次）")), qPrintable(printed));
    QVERIFY(printed.contains(QStringLiteral("制动：异常（刹车偏软）")));

    // A repair record must be chosen, then the defect it repaired.
    program.dialogs.clear();
    file.click(QStringLiteral("CloseDefectButton"));
    // The device has no repair record yet, so a message comes and no list of defects.
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")).size(), 1);
    deviceFile::addRecord(*program.data, Kind::Maintenance, device1, {{"RQ", "2025/6/14"}, {"LB", "维修"}, {"NR", "更换刹车片"}, {"DW", "厂修理组"}});
    // The record was added past the window, which shows it only after reloading.
    file.form->reload();
    QListWidget *defects = file.closeDefectsBy(0);
    QVERIFY(defects);
    QCOMPARE(defects->count(), 1);
    // Already ticked, so closing needs no further choice here. The test with two defects ticks
    // them itself.
    QCOMPARE(defects->item(0)->checkState(), Qt::Checked);
    file.closeChosenDefects();
    QVERIFY(dailyChecks::openDefects(*program.data, device1).empty());
    QVERIFY(page->OpenDefects->text().contains(QStringLiteral("没有未关闭的缺陷")));
    DatabaseReader reader(program.folder.ledger());
    const qint64 repair = reader.scalar(QStringLiteral("select max(ID) from wbjl")).toLongLong();
    // The closed defect keeps the ID of the repair that closed it, which links the two records.
    QCOMPARE(reader.scalar(QStringLiteral("select closed_by from defects")).toLongLong(), repair);
    // Closing is logged as an update of the defect; the repair itself is logged separately as an
    // insert.
    QCOMPARE(reader.scalar(QStringLiteral("select count(*) from history where tbl = 'defects' and action = 'update' and col = 'closed_by'"))
                 .toInt(),
             1);
    QCOMPARE(reader.scalar(QStringLiteral("select count(*) from history where tbl = 'wbjl' and action = 'insert'")).toInt(), 1);
    program.dialogs.clear();
    file.click(QStringLiteral("CloseDefectButton"));
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{"该设备没有未关闭的缺陷。"});
}

// A device stopped by open defects says so in its file's header; the repair
// entered in the file closes them both at once, and behind the open file the
// list shows the device's due status again and counts it, without reading
// the whole ledger anew.
void FileWindowTest::closedDefectsShowInTheListAtOnce()
{
    TestProgram program;
    std::vector<dailyChecks::Answer> answers;
    // Two defects, chosen by item name, so the test does not depend on their positions in the
    // checklist.
    for (const dailyChecks::ChecklistItem &item : dailyChecks::checklist(*program.data, QString()))
        answers.push_back({item.position, item.item == QStringLiteral("制动") || item.item == QStringLiteral("转向"), {}, {}});
    dailyChecks::recordCheck(*program.data, device1, 1, QStringLiteral("10.0.0.7"), QDateTime(QDate(2025, 6, 14), QTime(7, 30)),
                             answers);
    TMainForm &window = program.window();
    // The check was recorded past the window, so the list is loaded again, and KeysLoaded is
    // called before the counts are taken.
    window.LoadDeviceList();
    window.KeysLoaded();
    const auto statusCell = [&] {
        return window.listModel->index(program.rowOf(device1), DeviceListModel::statusColumn()).data().toString();
    };
    QCOMPARE(statusCell(), QStringLiteral("停用待修"));
    // Taken while the device is stopped, when it counts neither as overdue nor as unchecked. Both
    // numbers must therefore rise by one once it is released.
    const DeviceIndex::Counts before = window.Query1.counts();

    OpenFile file(program);
    // The file's header names what stops the device, beside its use status.
    QCOMPARE(file.form->header(QStringLiteral("SYZT"))->text(), QStringLiteral("在用"));
    // isVisibleTo asks whether the label itself is hidden within the window, regardless of whether
    // the window is on screen.
    QVERIFY(file.form->StoppedForRepair->isVisibleTo(file.form));
    QCOMPARE(file.form->StoppedForRepair->text(), QStringLiteral("停用待修：制动、转向"));
    file.click(QStringLiteral("wbjlAdd"));
    setText(file.record(), QStringLiteral("LB"), QStringLiteral("维修"));
    setText(file.record(), QStringLiteral("NR"), QStringLiteral("更换刹车片，校正转向"));
    setText(file.record(), QStringLiteral("DW"), QStringLiteral("厂修理组"));
    QTest::mouseClick(file.record()->findChild<QPushButton *>(QStringLiteral("SaveButton")), Qt::LeftButton);
    // Entering the repair is not enough: the device stays stopped until its defects are closed by
    // that record.
    QCOMPARE(statusCell(), QStringLiteral("停用待修"));
    QListWidget *defects = file.closeDefectsBy(0);
    QVERIFY(defects);
    QCOMPARE(defects->count(), 2);
    // Ticked here explicitly, so the test holds whatever the dialog ticks beforehand when there
    // are several.
    for (int row = 0; row < defects->count(); ++row)
        defects->item(row)->setCheckState(Qt::Checked);
    file.closeChosenDefects();
    QVERIFY(dailyChecks::openDefects(*program.data, device1).empty());
    QCOMPARE(DatabaseReader(program.folder.ledger())
                 .scalar(QStringLiteral("select count(*) from history where tbl = 'defects' and col = 'closed_by'"))
                 .toInt(),
             2);

    // Still open, so the list was updated by the closing of the defects and not by the closing of
    // the window.
    QVERIFY(file.form->isVisible());
    QVERIFY(!file.form->StoppedForRepair->isVisibleTo(file.form));
    QCOMPARE(statusCell(), QStringLiteral("已超期"));
    // No keys are waiting to be loaded, so the counts were adjusted for this one device.
    QVERIFY(!window.Query1.keysPending());
    QCOMPARE(window.DueCountLabel->text(), QStringLiteral("已超期：%1个  30天内到期：%2个").arg(before.overdue + 1).arg(before.dueSoon));
    // The last check is from 14 June and today is the 15th, so the released device counts as not
    // checked today. The number due soon stays as it was, because this device is overdue.
    QCOMPARE(window.CheckCountLabel->text(), QStringLiteral("今日未点检：%1台").arg(before.notCheckedToday + 1));
}

// The class with Q_OBJECT is declared in a source file, so its moc output has to be included here
// for the test to link.
LUTING_TEST_MAIN(FileWindowTest)
#include "device_file_window_test.moc"

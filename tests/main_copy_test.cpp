/*
 * Drives the window that copies a device by mouse and keyboard, then checks the stored rows
 * through a separate database reader. A test builds a TestProgram with ten devices, selects one
 * and opens the window with openCopy, fills in the three new values and presses Button1. Messages
 * and errors are recorded in program.dialogs instead of stopping the run. The form is deleted on
 * closing, so processDeferredDeletes has to run before a test can tell whether it is gone. A
 * stored copy gets ID 11 and stands last in the list, at row 10.
 */
#include "copy_form.h"
#include "date_text.h"
#include "edit_support.h"
#include "main_support.h"
#include "schema.h"
#include "test_support.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

// Each test builds its own TestProgram and starts again from ten devices, so no test relies on
// what another one stored.
class MainCopyTest : public QObject
{
    Q_OBJECT

private slots:
    void windowShowsTheSelectedDevice();
    void missingNewValuesAreAskedForInOrder();
    void copyRepeatsTheSourceRow_data();
    void copyRepeatsTheSourceRow();
    void duplicateCodeAcceptedAndShownFieldsIgnored();
    void lockedLedgerKeepsTheWindowOpen();
    void sourceGoneMeanwhileIsReported();
    void deviceGoneBeforeOpeningOpensNothing();
    void failedRefreshAfterTheCopyClosesTheWindow();
    void longStoredCodeIsShownWhole();
};

namespace {

// The button works on the row selected in the list, so the id is first turned into a row. The
// result is null when no window opened. After a successful copy or a close the returned pointer is
// no longer valid; ask program.window().copyForm() again instead.
TCopysbForm *openCopy(TestProgram &program, qint64 id)
{
    program.selectRow(program.rowOf(id));
    QTest::mouseClick(program.window().Button8, Qt::LeftButton);
    return program.window().copyForm();
}

// The order of the arguments is the order in which the form asks for missing values: code, mark
// number, factory number.
void fillNewValues(TCopysbForm *form, const QString &code, const QString &mark, const QString &number)
{
    typeText(form->SBZCDB1, code);
    typeText(form->CCPZBH1, mark);
    typeText(form->CCBH1, number);
}

// Counts in the ledger file itself, not in the window's list, so a row that was stored but not yet
// listed is counted too.
int deviceCount(const TestProgram &program)
{
    return DatabaseReader(program.folder.ledger()).scalar(QStringLiteral("select count(*) from tz")).toInt();
}

} // namespace

void MainCopyTest::windowShowsTheSelectedDevice()
{
    TestProgram program;
    TCopysbForm *form = openCopy(program, 9);
    QVERIFY(form && form->isVisible());
    QCOMPARE(form->windowTitle(), QStringLiteral("设备复制"));
    // Closing destroys the form, so the pointer from openCopy must not be used after that.
    QVERIFY(form->testAttribute(Qt::WA_DeleteOnClose));

    QCOMPARE(form->GroupBox1->title(), QStringLiteral("需要复制的设备"));
    QCOMPARE(form->GroupBox1->geometry(), QRect(8, 4, 433, 161));
    QCOMPARE(form->GroupBox2->title(), QStringLiteral("复制操作(请输入新的设备注册代码、检验合格标志号、出厂编号)"));
    QCOMPARE(form->GroupBox2->geometry(), QRect(8, 172, 433, 109));
    compareLabelledControls({
        {form->Label2, "使用单位名称：", {8, 23}, form->SBSYDW, {112, 16, 313, 21}, form->GroupBox1},
        {form->Label1, "使用单位代码：", {8, 50}, form->SYDWDM, {112, 44, 157, 21}, form->GroupBox1},
        {form->Label6, "设备注册代码：", {8, 77}, form->SBZCDB, {112, 72, 157, 21}, form->GroupBox1},
        {form->Label8, "设备种类：", {8, 104}, form->SBLB, {112, 100, 158, 21}, form->GroupBox1},
        {form->Label71, "出厂编号：", {8, 132}, form->CCBH, {111, 128, 158, 21}, form->GroupBox1},
        {form->Label4, "设备注册代码：", {8, 25}, form->SBZCDB1, {112, 20, 157, 21}, form->GroupBox2},
        {form->Label3, "检验合格标志号：", {8, 54}, form->CCPZBH1, {112, 48, 157, 21}, form->GroupBox2},
        {form->Label5, "出厂编号：", {8, 80}, form->CCBH1, {111, 76, 158, 21}, form->GroupBox2},
    });
    // A failed check inside the helper only returns from the helper, so the test has to stop here
    // by itself.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(form->Button1->text(), QStringLiteral("复制"));
    QCOMPARE(form->Button1->geometry(), QRect(276, 288, 75, 25));
    QCOMPARE(form->Button2->text(), QStringLiteral("关闭"));
    QCOMPARE(form->Button2->geometry(), QRect(364, 288, 75, 25));
    // The hidden ID field is part of the chain too; Qt passes over hidden fields when Tab is
    // pressed.
    QCOMPARE(tabOrder(form), (QStringList{"SBSYDW", "SYDWDM", "SBZCDB", "SBLB", "CCBH", "ID", "SBZCDB1", "CCPZBH1",
                                          "CCBH1", "Button1", "Button2"}));
    // In a dialog, Return in a text field presses a default or auto-default button. Neither button
    // may be one, or Return in a half-filled form would act at once.
    for (QPushButton *button : {form->Button1, form->Button2})
        QVERIFY(!button->isDefault() && !button->autoDefault());

    // The source device as the ledger holds it; the link to it hidden.
    QCOMPARE(form->ID->text(), QStringLiteral("9"));
    QVERIFY(form->ID->isHidden());
    QCOMPARE(form->SBSYDW->text(), QStringLiteral("增城荔枝加工厂"));
    QCOMPARE(form->SYDWDM->text(), QStringLiteral("91440118MA009"));
    QCOMPARE(form->SBZCDB->text(), QStringLiteral("51104401202400600009"));
    QCOMPARE(form->SBLB->currentText(), QStringLiteral("场(厂)内专用机动车辆"));
    QVERIFY(!form->SBLB->isEnabled());
    QCOMPARE(form->CCBH->text(), QStringLiteral("F1009"));
    for (QLineEdit *edit : {form->SBZCDB1, form->CCPZBH1, form->CCBH1})
        QVERIFY(edit->text().isEmpty());

    // The new code and mark number take at most 20 characters, the factory number any.
    const QString longText = QStringLiteral("1234567890123456789012345");
    // All 25 characters go into each field. The first two keep 12345678901234567890, the third
    // keeps the whole text.
    fillNewValues(form, longText, longText, longText);
    QCOMPARE(form->SBZCDB1->text(), longText.left(20));
    QCOMPARE(form->CCPZBH1->text(), longText.left(20));
    QCOMPARE(form->CCBH1->text(), longText);

    // Escape keeps the window and what was typed.
    QTest::keyClick(form->CCBH1, Qt::Key_Escape);
    // All three values are filled in at this point, so a Return that reached Button1 would store
    // an eleventh row.
    QTest::keyClick(form->CCBH1, Qt::Key_Return);
    // Carries out pending deletions first; otherwise a form that had closed could still be found
    // here.
    processDeferredDeletes();
    QVERIFY(program.window().copyForm() && program.window().copyForm()->isVisible());
    QCOMPARE(deviceCount(program), 10);

    // Button2 closes without storing and without asking, although all three new values are filled
    // in.
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    processDeferredDeletes();
    QVERIFY(!program.window().copyForm());
    QCOMPARE(deviceCount(program), 10);
    QVERIFY(program.dialogs.shown.isEmpty());
}

// Each round presses Button1 and expects one message for the first field still empty, with the
// focus put there. The round then fills that field, so the next press gets one field further.
// After three rounds the fourth press stores the copy.
void MainCopyTest::missingNewValuesAreAskedForInOrder()
{
    TestProgram program;
    TCopysbForm *form = openCopy(program, 1);
    const struct
    {
        QLineEdit *edit;
        const char *message;
    } steps[] = {
        {form->SBZCDB1, "设备注册代码不能为空！"},
        {form->CCPZBH1, "检验合格标志号！"},
        {form->CCBH1, "出厂编号！"},
    };
    for (const auto &step : steps) {
        // Drops the previous round's message, so the count of one below belongs to this press
        // alone.
        program.dialogs.clear();
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{QString::fromUtf8(step.message)});
        QCOMPARE(program.dialogs.shown.size(), 1);
        // Asks the form for its focus widget instead of the field for hasFocus, which would also
        // need the window to be active.
        QCOMPARE(form->focusWidget(), step.edit);
        QVERIFY(form->isVisible());
        QCOMPARE(deviceCount(program), 10);
        // Blanks are a value.
        typeText(step.edit, QStringLiteral(" "));
    }
    // Each of the three fields now holds a single blank. The form does not trim before testing for
    // empty, so the copy goes through and the blanks are stored as they are.
    program.dialogs.clear();
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QVERIFY(program.dialogs.shown.isEmpty());
    DatabaseReader reader(program.folder.ledger());
    // If row 11 were missing, value(0) would give an empty map and the comparisons below would
    // fail instead of crashing.
    const QVariantMap copy = reader.rows(QStringLiteral("select * from tz where ID = 11")).value(0);
    for (const char *column : {"SBZCDB", "CCPZBH", "CCBH"})
        QCOMPARE(copy.value(QLatin1String(column)).toString(), QStringLiteral(" "));
}

void MainCopyTest::copyRepeatsTheSourceRow_data()
{
    // The column type has to match QFETCH and the row values exactly, hence the qint64 casts; a
    // plain int literal would not fit the column.
    QTest::addColumn<qint64>("source");
    QTest::newRow("columns no screen edits unset") << qint64(1);
    QTest::newRow("every column set") << qint64(9);
    QTest::newRow("dates unset, other texts in the fixed fields") << qint64(10);
}

// Compares the copy with its source column by column. Seven columns are expected to differ: the
// three typed values, two dates set to today and two fixed texts. The rest must be equal,
// including whether they are null.
void MainCopyTest::copyRepeatsTheSourceRow()
{
    QFETCH(qint64, source);
    TestProgram program;
    TMainForm &w = program.window();
    // A search result shown before the copy gives way to the whole ledger.
    w.LoadDeviceList(Statement(QStringLiteral("select * from tz where ID = ?"), {bind::id(source)}));
    TCopysbForm *form = openCopy(program, source);
    // The quotes and SQL words must be stored as plain text; pasted into a statement they would
    // break or change it. The code is exactly 20 characters long, the limit of its field, so
    // nothing is cut off before the comparison.
    const QString code = QStringLiteral("5110'; drop table tz");
    const QString mark = QStringLiteral("JY-'新'");
    const QString number = QStringLiteral("F'9999 or 1=1");
    fillNewValues(form, code, mark, number);
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    processDeferredDeletes();
    QVERIFY(program.dialogs.shown.isEmpty());
    QVERIFY(!program.window().copyForm());

    // Ten devices and the copy. A refreshed search for the source id would show a single row.
    QCOMPARE(w.ListView1->model()->rowCount(), 11);
    QCOMPARE(w.statusText(), QStringLiteral("设备总数：11个"));
    // Rows count from 0, so row 10 is the eleventh, the copy with ID 11.
    QCOMPARE(w.selectedRow(), 10);
    QCOMPARE(listedIds(w).last(), qint64(11));

    DatabaseReader reader(program.folder.ledger());
    const QVariantMap original = reader.rows(QStringLiteral("select * from tz where ID = ?"), {source}).value(0);
    const QVariantMap copy = reader.rows(QStringLiteral("select * from tz where ID = 11")).value(0);
    const QString today = dateText::today();
    // The fixed texts as the form stores them, whatever the source held.
    const QMap<QString, QString> replaced = {{"GXRQ", today},   {"ZCDJRQ", today},
                                             {"CCPZBH", mark},  {"CCBH", number},
                                             {"SBZCDB", code},  {"SBLB", QStringLiteral("场(厂)内专用机动车辆")},
                                             {"ZCDJJG", QStringLiteral("朔原登记署")}};
    for (const QString &column : schema::dataColumnNames()) {
        const QVariant value = copy.value(column);
        if (replaced.contains(column)) {
            QCOMPARE(value.toString(), replaced.value(column));
            continue;
        }
        // Null and empty text both turn into an empty string, so the comparison of texts alone
        // would miss a null that was stored as empty text.
        QCOMPARE(value.isNull(), original.value(column).isNull());
        QCOMPARE(value.toString(), original.value(column).toString());
    }
    // The source row itself is untouched.
    QCOMPARE(reader.rows(QStringLiteral("select * from tz where ID = ?"), {source}).value(0), original);
}

// The code need not be unique: the copy of device 2 takes the three values of device 1. What is
// typed over the upper fields must not reach the copy, which takes its other columns from the
// ledger.
void MainCopyTest::duplicateCodeAcceptedAndShownFieldsIgnored()
{
    TestProgram program;
    TCopysbForm *form = openCopy(program, 2);
    for (QLineEdit *shown : {form->SBSYDW, form->SYDWDM, form->SBZCDB, form->CCBH}) {
        // Selecting the text first lets the typing replace it instead of adding to it.
        shown->selectAll();
        typeText(shown, QStringLiteral("改过"));
    }
    // The code, mark number and factory number of device 1.
    fillNewValues(form, QStringLiteral("51104401202400100001"), QStringLiteral("JY-0001"), QStringLiteral("F1001"));
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QVERIFY(program.dialogs.shown.isEmpty());

    DatabaseReader reader(program.folder.ledger());
    // Device 1 and the copy.
    QCOMPARE(reader.scalar(QStringLiteral("select count(*) from tz where SBZCDB = '51104401202400100001'")).toInt(), 2);
    const QVariantMap copy = reader.rows(QStringLiteral("select * from tz where ID = 11")).value(0);
    // The values of device 2 as the ledger holds them, not the text typed over them.
    QCOMPARE(copy.value("SBSYDW").toString(), QStringLiteral("穗港物流有限公司"));
    QCOMPARE(copy.value("SYDWDM").toString(), QStringLiteral("91440101MA001"));
    QCOMPARE(copy.value("SBMC").toString(), QStringLiteral("CPCD50"));
    QCOMPARE(copy.value("CCBH").toString(), QStringLiteral("F1001"));
}

// A copy that cannot be stored must leave everything ready for another try: window, typed values,
// list and selection.
void MainCopyTest::lockedLedgerKeepsTheWindowOpen()
{
    TestProgram program;
    TMainForm &w = program.window();
    TCopysbForm *form = openCopy(program, 3);
    fillNewValues(form, QStringLiteral("52104401202400200099"), QStringLiteral("JY-0099"), QStringLiteral("G2099"));
    // This connection has to live until the commit, since it holds the lock during the press.
    DatabaseReader other(program.folder.ledger());
    // Takes SQLite's write lock at once, so the form can no longer write to the ledger.
    other.exec(QStringLiteral("begin immediate"));
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    processDeferredDeletes();
    QCOMPARE(program.dialogs.texts(QStringLiteral("error")).size(), 1);
    QVERIFY(program.window().copyForm() && program.window().copyForm()->isVisible());
    QCOMPARE(form->SBZCDB1->text(), QStringLiteral("52104401202400200099"));
    QCOMPARE(w.ListView1->model()->rowCount(), 10);
    // Row 2 is device 3, still selected.
    QCOMPARE(w.selectedRow(), 2);
    other.exec(QStringLiteral("commit"));
    QCOMPARE(deviceCount(program), 10);

    // Once the other program lets go, pressing again makes the copy.
    program.dialogs.clear();
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    processDeferredDeletes();
    QVERIFY(program.dialogs.shown.isEmpty());
    QVERIFY(!program.window().copyForm());
    QCOMPARE(deviceCount(program), 11);
    QCOMPARE(w.selectedRow(), 10);
}

// The device disappears while its copy window is open. This ends in a message, not an error, the
// window closes and the list is loaded again without the device. Nothing is selected afterwards,
// hence -1.
void MainCopyTest::sourceGoneMeanwhileIsReported()
{
    TestProgram program;
    TMainForm &w = program.window();
    TCopysbForm *form = openCopy(program, 3);
    fillNewValues(form, QStringLiteral("52104401202400200099"), QStringLiteral("JY-0099"), QStringLiteral("G2099"));
    DatabaseReader(program.folder.ledger()).exec(QStringLiteral("delete from tz where ID = 3"));
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    processDeferredDeletes();
    QVERIFY(program.dialogs.texts(QStringLiteral("error")).isEmpty());
    const QStringList messages = program.dialogs.texts(QStringLiteral("message"));
    QCOMPARE(messages.size(), 1);
    QVERIFY(messages.first().contains(QStringLiteral("已不在台账中")));
    QVERIFY(!program.window().copyForm());
    QCOMPARE(deviceCount(program), 9);
    QCOMPARE(w.ListView1->model()->rowCount(), 9);
    QCOMPARE(w.statusText(), QStringLiteral("设备总数：9个"));
    QCOMPARE(w.selectedRow(), -1);
}

// The list was loaded before the deletion and still has a row for device 4, so it can be selected.
// The press then finds the device missing and reports an error, and openCopy returns null.
void MainCopyTest::deviceGoneBeforeOpeningOpensNothing()
{
    TestProgram program;
    DatabaseReader(program.folder.ledger()).exec(QStringLiteral("delete from tz where ID = 4"));
    QVERIFY(!openCopy(program, 4));
    QCOMPARE(program.dialogs.texts(QStringLiteral("error")).size(), 1);
    QVERIFY(program.dialogs.texts(QStringLiteral("error")).first().contains(QStringLiteral("已不在台账中")));
}

// The two tests defined below run as well: Qt Test finds them through the slots declared in the
// class, wherever their bodies stand.
LUTING_TEST_MAIN(MainCopyTest)
void MainCopyTest::failedRefreshAfterTheCopyClosesTheWindow()
{
    TestProgram program;
    // A QPointer becomes null when the form is destroyed, so it can still be checked after the
    // copy; a plain pointer would dangle.
    QPointer<TCopysbForm> form = openCopy(program, 3);
    fillNewValues(form, QStringLiteral("52104401202400200099"), QStringLiteral("JY-0099"), QStringLiteral("G2099"));
    qint64 stored = 0;
    {
        // The lock is bound to this block. It has to exist before the press, its storedId is read
        // while it lives, and it is gone before deviceCount reads the ledger below.
        LockAfterStore lock(program);
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        stored = lock.storedId();
    }
    QCOMPARE(stored, qint64(11));
    const QStringList errors = program.dialogs.texts(QStringLiteral("error"));
    QCOMPARE(errors.size(), 1);
    // The copy is stored although the refresh failed, so the error must name row 11. The window
    // closes all the same, which keeps a second press from storing the device twice.
    QVERIFY2(errors[0].contains(QStringLiteral("序号为 11 的设备已存入台账")), qPrintable(errors[0]));
    processDeferredDeletes();
    QVERIFY(!form);
    QVERIFY(!program.window().copyForm());
    QCOMPARE(deviceCount(program), 11);
}

// The limit of 20 characters holds for the new code, not for the stored one on display. Of this
// 25-character code the upper field shows all, while the field for the new code keeps
// 51104401202400600009.
void MainCopyTest::longStoredCodeIsShownWhole()
{
    TestProgram program;
    const QString code = QStringLiteral("5110440120240060000912345");
    DatabaseReader(program.folder.ledger()).exec(QStringLiteral("update tz set SBZCDB = ? where ID = 9"), {code});
    program.window().LoadDeviceList();
    TCopysbForm *form = openCopy(program, 9);
    QCOMPARE(form->SBZCDB->text(), code);
    // The new code still takes at most 20 typed characters.
    typeText(form->SBZCDB1, code);
    QCOMPARE(form->SBZCDB1->text(), code.left(20));
}

#include "main_copy_test.moc"

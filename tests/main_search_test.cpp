/*
 * Tests the search window from the button that opens it to the list and the status line it changes
 * in the main window. A test opens the form with openSearch, types into its four fields and clicks
 * one of its buttons. A search that succeeds, or a close, destroys the form, so pending deletions
 * are run before the tests check that it is gone. One test takes the statement the form builds and
 * asks SQLite for its query plan, without running a search.
 */
#include "device_list_model.h"
#include "main_support.h"
#include "search_form.h"
#include "test_support.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>

class MainSearchTest : public QObject
{
    Q_OBJECT

private slots:
    void windowHasItsControls();
    void searchListsTheDevicesMatchingEveryField_data();
    void searchListsTheDevicesMatchingEveryField();
    void searchGoesByAnIndex_data();
    void searchGoesByAnIndex();
    void closeChangesNothing();
    void enterAndEscapePressNoButton();
    void failedLoadKeepsTheWindowOpen();
};

namespace {

// The pointer is good only until the form closes, because the form deletes itself then. Tests that
// search again call this anew.
TSearchForm *openSearch(TestProgram &program)
{
    QTest::mouseClick(program.window().Button1, Qt::LeftButton);
    return program.window().searchForm();
}

void fill(TSearchForm *form, const QString &sbsydw, const QString &sydwdm, const QString &sbzcdb,
          const QString &ccbh)
{
    typeText(form->SBSYDW, sbsydw);
    typeText(form->SYDWDM, sydwdm);
    typeText(form->SBZCDB, sbzcdb);
    typeText(form->CCBH, ccbh);
}

} // namespace

void MainSearchTest::windowHasItsControls()
{
    TestProgram program;
    TSearchForm *form = openSearch(program);
    QVERIFY(form && form->isVisible());
    QCOMPARE(form->windowTitle(), QStringLiteral("组合查询"));
    // The other tests rely on this attribute: searchForm() turns null only after the closed form
    // has really been deleted.
    QVERIFY(form->testAttribute(Qt::WA_DeleteOnClose));

    QCOMPARE(form->GroupBox1->title(), QStringLiteral("查询条件"));
    QCOMPARE(form->GroupBox1->geometry(), QRect(8, 12, 477, 105));
    QCOMPARE(form->ComboBox1->currentText(), QStringLiteral("场(厂)内专用机动车辆"));
    QVERIFY(!form->ComboBox1->isEnabled());
    compareLabelledControls({
        {form->Label1, "设备类型：", {8, 24}, form->ComboBox1, {96, 20, 157, 21}, form->GroupBox1},
        {form->Label2, "使用单位名称：", {8, 52}, form->SBSYDW, {96, 48, 157, 21}, form->GroupBox1},
        {form->Label3, "设备注册代码：", {8, 80}, form->SBZCDB, {96, 76, 157, 21}, form->GroupBox1},
        {form->Label4, "使用单位代码：", {256, 52}, form->SYDWDM, {344, 48, 125, 21}, form->GroupBox1},
        {form->Label5, "设备出厂编号：", {256, 80}, form->CCBH, {344, 76, 125, 21}, form->GroupBox1},
    });
    // A failed comparison inside the helper returns from the helper only, so this test has to stop
    // itself.
    if (QTest::currentTestFailed())
        return;
    for (QLineEdit *edit : {form->SBSYDW, form->SYDWDM, form->SBZCDB, form->CCBH})
        QVERIFY(edit->text().isEmpty());
    QCOMPARE(form->Label6->text(), QStringLiteral("说明：不输任何条件查询，则显示全部数据"));
    QCOMPARE(form->Label6->pos(), QPoint(8, 130));
    QCOMPARE(form->Button1->text(), QStringLiteral("查询"));
    QCOMPARE(form->Button1->geometry(), QRect(324, 124, 75, 25));
    QCOMPARE(form->Button2->text(), QStringLiteral("关闭"));
    QCOMPARE(form->Button2->geometry(), QRect(408, 124, 75, 25));
    // The order runs down the left column first (SBSYDW, SBZCDB), then down the right one (SYDWDM,
    // CCBH), and not row by row.
    QCOMPARE(tabOrder(form),
             (QStringList{"ComboBox1", "SBSYDW", "SBZCDB", "SYDWDM", "CCBH", "Button1", "Button2"}));
}

// Each row gives the four typed texts and the IDs expected, in list order. An empty text sets no
// condition, so the first row expects all ten devices.
void MainSearchTest::searchListsTheDevicesMatchingEveryField_data()
{
    QTest::addColumn<QString>("sbsydw");
    QTest::addColumn<QString>("sydwdm");
    QTest::addColumn<QString>("sbzcdb");
    QTest::addColumn<QString>("ccbh");
    QTest::addColumn<QList<qint64>>("ids");

    const QList<qint64> none;
    QTest::newRow("all empty: every device") << "" << "" << "" << "" << QList<qint64>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    QTest::newRow("unit name") << "穗港物流有限公司" << "" << "" << "" << QList<qint64>{1, 2};
    QTest::newRow("unit code") << "" << "91440112MA005" << "" << "" << QList<qint64>{5, 6};
    QTest::newRow("registration code") << "" << "" << "52104401202400200003" << "" << QList<qint64>{3};
    QTest::newRow("factory number") << "" << "" << "" << "G2002" << QList<qint64>{4};
    QTest::newRow("two fields, both match") << "穗港物流有限公司" << "" << "" << "F1002" << QList<qint64>{2};
    // The name belongs to devices 1 and 2 and the code to device 3. Conditions are joined by
    // "and", so nothing is left; joined by "or" they would list three devices.
    QTest::newRow("two fields, each another device") << "穗港物流有限公司" << "" << "52104401202400200003" << ""
                                                     << none;
    QTest::newRow("all four") << "黄埔港务集团" << "91440112MA005" << "51104401202400300005" << "F1005"
                              << QList<qint64>{5};
    // Blanks are neither trimmed nor ignored: one extra space, or a field of spaces alone, is
    // compared as typed and matches nothing.
    QTest::newRow("leading space") << " 穗港物流有限公司" << "" << "" << "" << none;
    QTest::newRow("trailing space") << "" << "" << "51104401202400100001 " << "" << none;
    QTest::newRow("spaces only are a condition") << "" << "" << "" << "   " << none;
    // An apostrophe would end a quoted literal if the text were pasted into the statement. Passed
    // as a value it finds device 7.
    QTest::newRow("apostrophe in name") << "老王's 叉车租赁部" << "" << "" << "" << QList<qint64>{7};
    QTest::newRow("apostrophe in number") << "" << "" << "" << "F'1007" << QList<qint64>{7};
    // Fields are compared whole, so the first 16 digits of a code find nothing, and neither does
    // the percent sign, which LIKE would take as a wildcard.
    QTest::newRow("prefix of a code") << "" << "" << "5110440120240010" << "" << none;
    QTest::newRow("pattern characters are plain") << "" << "" << "5110%" << "" << none;
    QTest::newRow("letters in any case: factory number") << "" << "" << "" << "f1001" << QList<qint64>{1};
    QTest::newRow("letters in any case: unit code") << "" << "91440112ma005" << "" << "" << QList<qint64>{5, 6};
    QTest::newRow("letters in any case, blanks still count") << "" << "" << "" << "f1001 " << none;
    // SQLite's NOCASE folds only the ASCII letters, so f matches F but the full-width Ｆ stays a
    // different character.
    QTest::newRow("full-width letters are other letters") << "" << "" << "" << "Ｆ1001" << none;
    QTest::newRow("statement text is a value") << "' or '1'='1" << "" << "" << "" << none;
    QTest::newRow("no match") << "无此单位" << "" << "" << "" << none;
}

void MainSearchTest::searchListsTheDevicesMatchingEveryField()
{
    QFETCH(QString, sbsydw);
    QFETCH(QString, sydwdm);
    QFETCH(QString, sbzcdb);
    QFETCH(QString, ccbh);
    QFETCH(QList<qint64>, ids);

    TestProgram program;
    TSearchForm *form = openSearch(program);
    fill(form, sbsydw, sydwdm, sbzcdb, ccbh);
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    // Closing only schedules the deletion of the form. Without this the check on the next line
    // would still find it.
    processDeferredDeletes();
    QVERIFY(!program.window().searchForm());
    QVERIFY(program.dialogs.shown.isEmpty());
    // Compares order as well as content, so the same devices in another order would fail.
    QCOMPARE(listedIds(program.window()), ids);
    QCOMPARE(program.window().statusText(), QStringLiteral("设备总数：%1个").arg(ids.size()));

    // The next search starts from empty fields.
    form = openSearch(program);
    QVERIFY(form->SBSYDW->text().isEmpty() && form->CCBH->text().isEmpty());
}

void MainSearchTest::searchGoesByAnIndex_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("index");
    // The first text serves three times: as the row's name, as the object name of the edit, and as
    // the column expected in the query plan.
    QTest::newRow("SBSYDW") << "SBSYDW" << "tz_sbsydw_nocase";
    QTest::newRow("SYDWDM") << "SYDWDM" << "tz_sydwdm_nocase";
    QTest::newRow("SBZCDB") << "SBZCDB" << "tz_sbzcdb_nocase";
    QTest::newRow("CCBH") << "CCBH" << "tz_ccbh_nocase";
}

void MainSearchTest::searchGoesByAnIndex()
{
    QFETCH(QString, field);
    QFETCH(QString, index);

    TestProgram program;
    TSearchForm *form = openSearch(program);
    // Filling one field leaves a single condition in the statement, so the plan shows which index
    // that field uses. The value itself need not exist in the ledger.
    typeText(form->findChild<QLineEdit *>(field), QStringLiteral("x"));
    const Statement statement = form->searchStatement();
    DatabaseReader reader(program.folder.ledger());
    QStringList plan;
    for (const QVariantMap &step : reader.rows(QStringLiteral("explain query plan ") + statement.sql, statement.values))
        plan << step.value(QStringLiteral("DETAIL")).toString();
    // The plan must be exactly one step, for CCBH "SEARCH tz USING INDEX tz_ccbh_nocase (CCBH=?)".
    // A full scan would read SCAN, and a separate sort would add a second step. SQLite uses an
    // index for an equality only if their collations agree, so changing one without the other
    // fails here.
    QCOMPARE(plan, QStringList{QStringLiteral("SEARCH tz USING INDEX %1 (%2=?)").arg(index, field)});
}

void MainSearchTest::closeChangesNothing()
{
    TestProgram program;
    TMainForm &w = program.window();
    TSearchForm *form = openSearch(program);
    typeText(form->SBSYDW, QStringLiteral("黄埔港务集团"));
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    processDeferredDeletes();
    // With the list narrowed to devices 5 and 6, selecting the second row and ticking the first
    // leaves traces that a reload could wipe out.
    program.selectRow(1);
    w.listModel->setTicked(0, true);

    form = openSearch(program);
    typeText(form->SBSYDW, QStringLiteral("穗港物流有限公司"));
    QTest::mouseClick(form->Button2, Qt::LeftButton);
    processDeferredDeletes();
    QVERIFY(!program.window().searchForm());
    // Had the close button run the search just typed, devices 1 and 2 would be listed here.
    QCOMPARE(listedIds(w), (QList<qint64>{5, 6}));
    QCOMPARE(w.statusText(), QStringLiteral("设备总数：2个"));
    QCOMPARE(w.selectedRow(), 1);
    QVERIFY(w.listModel->isTicked(0));

    // The close box frees the window the same way.
    form = openSearch(program);
    form->close();
    processDeferredDeletes();
    QVERIFY(!program.window().searchForm());
    QCOMPARE(listedIds(w), (QList<qint64>{5, 6}));
}

void MainSearchTest::enterAndEscapePressNoButton()
{
    TestProgram program;
    TSearchForm *form = openSearch(program);
    typeText(form->SBSYDW, QStringLiteral("黄埔港务集团"));
    form->SBSYDW->setFocus();
    // Return and the keypad's Enter are separate keys in Qt, so both are tried.
    QTest::keyClick(form->SBSYDW, Qt::Key_Return);
    QTest::keyClick(form->SBSYDW, Qt::Key_Enter);
    QTest::keyClick(form->SBSYDW, Qt::Key_Escape);
    processDeferredDeletes();
    QVERIFY(program.window().searchForm() && program.window().searchForm()->isVisible());
    QCOMPARE(form->SBSYDW->text(), QStringLiteral("黄埔港务集团"));
    // All ten rows are still listed; a search for the typed unit would have left two.
    QCOMPARE(program.window().ListView1->model()->rowCount(), 10);
    // In a QDialog push buttons are auto-default unless told otherwise, and Enter would then press
    // one of them. Both properties must therefore be off on both buttons.
    QVERIFY(!form->Button1->isDefault() && !form->Button1->autoDefault());
    QVERIFY(!form->Button2->isDefault() && !form->Button2->autoDefault());
}

void MainSearchTest::failedLoadKeepsTheWindowOpen()
{
    TestProgram program;
    TSearchForm *form = openSearch(program);
    typeText(form->SBSYDW, QStringLiteral("黄埔港务集团"));
    {
        // Another program writing the ledger keeps even readers out.
        DatabaseReader other(program.folder.ledger());
        // The lock is held on a second connection for the whole click, so the load fails while the
        // form is handling it. The rollback then frees the ledger for the retry below.
        other.exec(QStringLiteral("begin exclusive"));
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        other.exec(QStringLiteral("rollback"));
    }
    processDeferredDeletes();
    QCOMPARE(program.dialogs.texts(QStringLiteral("error")).size(), 1);
    // The form must survive a failed load, and the main window must keep its old rows and count,
    // not an empty list.
    QVERIFY(program.window().searchForm() && program.window().searchForm()->isVisible());
    QCOMPARE(program.window().ListView1->model()->rowCount(), 10);
    QCOMPARE(program.window().statusText(), QStringLiteral("设备总数：10个"));

    // The same form is clicked again without retyping: finding devices 5 and 6 shows that its
    // fields kept their text through the failure.
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    processDeferredDeletes();
    QVERIFY(!program.window().searchForm());
    QCOMPARE(listedIds(program.window()), (QList<qint64>{5, 6}));
}

LUTING_TEST_MAIN(MainSearchTest)
#include "main_search_test.moc"

/*
 * Checks the main window's list on a fixture ledger of ten devices: its commands and their order,
 * the texts and widths of the columns, deleting, selecting, and a window whose ledger cannot be
 * opened. Most tests build a TestProgram, act through the window's handlers and compare the list
 * model, the status text and the recorded dialogs. Changes from outside go through a second
 * DatabaseReader, usually in a block of its own so that its connection is closed before the window
 * reads again. Forms are deleted by the event loop after they close, so processDeferredDeletes()
 * has to run before a test looks for a form that should be gone.
 */
#include "app_error.h"
#include "device_list_model.h"
#include "edit_form.h"
#include "test_support.h"

#include <QAction>
#include <QFile>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QStatusBar>
#include <QTableView>
#include <QToolBar>

class MainListTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs the private slots in the order declared here, and a slot named with _data
    // supplies the rows for the one without it. The tests share no state, so a new one may go
    // anywhere.
    void windowShowsTheWholeLedger();
    void everyFeatureCommandInItsPlace();
    void emptyLedgerShowsZero();
    void columnsShowHeadersAndTextsWhole();
    void longTextIsListedAsItsBeginning_data();
    void longTextIsListedAsItsBeginning();
    void deleteAnsweredYesAndNo();
    void commandsWithoutSelectionDoNothing();
    void deleteOfADeviceGoneMeanwhileTellsTheUser();
    void deleteOnALockedLedgerKeepsTheList();
    void unopenableLedgerGivesErrorsAndAnEmptyWindow_data();
    void unopenableLedgerGivesErrorsAndAnEmptyWindow();
    void selectLastDeviceSelectsOnly();
    void enterOpensAFreshFormEachTime();
    void exitClosesTheWindow();
};

namespace {

// A menu's entries as shown, a separator as "-".
QStringList entries(const QMenu *menu)
{
    QStringList texts;
    // A separator has no text worth comparing, so it gets a sign of its own and its place in the
    // menu is checked as well.
    for (const QAction *action : menu->actions())
        texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
    return texts;
}

} // namespace

// The rooms add their commands one after another: each lands where the
// window always had it, in the same order.
void MainListTest::everyFeatureCommandInItsPlace()
{
    TestProgram program;
    TMainForm &w = program.window();
    QCOMPARE(entries(w.MoreMenu), (QStringList{"导出表格", "导入", "检验计划", "打印标签", "日常检查项目", "统计", "-", "修改记录", "回收站", "从备份恢复"}));
    QCOMPARE(entries(w.ListMenu), (QStringList{"设备档案", "作业人员和安全员…", "打印标签", "重新生成标签", "修改记录"}));
    QCOMPARE(entries(w.LedgerMenu), (QStringList{"扫码点检服务...", "-", "台账设置...", "迁移到服务器..."}));
    QCOMPARE(w.menuBar()->actions().size(), 1);
    QCOMPARE(w.menuBar()->actions().constFirst()->text(), QStringLiteral("台账(&L)"));
    QStringList labels;
    // Direct children only, so a label inside another status bar widget is not counted. They come
    // in the order in which they became children.
    for (const QLabel *label : w.statusBar()->findChildren<QLabel *>(QString(), Qt::FindDirectChildrenOnly))
        labels << label->objectName();
    QCOMPARE(labels, (QStringList{"StatusBar1", "DueCountLabel", "CheckCountLabel", "OperatorsStatus"}));
    // The keyboard goes through the buttons by their numbers, then the features' buttons, then the list bar.
    QStringList order;
    QWidget *widget = w.Button1;
    // The focus chain is a ring, so the walk needs an end: it stops at the 15 names expected, or
    // after 200 steps if fewer widgets take part.
    for (int step = 0; step < 200 && order.size() < 15; ++step, widget = widget->nextInFocusChain()) {
        // The chain also runs through widgets that Tab does not stop at, such as labels. The
        // policy's tab bit picks out the others.
        if (widget->focusPolicy() & Qt::TabFocus)
            order << widget->objectName();
    }
    QCOMPARE(order, (QStringList{"Button1", "Button2", "Button3", "Button4", "Button5", "Button6", "Button7", "Button8",
                                 "DeviceFileButton", "OperatorsButton", "DashboardButton", "FilterEdit", "DueChoice",
                                 "DueSettings", "ListView1"}));
}

void MainListTest::windowShowsTheWholeLedger()
{
    TestProgram program;
    TMainForm &w = program.window();
    QCOMPARE(w.windowTitle(), QStringLiteral("鹭汀v1.0"));
    QStringList captions;
    // In the bar's order, whichever room added the button.
    for (QAction *action : w.ToolBar1->actions()) {
        // The cast gives null for separators and for widgets that are no push button, and these
        // are passed over.
        if (auto *button = qobject_cast<QPushButton *>(w.ToolBar1->widgetForAction(action)))
            captions << button->text();
    }
    QCOMPARE(captions, (QStringList{"录入场(厂)内专用机动车辆", "设备修改", "设备删除", "设备查询", "设备打印",
                                    "设备导出", "设备复制", "设备档案", "作业人员", "统计", "更多", "退出"}));

    QAbstractItemModel *model = w.ListView1->model();
    QCOMPARE(model->rowCount(), 10);
    QCOMPARE(w.statusText(), QStringLiteral("设备总数：10个"));
    // Strictly smaller, so this rules out a repeated ID as well as a wrong order.
    for (int row = 1; row < model->rowCount(); ++row)
        QVERIFY(model->index(row - 1, 0).data().toLongLong() < model->index(row, 0).data().toLongLong());
    QCOMPARE(model->index(0, 0).data().toString(), QStringLiteral("1"));
    QCOMPARE(model->index(0, 1).data().toString(), QStringLiteral("91440101MA001"));
    QCOMPARE(model->index(0, 2).data().toString(), QStringLiteral("穗港物流有限公司"));
    QCOMPARE(model->index(0, 3).data().toString(), QStringLiteral("场(厂)内专用机动车辆"));
    // The date is shown without leading zeros, month 3 and not 03.
    QCOMPARE(model->index(0, 4).data().toString(), QStringLiteral("2024/3/15"));
    QCOMPARE(model->index(0, 5).data().toString(), QStringLiteral("51104401202400100001"));
    QCOMPARE(model->headerData(5, Qt::Horizontal).toString(), QStringLiteral("设备注册代码"));
    // The tick box belongs to the first column, and a new window starts with nothing ticked.
    QCOMPARE(model->index(0, 0).data(Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
}

void MainListTest::emptyLedgerShowsZero()
{
    TestProgram program;
    {
        // Emptied behind the window's back. The list learns of it only from the LoadDeviceList()
        // call after the block.
        DatabaseReader reader(program.folder.ledger());
        reader.exec(QStringLiteral("delete from tz"));
    }
    program.window().LoadDeviceList();
    QCOMPARE(program.window().ListView1->model()->rowCount(), 0);
    QCOMPARE(program.window().statusText(), QStringLiteral("设备总数：0个"));
}

namespace {

// The width the list's style leaves for a cell's text, as it paints it.
int textRoom(const QTableView &list, const QModelIndex &index)
{
    QStyleOptionViewItem cell;
    cell.initFrom(&list);
    cell.rect = list.visualRect(index);
    cell.font = list.font();
    cell.fontMetrics = list.fontMetrics();
    cell.features = QStyleOptionViewItem::HasDisplay;
    // A tick box takes its width from the text, so it is counted just for the cells that have one.
    if (index.flags() & Qt::ItemIsUserCheckable)
        cell.features |= QStyleOptionViewItem::HasCheckIndicator;
    cell.text = index.data().toString();
    cell.widget = &list;
    // Qt's common style insets an item's text by this metric plus one pixel, at the left and at
    // the right.
    const int margin = list.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 1;
    return list.style()->subElementRect(QStyle::SE_ItemViewItemText, &cell, &list).width() - 2 * margin;
}

} // namespace

// At the font the list is shown in, whatever font that is: the headers and
// every cell of the fixture whole, the 20 digits of a registration code too.
void MainListTest::columnsShowHeadersAndTextsWhole()
{
    TestProgram program;
    const QTableView &list = *program.window().ListView1;
    const QAbstractItemModel &model = *list.model();
    const QFontMetrics metrics = list.fontMetrics();
    const int margin = list.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 1;
    // A column's width includes the grid line, which the text cannot use.
    const int grid = 1;

    const QString code = model.index(0, 5).data().toString();
    // Makes sure the width is measured with a full code. A shorter text in the fixture would let a
    // column pass that is too narrow.
    QCOMPARE(code.size(), 20);
    QVERIFY2(list.columnWidth(5) >= metrics.horizontalAdvance(code) + 2 * margin + grid,
             qPrintable(QStringLiteral("%1 px for a code of %2 px").arg(list.columnWidth(5))
                            .arg(metrics.horizontalAdvance(code))));

    for (int row = 0; row < model.rowCount(); ++row) {
        for (int column = 0; column < model.columnCount(); ++column) {
            const QModelIndex index = model.index(row, column);
            const QString text = index.data().toString();
            // The cell's text itself is the failure message, so a failing run names the text that
            // does not fit.
            QVERIFY2(metrics.horizontalAdvance(text) <= textRoom(list, index), qPrintable(text));
        }
    }

    const QHeaderView &header = *list.horizontalHeader();
    const int headerMargin = header.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &header);
    for (int column = 0; column < model.columnCount(); ++column) {
        const QString text = model.headerData(column, Qt::Horizontal).toString();
        // The header has its own font and margin, so it is measured apart from the cells.
        QVERIFY2(header.sectionSize(column) >= header.fontMetrics().horizontalAdvance(text) + 2 * headerMargin,
                 qPrintable(text));
    }

    // The six columns before the inspection's in view in the opening window,
    // with room for the scroll bar a longer ledger brings.
    const int room = list.viewport()->width() - list.verticalScrollBar()->sizeHint().width();
    // The left edge of section 6 is the width of sections 0 to 5 together, as long as the columns
    // stand in their first order.
    const int six = header.sectionPosition(6);
    QVERIFY2(six <= room, qPrintable(QStringLiteral("%1 px of columns in %2 px").arg(six).arg(room)));
}

void MainListTest::longTextIsListedAsItsBeginning_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("listed");
    const QString ellipsis = QStringLiteral("…");
    // One character beyond U+FFFF, which a QString holds as two UTF-16 units.
    const QString wide = QString::fromUcs4(U"\U00020000");
    QTest::newRow("65536 characters") << QString(65536, QChar(0x53C9)) << QString(256, QChar(0x53C9)) + ellipsis;
    // The limit itself: 256 characters are still whole and get no ellipsis, while 257 in the next
    // row are cut.
    QTest::newRow("256 characters whole") << QString(256, QLatin1Char('A')) << QString(256, QLatin1Char('A'));
    QTest::newRow("257 characters") << QString(257, QLatin1Char('A')) << QString(256, QLatin1Char('A')) + ellipsis;
    // The limit counts characters, not UTF-16 units: 256 of these are 512 units, and no pair may
    // be split in the middle.
    QTest::newRow("outside the basic plane") << wide.repeated(300) << wide.repeated(256) + ellipsis;
}

// The list holds and shows the beginning; the form, which reads the device
// from the ledger, shows the whole text.
void MainListTest::longTextIsListedAsItsBeginning()
{
    QFETCH(QString, text);
    QFETCH(QString, listed);
    TestProgram program;
    TMainForm &w = program.window();
    DatabaseReader(program.folder.ledger()).exec(QStringLiteral("update tz set SBSYDW = ? where ID = 1"), {text});
    w.LoadDeviceList();
    QCOMPARE(w.listModel->index(0, 2).data().toString(), listed);
    // The next row keeps its own text, so the cut touches the long one alone.
    QCOMPARE(w.listModel->index(1, 2).data().toString(), QStringLiteral("穗港物流有限公司"));

    program.selectRow(0);
    w.Button3Click();
    QVERIFY(program.window().editForm());
    // The form gets all the characters. If it took the list's shortened text, saving would cut the
    // ledger's.
    QCOMPARE(program.window().editForm()->edit("SBSYDW")->text(), text);
    QVERIFY(program.dialogs.texts(QStringLiteral("error")).isEmpty());
    program.window().editForm()->close();
    processDeferredDeletes();
}

void MainListTest::deleteAnsweredYesAndNo()
{
    TestProgram program;
    TMainForm &w = program.window();
    // Ticks are dropped by the reload after a delete.
    w.listModel->setTicked(0, true);

    program.selectRow(2);
    // A no first: the list, the tick and the selection must all stay, since the second press below
    // deletes the same row without selecting it again.
    program.dialogs.questionAnswers = {false};
    w.Button5Click();
    QCOMPARE(program.dialogs.shown.size(), 1);
    QCOMPARE(program.dialogs.shown[0].caption, QStringLiteral("提示"));
    // Row 2 holds device 3, and the question names it by its registration code instead of its ID.
    QCOMPARE(program.dialogs.shown[0].text, QStringLiteral("你确定要删除设备注册代码为(52104401202400200003)的数据吗？"));
    QCOMPARE(w.ListView1->model()->rowCount(), 10);
    QVERIFY(w.listModel->isTicked(0));

    program.dialogs.clear();
    program.dialogs.questionAnswers = {true};
    w.Button5Click();
    QCOMPARE(w.ListView1->model()->rowCount(), 9);
    QCOMPARE(w.statusText(), QStringLiteral("设备总数：9个"));
    QCOMPARE(program.rowOf(3), -1);
    QCOMPARE(w.selectedRow(), -1);
    QVERIFY(!w.listModel->isTicked(0));
    DatabaseReader reader(program.folder.ledger());
    // Asked of the file as well, because a row could vanish from the list and still be stored.
    QCOMPARE(reader.scalar(QStringLiteral("select count(*) from tz where ID = 3")).toInt(), 0);

    // A device without a registration code: nothing between the parentheses.
    program.dialogs.clear();
    // Rows moved up with the first delete, so the row is looked up by ID: device 6 now stands in
    // row 4, not 5.
    program.selectRow(program.rowOf(6));
    program.dialogs.questionAnswers = {true};
    w.Button5Click();
    QCOMPARE(program.dialogs.shown[0].text, QStringLiteral("你确定要删除设备注册代码为()的数据吗？"));
    QCOMPARE(program.rowOf(6), -1);
}

void MainListTest::commandsWithoutSelectionDoNothing()
{
    TestProgram program;
    TMainForm &w = program.window();
    w.Button5Click();
    w.Button3Click();
    w.ListView1DblClick();
    w.Button4Click();
    w.Button8Click();
    // No dialog of any kind, neither an error nor the delete's question, may come up while no row
    // is selected.
    QVERIFY(program.dialogs.shown.isEmpty());
    QVERIFY(!program.window().editForm());
    QCOMPARE(w.ListView1->model()->rowCount(), 10);
}

void MainListTest::deleteOfADeviceGoneMeanwhileTellsTheUser()
{
    TestProgram program;
    TMainForm &w = program.window();
    program.selectRow(0);
    {
        DatabaseReader other(program.folder.ledger());
        other.exec(QStringLiteral("delete from tz where ID = 1"));
    }
    // A yes is queued but must not be used: the count of 0 questions below shows that the device
    // is looked up first.
    program.dialogs.questionAnswers = {true};
    w.Button5Click();
    QCOMPARE(program.dialogs.texts(QStringLiteral("question")).size(), 0);
    QCOMPARE(program.dialogs.texts(QStringLiteral("error")).size(), 1);
    QVERIFY(program.dialogs.texts(QStringLiteral("error")).first().contains(QStringLiteral("已不在台账中")));
}

void MainListTest::deleteOnALockedLedgerKeepsTheList()
{
    TestProgram program;
    TMainForm &w = program.window();
    program.selectRow(0);
    DatabaseReader other(program.folder.ledger());
    // This takes SQLite's write lock at once, so the window can still read but its delete is
    // refused until the commit.
    other.exec(QStringLiteral("begin immediate"));
    // Sets the column to itself: a real write in the open transaction, with no value changed.
    other.exec(QStringLiteral("update tz set CCBH = CCBH where ID = 2"));
    program.dialogs.questionAnswers = {true};
    w.Button5Click();
    QCOMPARE(program.dialogs.texts(QStringLiteral("error")).size(), 1);
    QCOMPARE(w.ListView1->model()->rowCount(), 10);
    // The selection survives the refusal, so the second press after the commit deletes the same
    // device.
    QCOMPARE(w.selectedRow(), 0);
    other.exec(QStringLiteral("commit"));

    program.dialogs.clear();
    program.dialogs.questionAnswers = {true};
    w.Button5Click();
    QVERIFY(program.dialogs.texts(QStringLiteral("error")).isEmpty());
    QCOMPARE(w.ListView1->model()->rowCount(), 9);
}

void MainListTest::unopenableLedgerGivesErrorsAndAnEmptyWindow_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("missing") << QStringLiteral("missing");
    QTest::newRow("truncated") << QStringLiteral("truncated");
}

// Puts the program together piece by piece from folder, data and window, because the ledger must
// be spoilt before anything opens it. The window is built even though opening failed, and must
// still show, stay empty and close.
void MainListTest::unopenableLedgerGivesErrorsAndAnEmptyWindow()
{
    QFETCH(QString, fault);
    ProgramFolder folder;
    QByteArray bytes;
    if (fault == QLatin1String("missing")) {
        QVERIFY(QFile::remove(folder.ledger()));
    } else {
        QFile file(folder.ledger());
        QVERIFY(file.open(QIODevice::ReadWrite));
        // Keeps the first third and remembers those bytes, to compare with the file after the
        // window has gone.
        bytes = file.readAll().left(int(file.size() / 3));
        file.resize(bytes.size());
    }
    // Must exist before the data is opened, since the first of the two errors comes from that
    // step.
    ScriptedDialogs answers;
    TData data;
    runAction(nullptr, [&] { data.DataModuleCreate(); });
    {
        TMainForm window(data);
        window.show();
        // The engine's error, then the first list load's.
        const QStringList errors = answers.texts(QStringLiteral("error"));
        QCOMPARE(errors.size(), 2);
        QVERIFY2(errors.first().contains(QStringLiteral("Data.mdb")), qPrintable(errors.first()));
        QCOMPARE(window.ListView1->model()->rowCount(), 0);
        // Empty, not a count of 0: an unread ledger must not look like the empty one in
        // emptyLedgerShowsZero.
        QCOMPARE(window.statusText(), QString());
        window.Button7Click();
        QVERIFY(!window.isVisible());
    }
    // Nothing is created in a missing ledger's place; a damaged one is left as it was.
    QCOMPARE(QFile::exists(folder.ledger()), fault != QLatin1String("missing"));
    if (fault != QLatin1String("missing")) {
        QFile file(folder.ledger());
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytes);
    }
}

void MainListTest::selectLastDeviceSelectsOnly()
{
    TestProgram program;
    TMainForm &w = program.window();
    // Focus is put elsewhere first, so that the check below can show that selecting the row does
    // not pull it to the list.
    w.Button1->setFocus();
    w.SelectLastDevice();
    QCOMPARE(w.selectedRow(), 9);
    QVERIFY(!w.ListView1->hasFocus());

    {
        DatabaseReader reader(program.folder.ledger());
        reader.exec(QStringLiteral("delete from tz"));
    }
    w.LoadDeviceList();
    w.SelectLastDevice();
    // With no last device there is nothing to select, and the call must not leave a row number
    // behind.
    QCOMPARE(w.selectedRow(), -1);
}

void MainListTest::enterOpensAFreshFormEachTime()
{
    TestProgram program;
    TMainForm &w = program.window();
    w.Button2Click();
    QPointer<TEditForm> first = program.window().editForm();
    QVERIFY(first);
    // Tag tells the form's two uses apart: 1 when it registers a new device, 2 when it modifies
    // the selected one, as below.
    QCOMPARE(first->Tag, 1);
    first->close();
    processDeferredDeletes();
    // The QPointer is null only once the form has really been deleted, not merely hidden.
    QVERIFY(!first);
    QVERIFY(!program.window().editForm());

    program.selectRow(1);
    w.Button3Click();
    QVERIFY(program.window().editForm());
    QCOMPARE(program.window().editForm()->Tag, 2);
    // Query1's current record follows the selection: row 1 is device 2.
    QCOMPARE(w.Query1.text(QStringLiteral("ID")), QStringLiteral("2"));
    program.window().editForm()->close();
    processDeferredDeletes();
    QVERIFY(!program.window().editForm());
}

void MainListTest::exitClosesTheWindow()
{
    TestProgram program;
    // Clicked, not called as a handler, so the button's connection is tested too.
    program.window().Button7->click();
    QVERIFY(!program.window().isVisible());
}

LUTING_TEST_MAIN(MainListTest)
#include "main_list_test.moc"

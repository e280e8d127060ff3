/*
 * Works the dashboard window with mouse and keys and checks which devices the main window's list
 * then shows. Each test starts a program of its own on a set day, opens the dashboard through its
 * command and follows one path: from a bar or table cell to the list, from a unit and a tile to
 * the list, or from a changed device back to the tiles.
 */
#include "dashboard_form.h"
#include "date_text.h"
#include "device_file.h"
#include "main_support.h"
#include "test_support.h"

#include <QAbstractBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QTest>

using dashboard::Tile;

namespace {

// Gives null both when the command made no window and when the window did not appear in time, so
// callers verify the result before using it.
TDashboardForm *openDashboard(TestProgram &program)
{
    program.runCommand(QStringLiteral("DashboardButton"));
    auto *form = program.window().findChild<TDashboardForm *>();
    return form && QTest::qWaitForWindowExposed(form) ? form : nullptr;
}

// Where on the screen of the chart view the middle of a bar lies.
QPoint barCentre(QChartView *view, int series, int category)
{
    QChart *chart = view->chart();
    auto *bars = qobject_cast<QAbstractBarSeries *>(chart->series().constFirst());
    // Bars are stacked, so the lower series have to be added up first: with 1 and 2 below and a
    // value of 2, the middle lies at 4.
    double below = 0;
    for (int s = 0; s < series; ++s)
        below += bars->barSets().at(s)->at(category);
    const double value = bars->barSets().at(series)->at(category);
    const QPointF inChart = chart->mapToPosition(QPointF(category, below + value / 2), bars);
    // The result is in coordinates of the viewport, which is why the click has to be sent to
    // viewport() and not to the view.
    return view->mapFromScene(chart->mapToScene(inChart));
}

} // namespace

class DashboardWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { dateText::setFixedToday(QDate(2025, 4, 15)); }
    void cleanup() { dateText::setFixedToday({}); }
    void clickOnABarListsExactlyItsDevices();
    void tileByKeyboardAndUnitChoice();
    void followsAChangeTheListTakesIn();
};

void DashboardWindowTest::clickOnABarListsExactlyItsDevices()
{
    TestProgram program;
    TDashboardForm *form = openDashboard(program);
    QVERIFY(form);
    const dashboard::Chart chart = form->figures().chart(dashboard::ChartKind::DueByMonth);
    const int may = int(chart.categories.indexOf(QStringLiteral("2025年5月")));
    const int unit = int(chart.series.indexOf(QStringLiteral("黄埔港务集团")));
    // indexOf gives -1 for a missing text, and barCentre() would then reach outside the bar sets.
    QVERIFY(may >= 0 && unit >= 0);
    QTest::mouseClick(form->ChartViews[0]->viewport(), Qt::LeftButton, {}, barCentre(form->ChartViews[0], unit, may));
    QCOMPARE(listedIds(program.window()), (QList<qint64>{5, 6}));
    QLabel *narrowing = program.window().NarrowLabel;
    QVERIFY(narrowing && narrowing->isVisible());
    QVERIFY2(narrowing->text().contains(QStringLiteral("2025年5月 · 黄埔港务集团")), qPrintable(narrowing->text()));
    QVERIFY(narrowing->text().contains(QStringLiteral("（2台）")));
    // The figures as a table: Enter on a cell lists the same devices.
    program.window().LoadDeviceList();
    // The narrowing has to be gone first, or the list left by the click could pass for the result
    // of the Enter key.
    QVERIFY(!narrowing->isVisible());
    QTableView *table = form->ChartTables[0];
    table->setFocus();
    // The table has months as rows and units as columns, the reverse of the order barCentre()
    // takes.
    table->setCurrentIndex(table->model()->index(may, unit));
    QTest::keyClick(table, Qt::Key_Return);
    QCOMPARE(listedIds(program.window()), (QList<qint64>{5, 6}));
    // Esc in the list shows the whole ledger again.
    QApplication::setActiveWindow(&program.window());
    // Key focus depends on the window being active, and activation comes through the event loop.
    QVERIFY(QTest::qWaitForWindowActive(&program.window()));
    program.window().ListView1->setFocus();
    QTest::keyClick(program.window().ListView1, Qt::Key_Escape);
    QCOMPARE(listedIds(program.window()).size(), 10);
    QVERIFY(!narrowing->isVisible());
}

void DashboardWindowTest::tileByKeyboardAndUnitChoice()
{
    TestProgram program;
    TDashboardForm *form = openDashboard(program);
    QVERIFY(form);
    QCOMPARE(form->Tiles[size_t(Tile::Overdue)]->text(), QStringLiteral("已超期\n4台"));
    // The unit chosen by typing its first character, then the tiles by Tab.
    QVERIFY(form->UnitChoice->hasFocus());
    const int place = form->UnitChoice->findText(QStringLiteral("黄埔港务集团"));
    // Rejects a missing name, -1, as well as the first entry, 0.
    QVERIFY(place > 0);
    form->UnitChoice->setCurrentIndex(place);
    QCOMPARE(form->Tiles[size_t(Tile::Total)]->text(), QStringLiteral("设备总数\n2台"));
    QCOMPARE(form->Tiles[size_t(Tile::DueSoon)]->text(), QStringLiteral("30天内到期\n2台"));
    QTest::keyClick(form->UnitChoice, Qt::Key_Tab);
    // Each key goes to whatever has the focus by then; one more control lies between the unit
    // choice and the first tile.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form->Tiles[0]);
    // One Tab for each tile in between, which holds only while the tab order follows the order of
    // the enum.
    for (int i = 0; i < int(Tile::DueSoon); ++i)
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QCOMPARE(QApplication::focusWidget(), form->Tiles[size_t(Tile::DueSoon)]);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
    QCOMPARE(listedIds(program.window()), (QList<qint64>{5, 6}));
    QVERIFY(program.window().NarrowLabel->text().contains(QStringLiteral("30天内到期（黄埔港务集团）")));
    // Esc closes the window.
    QApplication::setActiveWindow(form);
    QTest::keyClick(form, Qt::Key_Escape);
    QVERIFY(!form->isVisible());
}

void DashboardWindowTest::followsAChangeTheListTakesIn()
{
    TestProgram program;
    TDashboardForm *form = openDashboard(program);
    QVERIFY(form);
    QCOMPARE(form->Tiles[size_t(Tile::Stopped)]->text(), QStringLiteral("停用\n0台"));
    deviceFile::addRecord(*program.data, deviceFile::Kind::Status, 5,
                          {{QStringLiteral("ZT"), QStringLiteral("停用")}, {QStringLiteral("RQ"), QStringLiteral("2025/4/14")},
                           {QStringLiteral("YY"), QStringLiteral("待修")}});
    // The record was written past the windows, so the main window is made to take the device in,
    // and the dashboard follows from there.
    program.window().ShowStoredDevice(5, false);
    // The tiles need not change at once, so this waits for the new text; the comparisons after it
    // can then be made directly.
    QTRY_COMPARE(form->Tiles[size_t(Tile::Stopped)]->text(), QStringLiteral("停用\n1台"));
    // One of the ten devices has stopped, which leaves nine.
    QCOMPARE(form->Tiles[size_t(Tile::InUse)]->text(), QStringLiteral("在用\n9台"));
    QCOMPARE(form->figures().ids(Tile::Stopped), (std::vector<qint64>{5}));
}

QTEST_MAIN(DashboardWindowTest)
#include "dashboard_window_test.moc"

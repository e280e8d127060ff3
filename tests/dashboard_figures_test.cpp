/*
 * Compares the dashboard's tiles and charts with figures that SQL, run by the sqlite3 client, gets
 * from the same ledger file. Each data row carries its own statement, and init() builds a new
 * ledger for it, read as of one set day. Tiles are compared by the device IDs behind them and by
 * their number, charts by their bars written out as lines of text. The last two tests go from a
 * bar back to its devices, and from a changed device to figures brought up to date without a whole
 * read.
 */
#include "core_support.h"
#include "dashboard_figures.h"
#include "dashboard_ledger.h"
#include "date_text.h"
#include "device_file.h"
#include "device_index.h"

#include <QTest>
#include <memory>

using dashboard::ChartKind;
using dashboard::Tile;

namespace {

// The SQL texts below spell out this day and the limits derived from it, so they have to change
// together with it.
const QDate today(2025, 4, 15);

// The same figures as the stock sqlite3 client computes them, for today
// 2025-04-15 and a warning window of 30 days: each device's next
// inspection as a date and its use status from its newest record.
const char *devices = R"(
with d as (
  select ID, SBSYDW, SYDWDM, SMGZS, SBBZ,
         case when XCJYRQ like '____/%/%' then date(printf('%04d-%02d-%02d', substr(XCJYRQ, 1, 4),
              substr(XCJYRQ, 6, instr(substr(XCJYRQ, 6), '/') - 1),
              substr(substr(XCJYRQ, 6), instr(substr(XCJYRQ, 6), '/') + 1))) end as next,
         coalesce((select ZT from syzt s where s.SBID = tz.ID order by RQPX desc, ID desc limit 1), '在用') as status
  from tz)
)";

// Takes the IDs by value to sort them as numbers, 9 before 10, and puts one on each line, the form
// in which the client prints a single column ordered by ID.
QString idsText(std::vector<qint64> ids)
{
    std::sort(ids.begin(), ids.end());
    QStringList texts;
    for (const qint64 id : ids)
        texts << QString::number(id);
    return texts.join(QLatin1Char('\n'));
}

// Each bar as "category|series|value", in the chart's order.
QString barsText(const dashboard::Chart &chart)
{
    QStringList lines;
    for (int c = 0; c < chart.categories.size(); ++c) {
        for (int s = 0; s < chart.series.size(); ++s) {
            // Values are indexed by series first and category second, while the loops run category
            // first, since the SQL lists the bars month by month or unit by unit.
            const double value = chart.values[size_t(s)][size_t(c)];
            // A group by gives no row where there is nothing to count, so an empty bar must give
            // no line either.
            if (value != 0)
                lines << chart.categories[c] + QLatin1Char('|') + chart.series[s] + QLatin1Char('|')
                             + QString::number(value);
        }
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace

class DashboardFiguresTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void tileIsWhatTheClientCounts_data();
    void tileIsWhatTheClientCounts();
    void chartIsWhatTheClientCounts_data();
    void chartIsWhatTheClientCounts();
    void barStandsForItsDevices();
    void followsAChangedDevice();

private:
    // Made anew for each data row, so a test may write to its ledger without changing what the
    // next one sees.
    std::unique_ptr<FiguresLedger> m_ledger;
};

void DashboardFiguresTest::init()
{
    m_ledger = std::make_unique<FiguresLedger>(today);
    // A text here means the records could not be added; failing in init() keeps the test itself
    // from running on a ledger without them.
    QCOMPARE(m_ledger->recordsAdded, QString());
}

void DashboardFiguresTest::cleanup()
{
    m_ledger.reset();
}

void DashboardFiguresTest::tileIsWhatTheClientCounts_data()
{
    // The enum travels as an int, a type QFETCH knows without registration, and is cast back in
    // the test.
    QTest::addColumn<int>("tile");
    QTest::addColumn<QString>("unit"); // narrowed to this unit's name, or every unit
    QTest::addColumn<QString>("sql");  // the IDs the tile stands for
    const QString inUse = QStringLiteral(" where status = '在用'");
    // An empty condition leaves the whole of d, as for the total. The order by ID is what lets the
    // result be compared with idsText() as plain text.
    const auto add = [](const char *name, Tile tile, const QString &unit, const QString &where) {
        QTest::newRow(name) << int(tile) << unit << QString::fromUtf8(devices) + QStringLiteral("select ID from d ") + where
                                                       + QStringLiteral(" order by ID");
    };
    add("total", Tile::Total, {}, {});
    // A device without any status record counts as in use, through the coalesce in devices.
    add("in use", Tile::InUse, {}, inUse);
    add("stopped", Tile::Stopped, {}, QStringLiteral("where status = '停用'"));
    add("scrapped", Tile::Scrapped, {}, QStringLiteral("where status = '报废'"));
    add("cancelled", Tile::Cancelled, {}, QStringLiteral("where status = '注销'"));
    // Strictly before today: an inspection due on 15 April is not overdue but due soon. A date
    // that does not have the expected slashes makes next null, which meets neither condition, so
    // such a device is in neither tile.
    add("overdue", Tile::Overdue, {}, inUse + QStringLiteral(" and next < '2025-04-15'"));
    // Both ends belong to it, so the window runs from 15 April to 15 May.
    add("due soon", Tile::DueSoon, {}, inUse + QStringLiteral(" and next between '2025-04-15' and date('2025-04-15', '+30 days')"));
    // The current month is taken from its first day up to, but not including, the first of the
    // next, which also holds for text with a time behind the date.
    add("self-check missing", Tile::SelfCheckMissing, {},
        inUse + QStringLiteral(" and not exists (select 1 from zxjc where SBID = d.ID and JCLX = '月度检查' "
                               "and RQPX >= '2025-04-01' and RQPX < '2025-05-01')"));
    // The use status of the device plays no part here, only that of the operator. Selecting with
    // "in" lists a device once even if several of its operators have expired certificates.
    add("certificate expired", Tile::CertificatesExpired, {},
        QStringLiteral("where ID in (select device_id from vehicle_operators v join operators o on o.id = v.operator_id "
                       "where o.status = '在职' and o.expires < '2025-04-15')"));
    // 90 days from 15 April reach to 14 July, the date the unit's row below writes out.
    add("certificate expiring", Tile::CertificatesExpiring, {},
        QStringLiteral("where ID in (select device_id from vehicle_operators v join operators o on o.id = v.operator_id "
                       "where o.status = '在职' and o.expires between '2025-04-15' and date('2025-04-15', '+90 days'))"));
    // The pattern matches on the day alone, so a check at any hour of it counts.
    add("not checked today", Tile::NotCheckedToday, {},
        inUse + QStringLiteral(" and not exists (select 1 from daily_checks where device_id = d.ID "
                               "and checked_at like '2025-04-15%')"));
    // Goes by open defects that stop the device, whatever its status record says.
    add("stopped for repair", Tile::StoppedForRepair, {},
        QStringLiteral("where ID in (select device_id from defects where closed_at is null and stops <> 0)"));
    const QString unit = QStringLiteral("黄埔港务集团");
    add("unit: total", Tile::Total, unit, QStringLiteral("where SBSYDW = '黄埔港务集团'"));
    add("unit: self-check missing", Tile::SelfCheckMissing, unit,
        inUse + QStringLiteral(" and SBSYDW = '黄埔港务集团' and not exists (select 1 from zxjc where SBID = d.ID "
                               "and JCLX = '月度检查' and RQPX >= '2025-04-01' and RQPX < '2025-05-01')"));
    add("unit: due soon", Tile::DueSoon, unit,
        inUse + QStringLiteral(" and SBSYDW = '黄埔港务集团' and next between '2025-04-15' and date('2025-04-15', '+30 days')"));
    // The devices are chosen by their own unit, whereas the number on the tile goes by the
    // operators' employer; the test queries that number separately.
    add("unit: certificate expiring", Tile::CertificatesExpiring, unit,
        QStringLiteral("where SBSYDW = '黄埔港务集团' and ID in (select device_id from vehicle_operators v join operators o "
                       "on o.id = v.operator_id where o.status = '在职' and o.expires between '2025-04-15' and '2025-07-14')"));
}

void DashboardFiguresTest::tileIsWhatTheClientCounts()
{
    QFETCH(int, tile);
    QFETCH(QString, unit);
    QFETCH(QString, sql);
    m_ledger->narrowTo(unit);
    // The text shown for no narrowing is checked along with the unit's own name, so a name that
    // was not found cannot pass as every unit.
    QCOMPARE(m_ledger->figures.narrowingText(), unit.isEmpty() ? QStringLiteral("全部使用单位") : unit);
    const QString expected = sqliteClient(m_ledger->folder.ledger(), sql);
    QCOMPARE(idsText(m_ledger->figures.ids(Tile(tile))), expected);
    if (Tile(tile) == Tile::CertificatesExpired || Tile(tile) == Tile::CertificatesExpiring) {
        // These count the operators, of the unit by their employer.
        const bool expired = Tile(tile) == Tile::CertificatesExpired;
        // People are counted from operators alone, without the join to devices: someone assigned
        // to two devices counts once, and someone assigned to none still counts. The number can
        // therefore differ from that of the IDs compared above.
        const QString people = sqliteClient(
            m_ledger->folder.ledger(),
            QStringLiteral("select count(*) from operators where status = '在职' and expires %1 %2")
                .arg(expired ? QStringLiteral("< '2025-04-15'") : QStringLiteral("between '2025-04-15' and '2025-07-14'"),
                     unit.isEmpty() ? QString() : QStringLiteral("and employer = '%1'").arg(unit)));
        QCOMPARE(QString::number(m_ledger->figures.count(Tile(tile))), people);
    } else {
        // Lines are counted by their breaks: "5\n6" has one, which makes 2 devices. An empty text
        // has none either but stands for 0, hence the separate case.
        QCOMPARE(m_ledger->figures.count(Tile(tile)), expected.isEmpty() ? 0 : int(expected.count(QLatin1Char('\n')) + 1));
    }
}

void DashboardFiguresTest::chartIsWhatTheClientCounts_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<int>("stack");
    QTest::addColumn<QString>("sql"); // category|series|value, in the chart's order
    QTest::addColumn<bool>("tiesInChineseOrder"); // then compared as a set, the counts falling
    // The casts to int drop the leading zero, so 2025-05-03 becomes 2025年5月. Both %1 are filled by
    // one arg(), while %Y and %m are left alone because no digit follows the sign.
    const QString month = QStringLiteral("cast(strftime('%Y', %1) as int) || '年' || cast(strftime('%m', %1) as int) || '月'");
    // A code missing from the table of names stands for itself.
    const QString name = QStringLiteral("coalesce((select mc from tzsbmlgl where dm = %1), %1)");
    // From today to the end of March 2026, which with the rest of April makes twelve calendar
    // months. Overdue devices fall before the range and have no bar.
    QTest::newRow("due by month, by unit")
        << int(ChartKind::DueByMonth) << int(dashboard::StackBy::Unit)
        << QString::fromUtf8(devices)
               + QStringLiteral("select %1, SBSYDW, count(*) from d where status = '在用' and next >= '2025-04-15' "
                                "and next < '2026-04-01' group by strftime('%Y-%m', next), SBSYDW order by next")
                     .arg(month.arg(QStringLiteral("next")))
        << false;
    QTest::newRow("due by month, by variety")
        << int(ChartKind::DueByMonth) << int(dashboard::StackBy::Variety)
        << QString::fromUtf8(devices)
               + QStringLiteral("select %1, %2 || ' / ' || %3, count(*) from d where status = '在用' and next >= '2025-04-15' "
                                "and next < '2026-04-01' group by strftime('%Y-%m', next), SMGZS, SBBZ order by next")
                     .arg(month.arg(QStringLiteral("next")), name.arg(QStringLiteral("SMGZS")), name.arg(QStringLiteral("SBBZ")))
        << false;
    // Covers all devices of the ledger, whatever their status, so it needs no part of devices.
    QTest::newRow("by variety") << int(ChartKind::ByVariety) << 0
                                << QStringLiteral("select %1 || ' / ' || %2, '设备数', count(*) from tz group by SMGZS, SBBZ "
                                                  "order by SMGZS, SBBZ")
                                       .arg(name.arg(QStringLiteral("SMGZS")), name.arg(QStringLiteral("SBBZ")))
        << false;
    // Grouped by name and code together: two units of the same name but different codes are two
    // bars.
    QTest::newRow("top units") << int(ChartKind::TopUnits) << 0
                               << QStringLiteral("select SBSYDW, '设备数', count(*) from tz group by SBSYDW, SYDWDM "
                                                 "order by count(*) desc, SBSYDW collate binary")
        << true;
    // The share of the devices now in use that had a monthly check in the month, so 3 of 8 gives
    // 37.5. The distinct keeps two checks in one month from counting twice, and past months are
    // measured against today's devices in use as well.
    QTest::newRow("self-checks")
        << int(ChartKind::SelfChecks) << 0
        << QString::fromUtf8(devices)
               + QStringLiteral(", m as (select distinct SBID, substr(RQPX, 1, 7) as month from zxjc where JCLX = '月度检查' "
                                "and RQPX >= '2024-05-01' and RQPX < '2025-05-01') "
                                "select %1, '完成率', round(count(*) * 100.0 / (select count(*) from d where status = '在用'), 1) "
                                "from m join d on d.ID = m.SBID and d.status = '在用' group by month order by month")
                     .arg(month.arg(QStringLiteral("month || '-01'")))
        << false;
    // The comparison with 事故 yields 0 or 1, which puts accidents behind the faults of the same
    // month, as the chart's series are ordered.
    QTest::newRow("faults") << int(ChartKind::Faults) << 0
                            << QStringLiteral("select %1, LB, count(*) from gzsg where RQPX >= '2024-05-01' and RQPX < '2025-05-01' "
                                              "group by substr(RQPX, 1, 7), LB order by substr(RQPX, 1, 7), LB = '事故'")
                                   .arg(month.arg(QStringLiteral("substr(RQPX, 1, 10)")))
        << false;
}

void DashboardFiguresTest::chartIsWhatTheClientCounts()
{
    QFETCH(int, kind);
    QFETCH(int, stack);
    QFETCH(QString, sql);
    QFETCH(bool, tiesInChineseOrder);
    const dashboard::Chart chart = m_ledger->figures.chart(ChartKind(kind), dashboard::StackBy(stack));
    QString bars = barsText(chart);
    QString expected = sqliteClient(m_ledger->folder.ledger(), sql);
    // A chart without bars would equal an empty query result and prove nothing.
    QVERIFY(!bars.isEmpty());
    if (tiesInChineseOrder) {
        const std::vector<double> &values = chart.values.front();
        // Read backwards the values must rise, so forwards they fall, as in 4, 2, 2, 1. This is
        // checked before the sorting below, which gives up the order of the bars on both sides.
        QVERIFY(std::is_sorted(values.rbegin(), values.rend()));
        QStringList sorted = bars.split(QLatin1Char('\n'));
        sorted.sort();
        bars = sorted.join(QLatin1Char('\n'));
        sorted = expected.split(QLatin1Char('\n'));
        sorted.sort();
        expected = sorted.join(QLatin1Char('\n'));
    }
    QCOMPARE(bars, expected);
}

void DashboardFiguresTest::barStandsForItsDevices()
{
    // Every bar's devices are as many as its value says, and each is where the bar puts it.
    for (const ChartKind kind : {ChartKind::DueByMonth, ChartKind::ByVariety, ChartKind::TopUnits}) {
        // Self-checks and faults are not gone through here, as their values are a percentage and a
        // number of records, which need not equal a number of devices.
        const dashboard::Chart chart = m_ledger->figures.chart(kind);
        for (int s = 0; s < chart.series.size(); ++s) {
            for (int c = 0; c < chart.categories.size(); ++c)
                QCOMPARE(double(m_ledger->figures.ids(chart, s, c).size()), chart.values[size_t(s)][size_t(c)]);
        }
    }
    const dashboard::Chart due = m_ledger->figures.chart(ChartKind::DueByMonth, dashboard::StackBy::Unit);
    // Month and unit are looked up by their text, so the test does not depend on where the chart
    // places them.
    const int may = int(due.categories.indexOf(QStringLiteral("2025年5月")));
    const int unit = int(due.series.indexOf(QStringLiteral("黄埔港务集团")));
    QCOMPARE(idsText(m_ledger->figures.ids(due, unit, may)), QStringLiteral("5"));
    const dashboard::Chart faults = m_ledger->figures.chart(ChartKind::Faults);
    // Series 0 holds the faults and series 1 the accidents, in the order the faults query above
    // sorts them.
    QCOMPARE(idsText(m_ledger->figures.ids(faults, 0, int(faults.categories.indexOf(QStringLiteral("2025年4月"))))),
             QStringLiteral("1"));
    QCOMPARE(idsText(m_ledger->figures.ids(faults, 1, int(faults.categories.indexOf(QStringLiteral("2025年2月"))))),
             QStringLiteral("3"));
}

void DashboardFiguresTest::followsAChangedDevice()
{
    // A monthly self-check added to the file, a device stopped: the one device read again.
    deviceFile::addRecord(*m_ledger->data, deviceFile::Kind::SelfCheck, 3,
                          {{QStringLiteral("JCRQ"), QStringLiteral("2025/4/12")}, {QStringLiteral("JCLX"), QStringLiteral("月度检查")},
                           {QStringLiteral("JCR"), QStringLiteral("李四")}});
    deviceFile::addRecord(*m_ledger->data, deviceFile::Kind::Status, 4,
                          {{QStringLiteral("ZT"), QStringLiteral("停用")}, {QStringLiteral("RQ"), QStringLiteral("2025/4/14")},
                           {QStringLiteral("YY"), QStringLiteral("待修")}});
    // Taken from the figures as read in init(), before deviceChanged() is told of the two new
    // records.
    const std::vector<qint64> missingBefore = m_ledger->figures.ids(Tile::SelfCheckMissing);
    m_ledger->figures.deviceChanged(*m_ledger->data, m_ledger->keys, 3);
    m_ledger->figures.deviceChanged(*m_ledger->data, m_ledger->keys, 4);
    std::vector<qint64> expected;
    for (const qint64 id : missingBefore) {
        // Device 3 leaves the list because it now has a check in April, device 4 because the tile
        // counts only devices in use. The others must stay, in the same order.
        if (id != 3 && id != 4)
            expected.push_back(id);
    }
    QCOMPARE(m_ledger->figures.ids(Tile::SelfCheckMissing), expected);
    QCOMPARE(m_ledger->figures.count(Tile::SelfCheckMissing), int(expected.size()));
    // Device 2 was stopped before; device 4 joins it.
    QCOMPARE(idsText(m_ledger->figures.ids(Tile::Stopped)), QStringLiteral("2\n4"));
    // Read whole again, the figures are the same.
    const int overdue = m_ledger->figures.count(Tile::Overdue);
    // The figures updated device by device are held against a full read, which would show anything
    // the update had left behind.
    m_ledger->open();
    QCOMPARE(m_ledger->figures.ids(Tile::SelfCheckMissing), expected);
    QCOMPARE(m_ledger->figures.count(Tile::Overdue), overdue);
}

LUTING_CORE_TEST_MAIN(DashboardFiguresTest)
#include "dashboard_figures_test.moc"

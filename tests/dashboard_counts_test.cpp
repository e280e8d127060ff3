/*
 * Holds the monthly counts stored in dashboard_counts and dashboard_totals against the same counts
 * computed from the records, after each of a row of changes to one ledger. open() prepares that
 * ledger, as an SQLite file or as a copy on a PostgreSQL server, and leaves in m_database which of
 * the two rows() is to ask. rows() turns both sides into plain text, so a comparison covers
 * columns, values and order at once. The changes build on each other and run in the order listed.
 */
#include "core_support.h"
#include "dashboard_ledger.h"
#include "device_file.h"
#include "dashboard_figures.h"
#include "device_index.h"
#include "dialect.h"
#include "ledger.h"
#include "pg_cluster.h"
#include "recycle_bin.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTest>
#include <functional>
#include <memory>

namespace {

// The overview's counts as computed from the rows themselves: per unit,
// use (the newest status, none in use) and month, the devices with a
// monthly self-check, the faults and the accidents of the devices in the ledger.
const char *counted = R"(
select d.unit as unit, d.code as code, d.used as used, e.month as month, sum(e.checked) as c, sum(e.faults) as f,
       sum(e.accidents) as a
from (select distinct SBID, substr(RQPX, 1, 7) as month, 1 as checked, 0 as faults, 0 as accidents from zxjc
      where JCLX = '月度检查'
      union all
      select SBID, substr(RQPX, 1, 7), 0, case when LB = '事故' then 0 else 1 end, case when LB = '事故' then 1 else 0 end
      from gzsg) e
join (select ID, coalesce(SBSYDW, '') as unit, coalesce(SYDWDM, '') as code,
             case when coalesce((select ZT from syzt s where s.SBID = tz.ID order by RQPX desc, ID desc limit 1), '在用')
                       = '在用' then 1 else 0 end as used
      from tz) d on d.ID = e.SBID
group by d.unit, d.code, d.used, e.month
)";

// Sorted by unit, code, use and month, the columns kept is sorted by too; without the same order
// equal rows could compare as different text.
const QString perUnit = QString::fromUtf8(counted) + QStringLiteral(" order by 1, 2, 3, 4");
const QString whole = QStringLiteral("select used, month, sum(c), sum(f), sum(a) from (%1) n "
                                     "group by used, month order by 1, 2")
                          .arg(QString::fromUtf8(counted));

// What the ledger keeps of them, per unit and of the whole ledger.
const QString kept = QStringLiteral(
    "select unit, unit_code, in_use, month, sum(self_checked), sum(faults), sum(accidents) from dashboard_counts "
    "group by unit, unit_code, in_use, month "
    "having sum(self_checked) <> 0 or sum(faults) <> 0 or sum(accidents) <> 0 order by 1, 2, 3, 4");
// A stored row may have fallen back to zero in its three counts, while the computed query has no
// such row: each record it joins adds 1 to exactly one of c, f and a. The having clause leaves
// these rows out so that both sides can match.
const QString keptWhole = QStringLiteral(
    "select in_use, month, sum(self_checked), sum(faults), sum(accidents) from dashboard_totals group by in_use, month "
    "having sum(self_checked) <> 0 or sum(faults) <> 0 or sum(accidents) <> 0 order by 1, 2");

deviceFile::Values selfCheck(const char *day, const char *kind = "月度检查")
{
    return {{QStringLiteral("JCRQ"), QLatin1String(day)}, {QStringLiteral("JCLX"), QString::fromUtf8(kind)},
            {QStringLiteral("JCR"), QStringLiteral("李四")}};
}

// The date is the same for each call, so the kind alone decides the column: 事故 adds to the
// accidents of April 2025, another kind to its faults.
deviceFile::Values fault(const char *kind)
{
    return {{QStringLiteral("RQ"), QStringLiteral("2025/4/11")}, {QStringLiteral("SJ"), QStringLiteral("08:00")},
            {QStringLiteral("LB"), QString::fromUtf8(kind)}, {QStringLiteral("MS"), QStringLiteral("漏油")},
            {QStringLiteral("SB"), QStringLiteral("否")}};
}

} // namespace

class DashboardCountsTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PgCluster> m_cluster;
    // Empty for the SQLite row, which is how rows() knows to read the ledger file.
    QString m_database; // on the server: the ledger's database

    // Each row its values parted by '|'.
    QString rows(const ProgramFolder &folder, const QString &sql) const
    {
        if (m_database.isEmpty())
            return sqliteClient(folder.ledger(), sql + QLatin1Char(';'));
        QStringList lines;
        {
            // The connection and the query live in a block of their own: Qt wants no object using
            // a connection left when removeDatabase is called on its name.
            QSqlDatabase db = m_cluster->connect(m_database, QStringLiteral("reader"));
            QSqlQuery query(db);
            if (!query.exec(sql))
                return query.lastError().text();
            while (query.next()) {
                QStringList values;
                for (int i = 0; i < query.record().count(); ++i)
                    values << query.value(i).toString();
                lines << values.join(QLatin1Char('|'));
            }
        }
        QSqlDatabase::removeDatabase(QStringLiteral("reader"));
        return lines.join(QLatin1Char('\n'));
    }

    // The fixture ledger with the overview's records, upgraded by the
    // program from a ledger of before the counts; on the server a copy of it
    // made older the same way and upgraded there.
    std::unique_ptr<TData> open(bool server, const ProgramFolder &folder)
    {
        // The object serves both rows, so a name left by the server row would send the SQLite
        // row's queries to the server.
        m_database.clear();
        // On failure QCOMPARE returns without a value, which does not compile in a function
        // returning a pointer; the lambda gives it a void function to leave.
        [&] { QCOMPARE(addDashboardRecords(folder.ledger()), QString()); }();
        auto data = std::make_unique<TData>();
        data->DataModuleCreate();
        if (!server)
            return data;
        data.reset();
        // The copy is taken after the program has opened the file, so it comes with the counts
        // already in it; the statements below take them out again.
        m_database = m_cluster->createDatabaseFrom(folder.ledger());
        {
            QSqlDatabase db = m_cluster->connect(m_database, QStringLiteral("older"));
            QSqlQuery(db).exec(QStringLiteral("drop table dashboard_counts"));
            QSqlQuery(db).exec(QStringLiteral("drop table dashboard_totals"));
            // The version goes back along with the tables, so that the next DataModuleCreate finds
            // a ledger from before the counts and has to build them from the records.
            QSqlQuery(db).exec(QStringLiteral("update %1 set version = 12").arg(QLatin1String(dialect::versionTable)));
        }
        QSqlDatabase::removeDatabase(QStringLiteral("older"));
        data = std::make_unique<TData>();
        // The server has to be named before DataModuleCreate, which opens the ledger.
        data->useServer(m_cluster->server(m_database), m_cluster->password());
        data->DataModuleCreate();
        return data;
    }

private slots:
    void initTestCase() { m_cluster = std::make_unique<PgCluster>(); }
    void cleanupTestCase() { m_cluster.reset(); }
    void init() { SKIP_SERVER_ROW_WITHOUT_POSTGRES(*m_cluster); }

    void countsFollowEveryChange_data() { addEngineRows(); }
    void countsFollowEveryChange();
};

void DashboardCountsTest::countsFollowEveryChange()
{
    QFETCH(QString, engine);
    ProgramFolder folder;
    const auto data = open(engine == QLatin1String("server"), folder);
    // Two empty texts would compare equal, so there must be something to count first.
    QVERIFY(!rows(folder, perUnit).isEmpty());
    QCOMPARE(rows(folder, kept), rows(folder, perUnit));
    QCOMPARE(rows(folder, keptWhole), rows(folder, whole));

    using deviceFile::Kind;
    // Set by the changes that add the records and read by later ones that modify or delete them,
    // which is why the lambdas capture by reference and the list cannot be reordered freely.
    qint64 first = 0, second = 0, broke = 0;
    // Device 4 in April 2025: the first monthly check makes its self-checks 1, and the second
    // leaves them 1, as devices are counted and not checks. Moving the first to March still leaves
    // April 1 through the second; deleting that one brings April to 0. The added fault and
    // accident give 1 and 1, then 0 and 2 once the fault is made an accident.
    const std::vector<std::pair<const char *, std::function<void(TData &)>>> changes = {
        {"a self-check in a month without one", [&](TData &d) { first = deviceFile::addRecord(d, Kind::SelfCheck, 4, selfCheck("2025/4/10")); }},
        {"a second one that month", [&](TData &d) { second = deviceFile::addRecord(d, Kind::SelfCheck, 4, selfCheck("2025/4/12")); }},
        {"a check of another kind", [&](TData &d) { deviceFile::addRecord(d, Kind::SelfCheck, 4, selfCheck("2025/2/12", "日常检查")); }},
        {"a fault and an accident", [&](TData &d) {
             broke = deviceFile::addRecord(d, Kind::Fault, 4, fault("故障"));
             deviceFile::addRecord(d, Kind::Fault, 4, fault("事故"));
         }},
        {"the self-check moved to another month", [&](TData &d) { QVERIFY(deviceFile::modifyRecord(d, Kind::SelfCheck, 4, first, selfCheck("2025/3/10"))); }},
        {"the fault made an accident", [&](TData &d) {
             deviceFile::Values values = fault("事故");
             QVERIFY(deviceFile::modifyRecord(d, Kind::Fault, 4, broke, values));
         }},
        {"a self-check deleted", [&](TData &d) { QVERIFY(deviceFile::deleteRecord(d, Kind::SelfCheck, 4, second)); }},
        {"the device stopped", [&](TData &d) {
             // Use is taken from the newest status, so a stop moves the device's counts of all
             // months to the rows not in use, not just those of April.
             deviceFile::addRecord(d, Kind::Status, 4, {{QStringLiteral("ZT"), QStringLiteral("停用")},
                                                         {QStringLiteral("RQ"), QStringLiteral("2025/4/14")},
                                                         {QStringLiteral("YY"), QStringLiteral("待修")}});
         }},
        {"its unit changed", [&](TData &d) { QCOMPARE(ledger::updateDevice(d, 4, {{QStringLiteral("SBSYDW"), QStringLiteral("新港物流")}}), 1); }},
        {"a device with records deleted", [&](TData &d) { QCOMPARE(ledger::deleteDevice(d, 3), 1); }},
        {"and restored", [&](TData &d) { QVERIFY(recycleBin::restore(d, recycleBin::items(d).front().binId)); }},
        {"deleted again and erased", [&](TData &d) {
             // Deleting already takes the device's records out of the computed counts, so the
             // erasing after it must leave the stored ones as they are.
             QCOMPARE(ledger::deleteDevice(d, 3), 1);
             QVERIFY(recycleBin::purge(d, recycleBin::items(d).front().binId));
         }},
    };
    for (const auto &[change, make] : changes) {
        make(*data);
        // QVERIFY2 is given the name of the change, which tells in a failure which step broke the
        // counts.
        QVERIFY2(rows(folder, kept) == rows(folder, perUnit), change);
        QVERIFY2(rows(folder, keptWhole) == rows(folder, whole), change);
    }
    QVERIFY(rows(folder, kept).contains(QStringLiteral("新港物流")));

    // The window's count from the counts kept is that of the devices read from the records, unit by unit.
    DeviceIndex keys;
    keys.load(*data);
    dashboard::Figures figures;
    figures.read(*data, keys, {QDate(2025, 4, 15), 30, 90});
    // The cast keeps the comparison signed; against an unsigned size, -1 would turn into a huge
    // number and the loop would not run at all.
    for (int unit = -1; unit < int(figures.units().size()); ++unit) {
        figures.narrowTo(unit);
        QCOMPARE(size_t(figures.count(dashboard::Tile::SelfCheckMissing)),
                 figures.ids(dashboard::Tile::SelfCheckMissing).size());
    }
}

LUTING_CORE_TEST_MAIN(DashboardCountsTest)
#include "dashboard_counts_test.moc"

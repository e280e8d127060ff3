/*
 * Keeps monthly numbers of self-checks, faults and accidents, by unit and by whether the device is
 * in use, together with totals over all units, so that reading them does not scan the records. A
 * device's contribution is worked out before and after a change, and only the difference is added
 * to the stored rows. A Recount must therefore be created before the write and applied after it,
 * while deviceSaved runs after a save and rebuilds the earlier state from the old unit. recountAll
 * fills both tables from the records instead, and its SQL must follow the same counting rules as
 * partOf.
 */
#include "dashboard_counts.h"

#include "data_module.h"
#include "device_file.h"
#include "dialect.h"
#include "record.h"
#include "statement.h"

namespace dashboard {

namespace {

// Tells the user that the operation was not saved, which holds only when the counts are written in
// the same transaction as the change they follow.
const QString countFailed = QStringLiteral("更新统计数据失败，本次操作没有保存。");
using deviceFile::accident;
using deviceFile::inUse;
using deviceFile::monthlyCheck;

// Only these tables feed the numbers: self-checks, faults and accidents, and use status. An empty
// name counts as well. For other tables a Recount does nothing.
bool counted(const QString &table)
{
    return table.isEmpty() || table.compare(QLatin1String("zxjc"), Qt::CaseInsensitive) == 0
           || table.compare(QLatin1String("gzsg"), Qt::CaseInsensitive) == 0
           || table.compare(QLatin1String("syzt"), Qt::CaseInsensitive) == 0;
}

// A device's part as its rows are now: none while it is not in the ledger.
Recount::Part partOf(TData &data, qint64 id, const QString *unit = nullptr, const QString *unitCode = nullptr)
{
    // The key holds the unit, its code, the present use and the month. Since the present use
    // applies to every month, a change of status moves the device's whole past from one group to
    // the other.
    Recount::Part part;
    QString name, code;
    {
        const auto rows = data.read(Statement(QStringLiteral("select SBSYDW, SYDWDM from tz where ID = ?"), {bind::id(id)}),
                                    countFailed);
        // An empty part for a device that is gone makes the difference take away everything it had
        // contributed.
        if (!rows->next())
            return part;
        name = unit ? *unit : rows->text(0);
        code = unitCode ? *unitCode : rows->text(1);
    }
    int used = 1;
    {
        // The newest status decides, and of two on one date the one with the higher ID. A device
        // without a status is in use.
        const auto rows = data.read(Statement(QStringLiteral("select ZT from syzt where SBID = ? "
                                                             "order by RQPX desc, ID desc limit 1"),
                                              {bind::id(id)}),
                                    countFailed);
        if (rows->next() && rows->text(0) != inUse)
            used = 0;
    }
    {
        // Through the device's own index, not that of every monthly self-check.
        const auto rows = data.read(Statement(QStringLiteral("select distinct substr(RQPX, 1, 7) from zxjc "
                                                             "where SBID = ? and JCLX || '' = ? and RQPX is not null"),
                                              {bind::id(id), bind::text(monthlyCheck)}),
                                    countFailed);
        // Set to 1, not added to: a device counts once a month however many monthly self-checks it
        // has.
        while (rows->next())
            part[{name, code, used, rows->text(0)}].selfChecked = 1;
    }
    const auto rows = data.read(
        Statement(QStringLiteral("select substr(RQPX, 1, 7), LB from gzsg where SBID = ? and RQPX is not null"),
                  {bind::id(id)}),
        countFailed);
    // Here each record counts, and whatever is not an accident is a fault. Two faults and an
    // accident in one month give 2 and 1 under the same key as that month's self-check.
    while (rows->next()) {
        Recount::Counted &counts = part[{name, code, used, rows->text(0)}];
        (rows->text(1) == accident ? counts.accidents : counts.faults) += 1;
    }
    return part;
}

// On the server the unit's index holds a prefix of its code, so that a code of any length fits.
QString unitCondition(const dialect::Driver &driver)
{
    return driver.onServer() ? QStringLiteral("left(unit_code, 64) = left(?, 64) and unit_code = ? and unit = ?")
                             : QStringLiteral("unit_code = ? and unit = ?");
}
// The values must match the question marks of unitCondition: code, code, unit on the server, and
// code, unit otherwise.
QVariantList unitValues(const dialect::Driver &driver, const QString &unit, const QString &unitCode)
{
    QVariantList values;
    if (driver.onServer())
        values << bind::text(unitCode);
    return values << bind::text(unitCode) << bind::text(unit);
}

// Adds to the month's row of the unit and to the month's total; a row
// is made where there is none. Two computers may each make the same row at
// once: the first of them takes the later changes, and a read sums them.
void add(TData &data, const Recount::Key &key, const Recount::Counted &delta)
{
    const auto &[unit, unitCode, used, month] = key;
    const dialect::Driver &driver = data.driver();
    const QVariantList added{bind::id(delta.selfChecked), bind::id(delta.faults), bind::id(delta.accidents)};
    // Only the row with the lowest id is changed, so duplicates do not each take the difference.
    // One row alone may then fall below zero: with 1 and 2 stored, a change of -2 leaves -1 and 2,
    // and only their sum, 1, is right.
    const QString update = QStringLiteral("update %1 set self_checked = self_checked + ?, faults = faults + ?, "
                                          "accidents = accidents + ? where id = (select min(id) from %1 where %2)");
    const QVariantList ofMonth{bind::text(month), bind::id(used)};
    const QVariantList ofUnit = ofMonth + unitValues(driver, unit, unitCode);
    // No row changed means that none exists for this key yet, and it is inserted with the
    // difference as its first value.
    if (data.run(Statement(update.arg(QStringLiteral("dashboard_counts"),
                                      QStringLiteral("month = ? and in_use = ? and ") + unitCondition(driver)),
                           added + ofUnit),
                 countFailed)
        == 0)
        data.run(Statement(QStringLiteral("insert into dashboard_counts (month, in_use, unit_code, unit, self_checked, "
                                          "faults, accidents) values (?, ?, ?, ?, ?, ?, ?)"),
                           ofMonth + QVariantList{bind::text(unitCode), bind::text(unit)} + added),
                 countFailed);
    if (data.run(Statement(update.arg(QStringLiteral("dashboard_totals"), QStringLiteral("month = ? and in_use = ?")),
                           added + ofMonth),
                 countFailed)
        == 0)
        data.run(Statement(QStringLiteral("insert into dashboard_totals (month, in_use, self_checked, faults, accidents) "
                                          "values (?, ?, ?, ?, ?)"),
                           ofMonth + added),
                 countFailed);
}

void applyDifference(TData &data, const Recount::Part &before, const Recount::Part &after)
{
    // Starts from the new part and subtracts the old. A key found only in the old part is created
    // at zero and goes negative. For a device with 2 faults that moves from unit A to unit B, A
    // gets -2 and B gets +2, and the month's total ends unchanged.
    Recount::Part delta = after;
    for (const auto &[key, was] : before) {
        Recount::Counted &d = delta[key];
        d.selfChecked -= was.selfChecked;
        d.faults -= was.faults;
        d.accidents -= was.accidents;
    }
    for (const auto &[key, d] : delta) {
        // Months that did not change cause no write.
        if (d.selfChecked != 0 || d.faults != 0 || d.accidents != 0)
            add(data, key, d);
    }
}

} // namespace

// Two statements, the second of which sums the rows made by the first, so their order matters.
// Null units and codes become empty text. The literals for check type, accident and use must agree
// with the constants partOf compares with.
QString countsFillSql()
{
    // A device's use is its newest status; one without a status is in use.
    return QStringLiteral(
        "insert into dashboard_counts (unit, unit_code, in_use, month, self_checked, faults, accidents) "
        "select coalesce(tz.SBSYDW, ''), coalesce(tz.SYDWDM, ''), case when o.SBID is null then 1 else 0 end, "
        "m.month, sum(m.checked), sum(m.faults), sum(m.accidents) from ("
        "select SBID, substr(RQPX, 1, 7) as month, 1 as checked, 0 as faults, 0 as accidents from zxjc "
        "where JCLX = '月度检查' and RQPX is not null group by SBID, substr(RQPX, 1, 7) "
        "union all select SBID, substr(RQPX, 1, 7), 0, sum(case when LB = '事故' then 0 else 1 end), "
        "sum(case when LB = '事故' then 1 else 0 end) from gzsg where RQPX is not null "
        "group by SBID, substr(RQPX, 1, 7)) m join tz on tz.ID = m.SBID "
        "left join (select distinct s.SBID from syzt s where s.ZT <> '在用' and not exists (select 1 from syzt t "
        "where t.SBID = s.SBID and (t.RQPX > s.RQPX or (t.RQPX = s.RQPX and t.ID > s.ID)))) o on o.SBID = m.SBID "
        "group by coalesce(tz.SBSYDW, ''), coalesce(tz.SYDWDM, ''), case when o.SBID is null then 1 else 0 end, m.month;"
        "insert into dashboard_totals (in_use, month, self_checked, faults, accidents) "
        "select in_use, month, sum(self_checked), sum(faults), sum(accidents) from dashboard_counts "
        "group by in_use, month;");
}

void recountAll(TData &data)
{
    // Both tables are emptied first, because the fill only inserts and would otherwise double the
    // numbers.
    data.run(Statement(QStringLiteral("delete from dashboard_counts")), countFailed);
    data.run(Statement(QStringLiteral("delete from dashboard_totals")), countFailed);
    // The SQL is split at every semicolon, so none may appear inside a literal. The empty piece
    // after the last one is skipped.
    for (const QString &statement : countsFillSql().split(QLatin1Char(';'), Qt::SkipEmptyParts))
        data.run(Statement(statement), countFailed);
}

Recount::Recount(TData &data, qint64 deviceId, const QString &table)
    : m_data(data), m_id(deviceId), m_counted(counted(table))
{
    // The state before the change is read here, which is why the object must exist before the
    // records are written.
    if (m_counted)
        m_before = partOf(data, deviceId);
}

void Recount::apply()
{
    // To be called once, after the write: the earlier part is not renewed, so a second call would
    // add the same difference again.
    if (m_counted)
        applyDifference(m_data, m_before, partOf(m_data, m_id));
}

void deviceSaved(TData &data, qint64 id, const Record &before, const QVariantMap &written)
{
    // A column that was not written keeps its earlier value. If neither unit nor code changed, or
    // there was no earlier row, the counts stay as they are.
    const QString unit = written.contains(QStringLiteral("SBSYDW")) ? written.value(QStringLiteral("SBSYDW")).toString()
                                                                    : before.text(QStringLiteral("SBSYDW"));
    const QString unitCode = written.contains(QStringLiteral("SYDWDM"))
                                 ? written.value(QStringLiteral("SYDWDM")).toString()
                                 : before.text(QStringLiteral("SYDWDM"));
    if (before.isEmpty() || (unit == before.text(QStringLiteral("SBSYDW")) && unitCode == before.text(QStringLiteral("SYDWDM"))))
        return;
    const QString wasUnit = before.text(QStringLiteral("SBSYDW"));
    const QString wasCode = before.text(QStringLiteral("SYDWDM"));
    // Both parts are read after the save and differ only in unit and code: the first is given the
    // old ones, the second takes those now in tz.
    applyDifference(data, partOf(data, id, &wasUnit, &wasCode), partOf(data, id));
}

Statement totalsStatement(const QString &firstMonth, const QString &endMonth)
{
    // The first month is included and the end month is not. Months are text of year and month,
    // which sorts by time. A month may have more than one row, so the reader has to add them up.
    return Statement(QStringLiteral("select in_use, month, self_checked, faults, accidents from dashboard_totals "
                                    "where month >= ? and month < ?"),
                     {bind::text(firstMonth), bind::text(endMonth)});
}

Statement unitCountsStatement(const dialect::Driver &driver, const QString &unit, const QString &unitCode,
                              const QString &firstMonth, const QString &endMonth)
{
    // The unit's values come before the months, as its condition stands first in the statement.
    // Here too, several rows for one month are to be summed.
    return Statement(QStringLiteral("select in_use, month, self_checked, faults, accidents from dashboard_counts "
                                    "where %1 and month >= ? and month < ?")
                         .arg(unitCondition(driver)),
                     unitValues(driver, unit, unitCode) + QVariantList{bind::text(firstMonth), bind::text(endMonth)});
}

} // namespace dashboard

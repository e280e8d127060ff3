#pragma once

#include <QString>
#include <QVariantMap>
#include <map>
#include <tuple>
#include <vector>

class Record;
namespace dialect {
class Driver;
}
struct Statement;
class TData;

// The overview's counts per using unit, use (in use or not) and month
// (yyyy-MM of the record's RQPX): the devices with a monthly self-check,
// the faults and the accidents of the devices in the ledger (not those in
// the recycle bin), in `dashboard_counts`; the same of the whole ledger in
// `dashboard_totals`. Kept in the transaction of every change of the rows
// they count, so that the overview reads a few rows where it would read
// every record of a year. They are derived: no history entry of their own.
namespace dashboard {

// Fills the counts from the rows stored, the table empty before; on either engine.
QString countsFillSql();
// Counts everything anew, for a ledger whose rows were written around the program.
void recountAll(TData &data);

// One device's part in the counts, made before a change of its rows (its
// file's records, its status, it leaving or coming back) and applied after
// it, in the same transaction. A table the counts do not look at costs nothing.
class Recount
{
public:
    Recount(TData &data, qint64 deviceId, const QString &table = {});
    void apply();

    using Key = std::tuple<QString, QString, int, QString>; // unit, unit code, in use, month
    struct Counted
    {
        int selfChecked = 0;
        int faults = 0;
        int accidents = 0;
    };
    using Part = std::map<Key, Counted>;

private:
    TData &m_data;
    qint64 m_id;
    bool m_counted;
    Part m_before;
};

// After a device's values were saved: when its using unit changed, its
// part moves from the unit it had (in `before`) to the one `written`.
void deviceSaved(TData &data, qint64 id, const Record &before, const QVariantMap &written);

// The counts of the months from `firstMonth` up to before `endMonth`
// (yyyy-MM), each row in use (0 or 1), month, self-checked, faults,
// accidents: of the whole ledger, or of one unit (its name and code).
Statement totalsStatement(const QString &firstMonth, const QString &endMonth);
Statement unitCountsStatement(const dialect::Driver &driver, const QString &unit, const QString &unitCode,
                              const QString &firstMonth, const QString &endMonth);

} // namespace dashboard

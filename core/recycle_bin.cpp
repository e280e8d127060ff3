/*
 * Moves device rows between tz and tz_deleted and erases them for good together with the rows of
 * their child tables. A move is an insert ... select followed by a delete of the source row,
 * logged in the history within the same transaction. Moving to the bin joins the caller's
 * transaction, while restore, purge and empty open their own and commit last, so an early return
 * or an exception leaves without a commit. Lookups share the cursor data.Query1, so what a loop
 * needs is copied out before further statements run.
 */
#include "recycle_bin.h"

#include "app_error.h"
#include "clock.h"
#include "dashboard_counts.h"
#include "data_module.h"
#include "device_file.h"
#include "history.h"
#include "ledger.h"
#include "schema.h"
#include "statement.h"
#include "table_description.h"

#include <QStringList>

namespace recycleBin {

namespace {

// A table whose rows belong to a device; one without a key of its own is
// erased by its device column.
struct ChildTable
{
    QString table;
    // Empty for a table without a key of its own.
    QString key;
    QString deviceColumn;
};

// Used for both the insert's target and its select, so the two column lists pair up by position;
// ID is among them.
QString columnList()
{
    return schema::allColumnNames().join(QStringLiteral(", "));
}

// The device ID of a bin item, or 0 when the bin no longer holds it.
qint64 deviceOf(TData &data, qint64 binId)
{
    data.OpenLookupQuery(Statement(QStringLiteral("select ID from tz_deleted where bin_id = ?"), {bind::id(binId)}));
    return data.Query1.atEnd() ? 0 : data.Query1.current().value(QStringLiteral("ID")).toLongLong();
}

// Needs an open transaction. Child rows are logged and erased first, the bin row last.
void purgeInTransaction(TData &data, qint64 binId, qint64 id)
{
    for (const table::Table *description : table::deviceTables()) {
        const ChildTable child{description->tableName(), QString::fromLatin1(description->key),
                               QString::fromLatin1(description->deviceColumn)};
        if (child.key.isEmpty()) {
            // Without a row key, one entry under the device's ID stands for whatever rows the
            // delete takes.
            history::recordEntry(data, {child.table, child.deviceColumn, id, id}, history::Action::Purge,
                                 child.deviceColumn, id, QVariant());
            data.ExecLedgerSql(Statement(QStringLiteral("delete from %1 where %2 = ?").arg(child.table, child.deviceColumn),
                                         {bind::id(id)}));
            continue;
        }
        data.OpenLookupQuery(Statement(QStringLiteral("select %1 as k from %2 where %3 = ?")
                                           .arg(child.key, child.table, child.deviceColumn),
                                       {bind::id(id)}));
        // The keys are read out first, so the logging and deleting below do not depend on Query1
        // staying on this result.
        std::vector<qint64> keys;
        for (data.Query1.first(); !data.Query1.atEnd(); data.Query1.next())
            keys.push_back(data.Query1.current().value(QStringLiteral("k")).toLongLong());
        for (const qint64 key : keys) {
            history::recordDelete(data, {child.table, child.key, key, id}, history::Action::Purge);
            data.ExecLedgerSql(Statement(QStringLiteral("delete from %1 where %2 = ?").arg(child.table, child.key),
                                         {bind::id(key)}));
        }
    }
    history::recordDelete(data, {QStringLiteral("tz_deleted"), QStringLiteral("bin_id"), binId, id},
                          history::Action::Purge);
    data.ExecLedgerSql(Statement(QStringLiteral("delete from tz_deleted where bin_id = ?"), {bind::id(binId)}));
}

} // namespace

int moveToBinInTransaction(TData &data, qint64 id)
{
    // Set up while the row is still in tz and applied after the delete, so that it brackets the
    // change; restore does the same around its insert.
    dashboard::Recount recount(data, id);
    // The row count of the copy also tells whether the ID exists and is unique, without a separate
    // query.
    const int moved = data.ExecLedgerSql(
        Statement(QStringLiteral("insert into tz_deleted (") + columnList()
                      + QStringLiteral(", deleted_at, deleted_by, deleted_host) select ") + columnList()
                      + QStringLiteral(", ?, ?, ? from tz where ID = ?"),
                  {bind::text(appClock::now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))),
                   bind::text(history::userName()), bind::text(history::hostName()), bind::id(id)}));
    if (moved == 0)
        return 0;
    // The copies are already in tz_deleted here, so undoing them relies on the caller's
    // transaction not being committed. With two rows of ID 7, moved is 2 and the throw comes
    // before the delete, which would have taken both.
    if (moved > 1)
        throw AppError(QStringLiteral("台账中有 %1 条序号为 %2 的设备记录，序号不唯一；为免改动其他设备，本次操作已撤销，没有保存。")
                           .arg(moved)
                           .arg(id));
    // Logged while the row is still in tz.
    history::recordDelete(data, history::device(id));
    data.ExecLedgerSql(Statement(QStringLiteral("delete from tz where ID = ?"), {bind::id(id)}));
    recount.apply();
    return moved;
}

std::vector<Item> items(TData &data)
{
    data.OpenLookupQuery(Statement(QStringLiteral("select bin_id, ID, SBZCDB, SBSYDW, CCBH, deleted_at, deleted_by "
                                                  "from tz_deleted order by bin_id desc")));
    std::vector<Item> result;
    for (data.Query1.first(); !data.Query1.atEnd(); data.Query1.next()) {
        const Record &row = data.Query1.current();
        result.push_back({row.value(QStringLiteral("bin_id")).toLongLong(), row.value(QStringLiteral("ID")).toLongLong(),
                          row.text(QStringLiteral("SBZCDB")), row.text(QStringLiteral("SBSYDW")),
                          row.text(QStringLiteral("CCBH")), row.text(QStringLiteral("deleted_at")),
                          row.text(QStringLiteral("deleted_by"))});
    }
    data.Query1.close();
    return result;
}

bool restore(TData &data, qint64 binId)
{
    ledger::Transaction transaction(data);
    const qint64 id = deviceOf(data, binId);
    if (id == 0)
        return false;
    // A negative ID gets here, since only 0 means that the item is gone.
    if (id < 0 || id > ledger::largestDeviceId)
        throw AppError(QStringLiteral("回收站中这台设备的序号 %1 不在本程序使用的范围（1 至 %2）内，不能恢复；回收站中的设备保持不变。")
                           .arg(id)
                           .arg(ledger::largestDeviceId));
    // Asked before the insert, so that a taken ID is refused with a message that names it and
    // nothing has been written yet.
    data.OpenLookupQuery(Statement(QStringLiteral("select count(*) as n from tz where ID = ?"), {bind::id(id)}));
    if (data.Query1.current().value(QStringLiteral("n")).toLongLong() > 0)
        throw AppError(QStringLiteral("台账中已有序号为 %1 的设备（可能由其他程序录入），不能恢复到同一序号；回收站中的设备保持不变。")
                           .arg(id));
    dashboard::Recount recount(data, id);
    data.ExecLedgerSql(Statement(QStringLiteral("insert into tz (") + columnList() + QStringLiteral(") select ")
                                     + columnList() + QStringLiteral(" from tz_deleted where bin_id = ?"),
                                 {bind::id(binId)}));
    recount.apply();
    // The entry follows the insert, when the row is in tz again.
    history::recordInsert(data, history::device(id), history::Action::Restore);
    // A device deleted keeps its file in the bin; one that never had a
    // record gets its first now.
    deviceFile::adoptInspectionsInTransaction(data, id, id, history::Action::Restore);
    // Only now can the bin row go, because the insert above selects from it.
    data.ExecLedgerSql(Statement(QStringLiteral("delete from tz_deleted where bin_id = ?"), {bind::id(binId)}));
    transaction.commit();
    return true;
}

bool purge(TData &data, qint64 binId)
{
    // Opened as an Erase, unlike restore, which uses the default kind.
    ledger::Transaction transaction(data, ledger::ChangeKind::Erase);
    const qint64 id = deviceOf(data, binId);
    if (id == 0)
        return false;
    purgeInTransaction(data, binId, id);
    transaction.commit();
    return true;
}

int empty(TData &data)
{
    ledger::Transaction transaction(data, ledger::ChangeKind::Erase);
    data.OpenLookupQuery(Statement(QStringLiteral("select bin_id, ID from tz_deleted order by bin_id")));
    // purgeInTransaction reuses Query1 for its own lookups, so the list must be complete before
    // the first purge.
    std::vector<std::pair<qint64, qint64>> all;
    for (data.Query1.first(); !data.Query1.atEnd(); data.Query1.next())
        all.emplace_back(data.Query1.current().value(QStringLiteral("bin_id")).toLongLong(),
                         data.Query1.current().value(QStringLiteral("ID")).toLongLong());
    // All items share one transaction: if one fails, the commit is not reached for the others
    // either.
    for (const auto &[binId, id] : all)
        purgeInTransaction(data, binId, id);
    transaction.commit();
    return int(all.size());
}

} // namespace recycleBin

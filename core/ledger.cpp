/*
 * Builds the SQL that lists, searches, exports and changes the devices in tz, and runs the
 * changes. The statement functions only put text and bound values together; executing them is left
 * to the caller. Changes run inside a Transaction, which rolls back unless commit() is reached:
 * insertDevice() and updateDevice() open one around their InTransaction forms, which a caller with
 * rows of its own can use directly. The device row, its history entry and the notice to other
 * computers share that transaction and so stand or fall together. DeviceInserter repeats one
 * prepared insert for bulk work.
 */
#include "ledger.h"

#include "app_error.h"
#include "concurrent_change.h"
#include "dashboard_counts.h"
#include "data_module.h"
#include "device_file.h"
#include "dialect.h"
#include "history.h"
#include "recycle_bin.h"
#include "schema.h"


namespace ledger {

namespace {

const QString writeFailed = QStringLiteral("写入台账失败，本次操作没有保存。");

// The columns of `values` in catalogue order; a name that is not a data
// column of `tz` is a programming error, reported rather than written.
QStringList columnsOf(const DeviceValues &values)
{
    QStringList columns;
    for (const QString &column : schema::dataColumnNames()) {
        if (values.contains(column))
            columns << column;
    }
    // Fewer columns than values means that some key matched no data column; the loop only finds it
    // for the message. Names are compared exactly, letter case included.
    if (columns.size() != values.size()) {
        for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
            if (!columns.contains(it.key()))
                throw AppError(QStringLiteral("台账表 tz 中没有字段“%1”，没有保存。").arg(it.key()));
        }
    }
    return columns;
}

QString marks(int count)
{
    return QStringList(count, QStringLiteral("?")).join(QStringLiteral(", "));
}

QString insertText(const QStringList &columns)
{
    return QStringLiteral("insert into tz (") + columns.join(QStringLiteral(", ")) + QStringLiteral(") values (")
           + marks(int(columns.size())) + QStringLiteral(")");
}

// A key that is not unique makes a statement by ID reach several devices:
// such a change is undone rather than applied to devices nobody chose.
void refuseManyRows(int rows, qint64 id)
{
    // The statement has already run by now: the throw undoes it only by leaving the caller's
    // Transaction uncommitted, so it must not be caught and followed by a commit.
    if (rows > 1)
        throw AppError(QStringLiteral("台账中有 %1 条序号为 %2 的设备记录，序号不唯一；为免改动其他设备，本次操作已撤销，没有保存。")
                           .arg(rows)
                           .arg(id));
}

// Other computers on the server read their lists again once this commits.
void notifyChange(TData &data, qint64 id)
{
    const QString sql = data.driver().notifyChange();
    // Empty SQL means the driver has no such notice. ID 0 is not sent, as listeners take 0 to mean
    // that no single device is named.
    if (!sql.isEmpty() && id != 0)
        data.OpenLookupQuery(Statement(sql, {bind::text(QString::number(id))}));
}

// A sequence driven to the engine's ceiling (by a device stored under a
// huge ID and erased since) refuses every new device: it goes back to the
// largest ID in the program's range that a device in the ledger or its
// recycle bin holds. The server's identity never counts explicit IDs.
void keepIdsInRange(TData &data)
{
    const QString sql = data.driver().idSequenceIntoRangeSql();
    if (sql.isEmpty())
        return;
    const QVariant largest = bind::id(largestDeviceId);
    data.ExecLedgerSql(Statement(sql, {largest, largest, largest}));
}

} // namespace

void notifyDeviceChanged(TData &data, qint64 id)
{
    notifyChange(data, id);
}

Statement listStatement()
{
    return Statement(QStringLiteral("select * from tz order by id"));
}

Statement searchStatement(const TData &data, const SearchValues &values)
{
    const std::pair<const char *, const QString *> fields[] = {
        {"SBSYDW", &values.sbsydw}, {"SYDWDM", &values.sydwdm}, {"SBZCDB", &values.sbzcdb}, {"CCBH", &values.ccbh}};
    QStringList conditions;
    QVariantList bound;
    // Conditions and bound values grow together, so the marks and their values stay in the same
    // order. With only sbsydw and ccbh filled in, two conditions are joined by "and"; with all
    // four empty the whole list is selected.
    for (const auto &[column, value] : fields) {
        if (value->isEmpty())
            continue;
        // Letters A-Z equal a-z, as in the desktop database the ledgers come
        // from; every other character, blanks included, must be the same.
        conditions << data.driver().equalsIgnoringAsciiCase(QLatin1String(column));
        bound << bind::text(*value);
    }
    if (conditions.isEmpty())
        return listStatement();
    return Statement(QStringLiteral("select * from tz where ") + conditions.join(QStringLiteral(" and "))
                         + QStringLiteral(" order by id"),
                     bound);
}

Statement listKeysStatement(KeysOf which)
{
    const QString sql = QStringLiteral("select ID, SBSYDW, SYDWDM, SBLB, GXRQ, XCJYRQ, SBZCDB, CNCLEDZH, CCBH, ZXJL, "
                                       "DWNBBH from tz");
    switch (which) {
    case KeysOf::One:
        return Statement(sql + QStringLiteral(" where ID = ?"));
    // The range is half open: bounds 100 and 200 read IDs 100 to 199, so neighbouring ranges share
    // no device.
    case KeysOf::Range:
        return Statement(sql + QStringLiteral(" where ID >= ? and ID < ? order by ID"));
    default:
        return Statement(sql + QStringLiteral(" order by ID"));
    }
}

Statement allIdsStatement()
{
    return Statement(QStringLiteral("select ID from tz"));
}

Statement listIdsStatement(const TData &data, const Statement &list)
{
    const QString order = QStringLiteral(" order by id");
    // The list's own ordering is cut off because the outer statement sorts again: "select * from
    // tz order by id" goes inside as "select * from tz". The bound values belong to marks in the
    // inner text and are passed on unchanged.
    QString inner = list.sql;
    if (inner.endsWith(order, Qt::CaseInsensitive))
        inner.chop(order.size());
    return Statement(QStringLiteral("select ID from (") + inner + QStringLiteral(")") + data.driver().subqueryAlias()
                         + QStringLiteral(" order by ID"),
                     list.values);
}

Statement listRowsByIdStatement(int count)
{
    QStringList names;
    for (const schema::ListColumn &column : schema::listColumns) {
        // Text is cut one character beyond listTextPrefix, so that a longer text can still be told
        // from one that just fits. The alias keeps the column's own name on the cut value.
        const QString name = QLatin1String(column.name);
        names << (name == QLatin1String("ID")
                      ? name
                      : QStringLiteral("substr(%1, 1, %2) as %1").arg(name).arg(schema::listTextPrefix + 1));
    }
    return Statement(QStringLiteral("select ") + names.join(QStringLiteral(", ")) + QStringLiteral(" from tz where ID in (")
                     + marks(count) + QStringLiteral(")"));
}

Statement locateStatement(const TData &data)
{
    return Statement(data.driver().locateSql());
}

Statement areaLookup()
{
    return Statement(QStringLiteral("select bmmc,xzqh from bumen order by xzqh"));
}

Statement exportDeviceStatement()
{
    // The sources must follow the order of allColumnNames(), since insert and select pair their
    // columns by position. The connection needs the export file as its main database and the
    // ledger attached under the name "ledger".
    QStringList sources;
    for (const schema::Column &column : schema::columns()) {
        const QString name = QLatin1String(column.name);
        sources << (column.role == schema::Role::Key ? name
                                                     : QStringLiteral("coalesce(cast(%1 as text), '')").arg(name));
    }
    return Statement(QStringLiteral("insert into main.tz (") + schema::allColumnNames().join(QStringLiteral(", "))
                     + QStringLiteral(") select ") + sources.join(QStringLiteral(", "))
                     + QStringLiteral(" from ledger.tz where ID = ?"));
}

Statement exportInsertStatement()
{
    return Statement(QStringLiteral("insert into main.tz (") + schema::allColumnNames().join(QStringLiteral(", "))
                     + QStringLiteral(") values (") + marks(int(schema::allColumnNames().size())) + QStringLiteral(")"));
}

void setBeginObserver(TData &data, std::function<void(ChangeKind)> observer)
{
    data.observers().begin = std::move(observer);
}

Transaction::Transaction(TData &data, ChangeKind kind)
    : m_data(data)
{
    // Runs before the transaction begins, so a copy made here holds the ledger without this
    // change. If the observer throws, nothing has been opened and the change does not take place.
    if (m_data.observers().begin)
        m_data.observers().begin(kind);
    m_data.reconnectServerIfLost();
    m_data.ExecLedgerSql(Statement(m_data.driver().beginTransaction()));
    m_open = true;
}

// Undoes the change when an exception leaves the caller before commit(), or when the commit itself
// failed. An AppError from the rollback is swallowed, as a destructor must not throw.
Transaction::~Transaction()
{
    if (!m_open)
        return;
    try {
        m_data.ExecLedgerSql(Statement(QStringLiteral("rollback")));
    } catch (const AppError &) {
        // The engine rolls back by itself when a statement failed for want
        // of room or of the file; nothing is left open either way.
    }
}

void setCommitObserver(TData &data, std::function<void()> observer)
{
    data.observers().commit = std::move(observer);
}

void Transaction::commit()
{
    // A failed commit throws here with m_open still true, so the destructor rolls back. Once it
    // has succeeded, m_open is cleared before the observer runs: an error in the observer can no
    // longer lead to a rollback.
    m_data.ExecLedgerSql(Statement(QStringLiteral("commit")));
    m_open = false;
    m_data.noteLedgerCommit();
    if (m_data.observers().commit)
        m_data.observers().commit();
}

qint64 insertDevice(TData &data, const DeviceValues &values)
{
    Transaction transaction(data);
    const qint64 id = insertDeviceInTransaction(data, values);
    transaction.commit();
    return id;
}

qint64 insertDeviceInTransaction(TData &data, const DeviceValues &values)
{
    const QStringList columns = columnsOf(values);
    QVariantList bound;
    for (const QString &column : columns)
        bound << bind::text(values.value(column));
    // Has to come before the insert, which is the step that draws the new ID.
    keepIdsInRange(data);
    const qint64 id = data.ExecLedgerInsert(Statement(insertText(columns), bound));
    history::recordInsert(data, history::device(id));
    deviceFile::adoptInspectionsInTransaction(data, id, id, history::Action::Insert);
    notifyChange(data, id);
    return id;
}

int updateDevice(TData &data, qint64 id, const DeviceValues &values, const QString &rowVersion)
{
    Transaction transaction(data);
    const int changed = updateDeviceInTransaction(data, id, values, rowVersion);
    transaction.commit();
    return changed;
}

int updateDeviceInTransaction(TData &data, qint64 id, const DeviceValues &values, const QString &rowVersion)
{
    const QStringList columns = columnsOf(values);
    // Read before the update, as the old values are gone afterwards. It serves the null check
    // below as well as the history and the dashboard counts.
    const Record before = history::snapshot(data, history::device(id));
    // A field left empty whose column holds no value at all (an imported
    // device's) stays so: the save changes nothing there.
    QHash<QString, QVariant> stored;
    for (const QString &column : columns) {
        // An empty field over a null column binds null, and over a column holding empty text it
        // binds empty text. When the snapshot found no device, empty text is bound too, and the
        // update then reaches no row.
        const QString &value = values.value(column);
        stored.insert(column, value.isEmpty() && !before.isEmpty() && before.isNull(column) ? QVariant()
                                                                                          : bind::text(value));
    }
    QStringList assignments;
    QVariantList bound;
    for (const QString &column : columns) {
        assignments << column + QStringLiteral(" = ?");
        bound << stored.value(column);
    }
    // Values are bound in the order of their marks: the assigned columns, the ID, then the row
    // version, whose condition ends the statement.
    bound << bind::id(id);
    const QString versionCondition = rowVersion.isEmpty() ? QString() : data.driver().rowVersionCondition();
    if (!versionCondition.isEmpty())
        bound << bind::text(rowVersion);
    const int changed = data.ExecLedgerSql(Statement(
        QStringLiteral("update tz set ") + assignments.join(QStringLiteral(", ")) + QStringLiteral(" where ID = ?") + versionCondition,
        bound));
    refuseManyRows(changed, id);
    // No row matched, and counting by ID alone tells why. A count of 0 means the device has gone,
    // and 0 is returned; otherwise the row version no longer fits, so the device was changed after
    // it was read.
    if (changed == 0 && !versionCondition.isEmpty()) {
        data.OpenLookupQuery(Statement(QStringLiteral("select count(*) as n from tz where ID = ?"), {bind::id(id)}));
        if (data.Query1.text(QStringLiteral("n")) != QLatin1String("0"))
            throw ConcurrentChangeError();
    }
    if (changed > 0) {
        // tz's columns are text: what was bound is what is stored.
        QVariantMap written;
        for (const QString &column : columns)
            written.insert(schema::find(column)->name, stored.value(column));
        history::recordUpdate(data, history::device(id), before, written);
        dashboard::deviceSaved(data, id, before, written);
        notifyChange(data, id);
    }
    return changed;
}

int deleteDevice(TData &data, qint64 id)
{
    Transaction transaction(data);
    // The device's file and operator links stay with it in the bin.
    const int deleted = recycleBin::moveToBinInTransaction(data, id);
    if (deleted > 0)
        notifyChange(data, id);
    transaction.commit();
    return deleted;
}

qint64 copyDevice(TData &data, qint64 sourceId, const DeviceValues &replaced, const QString &today)
{
    // Called only for its check: an unknown column name throws before a transaction is opened.
    columnsOf(replaced);
    const QStringList columns = schema::dataColumnNames();
    QStringList sources;
    QVariantList bound;
    for (const QString &column : columns) {
        // The first case that fits decides: a replaced column takes the given text even if it is a
        // date column, then come today's date and the fixed texts. A column left over is named in
        // the select list, so the engine copies the stored value without it passing through the
        // program.
        const auto value = replaced.constFind(column);
        if (value != replaced.constEnd()) {
            sources << QStringLiteral("?");
            bound << bind::text(*value);
        } else if (schema::find(column)->role == schema::Role::TodayDate) {
            sources << QStringLiteral("?");
            bound << bind::text(today);
        } else if (schema::find(column)->role == schema::Role::FixedText) {
            // As the form stores them, whatever an imported source held.
            sources << QStringLiteral("?");
            bound << bind::text(schema::fixedText(column));
        } else {
            sources << column;
        }
    }
    // The source ID comes last because its mark stands in the where clause, after those of the
    // select list.
    bound << bind::id(sourceId);
    Transaction transaction(data);
    keepIdsInRange(data);
    const qint64 id = data.ExecLedgerInsert(
        Statement(QStringLiteral("insert into tz (") + columns.join(QStringLiteral(", ")) + QStringLiteral(") select ")
                      + sources.join(QStringLiteral(", ")) + QStringLiteral(" from tz where ID = ?"),
                  bound));
    if (id > 0) {
        history::recordInsert(data, history::device(id), history::Action::Copy);
        deviceFile::adoptInspectionsInTransaction(data, id, id, history::Action::Copy);
        notifyChange(data, id);
    }
    transaction.commit();
    return id;
}

namespace {

// Many rows in one transaction overflow the engine's default page cache of
// 2 MB, which then writes pages out and reads them back mid-transaction.
constexpr int bulkCacheSize = -65536;

void setCacheSize(TData &data, int size)
{
    const QString pragma = data.driver().cacheSizeSql();
    data.prepare(pragma + QStringLiteral(" = ") + QString::number(size), writeFailed)->next();
}

} // namespace

DeviceInserter::DeviceInserter(TData &data, QStringList columns)
    : m_data(data)
{
    if (const QString pragma = data.driver().cacheSizeSql(); !pragma.isEmpty() && data.isLedgerConnected()) {
        // The old size is read before it is replaced, so the destructor can restore it; 0 stands
        // for nothing to restore. SQLite counts a negative size in KiB, which makes -65536 a cache
        // of 64 MiB.
        const auto size = data.read(Statement(pragma), writeFailed);
        m_cacheSize = size->next() ? int(size->integer(0)) : 0;
        setCacheSize(data, bulkCacheSize);
    }
    // The names become part of the SQL text, so each must be in the catalogue. The key is refused
    // because the engine assigns the ID.
    for (const QString &column : columns) {
        const schema::Column *known = schema::find(column);
        if (!known || known->role == schema::Role::Key)
            throw AppError(QStringLiteral("台账表 tz 中没有可写入的字段“%1”。").arg(column));
    }
    keepIdsInRange(data);
    m_insert = data.prepare(data.driver().returningId(insertText(columns)), writeFailed);
}

DeviceInserter::~DeviceInserter()
{
    if (m_cacheSize == 0 || !m_data.isLedgerConnected())
        return;
    try {
        setCacheSize(m_data, m_cacheSize);
    } catch (const AppError &) {
        // Only the speed of later statements is at stake.
    }
}

qint64 DeviceInserter::insert(const QVariantList &values)
{
    m_insert->bindAll(values);
    const qint64 id = m_insert->insert();
    // One notice covers the whole run: the first insert sends "0", and a thousand more send
    // nothing. It is sent after that insert succeeded, in the caller's transaction. No history
    // entry is made here, unlike in insertDeviceInTransaction().
    if (!m_told) {
        const QString sql = m_data.driver().notifyChange();
        if (!sql.isEmpty())
            m_data.read(Statement(sql, {bind::text(QStringLiteral("0"))}), writeFailed)->next();
        m_told = true;
    }
    return id;
}

QString rowVersionOf(const Record &record)
{
    // A record read without the version column gives empty text, which updateDevice() takes as a
    // save without the check for changes made in between.
    const QString version = QLatin1String(dialect::rowVersionColumn);
    return record.names().contains(version, Qt::CaseInsensitive) ? record.text(version) : QString();
}

} // namespace ledger

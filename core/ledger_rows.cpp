/*
 * Reads device records and code lists from the ledger. The readRecords() overloads,
 * readRecordsUtf8() and readColumns() stream rows to a sink, which ends the reading by returning
 * false: reads by ID go through stepRecords(), the others through handRows(). Their SQL turns null
 * columns into empty text, so a sink need not tell the two apart. select() instead gathers whole
 * records in memory by way of the shared Query1.
 */
#include "ledger_rows.h"

#include "app_error.h"
#include "catalogue.h"
#include "data_module.h"
#include "schema.h"

namespace ledger {

namespace {

const QString readFailed = QStringLiteral("读取台账中的设备记录失败。");

// The prefix carries its own dot: with "tz." the key is read as coalesce(cast(tz.ID as text), '').
// The order is that of schema::columns(), so value i of a record belongs to column i of the
// catalogue.
QString wholeRecordColumns(const QString &table = QString())
{
    QStringList sources;
    for (const schema::Column &column : schema::columns())
        sources << QStringLiteral("coalesce(cast(%1%2 as text), '')").arg(table, QLatin1String(column.name));
    return sources.join(QStringLiteral(", "));
}

// The IDs go in as one list per statement, the records come back in its
// order. Chunks keep each statement well inside the statement time limit.
constexpr size_t chunkSize = 20000;

// Steps the records of these IDs in order; `row` reads the current row of
// the reader and returns false to stop.
int stepRecords(TData &data, const std::vector<qint64> &ids, const std::function<bool(const dialect::Rows &)> &row)
{
    const dialect::Driver &driver = data.driver();
    const std::unique_ptr<dialect::Rows> records
        = data.prepare(driver.devicesInOrderSql(wholeRecordColumns(QStringLiteral("tz."))), readFailed);
    int handed = 0;
    // 45000 IDs make three runs of the one prepared statement, with 20000, 20000 and 5000 IDs; it
    // is reset before each new list is bound. Without IDs nothing runs and 0 is returned.
    for (size_t start = 0; start < ids.size(); start += chunkSize) {
        const size_t end = std::min(ids.size(), start + chunkSize);
        records->reset();
        records->bind(0, QString::fromLatin1(driver.idList(ids.data() + start, ids.data() + end)));
        while (records->next()) {
            // Counted before the sink is asked, so the row at which it stops is included in the
            // result.
            ++handed;
            if (!row(*records))
                return handed;
        }
    }
    return handed;
}

// Hands each row of the reader to the sink until it asks for no more; the
// rows handed.
int handRows(dialect::Rows &rows, int count, const RecordSink &sink)
{
    int handed = 0;
    // One list is refilled for each row, so a sink has to copy the values it wants to keep.
    QStringList values(count, QString());
    while (rows.next()) {
        ++handed;
        for (int i = 0; i < count; ++i)
            values[i] = rows.text(i);
        if (!sink(values))
            return handed;
    }
    return handed;
}

} // namespace

std::vector<Record> select(TData &data, const Statement &statement)
{
    // Replaces whatever result Query1 held, so this must not be called while a caller is still
    // stepping through it.
    data.OpenLookupQuery(statement);
    std::vector<Record> rows;
    rows.reserve(size_t(data.Query1.recordCount()));
    for (data.Query1.first(); !data.Query1.atEnd(); data.Query1.next())
        rows.push_back(data.Query1.current());
    data.Query1.close();
    return rows;
}

int readRecords(TData &data, const std::vector<qint64> &ids, const RecordSink &sink)
{
    const int count = int(schema::columns().size());
    QStringList values(count, QString());
    return stepRecords(data, ids, [&](const dialect::Rows &record) {
        for (int i = 0; i < count; ++i)
            values[i] = record.text(i);
        return sink(values);
    });
}

int readRecordsUtf8(TData &data, const std::vector<qint64> &ids, const Utf8Sink &sink)
{
    const int count = int(schema::columns().size());
    // The views own no text: they point at the reader's current row, and a sink must copy what it
    // needs after its call returns.
    std::vector<QByteArrayView> values = std::vector<QByteArrayView>(size_t(count));
    return stepRecords(data, ids, [&](const dialect::Rows &record) {
        for (int i = 0; i < count; ++i)
            values[size_t(i)] = record.utf8(i);
        return sink(values);
    });
}

int readRecords(TData &data, const Statement &list, const RecordSink &sink)
{
    const int count = int(schema::columns().size());
    // The list statement becomes a subquery and has to deliver every catalogue column, as "select
    // * from tz" does. Its marks all lie in the inner text, so its values are bound unchanged.
    const auto rows = data.read(Statement(QStringLiteral("select ") + wholeRecordColumns() + QStringLiteral(" from (")
                                              + list.sql + QStringLiteral(")") + data.driver().subqueryAlias(),
                                          list.values),
                                readFailed);
    return handRows(*rows, count, sink);
}

CodeNames readCodeNames(TData &data)
{
    CodeNames names;
    const Lookups lookups = readLookups(data);
    // A code that occurs twice keeps the name read last, since insert() replaces the earlier one.
    for (const auto &[code, name] : lookups.areas)
        names.areas.insert(code, name);
    for (const CatalogueEntry &entry : lookups.catalogue)
        names.catalogue.insert(entry.code, entry.name);
    for (const catalogue::InspectionBody &body : catalogue::inspectionBodies())
        names.inspectionBodies.insert(body.code, body.name);
    return names;
}

void readColumns(TData &data, const QStringList &columns, const RecordSink &sink)
{
    QStringList sources;
    for (const QString &column : columns) {
        // Column names cannot be bound and go into the SQL text, so only names found in the
        // catalogue are let through, in the catalogue's spelling. The sink gets the values in the
        // order in which the columns were asked for.
        const schema::Column *known = schema::find(column);
        if (!known)
            throw AppError(QStringLiteral("台账表 tz 中没有字段“%1”。").arg(column));
        sources << QStringLiteral("coalesce(cast(%1 as text), '')").arg(QLatin1String(known->name));
    }
    const auto rows = data.read(
        Statement(QStringLiteral("select ") + sources.join(QStringLiteral(", ")) + QStringLiteral(" from tz order by ID")),
        readFailed);
    handRows(*rows, int(columns.size()), sink);
}

Lookups readLookups(TData &data)
{
    Lookups lookups;
    const auto areas = data.read(
        Statement(QStringLiteral("select coalesce(xzqh, ''), coalesce(bmmc, '') from bumen order by xzqh")), readFailed);
    while (areas->next())
        lookups.areas.emplace_back(areas->text(0), areas->text(1));
    lookups.catalogue = readCatalogue(data);
    return lookups;
}

std::vector<CatalogueEntry> readCatalogue(TData &data)
{
    std::vector<CatalogueEntry> entries;
    const auto query = data.read(
        Statement(QStringLiteral("select coalesce(sbm, ''), coalesce(mc, ''), coalesce(dm, '') from tzsbmlgl order by sbm")),
        QStringLiteral("读取台账数据失败。"));
    while (query->next())
        entries.push_back({query->text(0), query->text(1), query->text(2)});
    return entries;
}

} // namespace ledger

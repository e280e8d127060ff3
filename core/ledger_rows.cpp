#include "ledger_rows.h"

#include "app_error.h"
#include "catalogue.h"
#include "data_module.h"
#include "dialect.h"
#include "schema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlDriver>
#include <QSqlRecord>
#include <memory>
#include <sqlite3.h>

namespace ledger {

namespace {

const QString readFailed = QStringLiteral("读取台账中的设备记录失败。");

QString wholeRecordColumns(const QString &table = QString())
{
    QStringList sources;
    for (const schema::Column &column : schema::columns())
        sources << QStringLiteral("coalesce(cast(%1%2 as text), '')").arg(table, QLatin1String(column.name));
    return sources.join(QStringLiteral(", "));
}

void run(QSqlQuery &query, const Statement &statement)
{
    runStatement(query, statement, readFailed);
}

QStringList valuesOf(const QSqlQuery &query, int count)
{
    QStringList values;
    values.reserve(count);
    for (int i = 0; i < count; ++i)
        values << query.value(i).toString();
    return values;
}

// The IDs go in as one JSON array per statement: the engine walks it in
// order (the cross join keeps it the outer loop, so no sort is needed) and
// fetches each record by its key. Chunks keep each statement well inside
// the statement time limit.
constexpr size_t chunkSize = 20000;

} // namespace

namespace {

// Steps the records of these IDs in order; `row` reads the current row of
// the statement and returns false to stop.
int stepRecords(TData &data, const std::vector<qint64> &ids, const std::function<bool(sqlite3_stmt *)> &row)
{
    // Stepped on the engine directly: at ledger scale the driver's values
    // cost more than the reading itself.
    const QVariant handle = data.ledger().driver() ? data.ledger().driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        throw AppError(readFailed);
    sqlite3 *db = *static_cast<sqlite3 *const *>(handle.constData());
    const auto failed = [db](int code) {
        return AppError::fromSql(readFailed, QSqlError(QString(), QString::fromUtf8(sqlite3_errmsg(db)),
                                                       QSqlError::StatementError, QString::number(code)));
    };
    const QByteArray sql = (QStringLiteral("select ") + wholeRecordColumns(QStringLiteral("tz."))
                            + QStringLiteral(" from json_each(?) as chosen cross join tz on tz.ID = chosen.value"))
                               .toUtf8();
    sqlite3_stmt *prepared = nullptr;
    const int rc = sqlite3_prepare_v2(db, sql.constData(), int(sql.size()), &prepared, nullptr);
    const std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt *)> statement(prepared, sqlite3_finalize);
    if (rc != SQLITE_OK)
        throw failed(rc);

    int handed = 0;
    for (size_t start = 0; start < ids.size(); start += chunkSize) {
        const size_t end = std::min(ids.size(), start + chunkSize);
        QByteArray list;
        list.reserve(qsizetype(end - start) * 8 + 2);
        list += '[';
        for (size_t i = start; i < end; ++i) {
            if (i > start)
                list += ',';
            list += QByteArray::number(ids[i]);
        }
        list += ']';
        sqlite3_reset(statement.get());
        sqlite3_bind_text(statement.get(), 1, list.constData(), int(list.size()), SQLITE_TRANSIENT);
        int step = SQLITE_ROW;
        while ((step = sqlite3_step(statement.get())) == SQLITE_ROW) {
            ++handed;
            if (!row(statement.get()))
                return handed;
        }
        if (step != SQLITE_DONE)
            throw failed(step);
    }
    return handed;
}

} // namespace

// The server's way: the driver's statements, a batch of IDs at a time, the
// records handed on in the order asked for.
int queryRecords(TData &data, const std::vector<qint64> &ids, const RecordSink &sink)
{
    constexpr size_t batch = 500;
    const int count = int(schema::columns().size());
    int handed = 0;
    for (size_t from = 0; from < ids.size(); from += batch) {
        const size_t to = std::min(ids.size(), from + batch);
        QVariantList bound;
        for (size_t i = from; i < to; ++i)
            bound << bind::id(ids[i]);
        QSqlQuery query(data.ledger());
        run(query, Statement(QStringLiteral("select ") + wholeRecordColumns() + QStringLiteral(" from tz where ID in (")
                                 + QStringList(int(to - from), QStringLiteral("?")).join(QLatin1Char(','))
                                 + QLatin1Char(')'),
                             bound));
        QHash<qint64, QStringList> found;
        while (query.next()) {
            QStringList values = valuesOf(query, count);
            found.insert(values.constFirst().toLongLong(), std::move(values));
        }
        if (query.lastError().isValid())
            throw AppError::fromSql(readFailed, query.lastError());
        for (size_t i = from; i < to; ++i) {
            const auto record = found.constFind(ids[i]);
            if (record == found.constEnd())
                continue;
            ++handed;
            if (!sink(*record))
                return handed;
        }
    }
    return handed;
}

int readRecords(TData &data, const std::vector<qint64> &ids, const RecordSink &sink)
{
    if (dialect::active() == dialect::Engine::PostgreSQL)
        return queryRecords(data, ids, sink);
    const int count = int(schema::columns().size());
    QStringList values(count, QString());
    return stepRecords(data, ids, [&](sqlite3_stmt *statement) {
        for (int i = 0; i < count; ++i) {
            const auto *text = static_cast<const QChar *>(sqlite3_column_text16(statement, i));
            values[i] = QString(text, sqlite3_column_bytes16(statement, i) / 2);
        }
        return sink(values);
    });
}

int readRecordsUtf8(TData &data, const std::vector<qint64> &ids, const Utf8Sink &sink)
{
    if (dialect::active() == dialect::Engine::PostgreSQL) {
        std::vector<QByteArray> texts;
        std::vector<QByteArrayView> views;
        return queryRecords(data, ids, [&](const QStringList &values) {
            texts.clear();
            views.clear();
            for (const QString &value : values)
                texts.push_back(value.toUtf8());
            for (const QByteArray &text : texts)
                views.emplace_back(text);
            return sink(views);
        });
    }
    const int count = int(schema::columns().size());
    std::vector<QByteArrayView> values = std::vector<QByteArrayView>(size_t(count));
    return stepRecords(data, ids, [&](sqlite3_stmt *statement) {
        for (int i = 0; i < count; ++i) {
            const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, i));
            values[size_t(i)] = QByteArrayView(text, sqlite3_column_bytes(statement, i));
        }
        return sink(values);
    });
}

namespace {

// Hands each row of the query to the sink until it asks for no more; the
// rows handed.
int handRows(QSqlQuery &query, int count, const RecordSink &sink)
{
    int handed = 0;
    while (query.next()) {
        ++handed;
        if (!sink(valuesOf(query, count)))
            return handed;
    }
    if (query.lastError().isValid())
        throw AppError::fromSql(readFailed, query.lastError());
    return handed;
}

} // namespace

int readRecords(TData &data, const Statement &list, const RecordSink &sink)
{
    const int count = int(schema::columns().size());
    QSqlQuery query(data.ledger());
    run(query, Statement(QStringLiteral("select ") + wholeRecordColumns() + QStringLiteral(" from (") + list.sql
                             + QStringLiteral(")") + dialect::subqueryAlias(),
                         list.values));
    return handRows(query, count, sink);
}

CodeNames readCodeNames(TData &data)
{
    CodeNames names;
    const Lookups lookups = readLookups(data);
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
        const schema::Column *known = schema::find(column);
        if (!known)
            throw AppError(QStringLiteral("台账表 tz 中没有字段“%1”。").arg(column));
        sources << QStringLiteral("coalesce(cast(%1 as text), '')").arg(QLatin1String(known->name));
    }
    QSqlQuery query(data.ledger());
    run(query, Statement(QStringLiteral("select ") + sources.join(QStringLiteral(", ")) + QStringLiteral(" from tz order by ID")));
    const int count = int(columns.size());
    handRows(query, count, sink);
}

Lookups readLookups(TData &data)
{
    Lookups lookups;
    QSqlQuery query(data.ledger());
    run(query, Statement(QStringLiteral("select coalesce(xzqh, ''), coalesce(bmmc, '') from bumen order by xzqh")));
    while (query.next())
        lookups.areas.emplace_back(query.value(0).toString(), query.value(1).toString());
    lookups.catalogue = readCatalogue(data);
    return lookups;
}

std::vector<CatalogueEntry> readCatalogue(TData &data)
{
    std::vector<CatalogueEntry> entries;
    QSqlQuery query(data.ledger());
    runStatement(query,
                 Statement(QStringLiteral(
                     "select coalesce(sbm, ''), coalesce(mc, ''), coalesce(dm, '') from tzsbmlgl order by sbm")),
                 QStringLiteral("读取台账数据失败。"));
    while (query.next())
        entries.push_back({query.value(0).toString(), query.value(1).toString(), query.value(2).toString()});
    return entries;
}

} // namespace ledger

#include "ledger_rows.h"

#include "app_error.h"
#include "data_module.h"
#include "schema.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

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
    query.setForwardOnly(true);
    if (!query.prepare(statement.sql))
        throw AppError::fromSql(readFailed, query.lastError());
    for (const QVariant &value : statement.values)
        query.addBindValue(value);
    if (!query.exec())
        throw AppError::fromSql(readFailed, query.lastError());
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

int readRecords(TData &data, const std::vector<qint64> &ids, const RecordSink &sink)
{
    const int count = int(schema::columns().size());
    int handed = 0;
    QSqlQuery query(data.ledger());
    query.setForwardOnly(true);
    const QString sql = QStringLiteral("select ") + wholeRecordColumns(QStringLiteral("tz."))
                        + QStringLiteral(" from json_each(?) as chosen cross join tz on tz.ID = chosen.value");
    if (!query.prepare(sql))
        throw AppError::fromSql(readFailed, query.lastError());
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
        query.bindValue(0, QString::fromLatin1(list));
        if (!query.exec())
            throw AppError::fromSql(readFailed, query.lastError());
        while (query.next()) {
            ++handed;
            if (!sink(valuesOf(query, count))) {
                query.finish();
                return handed;
            }
        }
        if (query.lastError().isValid())
            throw AppError::fromSql(readFailed, query.lastError());
        query.finish();
    }
    return handed;
}

int readRecords(TData &data, const Statement &list, const RecordSink &sink)
{
    const int count = int(schema::columns().size());
    QSqlQuery query(data.ledger());
    run(query, Statement(QStringLiteral("select ") + wholeRecordColumns() + QStringLiteral(" from (") + list.sql
                             + QStringLiteral(")"),
                         list.values));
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

CodeNames readCodeNames(TData &data)
{
    CodeNames names;
    QSqlQuery query(data.ledger());
    run(query, Statement(QStringLiteral("select xzqh, bmmc from bumen")));
    while (query.next())
        names.areas.insert(query.value(0).toString(), query.value(1).toString());
    run(query, Statement(QStringLiteral("select dm, mc from tzsbmlgl")));
    while (query.next())
        names.catalogue.insert(query.value(0).toString(), query.value(1).toString());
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
    while (query.next()) {
        if (!sink(valuesOf(query, count)))
            return;
    }
    if (query.lastError().isValid())
        throw AppError::fromSql(readFailed, query.lastError());
}

Lookups readLookups(TData &data)
{
    Lookups lookups;
    QSqlQuery query(data.ledger());
    run(query, Statement(QStringLiteral("select coalesce(xzqh, ''), coalesce(bmmc, '') from bumen order by xzqh")));
    while (query.next())
        lookups.areas.emplace_back(query.value(0).toString(), query.value(1).toString());
    run(query, Statement(
                   QStringLiteral("select coalesce(sbm, ''), coalesce(mc, ''), coalesce(dm, '') from tzsbmlgl order by sbm")));
    while (query.next())
        lookups.catalogue.push_back({query.value(0).toString(), query.value(1).toString(), query.value(2).toString()});
    return lookups;
}

} // namespace ledger

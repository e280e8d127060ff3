#include "device_file.h"

#include "data_module.h"
#include "dialect.h"
#include "table_statements.h"

namespace deviceFile {

namespace {

// The engine's reading of a date text yyyy/M/d or yyyy-M-d as yyyy-MM-dd,
// as sortKey() reads it; empty for any other text.
QString sqlSortKey(const QString &column)
{
    const QString s = QStringLiteral("replace(trim(coalesce(cast(%1 as text), '')), '-', '/')").arg(column);
    if (dialect::active() == dialect::Engine::PostgreSQL)
        return QStringLiteral("case when %1 ~ '^[0-9]{4}/[0-9]+/[0-9]+$' then "
                              "split_part(%1, '/', 1) || '-' || lpad(split_part(%1, '/', 2), 2, '0') || '-' || "
                              "lpad(split_part(%1, '/', 3), 2, '0') else '' end")
            .replace(QLatin1String("%1"), s);
    const QString rest = QStringLiteral("substr(%1, 6)").arg(s);
    return QStringLiteral("case when %1 glob '[0-9][0-9][0-9][0-9]/[0-9]*/[0-9]*' then "
                          "printf('%04d-%02d-%02d', cast(substr(%1, 1, 4) as integer), "
                          "cast(substr(%2, 1, instr(%2, '/') - 1) as integer), "
                          "cast(substr(%2, instr(%2, '/') + 1) as integer)) else '' end")
        .replace(QLatin1String("%1"), s)
        .replace(QLatin1String("%2"), rest);
}

} // namespace

// The first inspection record of each device of `where` from its inspection
// columns; a device with none of them filled gets none.
QString firstInspectionSql(const QString &where)
{
    QStringList columns;
    QStringList sources;
    QStringList filled;
    for (const QString &column : inspectionColumns()) {
        columns << column;
        sources << QStringLiteral("coalesce(cast(%1 as text), '')").arg(column);
        filled << QStringLiteral("trim(coalesce(cast(%1 as text), '')) <> ''").arg(column);
    }
    return QStringLiteral("insert into jyjl (SBID, RQPX, ") + columns.join(QStringLiteral(", ")) + QStringLiteral(") select ID, ")
           + sqlSortKey(QStringLiteral("JYRQ")) + QStringLiteral(", ") + sources.join(QStringLiteral(", "))
           + QStringLiteral(" from tz where ") + where + QStringLiteral(" and (") + filled.join(QStringLiteral(" or "))
           + QStringLiteral(") order by ID");
}

QString migrationSql(bool onServer)
{
    const dialect::Engine engine = onServer ? dialect::Engine::PostgreSQL : dialect::Engine::SQLite;
    QString sql = table::schemaChanges(3, engine);
    sql += QStringLiteral("insert into zxjcmb (XH, XM) values (1, '制动'), (2, '转向'), (3, '灯光'), (4, '喇叭'), (5, '轮胎'),"
                          " (6, '货叉及链条'), (7, '护顶架'), (8, '安全带'), (9, '仪表'), (10, '液压系统'), (11, '电气线路');");
    // Each device's inspection becomes its first record.
    const dialect::Engine previous = dialect::active();
    dialect::setActive(engine);
    sql += firstInspectionSql(QStringLiteral("ID is not null")) + QLatin1Char(';');
    dialect::setActive(previous);
    return sql;
}

namespace {

const QString withoutRecord = QStringLiteral("not exists (select 1 from jyjl where jyjl.SBID = tz.ID)");

} // namespace

void adoptInspectionsInTransaction(TData &data, qint64 firstId, qint64 lastId, history::Action action)
{
    data.OpenLookupQuery(Statement(QStringLiteral("select coalesce(max(ID), 0) as m from jyjl")));
    const qint64 newestBefore = data.Query1.current().value(QStringLiteral("m")).toLongLong();
    const int added = data.ExecLedgerSql(
        Statement(firstInspectionSql(QStringLiteral("ID between ? and ? and ") + withoutRecord),
                  {bind::id(firstId), bind::id(lastId)}));
    if (added <= 0)
        return;
    data.OpenLookupQuery(Statement(QStringLiteral("select ID, SBID from jyjl where ID > ? and SBID between ? and ? order by ID"),
                                   {bind::id(newestBefore), bind::id(firstId), bind::id(lastId)}));
    std::vector<std::pair<qint64, qint64>> records;
    for (data.Query1.first(); !data.Query1.atEnd(); data.Query1.next())
        records.emplace_back(data.Query1.current().value(QStringLiteral("ID")).toLongLong(),
                             data.Query1.current().value(QStringLiteral("SBID")).toLongLong());
    data.Query1.close();
    history::RowLog log(data, action);
    for (const auto &[id, device] : records)
        log.recordInsert({QStringLiteral("jyjl"), QStringLiteral("ID"), id, device});
}

QString adoptAllInspectionsSql(bool onServer)
{
    const dialect::Engine previous = dialect::active();
    dialect::setActive(onServer ? dialect::Engine::PostgreSQL : dialect::Engine::SQLite);
    const QString sql = firstInspectionSql(withoutRecord);
    dialect::setActive(previous);
    return sql;
}

} // namespace deviceFile

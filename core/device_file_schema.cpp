#include "device_file.h"

#include "data_module.h"
#include "dialect.h"
#include "table_statements.h"

namespace deviceFile {

namespace {

// The engine's reading of a date text yyyy/M/d or yyyy-M-d as yyyy-MM-dd,
// as sortKey() reads it; empty for any other text.
QString sqlSortKey(const dialect::Driver &driver, const QString &column)
{
    return driver.dateSortKey(QStringLiteral("replace(trim(coalesce(cast(%1 as text), '')), '-', '/')").arg(column));
}

} // namespace

// The first inspection record of each device of `where` from its inspection
// columns; a device with none of them filled gets none.
QString firstInspectionSql(const dialect::Driver &driver, const QString &where)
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
           + sqlSortKey(driver, QStringLiteral("JYRQ")) + QStringLiteral(", ") + sources.join(QStringLiteral(", "))
           + QStringLiteral(" from tz where ") + where + QStringLiteral(" and (") + filled.join(QStringLiteral(" or "))
           + QStringLiteral(") order by ID");
}

QString migrationSql(const dialect::Driver &driver)
{
    QString sql = table::schemaChanges(3, driver.engine());
    sql += QStringLiteral("insert into zxjcmb (XH, XM) values (1, '制动'), (2, '转向'), (3, '灯光'), (4, '喇叭'), (5, '轮胎'),"
                          " (6, '货叉及链条'), (7, '护顶架'), (8, '安全带'), (9, '仪表'), (10, '液压系统'), (11, '电气线路');");
    // Each device's inspection becomes its first record.
    sql += firstInspectionSql(driver, QStringLiteral("ID is not null")) + QLatin1Char(';');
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
        Statement(firstInspectionSql(data.driver(), QStringLiteral("ID between ? and ? and ") + withoutRecord),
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
    // Logged a thousand at a time: the entries of an import of 100,000 rows
    // at once would hold all their values in memory.
    history::RowLog log(data, action);
    std::vector<history::Subject> subjects;
    for (size_t i = 0; i < records.size(); ++i) {
        subjects.push_back({QStringLiteral("jyjl"), QStringLiteral("ID"), records[i].first, records[i].second});
        if (subjects.size() == 1024 || i + 1 == records.size()) {
            log.recordInserts(subjects);
            subjects.clear();
        }
    }
}

QString adoptAllInspectionsSql(const dialect::Driver &driver)
{
    return firstInspectionSql(driver, withoutRecord);
}

} // namespace deviceFile

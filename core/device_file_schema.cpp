#include "device_file.h"

#include "data_module.h"

namespace deviceFile {

namespace {

// The file's tables that hold rows of one device, each by its SBID.
const char *const deviceTables[] = {"jyjl", "zxjc", "zxjcxm", "wbjl", "gzsg", "syzt", "fj"};

// The engine's reading of a date text yyyy/M/d or yyyy-M-d as yyyy-MM-dd,
// as sortKey() reads it; empty for any other text.
QString sqlSortKey(const QString &column)
{
    const QString s = QStringLiteral("replace(trim(coalesce(cast(%1 as text), '')), '-', '/')").arg(column);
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

QString migrationSql()
{
    QString sql = QStringLiteral(
        "create table jyjl (ID integer primary key autoincrement, SBID integer not null, RQPX text not null default '',"
        " JYRQ text, JYLB text, JYDW text, JYDWDM text, JYJL text, ZYWT text, BGSBH text, XCJYRQ text);"
        "create index jyjl_sbid on jyjl (SBID, RQPX);"
        "create table zxjc (ID integer primary key autoincrement, SBID integer not null, RQPX text not null default '',"
        " JCRQ text, JCLX text, JCR text, JCJG text, BZ text);"
        "create index zxjc_sbid on zxjc (SBID, RQPX);"
        "create table zxjcxm (ID integer primary key autoincrement, JCID integer not null, SBID integer not null,"
        " XH integer, XM text, ZT text, SM text);"
        "create index zxjcxm_jcid on zxjcxm (JCID);"
        "create index zxjcxm_sbid on zxjcxm (SBID);"
        "create table zxjcmb (ID integer primary key autoincrement, XH integer, XM text not null);"
        "insert into zxjcmb (XH, XM) values (1, '制动'), (2, '转向'), (3, '灯光'), (4, '喇叭'), (5, '轮胎'),"
        " (6, '货叉及链条'), (7, '护顶架'), (8, '安全带'), (9, '仪表'), (10, '液压系统'), (11, '电气线路');"
        "create table wbjl (ID integer primary key autoincrement, SBID integer not null, RQPX text not null default '',"
        " RQ text, LB text, NR text, DW text, FY text, XCRQ text);"
        "create index wbjl_sbid on wbjl (SBID, RQPX);"
        "create table gzsg (ID integer primary key autoincrement, SBID integer not null, RQPX text not null default '',"
        " RQ text, SJ text, LB text, MS text, SW text, CL text, SB text, SBRQ text);"
        "create index gzsg_sbid on gzsg (SBID, RQPX);"
        "create table syzt (ID integer primary key autoincrement, SBID integer not null, RQPX text not null default '',"
        " ZT text, RQ text, YY text);"
        "create index syzt_sbid on syzt (SBID, RQPX);"
        "create table fj (ID integer primary key autoincrement, SBID integer not null, JLLX text not null default '',"
        " JLID integer not null default 0, MC text, LX text, DX integer, TJRQ text, NR blob);"
        "create index fj_sbid on fj (SBID);"
        "create index fj_jl on fj (JLLX, JLID);");
    // Each device's inspection becomes its first record.
    sql += firstInspectionSql(QStringLiteral("ID is not null")) + QLatin1Char(';');
    return sql;
}

void adoptInspectionInTransaction(TData &data, qint64 deviceId)
{
    data.ExecLedgerSql(Statement(firstInspectionSql(QStringLiteral("ID = ? and not exists (select 1 from jyjl where SBID = ?)")),
                                 {bind::id(deviceId), bind::id(deviceId)}));
}

void removeRecordsInTransaction(TData &data, qint64 deviceId)
{
    for (const char *table : deviceTables)
        data.ExecLedgerSql(Statement(QStringLiteral("delete from %1 where SBID = ?").arg(QLatin1String(table)),
                                     {bind::id(deviceId)}));
}

} // namespace deviceFile

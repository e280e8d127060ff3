/*
 * Builds the monthly and the annual report as plain tables, charts and captioned figures. The
 * Figures object gives the counts, the charts and the lists of device IDs; the texts behind those
 * IDs, and the dated records of a period, are read from the ledger through TData. Device lists go
 * from IDs through deviceTexts to deviceTable, while dated records go through recordsOf, which
 * drops devices outside the narrowed unit, to recordTable or a tally. The figures must have been
 * read, and narrowed if one unit is wanted, before either report is made; both take them as const
 * and leave the narrowing as it is.
 */
#include "dashboard_reports.h"

#include "app_error.h"
#include "data_module.h"
#include "date_text.h"
#include "device_file.h"
#include "ledger_rows.h"
#include "operators.h"
#include "schema.h"
#include "table_description.h"

#include <QHash>
#include <map>

namespace dashboard {

namespace {

const QString readFailed = QStringLiteral("读取报表数据失败。");
// The bounds of a period are compared as text in SQL. Year first and zero-padded, this form sorts
// as text in the order of the dates.
const QString isoDate = QStringLiteral("yyyy-MM-dd");
// The order matters: recordTable takes places 0 and 1 as the unit and the registration code, and
// monthlyReport reads the next inspection date at place 4. A new column belongs at the end.
const char *const deviceColumns[] = {"SBSYDW", "SBZCDB", "CNCLEDZH", "DWNBBH", "XCJYRQ"};

QStringList deviceHeader()
{
    QStringList header;
    for (const char *name : deviceColumns)
        header << schema::label(QLatin1String(name));
    return header;
}

// The listed columns of each device, by ID.
QHash<qint64, QStringList> deviceTexts(TData &data, const std::vector<qint64> &ids)
{
    // Places in schema::columns(), got as the distance from its first element. They index the
    // values readRecords hands over, so both must keep the same order.
    std::vector<int> at;
    for (const char *name : deviceColumns)
        at.push_back(int(schema::find(QLatin1String(name)) - schema::columns().data()));
    const int idAt = int(schema::find(QStringLiteral("ID")) - schema::columns().data());
    QHash<qint64, QStringList> texts;
    ledger::readRecords(data, ids, [&](const QStringList &values) {
        QStringList row;
        for (const int column : at)
            row << values.at(column);
        texts.insert(values.at(idAt).toLongLong(), row);
        return true;
    });
    return texts;
}

// Rows follow the order of `ids`, not the order in which the records were read. An ID with no
// record read is left out, so the table can be shorter than the list.
ReportTable deviceTable(TData &data, const QString &title, const std::vector<qint64> &ids)
{
    ReportTable table{title, deviceHeader(), {}};
    const QHash<qint64, QStringList> texts = deviceTexts(data, ids);
    for (const qint64 id : ids) {
        const auto row = texts.constFind(id);
        if (row == texts.constEnd())
            continue;
        table.rows.push_back(*row);
    }
    return table;
}

// The records of a period of devices of the unit: each row's SBID first,
// then the columns asked for.
struct Records
{
    // Filled in step with `rows`: the same place in both is the same record. A device with three
    // records has its ID here three times.
    std::vector<qint64> ids;
    std::vector<QStringList> rows;
};

// The period is half-open: `first` counts, `end` does not. April 2025 is asked for as 2025-04-01
// and 2025-05-01, so no caller needs the length of a month. Table and column names cannot be bound
// as values and go into the SQL text as they are, so pass fixed names here, not input.
Records recordsOf(TData &data, const Figures &figures, const QString &table, const QStringList &columns,
                  const QDate &first, const QDate &end, const QString &kind = {})
{
    QString sql = QStringLiteral("select SBID, ") + columns.join(QStringLiteral(", ")) + QStringLiteral(" from ") + table
                  + QStringLiteral(" where RQPX >= ? and RQPX < ?");
    QVariantList values{bind::text(first.toString(isoDate)), bind::text(end.toString(isoDate))};
    // Without a kind the records of all kinds are taken, as the monthly table does; the annual
    // report asks for accidents alone.
    if (!kind.isEmpty()) {
        sql += QStringLiteral(" and LB = ?");
        values << bind::text(kind);
    }
    const auto rows = data.read(Statement(sql + QStringLiteral(" order by RQPX, ID"), values), readFailed);
    Records records;
    while (rows->next()) {
        const qint64 id = rows->integer(0);
        // The unit is not part of the statement: the whole ledger's records of the period are read
        // and sifted here by device.
        if (!figures.narrowedIn(id))
            continue;
        QStringList row;
        // Column 0 is the SBID put before the requested ones, so these run from 1 up to and
        // including columns.size().
        for (int i = 1; i <= columns.size(); ++i)
            row << rows->text(i);
        records.ids.push_back(id);
        records.rows.push_back(row);
    }
    return records;
}

// A table of records, each row led by its device's unit and registration code.
ReportTable recordTable(TData &data, const QString &title, const QString &tableName, const QStringList &columns,
                        const Records &records)
{
    QStringList header;
    for (const QString &column : columns)
        header << table::columnLabel(tableName, column);
    const QHash<qint64, QStringList> texts = deviceTexts(data, records.ids);
    ReportTable table{title, QStringList{schema::label(QStringLiteral("SBSYDW")), schema::label(QStringLiteral("SBZCDB"))}
                                 + header,
                      {}};
    // A record whose device was not read stays in the table with its first two cells empty,
    // because value() gives an empty text for a missing place. deviceTable drops such a device
    // instead.
    for (size_t i = 0; i < records.rows.size(); ++i) {
        const QStringList device = texts.value(records.ids[i]);
        table.rows.push_back(QStringList{device.value(0), device.value(1)} + records.rows[i]);
    }
    return table;
}

std::vector<std::pair<QString, QString>> tiles(const Figures &figures)
{
    std::vector<std::pair<QString, QString>> result;
    // Goes through the tiles by number, so Tile must stay numbered from 0 without gaps and
    // tileCount must match it.
    for (int i = 0; i < tileCount; ++i) {
        const Tile tile = Tile(i);
        const bool people = tile == Tile::CertificatesExpired || tile == Tile::CertificatesExpiring;
        result.emplace_back(tileCaption(tile, figures.settings().warningDays),
                            QString::number(figures.count(tile)) + (people ? QStringLiteral("人") : QStringLiteral("台")));
    }
    return result;
}

} // namespace

// Only the tables of due inspections, missing self-checks and faults follow `month`. The tiles,
// the charts, the overdue devices and the certificates are as of the figures' today, even for an
// earlier month.
Report monthlyReport(TData &data, const Figures &figures, const QDate &month)
{
    const QDate first(month.year(), month.month(), 1);
    const QDate today = figures.settings().today;
    // Months from the reported one to today's. With today in April 2025, May 2024 gives 12 + 4 - 5
    // = 11 and is accepted; April 2024 gives 12 and a coming month a negative number, both
    // refused. idsWithoutSelfCheck below relies on this range.
    const int back = (today.year() - first.year()) * 12 + today.month() - first.month();
    if (back < 0 || back > 11)
        throw AppError(QStringLiteral("月度安全报表只能按本月或之前11个月编制。"));
    Report report;
    report.title = QStringLiteral("月度安全报表");
    report.unit = figures.narrowingText();
    report.period = QStringLiteral("%1年%2月").arg(first.year()).arg(first.month());
    report.made = today;
    report.figures = tiles(figures);
    report.charts = {figures.chart(ChartKind::DueByMonth), figures.chart(ChartKind::SelfChecks),
                     figures.chart(ChartKind::Faults)};

    // Used twice: as the month whose inspections are listed, and as the excluded end of the
    // faults' period. idsDue includes its last day, hence the step back by one day: for April it
    // gets 1 to 31 May, for December the following January.
    const QDate next = first.addMonths(1);
    report.tables.push_back(deviceTable(data, QStringLiteral("下月应检设备（%1年%2月）").arg(next.year()).arg(next.month()),
                                        figures.idsDue(next, next.addMonths(1).addDays(-1))));
    ReportTable overdue = deviceTable(data, QStringLiteral("已超期设备"), figures.ids(Tile::Overdue));
    // The days overdue, from the next inspection date the row shows.
    overdue.header << QStringLiteral("超期天数");
    for (QStringList &row : overdue.rows) {
        // A date that does not parse gives an empty cell rather than no cell, so the row stays as
        // long as the header. Due on 1 April and made on 10 April gives 9.
        const std::optional<QDate> due = dateText::parse(row.at(4));
        row << (due ? QString::number(due->daysTo(today)) : QString());
    }
    report.tables.push_back(overdue);
    report.tables.push_back(
        deviceTable(data, QStringLiteral("%1未做月度自检的在用设备").arg(report.period), figures.idsWithoutSelfCheck(back)));
    const QString faults = QStringLiteral("gzsg");
    const QStringList faultColumns{QStringLiteral("RQ"), QStringLiteral("SJ"), QStringLiteral("LB"), QStringLiteral("MS"),
                                   QStringLiteral("SW"), QStringLiteral("CL"), QStringLiteral("SB")};
    report.tables.push_back(recordTable(data, QStringLiteral("故障和事故"), faults, faultColumns,
                                        recordsOf(data, figures, faults, faultColumns, first, next)));

    ReportTable certificates{QStringLiteral("作业人员证书到期"),
                             {QStringLiteral("姓名"), QStringLiteral("作业项目"), QStringLiteral("证书编号"),
                              QStringLiteral("有效期至"), QStringLiteral("状态"), QStringLiteral("用人单位")},
                             {}};
    const int window = figures.settings().certificateDays;
    // -1 stands for every unit and must not be used as an index. People are matched by the unit's
    // name, not by its label or code.
    const QString employer = figures.narrowedTo() >= 0 ? figures.units()[size_t(figures.narrowedTo())].name : QString();
    for (const operators::Operator &person : operators::dueOperators(data, today, window)) {
        if (figures.narrowedTo() >= 0 && person.employer != employer)
            continue;
        certificates.rows.push_back({person.name, person.item, person.certificateNumber, dateText::format(person.expires),
                                     operators::expiryText(person.expires, today, window), person.employer});
    }
    report.tables.push_back(certificates);
    return report;
}

// The year is not checked against today. Inspections, accidents and status changes are those of
// `year`, but the charts, the class table and the device counts show the ledger as the figures
// hold it now.
Report annualReport(TData &data, const Figures &figures, int year)
{
    const QDate first(year, 1, 1);
    const QDate end(year + 1, 1, 1);
    Report report;
    report.title = QStringLiteral("年度统计表");
    report.unit = figures.narrowingText();
    report.period = QStringLiteral("%1年").arg(year);
    report.made = figures.settings().today;
    report.charts = {figures.chart(ChartKind::ByVariety), figures.chart(ChartKind::TopUnits)};

    ReportTable classes{QStringLiteral("设备类别、品种和使用状态"), {QStringLiteral("设备类别 / 品种")}, {}};
    classes.header << Figures::statusTexts() << QStringLiteral("合计");
    // Column totals over the classes, in the order of statusTexts(). They fill the sum row and
    // later the report's figures, so the loop must run before both.
    std::array<int, 4> sums{};
    for (const Figures::ClassCount &count : figures.classCounts()) {
        QStringList row{count.label};
        int total = 0;
        for (size_t s = 0; s < 4; ++s) {
            row << QString::number(count.byStatus[s]);
            total += count.byStatus[s];
            sums[s] += count.byStatus[s];
        }
        classes.rows.push_back(row << QString::number(total));
    }
    QStringList sumRow{QStringLiteral("合计")};
    for (const int sum : sums)
        sumRow << QString::number(sum);
    classes.rows.push_back(sumRow << QString::number(sums[0] + sums[1] + sums[2] + sums[3]));
    report.tables.push_back(classes);

    const QString inspectionTable = QStringLiteral("jyjl");
    const QStringList inspectionColumns{QStringLiteral("JYLB"), QStringLiteral("JYJL")};
    const Records inspections = recordsOf(data, figures, inspectionTable, inspectionColumns, first, end);
    ReportTable done{QStringLiteral("检验情况"),
                     {table::columnLabel(inspectionTable, inspectionColumns[0]),
                      table::columnLabel(inspectionTable, inspectionColumns[1]), QStringLiteral("次数")},
                     {}};
    // Counts records by the pair of kind and conclusion; the map also sorts the rows by kind, then
    // conclusion. Two records of one pair and one of another give rows of 2 and 1, and the total
    // row below says 3. An empty conclusion is a group of its own.
    std::map<std::pair<QString, QString>, int> byConclusion;
    for (const QStringList &row : inspections.rows)
        ++byConclusion[{row.at(0), row.at(1)}];
    for (const auto &[kind, count] : byConclusion)
        done.rows.push_back({kind.first, kind.second, QString::number(count)});
    done.rows.push_back({QStringLiteral("合计"), QString(), QString::number(inspections.rows.size())});
    report.tables.push_back(done);

    const QString faults = QStringLiteral("gzsg");
    const QStringList accidentColumns{QStringLiteral("RQ"), QStringLiteral("SJ"), QStringLiteral("MS"),
                                      QStringLiteral("SW"), QStringLiteral("CL"), QStringLiteral("SB")};
    // The kind is the same for all these records, so LB is not among the columns, unlike in the
    // monthly table.
    const Records accidents = recordsOf(data, figures, faults, accidentColumns, first, end, deviceFile::accident);
    report.tables.push_back(recordTable(data, QStringLiteral("事故"), faults, accidentColumns, accidents));
    const QString statuses = QStringLiteral("syzt");
    const QStringList statusColumns{QStringLiteral("RQ"), QStringLiteral("ZT"), QStringLiteral("YY")};
    const Records changes = recordsOf(data, figures, statuses, statusColumns, first, end);
    report.tables.push_back(recordTable(data, QStringLiteral("使用状态变更"), statuses, statusColumns, changes));

    // Filled last because the values come from the sums and records gathered above, so they agree
    // with the tables.
    report.figures = {{QStringLiteral("设备总数"), QString::number(figures.count(Tile::Total)) + QStringLiteral("台")}};
    for (int s = 0; s < 4; ++s)
        report.figures.emplace_back(Figures::statusTexts().at(s), QString::number(sums[size_t(s)]) + QStringLiteral("台"));
    report.figures.emplace_back(QStringLiteral("全年检验"), QString::number(inspections.rows.size()) + QStringLiteral("次"));
    report.figures.emplace_back(QStringLiteral("全年事故"), QString::number(accidents.rows.size()) + QStringLiteral("起"));
    report.figures.emplace_back(QStringLiteral("状态变更"), QString::number(changes.rows.size()) + QStringLiteral("次"));
    return report;
}

} // namespace dashboard

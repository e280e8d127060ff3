/*
 * Writes an inspection plan as a plain CSV table or as a workbook laid out for printing.
 * exportPlan() first has planRows() read the devices into memory as finished texts, then picks the
 * writer by the target's suffix, so both formats show the same cells and a failed read leaves
 * nothing half written. headers() and planRows() both follow inspectionPlan::columns() and add the
 * due status last; the two must stay in step. The workbook goes through PlanWorkbook, whose
 * close() has to be the last call.
 */
#include "plan_sheet.h"

#include "app_error.h"
#include "schema.h"
#include "csv_writer.h"
#include "daily_checks.h"
#include "date_text.h"
#include "due_status.h"
#include "ledger_rows.h"
#include "workbook_file.h"

#include <xlsxwriter.h>

#include <algorithm>
#include <memory>

namespace output {

namespace {

// `overdue` is kept beside the texts so that the writers need not read it back out of the status.
struct PlanRow
{
    QStringList cells; // the plan's columns, then the due status
    bool overdue = false;
};

std::vector<PlanRow> planRows(TData &data, const std::vector<qint64> &ids, const QDate &today, int warningDays)
{
    const QStringList names = inspectionPlan::columns();
    // Positions of the plan's columns in the schema, which is how the values of a record are
    // indexed below. It needs each plan column to be found in the schema.
    std::vector<int> at;
    for (const QString &name : names)
        at.push_back(int(schema::find(name) - schema::columns().data()));
    // An index into the plan's columns, and so into `row.cells`, not into the record's values.
    const int nextInspection = int(names.indexOf(QStringLiteral("XCJYRQ")));
    // A device stopped by an open defect is still due; the plan says both.
    const QSet<qint64> stopped = dailyChecks::devicesStoppedForRepair(data);
    std::vector<PlanRow> rows;
    ledger::readRecords(data, ids, [&](const QStringList &values) {
        PlanRow row;
        for (const int column : at)
            row.cells << values.at(column);
        // The record's first value is taken as the device's ID. An open repair only adds a note in
        // brackets to the status; whether the row counts as overdue depends on the inspection date
        // alone.
        const InspectionStatus status = inspectionStatus(row.cells.at(nextInspection), today, warningDays);
        row.cells << (stopped.contains(values.at(0).toLongLong()) ? status.text + QStringLiteral("（%1）").arg(dailyChecks::stoppedForRepair) : status.text);
        row.overdue = status.kind == InspectionStatus::Overdue;
        rows.push_back(std::move(row));
        return true;
    });
    return rows;
}

QStringList headers()
{
    QStringList result;
    for (const QString &name : inspectionPlan::columns())
        result << schema::label(name);
    result << QString::fromUtf8(schema::statusListColumn.header);
    return result;
}

// The using units of the plan, each once, in the plan's order: a few by
// name, many by the first two and their number.
QString unitsOf(const std::vector<PlanRow> &rows)
{
    // The unit is the plan's first column. Blank ones are skipped, so the result is empty when no
    // row has a unit. Units A, B, C and D come out as “A、B等4个单位”, while three are all named.
    QStringList units;
    for (const PlanRow &row : rows) {
        const QString unit = row.cells.front().trimmed();
        if (!unit.isEmpty() && !units.contains(unit))
            units << unit;
    }
    if (units.size() <= 3)
        return units.join(QStringLiteral("、"));
    return QStringLiteral("%1、%2等%3个单位").arg(units.at(0), units.at(1)).arg(units.size());
}

// commit() comes after the last line, so an error while writing a row leaves before it.
void writeCsvPlan(const std::vector<PlanRow> &rows, const QString &target)
{
    csv::Writer file(target);
    file.line(headers());
    for (const PlanRow &row : rows)
        file.line(row.cells);
    file.commit();
}

// workbook_close() also frees the workbook. The deleter is for an error on the way, when its
// result is dropped because another exception is already in flight.
struct WorkbookCloser
{
    void operator()(lxw_workbook *workbook) const { workbook_close(workbook); }
};

class PlanWorkbook
{
public:
    explicit PlanWorkbook(const QString &target) : m_target(target), m_file(target)
    {
        m_workbook.reset(workbook_new(m_file.path().constData()));
        if (!m_workbook)
            throw AppError(writeFailed(target));
        m_sheet = workbook_add_worksheet(m_workbook.get(), "检验计划");
    }

    // Each call adds a format that the workbook owns, so callers make one per style and reuse it
    // for all cells. A size of 0 keeps the default font size.
    lxw_format *format(bool bold, bool border, int size = 0)
    {
        lxw_format *made = workbook_add_format(m_workbook.get());
        if (bold)
            format_set_bold(made);
        if (border) {
            format_set_border(made, LXW_BORDER_THIN);
            format_set_text_wrap(made);
            format_set_align(made, LXW_ALIGN_VERTICAL_CENTER);
        }
        if (size > 0)
            format_set_font_size(made, size);
        return made;
    }

    // Characters XML cannot carry escaped; a text that is no UTF-8 refused.
    void text(lxw_row_t row, lxw_col_t col, const QString &value, lxw_format *format)
    {
        const QByteArray bytes = value.toUtf8();
        // The escaped copy is a temporary that lives until the end of this statement, which is
        // long enough for the call.
        check(worksheet_write_string(m_sheet, row, col, needsEscape(bytes) ? escaped(bytes).constData() : bytes.constData(),
                                     format));
    }

    void check(lxw_error error) const
    {
        if (error != LXW_NO_ERROR)
            throw AppError(writeFailed(m_target) + QLatin1Char('\n') + QString::fromUtf8(lxw_strerror(error)));
    }

    lxw_workbook *workbook() const { return m_workbook.get(); }
    lxw_worksheet *sheet() const { return m_sheet; }

    void close()
    {
        // Ownership is given up before the result is checked; otherwise a failed close would be
        // followed by a second one in the destructor. The file is handed in only once the workbook
        // was closed without error.
        check(workbook_close(m_workbook.release()));
        m_file.handIn();
    }

private:
    QString m_target;
    // Declared before the workbook, so it is destroyed after it: when an error unwinds, the
    // workbook is closed while its file object still exists.
    WorkbookFile m_file;
    std::unique_ptr<lxw_workbook, WorkbookCloser> m_workbook;
    lxw_worksheet *m_sheet = nullptr;
};

// Counting from 0, the title is in row 0, the summary in row 1, the column headers in row 2 and
// the devices from row 3 on.
void writeXlsxPlan(const std::vector<PlanRow> &rows, const inspectionPlan::Period &period, const QDate &today,
                   const QString &target)
{
    PlanWorkbook book(target);
    lxw_worksheet *sheet = book.sheet();
    const QStringList header = headers();
    const auto lastColumn = lxw_col_t(header.size() - 1);
    constexpr lxw_row_t headerRow = 2;

    lxw_format *title = book.format(true, false, 16);
    format_set_align(title, LXW_ALIGN_CENTER);
    const QString units = unitsOf(rows);
    // Merged with an empty text first; the real one is then written into the first cell through
    // text(), which escapes it.
    book.check(worksheet_merge_range(sheet, 0, 0, 0, lastColumn, "", title));
    book.text(0, 0, QStringLiteral("%1场(厂)内专用机动车辆检验计划（%2）").arg(units, period.name), title);
    const int overdue = int(std::count_if(rows.begin(), rows.end(), [](const PlanRow &row) { return row.overdue; }));
    lxw_format *plain = book.format(false, false);
    book.check(worksheet_merge_range(sheet, 1, 0, 1, lastColumn, "", plain));
    book.text(1, 0,
              QStringLiteral("使用单位：%1    计划期间：%2 至 %3    共 %4 台，其中已超期 %5 台    制表日期：%6")
                  .arg(units.isEmpty() ? QStringLiteral("（未填写）") : units, dateText::format(period.first),
                       dateText::format(period.last))
                  .arg(rows.size())
                  .arg(overdue)
                  .arg(dateText::format(today)),
              plain);

    lxw_format *headerFormat = book.format(true, true);
    format_set_align(headerFormat, LXW_ALIGN_CENTER);
    format_set_bg_color(headerFormat, 0xDDDDDD);
    lxw_format *cell = book.format(false, true);
    lxw_format *marked = book.format(true, true);
    format_set_font_color(marked, LXW_COLOR_RED);
    std::vector<int> widths;
    for (qsizetype c = 0; c < header.size(); ++c) {
        book.text(headerRow, lxw_col_t(c), header.at(c), headerFormat);
        widths.push_back(displayWidth(header.at(c)));
    }
    // Starts on the header row, so a plan without devices still gets a valid print area that ends
    // there.
    lxw_row_t at = headerRow;
    for (const PlanRow &row : rows) {
        ++at;
        for (qsizetype c = 0; c < row.cells.size(); ++c) {
            // Only the status cell of an overdue row is marked; the rest of the row keeps the
            // normal format.
            const bool status = c == row.cells.size() - 1;
            book.text(at, lxw_col_t(c), row.cells.at(c), status && row.overdue ? marked : cell);
            widths[size_t(c)] = std::max(widths[size_t(c)], displayWidth(row.cells.at(c)));
        }
    }
    // The widest text of a column, at most 36, plus 2 of air: 10 gives 12 and 50 gives 38. Longer
    // texts wrap, as the bordered formats ask for.
    for (size_t c = 0; c < widths.size(); ++c)
        book.check(worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), std::min(widths[c], 36) + 2.0, nullptr));

    // Ready to print: A4 landscape, as wide as one page, the header row on
    // every page and the page number below.
    worksheet_set_landscape(sheet);
    worksheet_set_paper(sheet, 9);
    worksheet_set_margins(sheet, 0.4, 0.4, 0.6, 0.6);
    worksheet_center_horizontally(sheet);
    // One page wide; the 0 leaves the number of pages downwards open.
    worksheet_fit_to_pages(sheet, 1, 0);
    book.check(worksheet_repeat_rows(sheet, headerRow, headerRow));
    book.check(worksheet_print_area(sheet, 0, 0, at, lastColumn));
    book.check(worksheet_set_footer(sheet, "&C第 &P 页，共 &N 页"));
    worksheet_freeze_panes(sheet, headerRow + 1, 0);
    // Closed here and not left to the destructor, so that a failed write is reported.
    book.close();
}

} // namespace

int exportPlan(TData &data, const inspectionPlan::Period &period, const std::vector<qint64> &ids, const QDate &today,
               int warningDays, const QString &target)
{
    const std::vector<PlanRow> rows = planRows(data, ids, today, warningDays);
    if (isCsvTarget(target))
        writeCsvPlan(rows, target);
    else
        writeXlsxPlan(rows, period, today, target);
    // Counts the rows that were read, not the IDs that were asked for.
    return int(rows.size());
}

} // namespace output

/*
 * Writes a report with key figures, charts and tables as a paged A4 drawing, a PDF or an Excel
 * workbook. For paper, drawReport runs layOut twice over the same content: the first pass measures
 * and counts pages, the second paints with the total in each footer. Both passes go through Paper,
 * which keeps the current height on the page and starts new pages, and they share one list of row
 * heights so that the pages break at the same places. The workbook goes its own way: it takes the
 * figures and tables but no charts, cell by cell.
 */
#include "dashboard_report.h"

#include "app_error.h"
#include "date_text.h"
#include "file_copy.h"
#include "workbook_file.h"

#include <QBuffer>
#include <QDir>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPainter>
#include <QPdfWriter>

#include <xlsxwriter.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <memory>

namespace dashboard {

QColor seriesColour(int series)
{
    static const std::array<QColor, 8> colours = {QColor(0x00, 0x72, 0xB2), QColor(0xE6, 0x9F, 0x00),
                                                  QColor(0x56, 0xB4, 0xE9), QColor(0xD5, 0x5E, 0x00),
                                                  QColor(0x00, 0x9E, 0x73), QColor(0xCC, 0x79, 0xA7),
                                                  QColor(0xF0, 0xE4, 0x42), QColor(0x99, 0x99, 0x99)};
    // The colours repeat after eight: series 8 gets the colour of series 0 again. A negative
    // number counts as 0.
    return colours[size_t(series < 0 ? 0 : series) % colours.size()];
}

namespace {

constexpr double pageWidth = 210;
constexpr double pageHeight = 297;
constexpr double margin = 15;
constexpr double contentWidth = pageWidth - 2 * margin;
// Content ends at 297 - 15 - 6 = 276 mm, and the footer's box starts at 278 mm.
constexpr double bottom = pageHeight - margin - 6; // the footer below it
constexpr double chartHeight = 78;

QFont font(double points, bool bold = false)
{
    QFont made;
    made.setPointSizeF(points);
    made.setBold(bold);
    return made;
}

// Percentages get one decimal; other values are cut to whole numbers, so 12.9 shows as 12.
QString number(const Chart &chart, double value)
{
    return chart.valueUnit == QStringLiteral("%") ? QString::number(value, 'f', 1) : QString::number(qint64(value));
}

// The pages in millimetres. The report is laid out twice: first only
// measured, to count the pages, then drawn with the count in each footer.
class Paper
{
public:
    // `heights` holds the rows' heights: measured when counting, taken again when drawing.
    Paper(QPagedPaintDevice &device, const Report &report, int pages, std::vector<double> &heights)
        : m_device(device), m_report(report), m_pages(pages), m_scale(device.logicalDpiX() / 25.4), m_heights(heights)
    {
        // A page total of 0 marks the measuring pass: the painter is never started, and drawing()
        // stays false throughout. The painter must be active before heading() below, which already
        // draws on the first page.
        if (pages > 0) {
            if (!m_painter.begin(&device))
                throw AppError(QStringLiteral("无法生成%1。").arg(report.title));
            m_painter.setRenderHint(QPainter::Antialiasing);
        }
        heading();
    }

    // Adds the footer of the last page, as newPage only does so for the pages it leaves. The page
    // number reached is the page total for the second pass.
    int finish()
    {
        footer();
        if (m_painter.isActive())
            m_painter.end();
        return m_page;
    }

    void figures()
    {
        constexpr int perRow = 4;
        const double width = contentWidth / perRow;
        constexpr double height = 13;
        for (size_t i = 0; i < m_report.figures.size(); ++i) {
            if (i % perRow == 0) {
                need(height + 1);
                if (i > 0)
                    m_y += height + 1;
            }
            // Four boxes share the 180 mm, 45 mm each with a gap of 2. Figure 5, for example, is
            // the second in its row and starts at 15 + 45 = 60 mm.
            const QRectF box(margin + double(i % perRow) * width, m_y, width - 2, height);
            if (drawing()) {
                m_painter.setPen(QPen(Qt::black, 0.2 * m_scale));
                m_painter.drawRect(mm(box));
            }
            text(box.adjusted(1, 1, -1, -height / 2), m_report.figures[i].first, font(8), Qt::AlignCenter);
            text(box.adjusted(1, height / 2 - 1, -1, -1), m_report.figures[i].second, font(11, true), Qt::AlignCenter);
        }
        m_y += height + 5;
    }

    void chart(const Chart &chart)
    {
        // A chart is never split: if its 78 mm do not fit, it moves to the next page as a whole.
        need(chartHeight);
        text(QRectF(margin, m_y, contentWidth, 6), chart.title, font(10, true), Qt::AlignLeft | Qt::AlignVCenter);
        // Measured from the chart's top, the title takes 0 to 6 mm, the plot 7 to 63, the month
        // labels 64 to 71 and the legend 72 to 77, which just fits the 78. Changing one of these
        // means moving the others.
        const QRectF area(margin, m_y + 7, contentWidth, chartHeight - 22);
        if (chart.kind == ChartKind::ByVariety || chart.kind == ChartKind::TopUnits)
            across(chart, area);
        else
            upright(chart, area);
        legend(chart, QRectF(margin, area.bottom() + 9, contentWidth, 5));
        m_y += chartHeight;
    }

    void table(const ReportTable &table)
    {
        // Keeps the title from standing alone at the foot of a page: it uses 7 of these 20 mm and
        // leaves the rest to the header and the first rows.
        need(20);
        text(QRectF(margin, m_y, contentWidth, 6),
             table.title + QStringLiteral("（%1条）").arg(table.rows.size()), font(10, true),
             Qt::AlignLeft | Qt::AlignVCenter);
        m_y += 7;
        const std::vector<double> widths = columnWidths(table);
        // The header's height is asked for once per table and reused when the header is repeated.
        // Heights are replayed by position in the second pass, so both passes must call rowHeight
        // equally often and in the same order.
        const double headerHeight = rowHeight(table.header, widths, true);
        row(table.header, widths, true, headerHeight);
        for (const QStringList &cells : table.rows) {
            const double height = rowHeight(cells, widths, false);
            // A row is not split between pages; it moves to the next one, under a repeated header.
            if (m_y + height > bottom) {
                newPage();
                row(table.header, widths, true, headerHeight);
            }
            row(cells, widths, false, height);
        }
        if (table.rows.empty())
            text(QRectF(margin, m_y, contentWidth, 6), QStringLiteral("无"), font(8), Qt::AlignLeft | Qt::AlignVCenter);
        m_y += 9;
    }

private:
    bool drawing() const { return m_painter.isActive(); }
    QRectF mm(const QRectF &rect) const
    {
        return {rect.x() * m_scale, rect.y() * m_scale, rect.width() * m_scale, rect.height() * m_scale};
    }

    // Does nothing while measuring, so callers need no test of their own. Code that uses the
    // painter directly has to check drawing() first.
    void text(const QRectF &box, const QString &value, const QFont &face, int flags)
    {
        if (!drawing())
            return;
        m_painter.setFont(face);
        m_painter.setPen(Qt::black);
        m_painter.drawText(mm(box), flags, value);
    }

    // Sets the height at which a page's content begins: 36 mm on the first page with its large
    // title, 22 mm on the others with their single line.
    void heading()
    {
        m_y = margin;
        if (m_page == 1) {
            text(QRectF(margin, m_y, contentWidth, 10), m_report.title, font(16, true), Qt::AlignCenter);
            m_y += 11;
            text(QRectF(margin, m_y, contentWidth, 6),
                 QStringLiteral("使用单位：%1　　期间：%2　　制表日期：%3")
                     .arg(m_report.unit, m_report.period, dateText::format(m_report.made)),
                 font(9), Qt::AlignCenter);
            m_y += 10;
        } else {
            text(QRectF(margin, m_y, contentWidth, 5),
                 QStringLiteral("%1　%2　%3").arg(m_report.title, m_report.unit, m_report.period), font(8),
                 Qt::AlignLeft | Qt::AlignVCenter);
            m_y += 7;
        }
    }

    void footer()
    {
        text(QRectF(margin, pageHeight - margin - 4, contentWidth, 5),
             QStringLiteral("第 %1 页 共 %2 页").arg(m_page).arg(m_pages), font(8), Qt::AlignCenter);
    }

    void need(double height)
    {
        if (m_y + height > bottom)
            newPage();
    }

    void newPage()
    {
        // The footer belongs to the page being left, so it is drawn before the device moves on.
        // The page number has to rise before heading(), which uses it to choose between the large
        // and the small form.
        footer();
        if (drawing())
            m_device.newPage();
        ++m_page;
        heading();
    }

    // Shares the content width in proportion to the widest text of each column, counted as at
    // least 4 and at most 40, so that one long text cannot squeeze out the rest. Widths of 2, 10
    // and 60 count as 4, 10 and 40, and give about 13, 33 and 133 mm. Cells beyond the header's
    // columns are ignored.
    std::vector<double> columnWidths(const ReportTable &table) const
    {
        std::vector<double> wanted(size_t(table.header.size()), 0);
        const auto measure = [&](const QStringList &cells) {
            for (qsizetype c = 0; c < cells.size() && c < table.header.size(); ++c)
                wanted[size_t(c)] = std::max(wanted[size_t(c)], double(std::min(output::displayWidth(cells[c]), 40)));
        };
        measure(table.header);
        for (const QStringList &cells : table.rows)
            measure(cells);
        double sum = 0;
        for (const double w : wanted)
            sum += std::max(w, 4.0);
        std::vector<double> widths;
        for (const double w : wanted)
            widths.push_back(contentWidth * std::max(w, 4.0) / sum);
        return widths;
    }

    double rowHeight(const QStringList &cells, const std::vector<double> &widths, bool header)
    {
        // The drawing pass takes the heights in the order they were measured instead of measuring
        // again. A difference in rounding could otherwise shift a page break and make the printed
        // total wrong.
        if (drawing())
            return m_heights.at(m_nextHeight++);
        const QFontMetricsF metrics(font(7.5, header), &m_device);
        double height = 5;
        for (size_t c = 0; c < widths.size(); ++c) {
            // The 1.5 mm are the side insets that row() leaves around the text, 0.75 on each side.
            // The huge height lets the text wrap freely, so the result shows how much it needs.
            const QRectF needed = metrics.boundingRect(QRectF(0, 0, (widths[c] - 1.5) * m_scale, 1e6),
                                                       Qt::TextWordWrap | Qt::TextWrapAnywhere, cells.value(qsizetype(c)));
            height = std::max(height, needed.height() / m_scale + 1.6);
        }
        // A row is between 5 and 60 mm high, so it fits on a page even with a very long cell.
        m_heights.push_back(std::min(height, 60.0));
        return m_heights.back();
    }

    void row(const QStringList &cells, const std::vector<double> &widths, bool header, double height)
    {
        double x = margin;
        for (size_t c = 0; c < widths.size(); ++c) {
            const QRectF cell(x, m_y, widths[c], height);
            if (drawing()) {
                m_painter.setPen(QPen(Qt::black, 0.15 * m_scale));
                m_painter.setBrush(header ? QColor(0xE8, 0xE8, 0xE8) : QColor(Qt::white));
                m_painter.drawRect(mm(cell));
                m_painter.setBrush(Qt::NoBrush);
            }
            // A row shorter than the header gives empty strings here, so its grid is still
            // complete.
            text(cell.adjusted(0.75, 0.5, -0.75, -0.5), cells.value(qsizetype(c)), font(7.5, header),
                 Qt::AlignLeft | Qt::AlignVCenter | Qt::TextWordWrap | Qt::TextWrapAnywhere);
            x += widths[c];
        }
        m_y += height;
    }

    // Gives the value that the full plot height or bar length stands for. Stacked series are added
    // up, others compared: 3 and 4 in one month count as 7 or as 4. Percentages use a fixed 100,
    // so such charts can be compared with each other. Other charts use at least 1, which keeps the
    // callers from dividing by zero when all values are 0. A highest count of 50 yields 56.
    double highest(const Chart &chart, bool stacked) const
    {
        double top = 0;
        for (int c = 0; c < chart.categories.size(); ++c) {
            double sum = 0;
            for (const std::vector<double> &values : chart.values)
                sum = stacked ? sum + values[size_t(c)] : std::max(sum, values[size_t(c)]);
            top = std::max(top, sum);
        }
        // Room above the highest bar for its number.
        return (chart.valueUnit == QStringLiteral("%") ? 100 : std::max(1.0, top)) * 1.12;
    }

    // Months along the bottom: stacked (due) or side by side, each bar with its number above it.
    void upright(const Chart &chart, const QRectF &area)
    {
        // Nothing is lost by skipping this while measuring, as chart() moves on by a fixed height
        // whatever is drawn.
        if (!drawing())
            return;
        const bool stacked = chart.kind == ChartKind::DueByMonth;
        const double top = highest(chart, stacked);
        const int count = int(chart.categories.size());
        const double slot = area.width() / std::max(1, count);
        m_painter.setPen(QPen(Qt::black, 0.2 * m_scale));
        m_painter.drawLine(QPointF(area.left(), area.bottom()) * m_scale, QPointF(area.right(), area.bottom()) * m_scale);
        const int series = int(chart.series.size());
        for (int c = 0; c < count; ++c) {
            double below = 0;
            double total = 0;
            for (int s = 0; s < series; ++s) {
                const double value = chart.values[size_t(s)][size_t(c)];
                const double height = area.height() * value / top;
                // Twelve months give slots of 15 mm. A stacked bar is 9 mm wide with 3 mm free on
                // each side; two series side by side get 5.25 mm each, starting 2.25 mm into the
                // slot.
                const double width = stacked ? slot * 0.6 : slot * 0.7 / series;
                const double x = area.left() + c * slot + (stacked ? slot * 0.2 : slot * 0.15 + s * width);
                // Heights on the page grow downwards, so a bar's top is found by subtracting from
                // the base line. In a stack, the part already drawn is subtracted as well.
                const double y = area.bottom() - (stacked ? below : 0) - height;
                // A zero gets neither a bar nor a number.
                if (value > 0) {
                    m_painter.fillRect(mm(QRectF(x, y, width, height)), seriesColour(s));
                    if (!stacked)
                        text(QRectF(x - 2, y - 4, width + 4, 4), number(chart, value), font(6), Qt::AlignCenter);
                }
                below += stacked ? height : 0;
                total += value;
            }
            // A stack carries one number, its total, placed above the topmost part.
            if (stacked && total > 0)
                text(QRectF(area.left() + c * slot, area.bottom() - below - 4, slot, 4), number(chart, total), font(6),
                     Qt::AlignCenter);
            text(QRectF(area.left() + c * slot, area.bottom() + 1, slot, 7), chart.categories[c], font(5.5),
                 Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap);
        }
    }

    // Categories down the side, each bar with its number after it.
    void across(const Chart &chart, const QRectF &area)
    {
        if (!drawing())
            return;
        const int count = int(chart.categories.size());
        const double top = highest(chart, false);
        const double labels = 60;
        // Bars take at most 6 mm each: with 5 categories the plot is not filled, while 14 of them
        // share its 56 mm at 4 mm each.
        const double slot = std::min(6.0, area.height() / std::max(1, count));
        // After 60 mm for the labels and 12 for the number, 108 mm remain for the bars.
        const double room = area.width() - labels - 12;
        for (int c = 0; c < count; ++c) {
            // Only the first series is drawn, and it must exist and have a value for every
            // category.
            const double value = chart.values.front()[size_t(c)];
            const double y = area.top() + c * slot;
            text(QRectF(area.left(), y, labels - 1, slot), chart.categories[c], font(6),
                 Qt::AlignRight | Qt::AlignVCenter);
            const double width = room * value / top;
            m_painter.fillRect(mm(QRectF(area.left() + labels, y + slot * 0.15, width, slot * 0.7)), seriesColour(c));
            text(QRectF(area.left() + labels + width + 1, y, 12, slot), number(chart, value) + chart.valueUnit, font(6),
                 Qt::AlignLeft | Qt::AlignVCenter);
        }
    }

    // One series needs no legend. Entries are placed from left to right, and the first one that
    // would pass the right edge ends the legend, leaving out those after it.
    void legend(const Chart &chart, const QRectF &line)
    {
        if (chart.series.size() < 2 || !drawing())
            return;
        double x = line.left();
        for (int s = 0; s < chart.series.size(); ++s) {
            const double width = 6 + output::displayWidth(chart.series[s]) * 1.3;
            if (x + width > line.right())
                break;
            m_painter.fillRect(mm(QRectF(x, line.top() + 1, 3, 3)), seriesColour(s));
            text(QRectF(x + 4, line.top(), width - 4, 5), chart.series[s], font(6), Qt::AlignLeft | Qt::AlignVCenter);
            x += width + 2;
        }
    }

    QPagedPaintDevice &m_device;
    QPainter m_painter;
    const Report &m_report;
    int m_pages;
    double m_scale;
    int m_page = 1;
    double m_y = margin;
    // Belongs to drawReport and outlives both Paper objects: the measuring one appends to it and
    // the drawing one reads it through m_nextHeight.
    std::vector<double> &m_heights;
    size_t m_nextHeight = 0;
};

int layOut(const Report &report, QPagedPaintDevice &device, int pages, std::vector<double> &heights)
{
    Paper paper(device, report, pages, heights);
    paper.figures();
    for (const Chart &chart : report.charts)
        paper.chart(chart);
    for (const ReportTable &table : report.tables)
        paper.table(table);
    return paper.finish();
}

struct WorkbookCloser
{
    // Covers the early exits, where an exception is already under way and the result of closing
    // has no use.
    void operator()(lxw_workbook *workbook) const { workbook_close(workbook); }
};

} // namespace

void drawReport(const Report &report, QPagedPaintDevice &device)
{
    // The device margins are zero because Paper counts from the sheet's edge and keeps its own 15
    // mm.
    device.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF()));
    std::vector<double> heights;
    const int pages = layOut(report, device, 0, heights);
    layOut(report, device, pages, heights);
}

void writeReportPdf(const Report &report, const QString &target)
{
    QByteArray bytes;
    {
        // The whole PDF is built in memory, so an error while drawing leaves the target file
        // untouched. The inner block ends the writer and the buffer before the bytes are written
        // out.
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        QPdfWriter writer(&buffer);
        // Must be set before drawing, as Paper takes its scale from the device: 300 / 25.4, about
        // 11.8 dots per millimetre.
        writer.setResolution(300);
        writer.setTitle(report.title + QStringLiteral(" ") + report.unit + QStringLiteral(" ") + report.period);
        drawReport(report, writer);
    }
    fileCopy::writeWhole(target, bytes);
}

void writeReportWorkbook(const Report &report, const QString &target)
{
    // Declared before the workbook, so that on an exception the workbook is closed first and this
    // object goes after it.
    output::WorkbookFile file(target);
    std::unique_ptr<lxw_workbook, WorkbookCloser> book(workbook_new(file.path().constData()));
    if (!book)
        throw AppError(output::writeFailed(target));
    const auto check = [&](lxw_error error) {
        if (error != LXW_NO_ERROR)
            throw AppError(output::writeFailed(target) + QLatin1Char('\n') + QString::fromUtf8(lxw_strerror(error)));
    };
    lxw_worksheet *sheet = workbook_add_worksheet(book.get(), report.title.toUtf8().constData());
    lxw_format *title = workbook_add_format(book.get());
    format_set_bold(title);
    format_set_font_size(title, 14);
    lxw_format *bold = workbook_add_format(book.get());
    format_set_bold(bold);
    lxw_format *header = workbook_add_format(book.get());
    format_set_bold(header);
    format_set_border(header, LXW_BORDER_THIN);
    format_set_bg_color(header, 0xE8E8E8);
    lxw_format *cell = workbook_add_format(book.get());
    format_set_border(cell, LXW_BORDER_THIN);
    std::vector<int> widths;
    // Writes one cell and records the width its column needs, starting at 8 and capped at 40. Rows
    // 0 and 1 are left out of the widths, because the title and the line below it would make the
    // first column far too wide.
    const auto put = [&](lxw_row_t row, lxw_col_t col, const QString &value, lxw_format *format) {
        const QByteArray bytes = value.toUtf8();
        check(worksheet_write_string(sheet, row, col,
                                     output::needsEscape(bytes) ? output::escaped(bytes).constData() : bytes.constData(),
                                     format));
        if (widths.size() <= col)
            widths.resize(col + 1, 8);
        if (row > 1)
            widths[col] = std::max(widths[col], std::min(output::displayWidth(value), 40));
    };
    lxw_row_t row = 0;
    put(row++, 0, report.title, title);
    put(row++, 0,
        QStringLiteral("使用单位：%1　　期间：%2　　制表日期：%3").arg(report.unit, report.period, dateText::format(report.made)),
        nullptr);
    // Leaves an empty row, so the figures begin at index 3, the sheet's fourth row.
    ++row;
    put(row, 0, QStringLiteral("项目"), header);
    // The row number moves on only with the last cell of the line.
    put(row++, 1, QStringLiteral("数量"), header);
    for (const auto &[caption, value] : report.figures) {
        put(row, 0, caption, cell);
        put(row++, 1, value, cell);
    }
    for (const ReportTable &table : report.tables) {
        ++row;
        put(row++, 0, table.title, bold);
        for (qsizetype c = 0; c < table.header.size(); ++c)
            put(row, lxw_col_t(c), table.header[c], header);
        ++row;
        for (const QStringList &cells : table.rows) {
            for (qsizetype c = 0; c < cells.size(); ++c)
                put(row, lxw_col_t(c), cells[c], cell);
            ++row;
        }
    }
    // Set once at the end, when all texts have been seen; the added 2 leaves some air, so columns
    // end up between 10 and 42 wide.
    for (size_t c = 0; c < widths.size(); ++c)
        check(worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), widths[c] + 2.0, nullptr));
    worksheet_set_paper(sheet, 9);
    // Excel replaces &P with the page number and &N with the page total; &C centres the text.
    check(worksheet_set_footer(sheet, "&C第 &P 页，共 &N 页"));
    // The library writes the file on closing, so this result has to be checked too. It also frees
    // the workbook, even on failure, hence release(): the pointer must not close it a second time.
    // Only a file closed without error reaches handIn.
    check(workbook_close(book.release()));
    file.handIn();
}

} // namespace dashboard

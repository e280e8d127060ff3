/*
 * Prints a device's registration sheet from a template, followed by its records flowed down
 * further pages, and builds the merged row that a status change sheet is filled from. The contents
 * are gathered first by readContents and then handed to printFile, which reads nothing from the
 * database itself. The record pages are laid out twice with the same code: a silent pass counts
 * them, then a second pass draws them with the total already known for the footers. Positions are
 * held in millimetres from the paper's edge and turned into device dots by one shared factor.
 */
#include "device_file_print.h"

#include "app_error.h"
#include "data_module.h"
#include "paths.h"
#include "record.h"
#include "report_render.h"
#include "report_template.h"

#include <QDir>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QTextOption>
#include <algorithm>

namespace deviceFilePrint {

namespace {

// Serves as the left, right and top margin, which leaves 210 - 2 * 18 = 174 mm of text width on
// A4.
constexpr double marginMm = 18.0;
// The top of the footer band. Flowed text ends 6 mm above it, at 281 mm, so a change here also
// moves the page breaks.
constexpr double footerMm = 287.0;
// Of the 174 mm text width this column takes 34, leaving 140 mm for the values.
constexpr double labelWidthMm = 34.0;

// The second family is used where the first is not installed. The size is fractional because
// templates and the shrinking in drawSheet work in parts of a point.
QFont font(double pointSize, bool bold = false)
{
    QFont result;
    result.setFamilies({QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Zen Hei")});
    result.setPointSizeF(pointSize);
    result.setBold(bold);
    return result;
}

// A piece is either literal text or the name of a field to look up in the record; the results are
// joined with nothing between them.
QString filled(const report::Box &box, const Record &record)
{
    QString text;
    for (const report::Piece &piece : box.pieces)
        text += piece.field ? record.text(piece.text) : piece.text;
    return text;
}

// The registration sheet as its template places it, on the current page.
void drawSheet(QPainter &painter, const report::Sheet &sheet, const Record &record, double dotsPerMm)
{
    const auto mm = [dotsPerMm](const QRectF &rect) {
        return QRectF(rect.x() * dotsPerMm, rect.y() * dotsPerMm, rect.width() * dotsPerMm, rect.height() * dotsPerMm);
    };
    // Frames come before the text check below, so a box whose fields are empty still shows its
    // borders.
    for (const report::Box &box : sheet.boxes) {
        const QRectF cell = mm(box.rect);
        painter.setPen(QPen(Qt::black, box.frameWidth * dotsPerMm));
        if (box.frameLeft)
            painter.drawLine(cell.topLeft(), cell.bottomLeft());
        if (box.frameTop)
            painter.drawLine(cell.topLeft(), cell.topRight());
        if (box.frameRight)
            painter.drawLine(cell.topRight(), cell.bottomRight());
        if (box.frameBottom)
            painter.drawLine(cell.bottomLeft(), cell.bottomRight());
        const QString text = filled(box, record);
        if (text.isEmpty())
            continue;
        const double padding = box.padding * dotsPerMm;
        // The text area is the cell less the padding on all four sides. Measuring and drawing both
        // use it, so a text found to fit is drawn in the same space.
        const QRectF inner = cell.adjusted(padding, padding, -padding, -padding);
        QTextOption option(box.alignment);
        option.setWrapMode(box.wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
        QFont boxFont = font(box.pointSize, box.bold);
        // The template's own families replace the defaults that font() sets.
        boxFont.setFamilies(box.families);
        double size = box.pointSize;
        painter.setFont(boxFont);
        // Steps the font down by half a point until the text fits or the size is no longer above
        // 5: a 6 point box tries 6 and 5.5, then is drawn at 5 without another measurement. The
        // half dot of tolerance keeps rounding in the measured rectangle from shrinking text that
        // fits. The font must be set on the painter before each measurement, since boundingRect
        // uses the painter's current font.
        while (box.shrink && size > 5.0) {
            const QRectF needed = painter.boundingRect(inner, text, option);
            if (needed.width() <= inner.width() + 0.5 && needed.height() <= inner.height() + 0.5)
                break;
            size -= 0.5;
            boxFont.setPointSizeF(size);
            painter.setFont(boxFont);
        }
        painter.setPen(Qt::black);
        painter.drawText(inner, text, option);
    }
    for (const report::Line &line : sheet.lines) {
        painter.setPen(QPen(Qt::black, line.width * dotsPerMm));
        painter.drawLine(line.from * dotsPerMm, line.to * dotsPerMm);
    }
}

// Names the record an attachment belongs to by its kind and date. When the id is not among the
// contents that were read, the caption alone is returned.
QString recordLabel(const deviceFile::KindInfo &kind, qint64 id, const Contents &contents)
{
    for (const deviceFile::Entry &entry : contents.records[size_t(kind.kind)]) {
        if (entry.id == id)
            return kind.caption + QLatin1Char(' ') + entry.values.value(kind.dateColumn);
    }
    return kind.caption;
}

void footer(QPainter &painter, double dotsPerMm, const QString &code, int page, int pages)
{
    painter.setFont(font(9));
    painter.setPen(Qt::black);
    // The band is as wide as the text and 6 mm high, ending at 293 mm on a 297 mm page. The code
    // and the page number share it, aligned to opposite sides.
    const QRectF band(marginMm * dotsPerMm, footerMm * dotsPerMm, (210 - 2 * marginMm) * dotsPerMm, 6 * dotsPerMm);
    painter.drawText(band, Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("设备注册代码：%1").arg(code));
    painter.drawText(band, Qt::AlignRight | Qt::AlignVCenter, QStringLiteral("第 %1 页 共 %2 页").arg(page).arg(pages));
}

// The records after the sheet, flowed from page to page. Drawn only when
// `draw`; returns the pages they take.
class Flow
{
public:
    // `pagesBefore` shifts the printed numbers: with one sheet ahead, the first flowed page is
    // numbered 2. `totalPages` is used in footers only, so the counting pass can give 0.
    Flow(QPainter &painter, QPagedPaintDevice &paper, double dotsPerMm, bool draw, QString code, int pagesBefore,
         int totalPages)
        : m_painter(painter), m_paper(paper), m_dots(dotsPerMm), m_draw(draw), m_code(std::move(code)),
          m_pagesBefore(pagesBefore), m_totalPages(totalPages)
    {
    }

    int run(const Contents &contents)
    {
        // Only starts the count and the position. The caller must already have moved the device to
        // a fresh page when drawing.
        newPage();
        for (const deviceFile::KindInfo &kind : deviceFile::kinds()) {
            const std::vector<deviceFile::Entry> &entries = contents.records[size_t(kind.kind)];
            heading(QStringLiteral("%1（共 %2 条）").arg(kind.caption).arg(entries.size()));
            if (entries.empty())
                row(QString(), QStringLiteral("无记录"));
            for (const deviceFile::Entry &entry : entries) {
                std::vector<std::pair<QString, QString>> rows;
                for (const deviceFile::Field &field : kind.fields)
                    rows.emplace_back(field.label, entry.values.value(field.column));
                if (kind.kind == deviceFile::Kind::SelfCheck) {
                    QStringList items;
                    // The items of one check are joined into a single cell, each as item and state
                    // with its note in brackets when there is one. A check without stored items
                    // yields an empty cell, as QHash returns an empty list for an unknown id.
                    for (const deviceFile::CheckItem &item : contents.checkItems.value(entry.id))
                        items << item.item + QStringLiteral("：") + item.state
                                     + (item.note.isEmpty() ? QString() : QStringLiteral("（%1）").arg(item.note));
                    rows.emplace_back(QStringLiteral("检查项目"), items.join(QStringLiteral("；")));
                }
                block(rows);
            }
        }
        heading(QStringLiteral("日常检查（共 %1 次）").arg(contents.dailyChecks.size()));
        if (contents.dailyChecks.empty())
            row(QString(), QStringLiteral("无记录"));
        for (const dailyChecks::Check &check : contents.dailyChecks) {
            QStringList items;
            for (const dailyChecks::CheckItem &item : check.items)
                items << item.item + QStringLiteral("：") + item.result
                             + (item.note.isEmpty() ? QString() : QStringLiteral("（%1）").arg(item.note));
            // The time is copied before the replacement, because replace changes the string in
            // place and `check` is const.
            block({{QStringLiteral("检查时间"), QString(check.checkedAt).replace(QLatin1Char('T'), QLatin1Char(' '))},
                   {QStringLiteral("驾驶员"), check.driver},
                   {QStringLiteral("检查项目"), items.join(QStringLiteral("；"))},
                   {QStringLiteral("照片"), check.photos.empty() ? QStringLiteral("无") : QStringLiteral("%1 张，见附件").arg(check.photos.size())}});
        }
        heading(QStringLiteral("附件（共 %1 个）").arg(contents.attachments.size()));
        for (const attachments::Attachment &attachment : contents.attachments) {
            // A starting value for tables that match none of the kinds; the loop below overrides
            // it when one does.
            QString owner = attachment.recordTable == QLatin1String("daily_checks") ? QStringLiteral("日常检查") : QStringLiteral("设备");
            for (const deviceFile::KindInfo &kind : deviceFile::kinds()) {
                if (kind.table == attachment.recordTable)
                    owner = recordLabel(kind, attachment.recordId, contents);
            }
            row(owner, QStringLiteral("%1（%2，%3 KB，%4 添加）")
                           .arg(attachment.name, attachment.type)
                           .arg((attachment.size + 1023) / 1024)
                           .arg(attachment.added));
        }
        // ensure() writes a footer only on a page it is leaving, so the last page gets its footer
        // here.
        if (m_draw)
            footer(m_painter, m_dots, m_code, m_pagesBefore + m_pages, m_totalPages);
        return m_pages;
    }

private:
    double mm(double value) const { return value * m_dots; }

    // Touches the counters alone, which lets both passes share it; the device's page is turned in
    // ensure().
    void newPage()
    {
        ++m_pages;
        m_y = mm(marginMm);
    }

    // The height of 1e9 leaves the wrapped text unbounded, so the result depends on the width
    // alone. An empty text still counts as one line, which keeps a row with an empty label or
    // value from collapsing. Changes the painter's font even in the counting pass.
    double heightOf(const QString &text, double width, const QFont &textFont)
    {
        m_painter.setFont(textFont);
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        return std::max(m_painter.boundingRect(QRectF(0, 0, width, 1e9), text, option).height(),
                        m_painter.fontMetrics().height() * 1.0);
    }

    void text(const QRectF &rect, const QString &value, const QFont &textFont)
    {
        if (!m_draw)
            return;
        m_painter.setFont(textFont);
        m_painter.setPen(Qt::black);
        QTextOption option;
        // Must be the wrap mode used in heightOf(), or the lines would break differently from what
        // was measured.
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        m_painter.drawText(rect, value, option);
    }

    // Breaks the page when `height` more would pass 281 mm. At the very top of a page it never
    // breaks, since a new page would offer no more room and would only leave a blank one. The
    // footer has to be drawn before the device turns the page and before the count goes up.
    void ensure(double height)
    {
        if (m_y + height > mm(footerMm - 6) && m_y > mm(marginMm)) {
            if (m_draw) {
                footer(m_painter, m_dots, m_code, m_pagesBefore + m_pages, m_totalPages);
                m_paper.newPage();
            }
            newPage();
        }
    }

    void heading(const QString &caption)
    {
        const QFont headingFont = font(13, true);
        const double height = heightOf(caption, mm(210 - 2 * marginMm), headingFont) + mm(3);
        // Asks for 12 mm beyond the heading itself, so that it does not stand alone at the foot of
        // a page. With a text 5 mm high, the heading needs 5 + 3 + 12 = 20 mm and starts no lower
        // than 261 mm.
        ensure(height + mm(12));
        text(QRectF(mm(marginMm), m_y + mm(2), mm(210 - 2 * marginMm), height), caption, headingFont);
        m_y += height + mm(1);
    }

    // The widths here, 32 mm for the label and 138 mm for the value, must equal those row() draws
    // with. The taller side decides, and 1.6 mm gives 0.8 mm of space above and below.
    double rowHeight(const QString &label, const QString &value)
    {
        const QFont rowFont = font(10);
        return std::max(heightOf(label, mm(labelWidthMm - 2), rowFont),
                        heightOf(value, mm(210 - 2 * marginMm - labelWidthMm - 2), rowFont))
               + mm(1.6);
    }

    void row(const QString &label, const QString &value)
    {
        const double height = rowHeight(label, value);
        // Must come before any drawing, because it may reset m_y to the top of a new page.
        ensure(height);
        const QFont rowFont = font(10);
        const double left = mm(marginMm);
        const double width = mm(210 - 2 * marginMm);
        if (m_draw) {
            m_painter.setPen(QPen(Qt::black, mm(0.2)));
            m_painter.drawRect(QRectF(left, m_y, width, height));
            m_painter.drawLine(QPointF(left + mm(labelWidthMm), m_y), QPointF(left + mm(labelWidthMm), m_y + height));
        }
        text(QRectF(left + mm(1), m_y + mm(0.8), mm(labelWidthMm - 2), height), label, rowFont);
        text(QRectF(left + mm(labelWidthMm + 1), m_y + mm(0.8), width - mm(labelWidthMm + 2), height), value, rowFont);
        m_y += height;
    }

    void block(const std::vector<std::pair<QString, QString>> &rows)
    {
        // A record starts on the page it fits on whole, when it fits on one.
        double total = 0;
        for (const auto &[label, value] : rows)
            total += rowHeight(label, value);
        // A full page holds 281 - 18 = 263 mm. A longer record is not moved as a whole; it starts
        // where it is and breaks between its rows through the check in row().
        if (total < mm(footerMm - 6 - marginMm))
            ensure(total);
        for (const auto &[label, value] : rows)
            row(label, value);
        m_y += mm(3);
    }

    QPainter &m_painter;
    QPagedPaintDevice &m_paper;
    double m_dots;
    bool m_draw;
    QString m_code;
    int m_pagesBefore;
    int m_totalPages;
    // Counts up for the life of the object, so each pass needs a Flow of its own.
    int m_pages = 0;
    double m_y = 0;
};

} // namespace

QString statusSheetTemplate()
{
    return QDir(paths::programFolder()).filePath(QStringLiteral("Reports/Report_TYBF.fr3"));
}

QStringList statusSheetFields()
{
    return {QStringLiteral("SYZT"), QStringLiteral("BGRQ"), QStringLiteral("BGYY"), QStringLiteral("DYRQ")};
}

// The four values are appended in the order of statusSheetFields(), as names and values are paired
// by position. A field added there needs its value at the same place here.
Record statusSheetRecord(const Record &device, const deviceFile::Entry &change, const QString &printedOn)
{
    QStringList names = device.names();
    QVariantList values;
    for (const QString &name : names)
        values << device.value(name);
    names << statusSheetFields();
    values << change.values.value(QStringLiteral("ZT")) << change.values.value(QStringLiteral("RQ"))
           << change.values.value(QStringLiteral("YY")) << printedOn;
    return Record(names, values);
}

Contents readContents(TData &data, qint64 deviceId)
{
    Contents contents;
    // One list is pushed per kind, even an empty one, because the printing code indexes the lists
    // by the kind's enum value. This relies on kinds() running in the order of that enum.
    for (const deviceFile::KindInfo &kind : deviceFile::kinds())
        contents.records.push_back(deviceFile::records(data, kind.kind, deviceId));
    for (const deviceFile::Entry &entry : contents.records[size_t(deviceFile::Kind::SelfCheck)])
        contents.checkItems.insert(entry.id, deviceFile::checkItems(data, entry.id));
    contents.dailyChecks = dailyChecks::checks(data, deviceId);
    contents.attachments = attachments::list(data, deviceId);
    return contents;
}

void printFile(const report::Target &target, const report::Sheet &registration, const Record &device,
               const Contents &contents)
{
    QPainter painter;
    report::begin(painter, target, QStringLiteral("档案"));
    painter.setRenderHint(QPainter::Antialiasing);
    QPagedPaintDevice &paper = target.device;
    const double dotsPerMm = paper.logicalDpiX() / 25.4;
    // The painter's origin lies at the corner of the printable area. Shifting back by that offset
    // makes coordinates count from the paper's edge, as the template and the margins expect.
    painter.translate(-QPointF(paper.pageLayout().paintRectPixels(paper.logicalDpiX()).topLeft()));
    const QString code = device.text(QStringLiteral("SBZCDB"));
    // The count needs the real painter and device, since text heights depend on their resolution.
    // Nothing in Flow may advance differently when it is not drawing, or the total in the footers
    // would be wrong.
    const int recordPages = Flow(painter, paper, dotsPerMm, false, code, 1, 0).run(contents);
    const int pages = 1 + recordPages;
    drawSheet(painter, registration, device, dotsPerMm);
    footer(painter, dotsPerMm, code, 1, pages);
    // The drawing pass expects to begin on an empty page, so the sheet's page is finished first,
    // footer included.
    paper.newPage();
    Flow(painter, paper, dotsPerMm, true, code, 1, pages).run(contents);
}

} // namespace deviceFilePrint

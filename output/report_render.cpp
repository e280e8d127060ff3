/*
 * Lays a template sheet filled from a record out on A4 pages and paints them. layOut() runs
 * layOutShrinkingTo() once or twice; a run measures the texts, grows the rows through Rows into
 * one long strip, cuts that into spans of a page each and places boxes and lines on them. render()
 * paints the finished Layout and decides nothing about its contents. Positions are millimetres
 * from the paper's corner, while text layouts are in dots, hence the many divisions by dotsPerMm.
 * Page breaks depend on the row positions of the last grow(), so the order of the steps matters.
 */
#include "report_render.h"

#include "app_error.h"
#include "ledger_rows.h"
#include "paths.h"
#include "record.h"
#include "report_template.h"
#include "report_text.h"
#include "schema.h"

#include <QDir>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QTextLayout>
#include <algorithm>
#include <cmath>

namespace report {

namespace {

using namespace text;

constexpr double pageNumberPointSize = 9;

// The y positions of the template's box edges, with rows grown: each edge
// keeps its distance from the one above, and lies at least a box's needed
// height below that box's top edge.
class Rows
{
public:
    // Edges are whole thousandths of a millimetre, so 10.0001 and 10.0002 become one edge and
    // boxes of a row share it. Edge 0 is added for whatever lies above the first box. `m_tops`
    // gives a box its top edge, `m_endingAt` gives an edge the boxes that end on it.
    explicit Rows(const Sheet &sheet)
    {
        m_edges.push_back(0);
        for (const Box &box : sheet.boxes) {
            m_edges.push_back(key(box.rect.top()));
            m_edges.push_back(key(box.rect.bottom()));
        }
        std::sort(m_edges.begin(), m_edges.end());
        m_edges.erase(std::unique(m_edges.begin(), m_edges.end()), m_edges.end());
        m_endingAt.resize(m_edges.size());
        for (size_t i = 0; i < sheet.boxes.size(); ++i) {
            m_tops.push_back(indexOf(sheet.boxes[i].rect.top()));
            m_endingAt[size_t(indexOf(sheet.boxes[i].rect.bottom()))].push_back(int(i));
        }
        m_grown.resize(m_edges.size());
    }

    // Returns the bottom of the lowest box.
    double grow(const std::vector<double> &needs)
    {
        m_grown[0] = 0;
        // One pass from the top is enough, since a box's top edge is settled before its bottom
        // edge is reached. With edges at 0, 10, 20 and 30 and a box from 10 to 20 that needs 25,
        // the edge at 20 moves to 35 and the one at 30 to 45.
        for (size_t j = 1; j < m_edges.size(); ++j) {
            double y = m_grown[j - 1] + double(m_edges[j] - m_edges[j - 1]) / 1000;
            for (const int box : m_endingAt[j])
                y = std::max(y, m_grown[size_t(m_tops[size_t(box)])] + needs[size_t(box)]);
            m_grown[j] = y;
        }
        return m_grown.back();
    }

    // Takes a y of the template to the strip by keeping its distance from the nearest edge at or
    // above it. In the example of grow(), 22 becomes 37. What lies below the last edge moves with
    // that edge. Valid only after grow().
    double map(double y) const
    {
        const auto after = std::upper_bound(m_edges.begin(), m_edges.end(), key(y));
        const size_t j = size_t(std::max<qsizetype>(0, (after - m_edges.begin()) - 1));
        return m_grown[j] + y - double(m_edges[j]) / 1000;
    }

    const std::vector<double> &grownEdges() const { return m_grown; }

private:
    static qint64 key(double y) { return qRound64(y * 1000); }
    int indexOf(double y) const
    {
        // Finds the exact edge only for the top or bottom of a box, which the constructor has
        // entered.
        return int(std::lower_bound(m_edges.begin(), m_edges.end(), key(y)) - m_edges.begin());
    }

    std::vector<qint64> m_edges;
    std::vector<int> m_tops;
    std::vector<std::vector<int>> m_endingAt;
    // Runs parallel to `m_edges` and is overwritten by each grow(), so map() answers for the
    // latest call only.
    std::vector<double> m_grown;
};

// A y on the strip lands on the page at y - from + top: with `from` 280 and `top` 40, a line at
// 300 is drawn at 60.
struct Span
{
    double from = 0, to = 0; // the part of the strip of grown rows on the page
    double top = 0;          // where that part begins on the page
};

struct Placed
{
    double top = 0, bottom = 0; // on the strip
    QPointF origin;             // of the text block, on the strip
    // Index into the texts of the Layout; -1 for a box without text.
    int layout = -1;
};

bool anyFrame(const Box &box)
{
    return box.frameLeft || box.frameTop || box.frameRight || box.frameBottom;
}

void addLine(Page &page, QPointF from, QPointF to, double width, const Span &span)
{
    const double shift = span.top - span.from;
    // Level lines are handled apart because the clipping below divides by the difference in
    // height. One that lies on a page break is drawn on both pages.
    if (std::abs(to.y() - from.y()) < slack) {
        if (from.y() >= span.from - slack && from.y() <= span.to + slack)
            page.lines.push_back({from + QPointF(0, shift), to + QPointF(0, shift), width});
        return;
    }
    // The parts of the line at which the span begins and ends. A line from 100 to 300 in a span
    // from 0 to 200 gets 0 and 0.5, so it is drawn from 100 to 200. A line outside the span gets
    // the same value twice and is dropped.
    const double t0 = std::clamp((span.from - from.y()) / (to.y() - from.y()), 0.0, 1.0);
    const double t1 = std::clamp((span.to - from.y()) / (to.y() - from.y()), 0.0, 1.0);
    if (std::abs(t1 - t0) * std::abs(to.y() - from.y()) < slack)
        return;
    const QPointF shiftBy(0, shift);
    page.lines.push_back({from + (to - from) * t0 + shiftBy, from + (to - from) * t1 + shiftBy, width});
}

// Cuts a box to the part inside the span, moves it to its place on the page and picks the lines of
// text that show there.
PlacedBox placeBox(const Layout &layout, const Box &box, int index, const Placed &placed, const Span &span)
{
    const double shift = span.top - span.from;
    const double top = std::max(placed.top, span.from);
    const double bottom = std::min(placed.bottom, span.to);
    PlacedBox out;
    out.box = index;
    out.cell = QRectF(box.rect.left(), top + shift, box.rect.width(), bottom - top);
    out.frameLeft = box.frameLeft;
    out.frameRight = box.frameRight;
    // A box cut by a page break is closed at the break.
    out.frameTop = placed.top >= span.from - slack ? box.frameTop : anyFrame(box);
    out.frameBottom = placed.bottom <= span.to + slack ? box.frameBottom : anyFrame(box);
    out.frameWidth = box.frameWidth;
    if (placed.layout < 0)
        return out;
    const QTextLayout &text = *layout.texts[size_t(placed.layout)];
    out.layout = placed.layout;
    out.origin = placed.origin + QPointF(0, shift);
    // Starts past the last line so that the first hit lowers it; it is set back to 0 when no line
    // shows, which leaves an empty range for render().
    out.firstLine = text.lineCount();
    for (int l = 0; l < text.lineCount(); ++l) {
        const QTextLine line = text.lineAt(l);
        const double lineTop = placed.origin.y() + line.y() / dotsPerMm;
        const double lineBottom = lineTop + line.height() / dotsPerMm;
        // Only lines wholly inside the span count, so a line is not repeated on both sides of a
        // page break.
        if (lineTop < span.from - slack || lineBottom > span.to + slack)
            continue;
        out.firstLine = std::min(out.firstLine, l);
        out.endLine = l + 1;
        const QRectF r = line.naturalTextRect();
        out.text |= QRectF(r.x() / dotsPerMm, r.y() / dotsPerMm, r.width() / dotsPerMm, r.height() / dotsPerMm)
                        .translated(out.origin);
        out.shown += text.text().mid(line.textStart(), line.textLength());
    }
    if (out.endLine == 0)
        out.firstLine = 0;
    out.pointSize = text.font().pointSizeF();
    return out;
}

} // namespace

QString truncationMark(qsizetype characters)
{
    return QStringLiteral("…（共%1字，未印完）").arg(characters);
}

QPageLayout pageLayout()
{
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                       QPageLayout::Millimeter);
}

namespace {

// Measures and places the whole sheet with texts allowed to shrink to `shrinkTo`. The steps build
// on each other: find the header, work out the height the pages offer, measure the texts, share
// that height among the boxes, cut the strip into pages and fill them.
Layout layOutShrinkingTo(const Sheet &sheet, const Record &record, double shrinkTo)
{
    startSheet();
    Layout layout;
    const size_t count = sheet.boxes.size();

    // The table begins at its first framed box; what is above it is the
    // header, repeated on each page.
    double header = pageHeight;
    double lowest = 0;
    for (const Box &box : sheet.boxes) {
        if (anyFrame(box))
            header = std::min(header, box.rect.top());
        lowest = std::max(lowest, box.rect.bottom());
    }
    for (const Line &line : sheet.lines)
        lowest = std::max({lowest, line.from.y(), line.to.y()});
    if (header >= pageHeight)
        header = 0;
    // Rows that grow may use the bottom margin down to 8 mm; the pages'
    // numbers are printed there.
    const double pageBottom = std::min(pageHeight - 5, std::max(lowest, pageHeight - 8));

    Rows rows(sheet);
    std::vector<double> needs(count);
    for (size_t i = 0; i < count; ++i)
        needs[i] = sheet.boxes[i].rect.height();
    // The strip's height with nothing grown, from which each box's room to grow is counted below.
    const double unchanged = rows.grow(needs);
    // A header that fills more than half the page is not repeated: later pages then begin at 10
    // mm. It is a function because the header's height changes with each grow().
    const auto bodyTopWith = [&] {
        const double top = rows.map(header);
        return top <= pageBottom / 2 ? top : 10.0;
    };
    double bodyTop = bodyTopWith();
    // A page ends at a row's edge when one is at most `moveAtMost` above its
    // foot: the budget keeps room for what such breaks leave empty.
    const auto budgetWith = [&](double top) {
        const double moveAtMost = (pageBottom - top) / 8;
        // With the foot at 289 and the body starting at 40, a further page counts for 289 - 40 -
        // 31.125 - 10 = 207.875 mm.
        return pageBottom + (maximumPages - 1) * (pageBottom - top - moveAtMost - 10);
    };
    double budget = budgetWith(bodyTop);

    Values values(record);
    std::vector<Measured> measured(count);
    for (size_t i = 0; i < count; ++i) {
        const Box &box = sheet.boxes[i];
        // The height this box could reach if it alone took all the spare room, and at least 1 mm.
        const double growLimit = std::max(1.0, budget - unchanged + box.rect.height());
        const auto [raw, cut] = filled(box, values, capacityOf(box, growLimit));
        const QString text = printable(raw);
        // The measurement stays empty, and its empty text is what later steps test to keep the box
        // at its template height.
        if (text.isEmpty())
            continue;
        measured[i] = measure(box, text, cut, valueCharacters(box, values), growLimit, shrinkTo);
    }

    // Grown boxes share what the pages hold: each may grow by `allowance`,
    // the largest amount that keeps the sheet within its pages.
    const auto neededWith = [&](double allowance) {
        // Also fills `needs`, which the placing below reads. A box of 10 mm that needs 60 and has
        // a minimum of 12 gets 30 with an allowance of 20, and 12 with an allowance of 1.
        for (size_t i = 0; i < count; ++i) {
            const Measured &m = measured[i];
            needs[i] = m.text.isEmpty() ? sheet.boxes[i].rect.height()
                                        : std::max(m.minimum, std::min(m.need, sheet.boxes[i].rect.height() + allowance));
        }
        return rows.grow(needs);
    };
    double allowance = budget;
    // A grown header is repeated on each page: the budget is counted again
    // with it, which can only shrink it.
    for (int pass = 0; pass < 2; ++pass) {
        if (neededWith(allowance) > budget + slack) {
            // Halves the range 30 times, far finer than any printer. The strip never gets shorter
            // as the allowance grows, so the search is sound; `low` is 0 or an amount that was
            // seen to fit, and so it is the one kept.
            double low = 0;
            double high = allowance;
            for (int step = 0; step < 30; ++step) {
                const double middle = (low + high) / 2;
                (neededWith(middle) <= budget + slack ? low : high) = middle;
            }
            allowance = low;
        }
        // The last step of the search may have tried another amount; rows and needs must be set
        // for the chosen one before the header is measured.
        neededWith(allowance);
        bodyTop = bodyTopWith();
        // A smaller budget makes the second pass search again below the allowance already found.
        budget = std::min(budget, budgetWith(bodyTop));
    }
    const double stripEnd = neededWith(allowance);
    const double headerTop = rows.map(header);
    const double moveAtMost = (pageBottom - bodyTop) / 8;

    std::vector<Placed> placed(count);
    std::vector<std::pair<double, double>> textLines; // of the body, on the strip
    for (size_t i = 0; i < count; ++i) {
        const Box &box = sheet.boxes[i];
        Placed &p = placed[i];
        p.top = rows.map(box.rect.top());
        // A box reaches down to the grown edge of its row even when its own text needs less, so
        // neighbouring frames end level.
        p.bottom = std::max(p.top + needs[i], rows.map(box.rect.bottom()));
        const Measured &m = measured[i];
        if (m.text.isEmpty())
            continue;
        const double inner = p.bottom - p.top - 2 * box.padding;
        // The final height is known only now. A text that was measured incomplete or does not fit
        // is set again, cut to the room there is.
        const Block block = (!m.block.complete || m.block.height > inner + slack) ? truncated(m, box, inner) : m.block;
        double y = p.top + box.padding;
        if (box.alignment & Qt::AlignVCenter)
            y += (inner - block.height) / 2;
        else if (box.alignment & Qt::AlignBottom)
            y += inner - block.height;
        p.origin = QPointF(box.rect.left() + box.padding, y);
        // Must be taken before the push below, as it is the index the text is about to get.
        p.layout = int(layout.texts.size());
        layout.texts.push_back(block.layout);
        // Lines of the header are left out, since pages are not broken inside it; without a header
        // all lines count.
        if (box.rect.top() >= header - slack || header <= 0) {
            for (int l = 0; l < block.layout->lineCount(); ++l) {
                const QTextLine line = block.layout->lineAt(l);
                textLines.emplace_back(y + line.y() / dotsPerMm, y + (line.y() + line.height()) / dotsPerMm);
            }
        }
    }

    // Pages end at a row's edge where one fits, and never inside a line of text.
    std::vector<Span> spans;
    const std::vector<double> &edges = rows.grownEdges();
    // The first page starts at the top of the strip; later ones begin at the previous cut and are
    // placed under the header. With `from` at 250, a foot at 289 and a top of 40, the page reaches
    // to 499 on the strip.
    for (Span span{0, 0, 0};;) {
        const double limit = span.from + pageBottom - span.top;
        if (stripEnd <= limit + slack) {
            // The last span runs on to the foot of its page.
            span.to = std::max(stripEnd, limit);
            spans.push_back(span);
            break;
        }
        // A row that does not fit moves to the next page whole, unless that
        // leaves much of this one empty: then it is broken between lines.
        const double start = std::max(span.from, headerTop);
        // Text may push the cut up only to a quarter of the page's part of the strip: from 250 to
        // 499 that is 312.25. This keeps each page moving on.
        const double earliest = start + (limit - start) / 4;
        double cut = limit;
        // The edge before `above` is the last one that fits. It is taken if it lies near the foot
        // and below the page's start; otherwise the cut stays at the foot until text moves it.
        const auto above = std::upper_bound(edges.begin(), edges.end(), limit + slack);
        if (above != edges.begin() && *(above - 1) >= limit - moveAtMost && *(above - 1) > start)
            cut = *(above - 1);
        // Moving the cut above one line can put it inside a line of the box beside it, so all
        // lines are tried again until none moves it. The cut only goes up, so this ends.
        for (bool lowered = true; lowered;) {
            lowered = false;
            for (const auto &[lineTop, lineBottom] : textLines) {
                if (lineTop < cut - slack && lineBottom > cut + slack && lineTop > earliest) {
                    cut = lineTop;
                    lowered = true;
                }
            }
        }
        span.to = cut;
        spans.push_back(span);
        span = Span{cut, 0, bodyTop};
    }

    double left = pageWidth;
    double right = 0;
    for (const Box &box : sheet.boxes) {
        left = std::min(left, box.rect.left());
        right = std::max(right, box.rect.right());
    }
    // Comparing for equality works here because bodyTopWith() returns the mapped header unchanged
    // when it is to be repeated, and 10 otherwise.
    const bool repeatHeader = bodyTop == headerTop && header > 0;
    for (size_t k = 0; k < spans.size(); ++k) {
        Page page;
        const Span &span = spans[k];
        const Span headerSpan{0, headerTop, 0};
        for (size_t i = 0; i < count; ++i) {
            // On the first page header boxes take the ordinary branch below; on later pages they
            // are drawn from the header's span or left out.
            const bool inHeader = placed[i].bottom <= headerTop + slack;
            if (k > 0 && inHeader) {
                if (repeatHeader)
                    page.boxes.push_back(placeBox(layout, sheet.boxes[i], int(i), placed[i], headerSpan));
            } else if (placed[i].top < span.to - slack && placed[i].bottom > span.from + slack) {
                page.boxes.push_back(placeBox(layout, sheet.boxes[i], int(i), placed[i], span));
            }
        }
        for (const Line &line : sheet.lines) {
            const QPointF from(line.from.x(), rows.map(line.from.y()));
            const QPointF to(line.to.x(), rows.map(line.to.y()));
            if (k > 0 && std::max(from.y(), to.y()) <= headerTop + slack) {
                if (repeatHeader)
                    addLine(page, from, to, line.width, headerSpan);
            } else {
                addLine(page, from, to, line.width, span);
            }
        }
        // A single page carries no number. On several, it is centred under the boxes, 1 mm below
        // the foot of the body.
        if (spans.size() > 1) {
            const QString number = QStringLiteral("第 %1 页，共 %2 页").arg(k + 1).arg(spans.size());
            const QFont font = fontOf(sheet.boxes.empty() ? fallbackFamilies() : sheet.boxes.front().families,
                                      pageNumberPointSize, false);
            const double width = std::max(10.0, right - left);
            const Block block = setBlock(number, number.size(), font, Qt::AlignHCenter, true, width, 20, false);
            Placed p{pageBottom + 1, pageBottom + 1 + block.height, QPointF(left, pageBottom + 1),
                     int(layout.texts.size())};
            layout.texts.push_back(block.layout);
            Box box;
            box.rect = QRectF(left, p.top, width, block.height);
            // The index -1 marks a box that is not in the template; the span over the whole page
            // leaves its position as it is.
            page.boxes.push_back(placeBox(layout, box, -1, p, Span{0, pageHeight, 0}));
        }
        layout.pages.push_back(std::move(page));
    }
    return layout;
}

} // namespace

// Long values shrink to 8 pt, then their rows grow; where that needs more
// pages than letting them shrink to 7 pt, they shrink to 7 pt.
Layout layOut(const Sheet &sheet, const Record &record)
{
    Layout layout = layOutShrinkingTo(sheet, record, shrunkPointSize);
    if (layout.pages.size() > 1) {
        Layout smaller = layOutShrinkingTo(sheet, record, smallestPointSize);
        // With equal page counts the larger print is kept.
        if (smaller.pages.size() < layout.pages.size())
            return smaller;
    }
    return layout;
}

// Returns a copy in which region, category and variety codes are replaced by their names; names
// and values are matched by position, so their order must not change.
Record withCodeNames(const Record &record, const ledger::CodeNames &names)
{
    QVariantList values = record.values();
    for (qsizetype i = 0; i < record.names().size(); ++i) {
        const schema::Column *column = schema::find(record.names().at(i).toUpper());
        if (!column || values.at(i).isNull())
            continue;
        const QHash<QString, QString> *lookup = nullptr;
        switch (column->role) {
        case schema::Role::Region:
            lookup = &names.areas;
            break;
        case schema::Role::Category:
        case schema::Role::Variety:
            lookup = &names.catalogue;
            break;
        default:
            break;
        }
        const QString code = values.at(i).toString();
        // A code without a name stays as it is, so the reader still sees the code and not a blank.
        if (lookup && !lookup->value(code).isEmpty())
            values[i] = lookup->value(code);
    }
    return Record(record.names(), values);
}

void begin(QPainter &painter, const Target &target, const QString &document)
{
    if (painter.begin(&target.device))
        return;
    // An empty file name means the target is a printer, which decides the message.
    throw AppError(target.fileName.isEmpty()
                       ? QStringLiteral("无法打印%1：打印机“%2”无法开始打印。")
                             .arg(document, target.printerName)
                       : QStringLiteral("无法打印%1：无法写入文件“%2”。")
                             .arg(document, QDir::toNativeSeparators(target.fileName)));
}

void render(const Layout &layout, const Target &target)
{
    QPainter painter;
    begin(painter, target, QStringLiteral("登记表"));
    QPagedPaintDevice &device = target.device;
    painter.setRenderHint(QPainter::Antialiasing);
    const double deviceDotsPerMm = device.logicalDpiX() / 25.4;
    // The sheet is A4 portrait; any other paper shows it whole, scaled.
    const QPageLayout page = device.pageLayout();
    const QRectF paper = page.fullRect(QPageLayout::Millimeter);
    // Never enlarged: larger paper keeps a scale of 1, while A5, 148 × 210 mm, gives about 0.70.
    // The sheet is centred across the paper, but down the paper only when it was made smaller.
    const double scale = std::min({1.0, paper.width() / pageWidth, paper.height() / pageHeight});
    const QPointF offset((paper.width() - pageWidth * scale) / 2,
                         scale < 1 ? (paper.height() - pageHeight * scale) / 2 : 0);
    const auto pen = [](double widthMm) {
        // The width is in the layout's dots, as the painter's scale turns it into device dots.
        // Square caps close the corners where two frame lines meet.
        return QPen(Qt::black, widthMm * dotsPerMm, Qt::SolidLine, Qt::SquareCap);
    };
    const auto dots = [](QPointF mm) { return mm * dotsPerMm; };
    for (size_t k = 0; k < layout.pages.size(); ++k) {
        if (k > 0 && !device.newPage())
            throw AppError(QStringLiteral("无法打印登记表：无法开始第 %1 页。").arg(k + 1));
        // Without this the shifts and the scale of the previous page would add up.
        painter.resetTransform();
        // The template measures from the paper's corner, whatever margins
        // the page setup keeps.
        painter.translate(-QPointF(page.paintRectPixels(device.logicalDpiX()).topLeft()));
        painter.translate(offset * deviceDotsPerMm);
        // Texts were set at dotsPerMm and are only scaled to the device here, not set again, so
        // lines break in the same places on a printer and in a file. The shifts above are in
        // device dots and must come before the scale.
        painter.scale(scale * deviceDotsPerMm / dotsPerMm, scale * deviceDotsPerMm / dotsPerMm);
        const Page &page = layout.pages[k];
        for (const PlacedBox &box : page.boxes) {
            const QRectF &c = box.cell;
            painter.setPen(pen(box.frameWidth));
            if (box.frameLeft)
                painter.drawLine(dots(c.topLeft()), dots(c.bottomLeft()));
            if (box.frameTop)
                painter.drawLine(dots(c.topLeft()), dots(c.topRight()));
            if (box.frameRight)
                painter.drawLine(dots(c.topRight()), dots(c.bottomRight()));
            if (box.frameBottom)
                painter.drawLine(dots(c.bottomLeft()), dots(c.bottomRight()));
            if (box.layout < 0)
                continue;
            painter.setPen(Qt::black);
            const QTextLayout &text = *layout.texts[size_t(box.layout)];
            for (int l = box.firstLine; l < box.endLine; ++l)
                text.lineAt(l).draw(&painter, dots(box.origin));
        }
        for (const PlacedLine &line : page.lines) {
            painter.setPen(pen(line.width));
            painter.drawLine(dots(line.from), dots(line.to));
        }
    }
}

void render(const Sheet &sheet, const Record &record, const Target &target)
{
    render(layOut(sheet, record), target);
}

QString pdfFileName(const Record &record, const QString &title)
{
    // Only what is safe in one part of a file name on any system; no dots
    // either, so no "..".
    const auto safe = [](const QString &value) {
        QString part;
        for (const QChar c : value.trimmed())
            part += paths::unsafeInFileName(c) || c == QLatin1Char('.') ? QLatin1Char('_') : c;
        // Trimmed again because cutting to length can leave a space at the end.
        return part.left(cutAt(part, 64)).trimmed();
    };
    // The device's SBZCDB is preferred, then its ID; with neither, the title stands alone. A title
    // T and the value “A.12” give “T_A_12.pdf”.
    QString part = safe(record.text(QStringLiteral("SBZCDB")));
    if (part.isEmpty())
        part = safe(record.text(QStringLiteral("ID")));
    return (part.isEmpty() ? title : title + QLatin1Char('_') + part) + QStringLiteral(".pdf");
}

} // namespace report

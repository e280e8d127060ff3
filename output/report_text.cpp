/*
 * Turns a box's pieces into laid-out lines that fit the box, grow it or end in a truncation mark.
 * Text is joined by `filled`; `measure` then tries the nominal size, smaller sizes and at last a
 * taller box, and `truncated` cuts the lines `measure` kept. Both lay text out through `setBlock`,
 * which charges characters and lines to a budget kept per thread. `startSheet` must therefore run
 * on the same thread before a sheet's boxes are measured.
 */
#include "report_text.h"

#include "record.h"
#include "report_render.h"
#include "report_template.h"

#include <QImage>
#include <algorithm>
#include <cmath>
#include <limits>

namespace report::text {

namespace {

constexpr double sizeStep = 0.25;

const QPaintDevice *measuringDevice()
{
    // Built once and kept for the program's life, since layouts are handed its address. One pixel
    // is enough: only its resolution matters, 1200 / 0.0254, rounded to 47244 dots per metre.
    static const QImage device = [] {
        QImage image(1, 1, QImage::Format_Mono);
        image.setDotsPerMeterX(qRound(layoutDpi / 0.0254));
        image.setDotsPerMeterY(qRound(layoutDpi / 0.0254));
        return image;
    }();
    return &device;
}

qsizetype characterCount(const QString &text)
{
    // A surrogate pair is two units but one character, so its low half is not counted.
    return text.size() - std::count_if(text.cbegin(), text.cend(), [](QChar c) { return c.isLowSurrogate(); });
}

// Characters and lines one sheet may still set, each about as costly.
// Whatever the template and the values, a sheet's layout work stays
// bounded: past this, values are cut (with the mark) rather than set.
constexpr qsizetype sheetWork = 1'000'000;
// Zero until `startSheet` runs on this thread; until then `setBlock` cuts any text it may cut to
// nothing. It can go below zero, because text that must not be cut is charged too.
thread_local qsizetype workLeft = 0;

} // namespace

void startSheet()
{
    workLeft = sheetWork;
}

// Tried after the template's fonts for characters they lack: CJK Extension
// B (names of people) and emoji.
const QStringList &fallbackFamilies()
{
    static const QStringList families{QStringLiteral("WenQuanYi Zen Hei"), QStringLiteral("HanaMinA"),
                                      QStringLiteral("HanaMinB"), QStringLiteral("Symbola")};
    return families;
}

// A cut that never splits a surrogate pair.
qsizetype cutAt(const QString &text, qsizetype at)
{
    at = std::clamp<qsizetype>(at, 0, text.size());
    // With "a" and one surrogate pair (size 3), a cut at 2 would fall inside the pair and moves
    // back to 1.
    if (at > 0 && at < text.size() && text.at(at).isLowSurrogate())
        --at;
    return at;
}

// The reference points into the hash, and a later insert may move its entries: use it before
// asking for another column.
const std::pair<QString, qsizetype> &Values::entry(const QString &column)
{
    auto it = m_values.find(column);
    if (it == m_values.end()) {
        const QString text = m_record.text(column);
        it = m_values.insert(column, {text, characterCount(text)});
    }
    return *it;
}

std::pair<QString, bool> filled(const Box &box, Values &values, qsizetype cap)
{
    QString text;
    for (const Piece &piece : box.pieces) {
        const QString &part = piece.field ? values.text(piece.text) : piece.text;
        if (text.size() + part.size() > cap) {
            text += part.left(cap - text.size());
            return {text.left(cutAt(text, text.size())), true};
        }
        text += part;
    }
    return {text, false};
}

// For an em of 2 mm, a height of 10 and an inner width of 20 give 6 lines of 42 characters, so 252
// + 16 = 268. The ceiling of 1e9 keeps the conversion to an integer in range.
qsizetype capacityOf(const Box &box, double height)
{
    const double em = smallestPointSize / pointsPerMm;
    const double lines = std::floor(height / em) + 1;
    const double perLine = std::floor((box.rect.width() - 2 * box.padding) / (em / 4)) + 2;
    return qsizetype(std::min(1e9, lines * perLine)) + 16;
}

qsizetype valueCharacters(const Box &box, Values &values)
{
    qsizetype fields = 0;
    qsizetype all = 0;
    for (const Piece &piece : box.pieces) {
        const qsizetype n = piece.field ? values.characters(piece.text) : characterCount(piece.text);
        all += n;
        fields += piece.field ? n : 0;
    }
    // A box with a field whose values are all empty gives 0, not the length of its fixed text.
    return std::any_of(box.pieces.begin(), box.pieces.end(), [](const Piece &p) { return p.field; }) ? fields : all;
}

QString printable(const QString &text)
{
    QString result;
    result.reserve(text.size());
    for (qsizetype at = 0; at < text.size(); ++at) {
        const QChar c = text.at(at);
        // The CR of a CRLF pair is dropped and its LF makes the break, so the pair gives one line
        // end, not two.
        if (c == QLatin1Char('\r') && at + 1 < text.size() && text.at(at + 1) == QLatin1Char('\n'))
            continue;
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n'))
            result += QChar(QChar::LineSeparator);
        else if (c.category() == QChar::Other_Control)
            result += QLatin1Char(' ');
        else
            result += c;
    }
    // Line ends after the last line show nothing but take room.
    while (result.endsWith(QChar(QChar::LineSeparator)))
        result.chop(1);
    return result;
}

QFont fontOf(const QStringList &families, double pointSize, bool bold)
{
    QFont font;
    font.setFamilies(families + fallbackFamilies());
    font.setPointSizeF(pointSize);
    font.setBold(bold);
    return font;
}

Block setBlock(const QString &text, qsizetype prefix, const QFont &font, Qt::Alignment alignment, bool wrap,
               double width, double limit, bool mayCut)
{
    // With `mayCut` false the budget is ignored here, though still charged below; this keeps the
    // truncation mark whole when the budget is spent.
    const qsizetype length = cutAt(text, mayCut ? std::min(prefix, std::max<qsizetype>(0, workLeft)) : prefix);
    workLeft -= length;
    Block block;
    block.layout = std::make_shared<QTextLayout>(text.left(length), font, measuringDevice());
    QTextOption option(alignment & Qt::AlignHorizontal_Mask);
    option.setWrapMode(wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    block.layout->setTextOption(option);
    block.layout->setCacheEnabled(true);
    double y = 0;
    double widest = 0;
    qsizetype end = 0;
    block.layout->beginLayout();
    // The test looks at the top of the next line, so the last line may end below `limit`. A block
    // can thus be complete and still too tall: callers check the height as well.
    while (y <= limit * dotsPerMm) {
        QTextLine line = block.layout->createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width * dotsPerMm);
        line.setPosition(QPointF(0, y));
        y += line.height();
        --workLeft;
        widest = std::max(widest, line.naturalTextWidth());
        end = line.textStart() + line.textLength();
    }
    block.layout->endLayout();
    block.height = y / dotsPerMm;
    block.width = widest / dotsPerMm;
    block.complete = length == text.size() && end >= length;
    return block;
}

namespace {

// Sets as much of the text as can reach `limit`: a first guess of one em
// per character, doubled while the lines stay short of it.
Block setUpTo(const QString &text, const QFont &font, Qt::Alignment alignment, bool wrap, double width,
              double limit, double pointSize)
{
    const double em = pointSize / pointsPerMm;
    const double lines = std::floor(limit / em) + 1;
    // An em of 4 mm, a limit of 10 and a width of 50 give 3 lines of 13, so 39 + 16 = 55
    // characters, then 110, and so on.
    qsizetype prefix = qsizetype(std::min(1e9, lines * (std::floor(width / em) + 1))) + 16;
    for (;;) {
        const Block block = setBlock(text, prefix, font, alignment, wrap, width, limit);
        // A height past `limit` means more text could not show. Each try starts afresh and is
        // charged in full, so a spent budget also ends the loop.
        if (block.complete || block.height > limit || prefix >= text.size() || workLeft <= 0)
            return block;
        prefix *= 2;
    }
}

} // namespace

Measured measure(const Box &box, const QString &text, bool cut, qsizetype characters, double growLimit,
                 double shrinkTo)
{
    Measured m;
    m.text = text;
    m.characters = characters;
    m.width = box.rect.width() - 2 * box.padding;
    const double innerHeight = box.rect.height() - 2 * box.padding;
    m.need = box.rect.height();
    m.minimum = m.need;
    m.wrap = box.wrap;
    // A font taller than its box could never fit.
    const double nominal = std::max(smallestPointSize, std::min(box.pointSize, innerHeight * pointsPerMm));
    // Lays the text out at one size with the box's own wrapping; a null `fitted` only asks whether
    // it fits. The width is checked because an unwrapped line can run past it. Text already cut
    // never fits, so it goes on to the growing path.
    const auto tryAt = [&](double size, Block *fitted) {
        const QFont font = fontOf(box.families, size, box.bold);
        const Block block = setUpTo(text, font, box.alignment, box.wrap, m.width, innerHeight, size);
        const bool fits =
            !cut && block.complete && block.height <= innerHeight + slack && block.width <= m.width + slack;
        if (fits && fitted) {
            *fitted = block;
            m.font = font;
            m.pointSize = size;
        }
        return fits;
    };
    if (tryAt(nominal, &m.block))
        return m;
    const double floor = std::min(nominal, std::max(smallestPointSize, shrinkTo));
    // From 12 down to 9 points there are 12 steps of 0.25; the search first tries step 6, which is
    // 10.5 points. If even the floor does not fit, no size between is tried.
    const int steps = int(std::floor((nominal - floor) / sizeStep));
    if (box.shrink && steps > 0 && tryAt(floor, nullptr)) {
        // The largest size that fits: fits at step 0 (the smallest), not at `steps`.
        int low = 0;
        int high = steps;
        while (high - low > 1) {
            const int middle = (low + high) / 2;
            (tryAt(floor + middle * sizeStep, nullptr) ? low : high) = middle;
        }
        tryAt(floor + low * sizeStep, &m.block);
        return m;
    }
    // The box grows; what must not stay on one line wraps.
    m.pointSize = box.shrink ? floor : nominal;
    m.font = fontOf(box.families, m.pointSize, box.bold);
    m.wrap = true;
    // From here wrapping is on even for a box that does not wrap, as growing in height cannot help
    // a line that is too wide.
    m.block = setUpTo(text, m.font, box.alignment, true, m.width, growLimit, m.pointSize);
    m.block.complete = m.block.complete && !cut;
    // `growLimit` bounds the text without its padding: with a limit of 30 and padding of 1, text
    // 18 mm high needs 20, and text of 35 needs 32.
    m.need = std::max(m.need, std::min(m.block.height, growLimit) + 2 * box.padding);
    const Block mark = setBlock(truncationMark(characters), std::numeric_limits<int>::max(), m.font,
                                box.alignment, true, m.width, growLimit, false);
    const double line = m.block.layout->lineCount() > 0 ? m.block.layout->lineAt(0).height() / dotsPerMm : 0;
    m.markHeight = mark.height;
    // A box of 8 with a mark of 5, a line of 5 and padding of 1 has a minimum of 12, or less if
    // its whole need is less.
    m.minimum = std::min(m.need, std::max(m.minimum, mark.height + line + 2 * box.padding));
    if (!m.block.complete)
        m.need = std::max(m.need, m.minimum);
    return m;
}

// The mark takes at most its own lines and the one it starts on.
Block truncated(const Measured &m, const Box &box, double height)
{
    const QString mark = truncationMark(m.characters);
    const QTextLayout &lines = *m.block.layout;
    const auto bottomOf = [&](int line) { return (lines.lineAt(line).y() + lines.lineAt(line).height()) / dotsPerMm; };
    int count = 0;
    // Keeps whole lines that leave room for the mark: in a height of 20 with a mark of 5, lines of
    // 5 mm end at 5, 10 and 15, so three stay.
    while (count < lines.lineCount() && bottomOf(count) <= height - m.markHeight + slack)
        ++count;
    // The mark follows the last kept line and may wrap further than reckoned, so lines are given
    // up one by one until both fit. At zero lines the mark stands alone and is returned whatever
    // its height.
    for (;; --count) {
        const qsizetype end =
            count > 0 ? lines.lineAt(count - 1).textStart() + lines.lineAt(count - 1).textLength() : 0;
        QString shown = m.text.left(cutAt(m.text, std::min(end, std::max<qsizetype>(0, workLeft))));
        // Without this the mark would start on a new line instead of continuing the last one.
        while (shown.endsWith(QChar(QChar::LineSeparator)))
            shown.chop(1);
        // The extra millimetre lets lines run past `height`, so that a block which stopped early
        // is not taken for one that fits.
        Block block = setBlock(shown + mark, std::numeric_limits<int>::max(), m.font, box.alignment, true, m.width,
                               height + 1, false);
        if (block.height <= height + slack || count <= 0)
            return block;
    }
}

} // namespace report::text

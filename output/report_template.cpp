/*
 * Turns a template's XML into a Sheet of boxes and lines, or raises an AppError at the first fault
 * it meets. readTemplate() checks the file and its size, then hands the bytes to parseTemplate(),
 * which runs a fresh TemplateReader over them. The reader makes one forward pass: the root element
 * comes first because it sets the font and size that boxes fall back on, then its children are
 * read one by one. Its helpers work on whatever element the shared XML stream currently stands at,
 * so an element's attributes must be taken before its text is read.
 */
#include "report_template.h"

#include "app_error.h"
#include "schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <algorithm>
#include <cmath>
#include <initializer_list>

namespace report {

namespace {

const QString dataSetName = QStringLiteral("Dataset1");

QString failurePrefix(const QString &path)
{
    return QStringLiteral("无法打印登记表：报表模板文件“%1”").arg(QDir::toNativeSeparators(path));
}

// What a message quotes from the file stays short, however long the file is.
QString quoted(QStringView text)
{
    // The limit counts QChars after trimming, so a text of exactly 40 is quoted whole and one of
    // 41 is cut to 40 plus the ellipsis.
    constexpr int longest = 40;
    const QString trimmed = text.trimmed().toString();
    return trimmed.size() <= longest ? trimmed : trimmed.left(longest) + QStringLiteral("……");
}

// Spaces and tabs around each line are indentation of the template, not
// text; a full-width space (　) keeps its place.
QString withoutIndentation(const QString &text)
{
    // For example "\n    A\n\n    B\n  " becomes "A\n\nB": the blank lines at the ends go, the one
    // in the middle stays. A text of nothing but indentation becomes empty, so its box counts as a
    // box without text.
    QStringList lines = text.split(QLatin1Char('\n'));
    for (QString &line : lines) {
        int begin = 0;
        int end = line.size();
        while (begin < end && (line.at(begin) == QLatin1Char(' ') || line.at(begin) == QLatin1Char('\t')
                               || line.at(begin) == QLatin1Char('\r')))
            ++begin;
        while (end > begin && (line.at(end - 1) == QLatin1Char(' ') || line.at(end - 1) == QLatin1Char('\t')
                               || line.at(end - 1) == QLatin1Char('\r')))
            --end;
        line = line.mid(begin, end - begin);
    }
    while (!lines.isEmpty() && lines.constFirst().isEmpty())
        lines.removeFirst();
    while (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    return lines.join(QLatin1Char('\n'));
}

// Holds the state of one parse. The stream is used up by read(), so an instance serves for a
// single template.
class TemplateReader
{
public:
    TemplateReader(const QString &path, const QByteArray &bytes, const QStringList &extraFields)
        : m_path(path), m_xml(bytes), m_extraFields(extraFields)
    {
    }

    // Expects an untouched stream. readBox() and readLine() each consume their element up to its
    // end tag, so a start tag seen in this loop is a direct child of the root.
    Sheet read()
    {
        Sheet sheet;
        readRoot();
        while (!m_xml.atEnd()) {
            switch (m_xml.readNext()) {
            case QXmlStreamReader::StartElement:
                if (m_xml.name() == QLatin1String("box"))
                    sheet.boxes.push_back(readBox());
                else if (m_xml.name() == QLatin1String("line"))
                    sheet.lines.push_back(readLine());
                else
                    fail(QStringLiteral("不认识的元素 <%1>，这里只能写 <box> 和 <line>。").arg(quoted(m_xml.name())));
                // Checked after each element, so reading stops at item 5001 instead of first
                // collecting an oversized list.
                if (sheet.boxes.size() + sheet.lines.size() > size_t(maximumItems))
                    fail(QStringLiteral("元素太多，一张登记表最多 %1 个 <box> 和 <line>。").arg(maximumItems));
                break;
            case QXmlStreamReader::Characters:
                if (!m_xml.isWhitespace())
                    fail(QStringLiteral("文字“%1”不在任何 <box> 中。").arg(quoted(m_xml.text())));
                break;
            case QXmlStreamReader::DTD:
                refuseDtd();
                break;
            default:
                break;
            }
        }
        // The loop also ends when the parser meets an error, because atEnd() is then true; without
        // this check a broken file would yield a partly filled sheet.
        failOnSyntaxError();
        return sheet;
    }

private:
    // Reports the line the stream has reached. Once an element's text has been read, that is the
    // line of its end tag, so a fault in the whole box is reported through failAt() with a line
    // saved earlier.
    [[noreturn]] void fail(const QString &what) const { failAt(m_xml.lineNumber(), what); }
    [[noreturn]] void failAt(qint64 line, const QString &what) const
    {
        throw AppError(QStringLiteral("%1第 %2 行有误：%3").arg(failurePrefix(m_path)).arg(line).arg(what));
    }

    void failOnSyntaxError() const
    {
        if (m_xml.hasError())
            fail(QStringLiteral("不是正确的 XML（%1）。请检查标签和引号是否配对，文件是否以 UTF-8 编码保存。")
                     .arg(m_xml.errorString()));
    }

    // Entity declarations could make a small file expand without bound.
    [[noreturn]] void refuseDtd() const { fail(QStringLiteral("报表模板中不能有 <!DOCTYPE> 声明。")); }

    // Leaves the stream on the root's start tag, with the sheet-wide font families and point size
    // set. Must run before any readBox(), which uses both as fallbacks.
    void readRoot()
    {
        while (!m_xml.atEnd()) {
            const QXmlStreamReader::TokenType token = m_xml.readNext();
            // A document type declaration stands before the root element, so it is refused here,
            // before any content that could use its entities is read.
            if (token == QXmlStreamReader::DTD)
                refuseDtd();
            if (token == QXmlStreamReader::StartElement)
                break;
        }
        failOnSyntaxError();
        if (m_xml.name() != QLatin1String("sheet"))
            fail(QStringLiteral("报表模板应以 <sheet> 开始。"));
        checkAttributes({"version", "font", "size"});
        // A missing version is accepted; one that is present must be exactly "1".
        if (m_xml.attributes().hasAttribute(QLatin1String("version"))
            && m_xml.attributes().value(QLatin1String("version")) != QLatin1String("1"))
            fail(QStringLiteral("不支持的版本“%1”，本程序读的是版本 1。").arg(quoted(attribute("version"))));
        m_families = families(QStringList{QStringLiteral("SimSun"), QStringLiteral("WenQuanYi Zen Hei")});
        m_pointSize = number("size", 10, 1, 200);
    }

    // Takes all attributes first and the text last, since reading on in the stream discards the
    // start tag's attributes.
    Box readBox()
    {
        checkAttributes({"x", "y", "w", "h", "font", "size", "bold", "align", "valign", "wrap", "shrink", "padding",
                         "frame", "frame-width"});
        Box box;
        // Saved now because the stream moves on to the end tag before the size and overlap checks
        // below, and their messages should point at the start of the box.
        const qint64 line = m_xml.lineNumber();
        const double x = required("x", 0, pageWidth);
        const double y = required("y", 0, pageHeight);
        // The upper limit depends on x, which keeps the box on the paper: with x = 150 the width
        // may be at most 60 mm. The height follows from y in the same way.
        const double width = required("w", 0.1, pageWidth - x);
        const double height = required("h", 0.1, pageHeight - y);
        box.rect = QRectF(x, y, width, height);
        box.families = families(m_families);
        box.pointSize = number("size", m_pointSize, 1, 200);
        box.bold = flag("bold", false);
        // One horizontal and one vertical flag are combined; without attributes the text stands at
        // the left, vertically centred.
        box.alignment = choice("align", {{"left", Qt::AlignLeft}, {"center", Qt::AlignHCenter}, {"right", Qt::AlignRight}},
                               Qt::AlignLeft)
            | choice("valign", {{"top", Qt::AlignTop}, {"middle", Qt::AlignVCenter}, {"bottom", Qt::AlignBottom}},
                     Qt::AlignVCenter);
        box.wrap = flag("wrap", true);
        box.shrink = flag("shrink", true);
        // Padding beyond half the shorter side would leave a negative inner area. The default of 1
        // mm gives way to this limit, so an empty box 20 mm wide and 1 mm high gets 0.5 mm.
        const double widestPadding = std::min(width, height) / 2;
        box.padding = number("padding", std::min(1.0, widestPadding), 0, widestPadding);
        box.frameWidth = number("frame-width", 0.25, 0.05, 5);
        readFrame(box);
        box.pieces = pieces(withoutIndentation(readText()));
        // With the default padding of 1 mm, a height of 5 mm leaves 3 mm and passes, while 4.5 mm
        // leaves 2.5 mm and is refused. The 0.01 absorbs rounding in the subtraction. Boxes
        // without text may be smaller, for instance to draw a frame.
        if (!box.pieces.empty()
            && (width - 2 * box.padding < minimumTextSide - 0.01 || height - 2 * box.padding < minimumTextSide - 0.01))
            failAt(line, QStringLiteral("<box> 太小，放不下文字：去掉 padding 后宽和高都至少要 %1 mm（现在宽 %2 mm，高 %3 mm）。")
                     .arg(minimumTextSide, 0, 'f', 1)
                     .arg(width - 2 * box.padding, 0, 'f', 1)
                     .arg(height - 2 * box.padding, 0, 'f', 1));
        // Boxes without text are neither checked nor recorded, so a frame may surround boxes that
        // hold text.
        if (!box.pieces.empty())
            refuseOverlap(box.rect, line);
        return box;
    }

    // Text over text cannot be read, and each such box would be laid out
    // on the same part of the page again.
    void refuseOverlap(const QRectF &rect, qint64 line)
    {
        constexpr double touching = 0.05; // mm: rounded edges that meet
        // Boxes overlap only if they share more than the tolerance both across and down.
        // Neighbours in a row share their full height but about 0 mm of width, so they pass; a
        // negative difference means a gap.
        for (const auto &[other, otherLine] : m_textBoxes) {
            if (std::min(rect.right(), other.right()) - std::max(rect.left(), other.left()) > touching
                && std::min(rect.bottom(), other.bottom()) - std::max(rect.top(), other.top()) > touching)
                failAt(line, QStringLiteral("这个 <box> 与第 %1 行的 <box> 重叠，两个有文字的框不能重叠。").arg(otherLine));
        }
        m_textBoxes.emplace_back(rect, line);
    }

    // Both end points must lie on the paper. readText() is called even though a line has no text,
    // because it also moves the stream past the end tag.
    Line readLine()
    {
        checkAttributes({"x1", "y1", "x2", "y2", "width"});
        Line line;
        line.from = QPointF(required("x1", 0, pageWidth), required("y1", 0, pageHeight));
        line.to = QPointF(required("x2", 0, pageWidth), required("y2", 0, pageHeight));
        line.width = number("width", 0.25, 0.05, 5);
        if (!readText().trimmed().isEmpty())
            fail(QStringLiteral("<line> 中不能写文字。"));
        return line;
    }

    // The box's text up to its end tag; a box holds no other elements.
    QString readText()
    {
        QString text;
        while (!m_xml.atEnd()) {
            const QXmlStreamReader::TokenType token = m_xml.readNext();
            if (token == QXmlStreamReader::Characters)
                text += m_xml.text();
            else if (token == QXmlStreamReader::StartElement)
                fail(QStringLiteral("<%1> 不能写在另一个元素中。").arg(quoted(m_xml.name())));
            else if (token == QXmlStreamReader::EndElement)
                break;
        }
        failOnSyntaxError();
        return text;
    }

    // Literal text with field references [Dataset1."NAME"]; "[[" is a literal "[".
    std::vector<Piece> pieces(const QString &text) const
    {
        // Blanks are allowed around the set name, the dot and the quoted column, but the quotes
        // themselves are required. Being static, the pattern is compiled once for all boxes.
        static const QRegularExpression reference(QStringLiteral(R"re(^\s*([^.\s"]+)\s*\.\s*"([^"]*)"\s*$)re"));
        std::vector<Piece> result;
        QString literal;
        int at = 0;
        // Literal text gathers in `literal` until a field ends the run, so an escaped bracket does
        // not split it: `a[[b [Dataset1."X"]`, with X a known column, gives the literal "a[b " and
        // then the field X. A "]" outside a reference is ordinary text.
        while (at < text.size()) {
            const int open = text.indexOf(QLatin1Char('['), at);
            if (open < 0) {
                literal += text.mid(at);
                break;
            }
            literal += text.mid(at, open - at);
            if (text.mid(open, 2) == QLatin1String("[[")) {
                literal += QLatin1Char('[');
                at = open + 2;
                continue;
            }
            const int close = text.indexOf(QLatin1Char(']'), open);
            if (close < 0)
                fail(QStringLiteral("“[”没有配对的“]”（要印出“[”本身，请写“[[”）。"));
            const QString inner = text.mid(open + 1, close - open - 1);
            const QRegularExpressionMatch match = reference.match(inner);
            if (!match.hasMatch())
                fail(QStringLiteral("看不懂字段“[%1]”，字段应写作 [Dataset1.\"列名\"]。").arg(quoted(inner)));
            if (match.captured(1).compare(dataSetName, Qt::CaseInsensitive) != 0)
                fail(QStringLiteral("没有数据集“%1”，登记表只能用数据集 Dataset1。").arg(quoted(match.captured(1))));
            const schema::Column *column = schema::find(match.captured(2));
            // The name is upper-cased before the lookup, so entries of the extra field list must
            // be in upper case to be found.
            const qsizetype extra = m_extraFields.indexOf(match.captured(2).toUpper());
            if (!column && extra < 0)
                fail(QStringLiteral("数据集 Dataset1 中没有字段“%1”。").arg(quoted(match.captured(2))));
            if (!literal.isEmpty())
                result.push_back({literal, false});
            literal.clear();
            // Stores the catalogue's spelling, not the template's, so one column written in two
            // ways yields the same piece text. A column takes precedence over an extra field of
            // the same name.
            result.push_back({column ? QString::fromLatin1(column->name) : m_extraFields.at(extra), true});
            at = close + 1;
        }
        if (!literal.isEmpty())
            result.push_back({literal, false});
        return result;
    }

    // Refuses unknown attributes, so a misspelt one is reported and not silently replaced by its
    // default.
    void checkAttributes(std::initializer_list<const char *> allowed) const
    {
        for (const QXmlStreamAttribute &attribute : m_xml.attributes()) {
            bool known = false;
            for (const char *name : allowed)
                known = known || attribute.qualifiedName() == QLatin1String(name);
            if (!known)
                fail(QStringLiteral("<%1> 没有属性“%2”。").arg(quoted(m_xml.name()), quoted(attribute.qualifiedName())));
        }
    }

    // Gives an empty string for a missing attribute as well as for an empty one; callers that must
    // tell them apart ask has() first.
    QString attribute(const char *name) const { return m_xml.attributes().value(QLatin1String(name)).toString(); }
    bool has(const char *name) const { return m_xml.attributes().hasAttribute(QLatin1String(name)); }

    // The 0 passed on as fallback is not used, since a missing attribute has already raised an
    // error.
    double required(const char *name, double minimum, double maximum) const
    {
        if (!has(name))
            fail(QStringLiteral("<%1> 缺少属性“%2”。").arg(m_xml.name(), QLatin1String(name)));
        return number(name, 0, minimum, maximum);
    }

    // A missing attribute returns `fallback` as it is, without a range check, so callers pass one
    // that already fits.
    double number(const char *name, double fallback, double minimum, double maximum) const
    {
        if (!has(name))
            return fallback;
        bool ok = false;
        const double value = attribute(name).trimmed().toDouble(&ok);
        if (!ok || !std::isfinite(value))
            fail(QStringLiteral("属性 %1=\"%2\" 不是数字。").arg(QLatin1String(name), quoted(attribute(name))));
        // A little slack for sums of rounded millimetres at the page's edge.
        if (value < minimum - 0.01 || value > maximum + 0.01)
            fail(QStringLiteral("属性 %1=\"%2\" 超出范围（应在 %3 到 %4 之间；纸张为 A4，宽 210 mm，高 297 mm）。")
                     .arg(QLatin1String(name), quoted(attribute(name)))
                     .arg(minimum, 0, 'f', 1)
                     .arg(maximum, 0, 'f', 1));
        // Takes the slack back out: an x of 210.005 is accepted but stored as 210.
        return std::clamp(value, minimum, maximum);
    }

    bool flag(const char *name, bool fallback) const
    {
        return choice(name, {{"yes", true}, {"no", false}, {"true", true}, {"false", false}}, fallback);
    }

    // Values are matched exactly, including case, after trimming. An attribute that is present but
    // empty is an error, not the fallback. No return follows the last statement because fail()
    // does not return.
    template <typename T>
    T choice(const char *name, std::initializer_list<std::pair<const char *, T>> options, T fallback) const
    {
        if (!has(name))
            return fallback;
        const QString value = attribute(name).trimmed();
        QStringList names;
        for (const auto &option : options) {
            if (value == QLatin1String(option.first))
                return option.second;
            names << QLatin1String(option.first);
        }
        fail(QStringLiteral("属性 %1=\"%2\" 无效，只能是 %3。")
                 .arg(QLatin1String(name), quoted(value), names.join(QLatin1String("、"))));
    }

    // Reads a comma-separated list and drops empty entries: "SimSun, ,Arial" gives two families. A
    // missing or blank attribute yields the fallback, which is how a box inherits the sheet's
    // fonts.
    QStringList families(const QStringList &fallback) const
    {
        QStringList result;
        for (const QString &family : attribute("font").split(QLatin1Char(','))) {
            if (!family.trimmed().isEmpty())
                result << family.trimmed();
        }
        return result.isEmpty() ? fallback : result;
    }

    // The listed sides add up, as in "left top". "none" changes nothing, so it does not cancel a
    // side named beside it.
    void readFrame(Box &box) const
    {
        const QStringList sides = attribute("frame").split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const QString &side : sides) {
            if (side == QLatin1String("all"))
                box.frameLeft = box.frameTop = box.frameRight = box.frameBottom = true;
            else if (side == QLatin1String("left"))
                box.frameLeft = true;
            else if (side == QLatin1String("top"))
                box.frameTop = true;
            else if (side == QLatin1String("right"))
                box.frameRight = true;
            else if (side == QLatin1String("bottom"))
                box.frameBottom = true;
            else if (side != QLatin1String("none"))
                fail(QStringLiteral("属性 frame 中的“%1”无效，只能是 all、none、left、top、right、bottom。").arg(quoted(side)));
        }
    }

    QString m_path;
    QXmlStreamReader m_xml;
    QStringList m_extraFields;
    // The sheet's font families and, below, its point size: defaults for boxes that name none of
    // their own.
    QStringList m_families;
    double m_pointSize = 10;
    // The rectangle and line number of each text box accepted so far, against which
    // refuseOverlap() tests the next one.
    std::vector<std::pair<QRectF, qint64>> m_textBoxes;
};

} // namespace

// A field used in several boxes is listed once. Plain string comparison is enough because pieces()
// has already unified the spelling.
QStringList Sheet::fieldNames() const
{
    QStringList names;
    for (const Box &box : boxes) {
        for (const Piece &piece : box.pieces) {
            if (piece.field && !names.contains(piece.text))
                names << piece.text;
        }
    }
    return names;
}

Sheet readTemplate(const QString &path, const QStringList &extraFields)
{
    const QFileInfo info(path);
    if (!info.isFile())
        throw AppError(QStringLiteral("%1不存在。").arg(failurePrefix(path)));
    // The size in the message is rounded up: a file one byte over the limit is reported as 1025
    // KB, where plain division would show 1024 KB, the permitted maximum.
    if (info.size() > maximumFileSize)
        throw AppError(QStringLiteral("%1过大（%2 KB），报表模板最大为 %3 KB。")
                           .arg(failurePrefix(path))
                           .arg((info.size() + 1023) / 1024)
                           .arg(maximumFileSize / 1024));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("%1无法读取（%2）。").arg(failurePrefix(path), file.errorString()));
    // The file may have grown since its size was read.
    const QByteArray bytes = file.read(maximumFileSize + 1);
    // One byte more than the limit was requested, so a longer result shows that the file is too
    // large without reading the rest of it.
    if (bytes.size() > maximumFileSize)
        throw AppError(QStringLiteral("%1过大，报表模板最大为 %2 KB。").arg(failurePrefix(path)).arg(maximumFileSize / 1024));
    return parseTemplate(path, bytes, extraFields);
}

// Does not touch the file system, so `path` need not exist.
Sheet parseTemplate(const QString &path, const QByteArray &bytes, const QStringList &extraFields)
{
    return TemplateReader(path, bytes, extraFields).read();
}

} // namespace report

#include "table.h"

#include "app_error.h"
#include "batch_worker.h"
#include "number_format.h"
#include "xlsx_archive.h"

#include <QRegularExpression>
#include <QXmlStreamReader>
#include <expat.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <map>

namespace exchange {

namespace {

using namespace xlsx;

// Targets of a relationships member by Id, as paths inside the archive.
QHash<QString, QString> relationships(Workbook &book, const QString &member, const QString &base)
{
    QHash<QString, QString> targets;
    if (!book.has(member))
        return targets;
    MemberXml source(book, member);
    QXmlStreamReader &xml = source.xml;
    while (!xml.atEnd()) {
        source.next();
        if (xml.isStartElement() && xml.name() == QLatin1String("Relationship")) {
            QString target = xml.attributes().value(QLatin1String("Target")).toString();
            target = target.startsWith(QLatin1Char('/')) ? target.mid(1) : base + target;
            targets.insert(xml.attributes().value(QLatin1String("Id")).toString(), target);
            book.checkEntries(targets.size(), member);
        }
    }
    checkXml(source, book, member);
    return targets;
}

// Whether an element has the local name `what`. Compared for nearly every
// token of a sheet, so inline rather than by a call into the library.
template <size_t N>
bool named(QStringView name, const char (&what)[N])
{
    if (name.size() != qsizetype(N - 1))
        return false;
    for (size_t i = 0; i + 1 < N; ++i) {
        if (name[qsizetype(i)] != QLatin1Char(what[i]))
            return false;
    }
    return true;
}

// A workbook writes a character its XML cannot hold as _xHHHH_, and an
// underscore that would read as one as _x005F_.
QString unescaped(QString text)
{
    if (!text.contains(QLatin1String("_x")))
        return text;
    static const QRegularExpression escape(QStringLiteral("_x([0-9A-Fa-f]{4})_"));
    QString result;
    qsizetype from = 0;
    for (auto it = escape.globalMatch(text); it.hasNext();) {
        const QRegularExpressionMatch match = it.next();
        result += QStringView(text).mid(from, match.capturedStart() - from);
        result += QChar(char16_t(match.capturedView(1).toUShort(nullptr, 16)));
        from = match.capturedEnd();
    }
    result += QStringView(text).mid(from);
    return result;
}

// All text of the <t> elements inside the current element, phonetic runs
// left out; at most `chars` characters of it kept.
QString textOf(MemberXml &source, qsizetype chars)
{
    QXmlStreamReader &xml = source.xml;
    QString text;
    int depth = 1;
    bool inPhonetic = false;
    while (depth > 0 && !xml.atEnd()) {
        source.next();
        if (xml.isStartElement()) {
            ++depth;
            if (named(xml.name(), "rPh"))
                inPhonetic = true;
            else if (named(xml.name(), "t") && !inPhonetic) {
                // Reading the text consumes its end element too.
                text += source.elementText(chars - text.size());
                --depth;
            }
        } else if (xml.isEndElement()) {
            --depth;
            if (named(xml.name(), "rPh"))
                inPhonetic = false;
        }
    }
    return text;
}

// The shared strings, each kept to one character more than a cell holds
// (the cell is then cut with a warning), their count and size to the limits.
QStringList sharedStrings(Workbook &book, const QString &member, const Limits &limits)
{
    QStringList strings;
    if (member.isEmpty() || !book.has(member))
        return strings;
    MemberXml source(book, member);
    QXmlStreamReader &xml = source.xml;
    qint64 chars = 0;
    while (!xml.atEnd()) {
        source.next();
        if (xml.isStartElement() && named(xml.name(), "si")) {
            if (strings.size() >= limits.sharedStrings)
                throw book.hostile(QStringLiteral("共享字符串超过 %1 个").arg(limits.sharedStrings));
            strings << unescaped(textOf(source, qsizetype(limits.cellChars) + 1));
            chars += strings.back().size();
            if (chars > limits.sharedChars)
                throw book.hostile(QStringLiteral("共享字符串共超过 %1 个字符").arg(limits.sharedChars));
        }
    }
    checkXml(source, book, member);
    return strings;
}

bool isDateFormat(int id, const QString &code)
{
    if ((id >= 14 && id <= 22) || (id >= 27 && id <= 36) || (id >= 45 && id <= 47) || (id >= 50 && id <= 58))
        return true;
    if (code.isEmpty())
        return false;
    // Quoted texts, escapes and [colour]/[locale] parts say nothing about dates.
    static const QRegularExpression noise(QStringLiteral(R"("[^"]*"|\\.|\[[^\]]*\])"));
    QString bare = code;
    bare.remove(noise);
    static const QRegularExpression datePart(QStringLiteral("[ydhms]"), QRegularExpression::CaseInsensitiveOption);
    return bare.contains(datePart);
}

// How a cell style shows its number: as a date, or by a number format.
struct CellStyle
{
    bool date = false;
    QString numberFormat;
};

// The cell styles, by style index.
std::vector<CellStyle> cellStyles(Workbook &book, const QString &member)
{
    std::vector<CellStyle> styles;
    if (member.isEmpty() || !book.has(member))
        return styles;
    QHash<int, QString> codes;
    MemberXml source(book, member);
    QXmlStreamReader &xml = source.xml;
    bool inCellXfs = false;
    while (!xml.atEnd()) {
        source.next();
        if (xml.isStartElement()) {
            const QXmlStreamAttributes a = xml.attributes();
            if (xml.name() == QLatin1String("numFmt")) {
                codes.insert(a.value(QLatin1String("numFmtId")).toInt(), a.value(QLatin1String("formatCode")).toString());
                book.checkEntries(codes.size(), member);
            }
            else if (xml.name() == QLatin1String("cellXfs"))
                inCellXfs = true;
            else if (inCellXfs && xml.name() == QLatin1String("xf")) {
                const int id = a.value(QLatin1String("numFmtId")).toInt();
                const QString code = codes.value(id, builtinNumberFormat(id));
                const bool date = isDateFormat(id, codes.value(id));
                styles.push_back({date, date ? QString() : code});
                book.checkEntries(qsizetype(styles.size()), member);
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("cellXfs")) {
            inCellXfs = false;
        }
    }
    checkXml(source, book, member);
    return styles;
}

QDateTime fromSerial(double serial, bool date1904)
{
    const double days = std::floor(serial);
    // Day 60 of the 1900 system is a day that never was; earlier days count from one day later.
    const QDate base = date1904 ? QDate(1904, 1, 1) : serial < 60 ? QDate(1899, 12, 31) : QDate(1899, 12, 30);
    const int ms = int(std::llround((serial - days) * 86400000.0));
    // A serial knows no time zone; local time would only cost time.
    const QDate date = base.addDays(qint64(days) + ms / 86400000);
    return QDateTime(date, QTime::fromMSecsSinceStartOfDay(ms % 86400000), Qt::UTC);
}

// A number of a few plain digits without a call into the locale's parser,
// which counts when every cell has one; any other text the way toInt reads it.
int smallNumber(QStringView text, bool *ok)
{
    if (!text.isEmpty() && text.size() <= 9) {
        int number = 0;
        bool digits = true;
        for (const QChar c : text) {
            if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
                digits = false;
                break;
            }
            number = number * 10 + (c.unicode() - '0');
        }
        if (digits) {
            *ok = true;
            return number;
        }
    }
    return text.toInt(ok);
}

// The same for an attribute's text as the XML parser gives it.
int smallNumber(const char *text, bool *ok)
{
    int number = 0;
    int digits = 0;
    for (const char *c = text; *c; ++c) {
        if (*c < '0' || *c > '9' || ++digits > 9)
            return QString::fromUtf8(text).toInt(ok);
        number = number * 10 + (*c - '0');
    }
    if (digits == 0)
        return QString::fromUtf8(text).toInt(ok);
    *ok = true;
    return number;
}

// "BC12" → column 54, row 11 (both from 0); false when it is no reference.
bool parseReference(QStringView ref, int &column, int &row)
{
    int c = 0;
    qsizetype i = 0;
    while (i < ref.size() && ref[i].isLetter()) {
        const char16_t letter = ref[i].unicode();
        const int place = letter >= 'A' && letter <= 'Z' ? letter - 'A' + 1 : ref[i].toUpper().unicode() - 'A' + 1;
        c = c * 26 + place;
        if (c > 16384)
            return false;
        ++i;
    }
    bool ok = false;
    const int r = smallNumber(ref.mid(i), &ok);
    if (i == 0 || !ok || r < 1 || r > 1048576)
        return false;
    column = c - 1;
    row = r - 1;
    return true;
}

// The kinds of cell a type attribute names; any other is read as a number.
enum class CellType { Number, Shared, Inline, Boolean, Text, Date };

bool parseReference(const char *ref, int &column, int &row)
{
    // Letters of other scripts are read as the text's own rules read them.
    int c = 0;
    const char *at = ref;
    for (; (*at >= 'A' && *at <= 'Z') || (*at >= 'a' && *at <= 'z'); ++at) {
        c = c * 26 + ((*at & ~0x20) - 'A' + 1);
        if (c > 16384)
            return false;
    }
    if (quint8(*at) >= 0x80)
        return parseReference(QString::fromUtf8(ref), column, row);
    bool ok = false;
    const int r = smallNumber(at, &ok);
    if (at == ref || !ok || r < 1 || r > 1048576)
        return false;
    column = c - 1;
    row = r - 1;
    return true;
}

CellType cellType(const char *type)
{
    const auto is = [type](const char *what) { return std::strcmp(type, what) == 0; };
    if (is("s"))
        return CellType::Shared;
    if (is("inlineStr"))
        return CellType::Inline;
    if (is("b"))
        return CellType::Boolean;
    if (is("str") || is("e"))
        return CellType::Text;
    if (is("d"))
        return CellType::Date;
    return CellType::Number;
}

struct Context
{
    std::vector<QByteArray> strings; // UTF-8, as the rows hold their cells
    std::vector<CellStyle> styles;
    bool date1904 = false;
};

QByteArray unescaped(const QByteArray &utf8)
{
    if (!utf8.contains("_x"))
        return utf8;
    return unescaped(QString::fromUtf8(utf8)).toUtf8();
}

QString dateCellText(const QDateTime &date)
{
    return date.time() == QTime(0, 0) ? date.date().toString(QStringLiteral("yyyy-MM-dd"))
                                      : date.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// The local name of an element, its prefix left out: the parser is not
// asked to resolve namespaces, which costs it a third of its time, and a
// sheet's elements are known by their local names alone.
const char *localName(const char *name)
{
    const char *local = std::strchr(name, ':');
    return local ? local + 1 : name;
}

bool is(const char *name, const char *what)
{
    return std::strcmp(name, what) == 0;
}

struct ParserFree
{
    void operator()(XML_ParserStruct *parser) const { XML_ParserFree(parser); }
};

AppError cellFailure(const QString &where, int row, int column, const QString &why)
{
    return AppError(QStringLiteral("%1第 %2 行第 %3 列：%4").arg(where).arg(row + 1).arg(column + 1).arg(why));
}

// A cell as the parser read it, its texts in its batch's bytes.
struct RawCell
{
    int row;
    int column;
    CellType type;
    int style;
    bool formula;
    bool hasInline;
    qsizetype value;
    qsizetype valueSize;
    qsizetype inlineText;
    qsizetype inlineSize;
};

struct CellBatch
{
    static constexpr size_t full = 8192;
    std::vector<RawCell> cells;
    QByteArray bytes;
};

// The cells of a sheet made into its table's rows, on a thread of their own
// while the parser reads on: their texts, numbers and dates, in the order
// the parser read them.
class SheetCells
{
public:
    SheetCells(Table &table, const QString &where, const Context &context, const Limits &limits)
        : m_table(table), m_where(where), m_context(context), m_limits(limits)
    {
    }

    void take(const CellBatch &batch)
    {
        for (const RawCell &cell : batch.cells) {
            m_row = cell.row;
            m_column = cell.column;
            m_type = cell.type;
            m_style = cell.style;
            m_formula = cell.formula;
            m_hasInline = cell.hasInline;
            // Copied into buffers kept from cell to cell.
            m_value.resize(0);
            m_value.append(QByteArrayView(batch.bytes).sliced(cell.value, cell.valueSize));
            m_inline.resize(0);
            m_inline.append(QByteArrayView(batch.bytes).sliced(cell.inlineText, cell.inlineSize));
            finishCell();
        }
    }

    Table finish()
    {
        flushRow();
        for (const auto &[row, cells] : m_metAgain)
            m_table.rows.put(size_t(row), cells.encoded());
        m_metAgain.clear();
        splitHeader(m_table);
        // Set after the header is split off, their rows one higher, in place:
        // a sheet of 100,000 devices holds some 800,000 dates.
        size_t kept = 0;
        for (const CellDates::Cell &cell : m_dates) {
            if (cell.key >> 32 > 0)
                m_dates[kept++] = {cell.key - (quint64(1) << 32), cell.msecs};
        }
        m_dates.resize(kept);
        m_table.dates.assign(std::exchange(m_dates, {}));
        return std::move(m_table);
    }

private:
    AppError fail(const QString &why) const
    {
        return cellFailure(m_where, m_row, m_column, why);
    }

    void finishCell()
    {
        const int row = m_row, column = m_column;
        if (m_formula && m_value.isEmpty() && !m_hasInline) {
            // Written by a program that computes nothing: the value is not in the file.
            m_table.cellProblems.insert({row, column}, QStringLiteral("是公式，文件中没有它的计算结果"));
            m_table.warnings << QStringLiteral("“%1”第 %2 行第 %3 列是公式，文件中没有它的计算结果，按空白读入。")
                                    .arg(m_table.name)
                                    .arg(row + 1)
                                    .arg(column + 1);
        }
        QByteArray text;
        QDateTime date;
        switch (m_type) {
        case CellType::Shared: {
            bool ok = false;
            const int index = smallNumber(m_value.constData(), &ok);
            if (!ok || index < 0 || size_t(index) >= m_context.strings.size())
                throw fail(QStringLiteral("共享字符串编号“%1”不存在").arg(QString::fromUtf8(m_value)));
            text = m_context.strings[size_t(index)];
            break;
        }
        case CellType::Inline:
            text = unescaped(m_hasInline ? m_inline : m_value);
            break;
        case CellType::Boolean:
            text = m_value == "1" ? QByteArrayLiteral("TRUE") : QByteArrayLiteral("FALSE");
            break;
        case CellType::Text:
            text = unescaped(m_value);
            break;
        case CellType::Date: {
            // A date written as ISO 8601 text rather than as a serial.
            const QString value = QString::fromUtf8(m_value);
            date = QDateTime::fromString(value, Qt::ISODateWithMs);
            if (!date.isValid())
                date = QDateTime(QDate::fromString(value, Qt::ISODate), QTime(0, 0), Qt::UTC);
            if (!date.isValid())
                throw fail(QStringLiteral("日期“%1”无效").arg(value.left(50)));
            date.setTimeSpec(Qt::UTC);
            text = dateCellText(date).toUtf8();
            break;
        }
        case CellType::Number:
            if (!m_value.isEmpty())
                text = numberText(date);
            break;
        }
        if (text.isEmpty())
            return;
        if (column >= m_limits.columns)
            throw tooWide(m_where, m_limits);
        if (row != m_pendingRow) {
            flushRow();
            if (size_t(row) >= m_table.rows.size())
                m_pendingRow = row;
        }
        limitCell(text, row, column, m_limits, m_table, m_where, row == m_pendingRow ? m_cells : metAgain(row));
        if (date.isValid())
            m_dates.push_back({CellDates::keyOf(row, column), date.toMSecsSinceEpoch()});
    }

    QByteArray numberText(QDateTime &date)
    {
        const CellStyle *cellStyle =
            m_style >= 0 && size_t(m_style) < m_context.styles.size() ? &m_context.styles[size_t(m_style)] : nullptr;
        const bool dateStyle = cellStyle && cellStyle->date;
        // A sheet holds few distinct dates; making each one's text is costly.
        // A text met before was a number in the range of dates.
        auto known = dateStyle ? m_serialDates.constFind(m_value) : m_serialDates.constEnd();
        double number = 0;
        if (known == m_serialDates.constEnd()) {
            bool ok = false;
            number = m_value.toDouble(&ok);
            if (!ok)
                throw fail(QStringLiteral("数值“%1”无效").arg(QString::fromUtf8(m_value).left(50)));
            if (dateStyle && number >= 0 && number < 2958466) {
                const QDateTime made = fromSerial(number, m_context.date1904);
                known = m_serialDates.insert(m_value, {made, dateCellText(made).toUtf8()});
            }
        }
        if (known != m_serialDates.constEnd()) {
            date = known->first;
            return known->second;
        }
        if (!cellStyle || cellStyle->numberFormat.isEmpty())
            return m_value;
        // Every column of the ledger is text: what the sheet shows is what
        // its user means, 00001480 rather than 1480.
        const QString value = QString::fromUtf8(m_value);
        const ShownNumber shown = shownNumber(value, number, cellStyle->numberFormat);
        if (shown.unsure) {
            m_table.cellProblems.insert({m_row, m_column}, QStringLiteral("按数字格式“%1”显示为与存的数值 %2 不同的文字")
                                                               .arg(cellStyle->numberFormat.left(40), value.left(40)));
            m_table.warnings << QStringLiteral("“%1”第 %2 行第 %3 列按数字格式“%4”显示为与存的数值 %5 不同的文字，"
                                               "请在表格程序中把该列设为文本后再导入。")
                                    .arg(m_table.name)
                                    .arg(m_row + 1)
                                    .arg(m_column + 1)
                                    .arg(cellStyle->numberFormat.left(40), value.left(40));
        }
        return shown.text.toUtf8();
    }

    // A row met again, out of the sheet's order: it keeps what it had, and
    // is made once at the end however often the sheet goes back to it.
    RowBuilder &metAgain(int row)
    {
        auto [at, added] = m_metAgain.try_emplace(row);
        if (added)
            at->second.load(m_table.rows.encoded(size_t(row)));
        return at->second;
    }

    void flushRow()
    {
        if (m_pendingRow >= 0)
            m_table.rows.put(size_t(m_pendingRow), m_cells.encoded());
        m_cells.clear();
        m_pendingRow = -1;
    }

    Table &m_table;
    const QString &m_where;
    const Context &m_context;
    const Limits &m_limits;
    std::vector<CellDates::Cell> m_dates;
    QHash<QByteArray, std::pair<QDateTime, QByteArray>> m_serialDates;
    RowBuilder m_cells; // of m_pendingRow
    int m_pendingRow = -1;
    std::map<int, RowBuilder> m_metAgain;
    // The cell being made.
    int m_row = 0;
    int m_column = 0;
    CellType m_type = CellType::Number;
    int m_style = 0;
    bool m_formula = false;
    bool m_hasInline = false;
    QByteArray m_value;
    QByteArray m_inline;
};

// Raised by the parser's handlers once the cells' thread has failed.
struct HandoffFailed
{
};

// Batches of cells from the parser to the thread that makes them rows.
using CellHandoff = BatchWorker<CellBatch>;

// A worksheet read by expat as it is inflated, its rows kept compact as they
// are read: a sheet of 100,000 devices is 400 MB of XML, which the Qt reader
// took four times as long to go through.
class SheetReader
{
public:
    SheetReader(Workbook &book, const QString &name, const QString &member, const Context &context,
                const Limits &limits)
        : m_book(book), m_member(member), m_context(context), m_limits(limits),
          m_where(QStringLiteral("工作簿“%1”的工作表“%2”").arg(shownPath(book.path()), name)),
          // A cell's text is kept to one character more than a cell holds
          // (it is then cut with a warning); three bytes of UTF-8 at most
          // make one character of a text.
          m_cellBytes(qsizetype(limits.cellChars + 1) * 3)
    {
        m_table.name = name;
    }

    Table read()
    {
        SheetCells cells(m_table, m_where, m_context, m_limits);
        std::exception_ptr failure;
        {
            CellHandoff handoff([&cells](CellBatch &batch) { cells.take(batch); });
            m_handoff = &handoff;
            try {
                parse();
            } catch (...) {
                failure = std::current_exception();
            }
            // The cells before a fault are read first: what is wrong in them
            // is told, in the sheet's order.
            handoff.hand(std::exchange(m_batch, {}));
            handoff.finish();
            if (handoff.error())
                std::rethrow_exception(handoff.error());
        }
        if (failure)
            std::rethrow_exception(failure);
        return cells.finish();
    }

private:
    void parse()
    {
        const std::unique_ptr<QIODevice> device = m_book.open(m_member);
        const std::unique_ptr<XML_ParserStruct, ParserFree> parser(XML_ParserCreate(nullptr));
        if (!parser)
            throw std::bad_alloc();
        m_parser = parser.get();
        XML_SetUserData(m_parser, this);
        XML_SetElementHandler(m_parser, &SheetReader::started, &SheetReader::ended);
        XML_SetCharacterDataHandler(m_parser, &SheetReader::characters);
        // No sheet declares a document type; one that does can only mean to
        // make its entities grow.
        XML_SetStartDoctypeDeclHandler(m_parser, &SheetReader::doctype);
        constexpr int blockBytes = 64 * 1024;
        for (;;) {
            void *buffer = XML_GetBuffer(m_parser, blockBytes);
            if (!buffer)
                throw std::bad_alloc();
            const qint64 got = std::max<qint64>(device->read(static_cast<char *>(buffer), blockBytes), 0);
            const bool last = got == 0;
            if (XML_ParseBuffer(m_parser, int(got), last) != XML_STATUS_OK) {
                if (m_error)
                    std::rethrow_exception(m_error);
                checkMember(*device, m_book, m_member);
                throw m_book.damaged(QStringLiteral("%1 第 %2 行：%3")
                                         .arg(m_member)
                                         .arg(XML_GetCurrentLineNumber(m_parser))
                                         .arg(QString::fromUtf8(XML_ErrorString(XML_GetErrorCode(m_parser)))));
            }
            if (last)
                break;
        }
        checkMember(*device, m_book, m_member);
    }

    // The handlers are called from C: what they raise is kept and raised
    // again once the parser has returned.
    template <typename Step>
    void guarded(Step step)
    {
        if (m_error)
            return;
        try {
            step();
        } catch (...) {
            m_error = std::current_exception();
            XML_StopParser(m_parser, XML_FALSE);
        }
    }

    static void XMLCALL started(void *self, const XML_Char *name, const XML_Char **attributes)
    {
        auto *reader = static_cast<SheetReader *>(self);
        reader->guarded([&] { reader->start(localName(name), attributes); });
    }
    static void XMLCALL ended(void *self, const XML_Char *name)
    {
        auto *reader = static_cast<SheetReader *>(self);
        reader->guarded([&] { reader->end(localName(name)); });
    }
    static void XMLCALL characters(void *self, const XML_Char *text, int length)
    {
        auto *reader = static_cast<SheetReader *>(self);
        if (reader->m_collect && reader->m_depth == reader->m_collectDepth) {
            QByteArray &into = *reader->m_collect;
            into.append(text, std::min<qsizetype>(length, std::max<qsizetype>(reader->m_cellBytes - into.size(), 0)));
        }
    }
    static void XMLCALL doctype(void *self, const XML_Char *, const XML_Char *, const XML_Char *, int)
    {
        auto *reader = static_cast<SheetReader *>(self);
        reader->guarded([&] { throw reader->m_book.hostile(QStringLiteral("%1 中有文档类型定义").arg(reader->m_member)); });
    }

    static const char *attribute(const XML_Char **attributes, const char *name)
    {
        for (const XML_Char **a = attributes; *a; a += 2) {
            if (is(a[0], name))
                return a[1];
        }
        return "";
    }

    void start(const char *name, const XML_Char **attributes)
    {
        if (++m_depth > m_limits.depth)
            throw m_book.tooDeep(m_member);
        if (m_skipDepth > 0 || m_collect)
            return;
        if (m_inInline) {
            if (is(name, "rPh"))
                m_phonetic = true;
            else if (is(name, "t") && !m_phonetic)
                collect(m_inline);
            return;
        }
        if (m_inCell) {
            // A formula's cell keeps the value it last had: that is what is read.
            if (is(name, "v")) {
                m_value.clear();
                collect(m_value);
            } else if (is(name, "is")) {
                m_inline.clear();
                m_hasInline = true;
                m_inInline = true;
                m_inlineDepth = m_depth;
                m_phonetic = false;
            } else if (is(name, "f")) {
                m_formula = true;
                m_skipDepth = m_depth;
            }
            return;
        }
        if (is(name, "row")) {
            bool ok = false;
            const int r = smallNumber(attribute(attributes, "r"), &ok);
            m_row = ok ? r - 1 : m_row + 1;
            m_column = -1;
            checkRows();
        } else if (is(name, "c")) {
            const char *ref = attribute(attributes, "r");
            int refRow = m_row;
            if (!*ref)
                ++m_column;
            else if (!parseReference(ref, m_column, refRow))
                throw fail(QStringLiteral("单元格引用“%1”无效").arg(QString::fromUtf8(ref)));
            // A cell before any row, or without a reference in a row numbered
            // 0 or less, goes in the first row.
            m_row = std::max({m_row, refRow, 0});
            checkRows();
            const char *type = attribute(attributes, "t");
            m_type = cellType(type);
            bool ok = false;
            const char *style = attribute(attributes, "s");
            m_style = *style ? smallNumber(style, &ok) : 0;
            m_inCell = true;
            m_value.clear();
            m_inline.clear();
            m_hasInline = false;
            m_formula = false;
        }
    }

    void collect(QByteArray &into)
    {
        m_collect = &into;
        m_collectDepth = m_depth;
    }

    void end(const char *name)
    {
        const int depth = m_depth--;
        if (m_skipDepth > 0) {
            if (depth == m_skipDepth)
                m_skipDepth = 0;
        } else if (m_collect) {
            if (depth == m_collectDepth)
                m_collect = nullptr;
        } else if (m_inInline) {
            if (depth == m_inlineDepth)
                m_inInline = false;
            else if (is(name, "rPh"))
                m_phonetic = false;
        } else if (m_inCell && is(name, "c")) {
            m_inCell = false;
            handCell();
        }
    }

    // The cell read, into the batch that goes to the cells' thread.
    void handCell()
    {
        RawCell cell{m_row, m_column, m_type, m_style, m_formula, m_hasInline, m_batch.bytes.size(), m_value.size(), 0, 0};
        m_batch.bytes += m_value;
        cell.inlineText = m_batch.bytes.size();
        cell.inlineSize = m_inline.size();
        m_batch.bytes += m_inline;
        m_batch.cells.push_back(cell);
        if (m_batch.cells.size() >= CellBatch::full) {
            m_handoff->hand(std::exchange(m_batch, {}));
            // Cells that cannot be read end the reading.
            if (m_handoff->failed())
                throw HandoffFailed();
        }
    }

    // The header and at most `limits.rows` rows, whether a row or a cell's
    // own reference names the row.
    void checkRows() const
    {
        if (m_row >= m_limits.rows + 1)
            throw AppError(QStringLiteral("%1超过 %2 行，不能读入。").arg(m_where).arg(m_limits.rows));
    }

    AppError fail(const QString &why) const
    {
        return cellFailure(m_where, m_row, m_column, why);
    }

    Workbook &m_book;
    const QString m_member;
    const Context &m_context;
    const Limits &m_limits;
    const QString m_where;
    const qsizetype m_cellBytes;
    XML_ParserStruct *m_parser = nullptr;
    std::exception_ptr m_error;
    Table m_table; // made by SheetCells
    CellBatch m_batch;
    CellHandoff *m_handoff = nullptr;

    int m_depth = 0;
    int m_row = -1;
    int m_column = -1;
    // The cell being read.
    bool m_inCell = false;
    CellType m_type = CellType::Number;
    int m_style = 0;
    QByteArray m_value;
    QByteArray m_inline;
    bool m_hasInline = false;
    bool m_formula = false;
    bool m_inInline = false;
    int m_inlineDepth = 0;
    bool m_phonetic = false;
    int m_skipDepth = 0; // inside a formula
    QByteArray *m_collect = nullptr; // the text being read, of the element at m_collectDepth
    int m_collectDepth = 0;
};

} // namespace

std::vector<Table> readXlsx(const QString &path, const Limits &limits)
{
    Workbook book(path, limits);
    QString workbookMember = QStringLiteral("xl/workbook.xml");
    for (const QString &target : relationships(book, QStringLiteral("_rels/.rels"), QString())) {
        if (target.endsWith(QLatin1String("workbook.xml")))
            workbookMember = target;
    }
    if (!book.has(workbookMember))
        throw AppError(QStringLiteral("文件“%1”不是 .xlsx 工作簿（其中没有工作簿内容）。").arg(shownPath(path)));
    const qsizetype slash = workbookMember.lastIndexOf(QLatin1Char('/'));
    const QString base = workbookMember.left(slash + 1);
    const QString relsMember = base + QStringLiteral("_rels/") + workbookMember.mid(slash + 1) + QStringLiteral(".rels");
    const QHash<QString, QString> targets = relationships(book, relsMember, base);

    Context context;
    QList<std::pair<QString, QString>> sheets;
    {
        MemberXml source(book, workbookMember);
        QXmlStreamReader &xml = source.xml;
        while (!xml.atEnd()) {
            source.next();
            if (!xml.isStartElement())
                continue;
            const QXmlStreamAttributes a = xml.attributes();
            if (xml.name() == QLatin1String("workbookPr")) {
                const QStringView flag = a.value(QLatin1String("date1904"));
                context.date1904 = flag == QLatin1String("1") || flag == QLatin1String("true");
            } else if (xml.name() == QLatin1String("sheet")) {
                QString id;
                for (const QXmlStreamAttribute &attribute : a) {
                    if (attribute.name() == QLatin1String("id"))
                        id = attribute.value().toString();
                }
                sheets.append({a.value(QLatin1String("name")).toString(), targets.value(id)});
                book.checkEntries(sheets.size(), workbookMember);
            }
        }
        checkXml(source, book, workbookMember);
    }
    QString stringsMember;
    QString stylesMember;
    for (const QString &target : targets) {
        if (target.endsWith(QLatin1String("sharedStrings.xml")))
            stringsMember = target;
        else if (target.endsWith(QLatin1String("styles.xml")))
            stylesMember = target;
    }
    for (const QString &text : sharedStrings(book, stringsMember, limits))
        context.strings.push_back(text.toUtf8());
    context.styles = cellStyles(book, stylesMember);

    std::vector<Table> tables;
    for (const auto &[name, member] : sheets) {
        // Chart sheets and dialog sheets have no cells.
        if (member.isEmpty() || !member.contains(QLatin1String("worksheets/")))
            continue;
        tables.push_back(SheetReader(book, name, member, context, limits).read());
    }
    if (tables.empty())
        throw book.damaged(QStringLiteral("没有工作表"));
    return tables;
}

} // namespace exchange

#include "table.h"

#include "app_error.h"
#include "number_format.h"
#include "xlsx_archive.h"

#include <QRegularExpression>
#include <QXmlStreamReader>

#include <algorithm>
#include <cmath>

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

CellType cellType(QStringView type)
{
    if (type == QLatin1String("s"))
        return CellType::Shared;
    if (type == QLatin1String("inlineStr"))
        return CellType::Inline;
    if (type == QLatin1String("b"))
        return CellType::Boolean;
    if (type == QLatin1String("str") || type == QLatin1String("e"))
        return CellType::Text;
    if (type == QLatin1String("d"))
        return CellType::Date;
    return CellType::Number;
}

struct Context
{
    QStringList strings;
    std::vector<CellStyle> styles;
    bool date1904 = false;
};

Table readSheet(Workbook &book, const QString &name, const QString &member, const Context &context,
                const Limits &limits)
{
    Table table;
    table.name = name;
    std::vector<QStringList> rows;
    MemberXml source(book, member);
    QXmlStreamReader &xml = source.xml;
    int row = -1;
    int column = -1;
    QHash<QString, std::pair<QDateTime, QString>> serialDates;
    std::vector<std::pair<QPair<int, int>, QDateTime>> dates;
    const QString where = QStringLiteral("工作簿“%1”的工作表“%2”").arg(shownPath(book.path()), name);
    const auto fail = [&](const QString &why) {
        return AppError(QStringLiteral("%1第 %2 行第 %3 列：%4")
                            .arg(where)
                            .arg(row + 1)
                            .arg(column + 1)
                            .arg(why));
    };
    // The header and at most `limits.rows` rows, whether a row or a cell's
    // own reference names the row.
    const auto checkRows = [&] {
        if (row >= limits.rows + 1)
            throw AppError(QStringLiteral("%1超过 %2 行，不能读入。").arg(where).arg(limits.rows));
    };
    while (!xml.atEnd()) {
        source.next();
        if (!xml.isStartElement())
            continue;
        if (named(xml.name(), "row")) {
            bool ok = false;
            const int r = smallNumber(xml.attributes().value(QLatin1String("r")), &ok);
            row = ok ? r - 1 : row + 1;
            column = -1;
            checkRows();
            continue;
        }
        if (!named(xml.name(), "c"))
            continue;
        CellType type = CellType::Number;
        int style = 0;
        {
            // Read before the reader moves on: a copy of its attributes held
            // past the next token makes it copy them anew for every cell.
            const QXmlStreamAttributes a = xml.attributes();
            const QStringView ref = a.value(QLatin1String("r"));
            int refRow = row;
            if (ref.isEmpty())
                ++column;
            else if (!parseReference(ref, column, refRow))
                throw fail(QStringLiteral("单元格引用“%1”无效").arg(ref.toString()));
            // A cell before any row, or without a reference in a row numbered
            // 0 or less, goes in the first row.
            row = std::max({row, refRow, 0});
            checkRows();
            type = cellType(a.value(QLatin1String("t")));
            bool ok = false;
            style = smallNumber(a.value(QLatin1String("s")), &ok);
        }
        QString value;
        QString inlineText;
        bool hasInline = false;
        bool formula = false;
        while (!xml.atEnd()) {
            source.next();
            if (xml.isEndElement() && named(xml.name(), "c"))
                break;
            if (!xml.isStartElement())
                continue;
            // A formula's cell keeps the value it last had: that is what is read.
            if (named(xml.name(), "v"))
                value = source.elementText(qsizetype(limits.cellChars) + 1);
            else if (named(xml.name(), "is")) {
                inlineText = textOf(source, qsizetype(limits.cellChars) + 1);
                hasInline = true;
            }
            else if (named(xml.name(), "f")) {
                formula = true;
                source.skipElement();
            }
        }
        checkXml(source, book, member);
        if (formula && value.isEmpty() && !hasInline) {
            // Written by a program that computes nothing: the value is not in the file.
            table.cellProblems.insert({row, column}, QStringLiteral("是公式，文件中没有它的计算结果"));
            table.warnings << QStringLiteral("“%1”第 %2 行第 %3 列是公式，文件中没有它的计算结果，按空白读入。")
                                  .arg(name)
                                  .arg(row + 1)
                                  .arg(column + 1);
        }
        QString text;
        QDateTime date;
        switch (type) {
        case CellType::Shared: {
            bool ok = false;
            const int index = smallNumber(value, &ok);
            if (!ok || index < 0 || index >= context.strings.size())
                throw fail(QStringLiteral("共享字符串编号“%1”不存在").arg(value));
            text = context.strings.at(index);
            break;
        }
        case CellType::Inline:
            text = unescaped(hasInline ? inlineText : value);
            break;
        case CellType::Boolean:
            text = value == QLatin1String("1") ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
            break;
        case CellType::Text:
            text = unescaped(value);
            break;
        case CellType::Date:
            // A date written as ISO 8601 text rather than as a serial.
            date = QDateTime::fromString(value, Qt::ISODateWithMs);
            if (!date.isValid())
                date = QDateTime(QDate::fromString(value, Qt::ISODate), QTime(0, 0), Qt::UTC);
            if (!date.isValid())
                throw fail(QStringLiteral("日期“%1”无效").arg(value.left(50)));
            date.setTimeSpec(Qt::UTC);
            text = date.time() == QTime(0, 0) ? date.date().toString(QStringLiteral("yyyy-MM-dd"))
                                              : date.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            break;
        case CellType::Number: {
            if (value.isEmpty())
                break;
            const CellStyle *cellStyle =
                style >= 0 && size_t(style) < context.styles.size() ? &context.styles[size_t(style)] : nullptr;
            const bool dateStyle = cellStyle && cellStyle->date;
            // A sheet holds few distinct dates; making each one's text is costly.
            // A text met before was a number in the range of dates.
            auto known = dateStyle ? serialDates.constFind(value) : serialDates.constEnd();
            double number = 0;
            if (known == serialDates.constEnd()) {
                bool ok = false;
                number = value.toDouble(&ok);
                if (!ok)
                    throw fail(QStringLiteral("数值“%1”无效").arg(value.left(50)));
                if (dateStyle && number >= 0 && number < 2958466) {
                    const QDateTime made = fromSerial(number, context.date1904);
                    known = serialDates.insert(
                        value, {made, made.time() == QTime(0, 0) ? made.date().toString(QStringLiteral("yyyy-MM-dd"))
                                                                 : made.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))});
                }
            }
            if (known != serialDates.constEnd()) {
                date = known->first;
                text = known->second;
            } else if (cellStyle && !cellStyle->numberFormat.isEmpty()) {
                // Every column of the ledger is text: what the sheet shows is
                // what its user means, 00001480 rather than 1480.
                const ShownNumber shown = shownNumber(value, number, cellStyle->numberFormat);
                text = shown.text;
                if (shown.unsure) {
                    table.cellProblems.insert({row, column}, QStringLiteral("按数字格式“%1”显示为与存的数值 %2 不同的文字")
                                                                 .arg(cellStyle->numberFormat.left(40), value.left(40)));
                    table.warnings << QStringLiteral("“%1”第 %2 行第 %3 列按数字格式“%4”显示为与存的数值 %5 不同的文字，"
                                                     "请在表格程序中把该列设为文本后再导入。")
                                          .arg(name)
                                          .arg(row + 1)
                                          .arg(column + 1)
                                          .arg(cellStyle->numberFormat.left(40), value.left(40));
                }
            } else {
                text = value;
            }
            break;
        }
        }
        if (text.isEmpty())
            continue;
        if (column >= limits.columns)
            throw tooWide(where, limits);
        if (size_t(row) >= rows.size())
            rows.resize(size_t(row) + 1);
        QStringList &cells = rows[size_t(row)];
        if (cells.size() <= column)
            cells.resize(column + 1);
        cells[column] = limitCell(std::move(text), row, column, limits, table, where);
        if (date.isValid())
            dates.emplace_back(QPair<int, int>(row, column), date);
    }
    checkXml(source, book, member);
    splitHeader(table, std::move(rows));
    // Set after the header is split off, which would otherwise key them all anew.
    table.dates.reserve(qsizetype(dates.size()));
    for (const auto &[cell, date] : dates) {
        if (cell.first > 0)
            table.dates.insert({cell.first - 1, cell.second}, date);
    }
    return table;
}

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
    context.strings = sharedStrings(book, stringsMember, limits);
    context.styles = cellStyles(book, stylesMember);

    std::vector<Table> tables;
    for (const auto &[name, member] : sheets) {
        // Chart sheets and dialog sheets have no cells.
        if (member.isEmpty() || !member.contains(QLatin1String("worksheets/")))
            continue;
        tables.push_back(readSheet(book, name, member, context, limits));
    }
    if (tables.empty())
        throw book.damaged(QStringLiteral("没有工作表"));
    return tables;
}

} // namespace exchange

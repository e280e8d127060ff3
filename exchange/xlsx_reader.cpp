#include "table.h"

#include "app_error.h"

#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <zip.h>

#include <cmath>
#include <memory>

namespace exchange {

namespace {

struct ZipCloser
{
    void operator()(zip_t *archive) const { zip_discard(archive); }
};
struct ZipFileCloser
{
    void operator()(zip_file_t *file) const { zip_fclose(file); }
};

class Workbook
{
public:
    Workbook(const QString &path, const Limits &limits) : m_path(path), m_limits(limits)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw AppError(QStringLiteral("无法打开文件“%1”：%2").arg(shownPath(path), file.errorString()));
        const QByteArray magic = file.read(8);
        if (magic == QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))
            throw AppError(QStringLiteral("文件“%1”是加密（设了打开密码）的工作簿或旧式 .xls 文件，不能读入；"
                                          "请在表格程序中去掉密码并另存为 .xlsx 工作簿后再试。")
                               .arg(shownPath(path)));
        if (!magic.startsWith("PK"))
            throw AppError(QStringLiteral("文件“%1”不是 .xlsx 工作簿。").arg(shownPath(path)));
        int error = 0;
        m_zip.reset(zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error));
        if (!m_zip)
            throw damaged(QStringLiteral("压缩包无法打开"));
    }

    AppError damaged(const QString &why) const
    {
        return AppError(QStringLiteral("工作簿“%1”已损坏，不能读入（%2）。").arg(shownPath(m_path), why));
    }

    bool has(const QString &name) const
    {
        return zip_name_locate(m_zip.get(), name.toUtf8().constData(), 0) >= 0;
    }

    // A member's bytes; its stated and its real size are both held to the limits.
    QByteArray read(const QString &name)
    {
        const QByteArray utf8 = name.toUtf8();
        zip_stat_t stat;
        zip_stat_init(&stat);
        if (zip_stat(m_zip.get(), utf8.constData(), 0, &stat) != 0)
            throw damaged(QStringLiteral("缺少 %1").arg(name));
        if ((stat.valid & ZIP_STAT_SIZE) && qint64(stat.size) > m_limits.entryBytes)
            throw tooLarge(name);
        std::unique_ptr<zip_file_t, ZipFileCloser> file(zip_fopen(m_zip.get(), utf8.constData(), 0));
        if (!file)
            throw damaged(QStringLiteral("%1 无法解压：%2").arg(name, QString::fromUtf8(zip_strerror(m_zip.get()))));
        QByteArray bytes;
        char buffer[65536];
        for (;;) {
            const zip_int64_t got = zip_fread(file.get(), buffer, sizeof buffer);
            if (got < 0)
                throw damaged(QStringLiteral("%1 无法解压：%2").arg(name, QString::fromUtf8(zip_file_strerror(file.get()))));
            if (got == 0)
                break;
            m_total += got;
            if (bytes.size() + got > m_limits.entryBytes || m_total > m_limits.totalBytes)
                throw tooLarge(name);
            bytes.append(buffer, qsizetype(got));
        }
        return bytes;
    }

    const QString &path() const { return m_path; }

private:
    AppError tooLarge(const QString &name) const
    {
        return AppError(QStringLiteral("工作簿“%1”解压后超过 %2 MB（%3），可能已损坏或是恶意文件，不能读入。")
                            .arg(shownPath(m_path))
                            .arg(m_limits.entryBytes / (1024 * 1024))
                            .arg(name));
    }

    QString m_path;
    Limits m_limits;
    std::unique_ptr<zip_t, ZipCloser> m_zip;
    qint64 m_total = 0;
};

void checkXml(const QXmlStreamReader &xml, const Workbook &book, const QString &member)
{
    if (xml.hasError())
        throw book.damaged(QStringLiteral("%1 第 %2 行：%3").arg(member).arg(xml.lineNumber()).arg(xml.errorString()));
}

// Targets of a relationships member by Id, as paths inside the archive.
QHash<QString, QString> relationships(Workbook &book, const QString &member, const QString &base)
{
    QHash<QString, QString> targets;
    if (!book.has(member))
        return targets;
    QXmlStreamReader xml(book.read(member));
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("Relationship")) {
            QString target = xml.attributes().value(QLatin1String("Target")).toString();
            target = target.startsWith(QLatin1Char('/')) ? target.mid(1) : base + target;
            targets.insert(xml.attributes().value(QLatin1String("Id")).toString(), target);
        }
    }
    checkXml(xml, book, member);
    return targets;
}

// All text of the <t> elements inside the current element, phonetic runs left out.
QString textOf(QXmlStreamReader &xml)
{
    QString text;
    int depth = 1;
    bool inPhonetic = false;
    while (depth > 0 && !xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            ++depth;
            if (xml.name() == QLatin1String("rPh"))
                inPhonetic = true;
            else if (xml.name() == QLatin1String("t") && !inPhonetic)
                text += xml.readElementText(), --depth;
        } else if (xml.isEndElement()) {
            --depth;
            if (xml.name() == QLatin1String("rPh"))
                inPhonetic = false;
        }
    }
    return text;
}

QStringList sharedStrings(Workbook &book, const QString &member)
{
    QStringList strings;
    if (member.isEmpty() || !book.has(member))
        return strings;
    QXmlStreamReader xml(book.read(member));
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("si"))
            strings << textOf(xml);
    }
    checkXml(xml, book, member);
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

// Which cell styles show their number as a date, by style index.
std::vector<bool> dateStyles(Workbook &book, const QString &member)
{
    std::vector<bool> styles;
    if (member.isEmpty() || !book.has(member))
        return styles;
    QHash<int, QString> codes;
    QXmlStreamReader xml(book.read(member));
    bool inCellXfs = false;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement()) {
            const QXmlStreamAttributes a = xml.attributes();
            if (xml.name() == QLatin1String("numFmt"))
                codes.insert(a.value(QLatin1String("numFmtId")).toInt(), a.value(QLatin1String("formatCode")).toString());
            else if (xml.name() == QLatin1String("cellXfs"))
                inCellXfs = true;
            else if (inCellXfs && xml.name() == QLatin1String("xf")) {
                const int id = a.value(QLatin1String("numFmtId")).toInt();
                styles.push_back(isDateFormat(id, codes.value(id)));
            }
        } else if (xml.isEndElement() && xml.name() == QLatin1String("cellXfs")) {
            inCellXfs = false;
        }
    }
    checkXml(xml, book, member);
    return styles;
}

QDateTime fromSerial(double serial, bool date1904)
{
    const double days = std::floor(serial);
    // Day 60 of the 1900 system is a day that never was; earlier days count from one day later.
    const QDate base = date1904 ? QDate(1904, 1, 1) : serial < 60 ? QDate(1899, 12, 31) : QDate(1899, 12, 30);
    const qint64 ms = qint64(std::llround((serial - days) * 86400000.0));
    return QDateTime(base.addDays(qint64(days)), QTime(0, 0)).addMSecs(ms);
}

// "BC12" → column 54, row 11 (both from 0); false when it is no reference.
bool parseReference(QStringView ref, int &column, int &row)
{
    int c = 0;
    qsizetype i = 0;
    while (i < ref.size() && ref[i].isLetter()) {
        c = c * 26 + (ref[i].toUpper().unicode() - 'A' + 1);
        if (c > 16384)
            return false;
        ++i;
    }
    bool ok = false;
    const int r = ref.mid(i).toInt(&ok);
    if (i == 0 || !ok || r < 1 || r > 1048576)
        return false;
    column = c - 1;
    row = r - 1;
    return true;
}

struct Context
{
    QStringList strings;
    std::vector<bool> dateStyles;
    bool date1904 = false;
};

Table readSheet(Workbook &book, const QString &name, const QString &member, const Context &context,
                const Limits &limits)
{
    Table table;
    table.name = name;
    std::vector<QStringList> rows;
    QXmlStreamReader xml(book.read(member));
    int row = -1;
    int column = -1;
    const auto fail = [&](const QString &why) {
        return AppError(QStringLiteral("工作簿“%1”的工作表“%2”第 %3 行第 %4 列：%5")
                            .arg(shownPath(book.path()), name)
                            .arg(row + 1)
                            .arg(column + 1)
                            .arg(why));
    };
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement())
            continue;
        if (xml.name() == QLatin1String("row")) {
            bool ok = false;
            const int r = xml.attributes().value(QLatin1String("r")).toInt(&ok);
            row = ok ? r - 1 : row + 1;
            column = -1;
            if (row >= limits.rows + 1)
                throw AppError(QStringLiteral("工作簿“%1”的工作表“%2”超过 %3 行，不能读入。")
                                   .arg(shownPath(book.path()), name)
                                   .arg(limits.rows));
            continue;
        }
        if (xml.name() != QLatin1String("c"))
            continue;
        const QXmlStreamAttributes a = xml.attributes();
        const QStringView ref = a.value(QLatin1String("r"));
        int refRow = row;
        if (ref.isEmpty())
            ++column;
        else if (!parseReference(ref, column, refRow))
            throw fail(QStringLiteral("单元格引用“%1”无效").arg(ref.toString()));
        row = std::max(row, refRow);
        const QString type = a.value(QLatin1String("t")).toString();
        const int style = a.value(QLatin1String("s")).toInt();
        QString value;
        QString inlineText;
        bool hasInline = false;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isEndElement() && xml.name() == QLatin1String("c"))
                break;
            if (!xml.isStartElement())
                continue;
            // A formula's cell keeps the value it last had: that is what is read.
            if (xml.name() == QLatin1String("v"))
                value = xml.readElementText();
            else if (xml.name() == QLatin1String("is"))
                inlineText = textOf(xml), hasInline = true;
            else if (xml.name() == QLatin1String("f"))
                xml.skipCurrentElement();
        }
        checkXml(xml, book, member);
        QString text;
        QDateTime date;
        if (type == QLatin1String("s")) {
            bool ok = false;
            const int index = value.toInt(&ok);
            if (!ok || index < 0 || index >= context.strings.size())
                throw fail(QStringLiteral("共享字符串编号“%1”不存在").arg(value));
            text = context.strings.at(index);
        } else if (type == QLatin1String("inlineStr")) {
            text = hasInline ? inlineText : value;
        } else if (type == QLatin1String("b")) {
            text = value == QLatin1String("1") ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
        } else if (type == QLatin1String("str") || type == QLatin1String("e")) {
            text = value;
        } else if (!value.isEmpty()) {
            bool ok = false;
            const double number = value.toDouble(&ok);
            if (!ok)
                throw fail(QStringLiteral("数值“%1”无效").arg(value.left(50)));
            if (style >= 0 && size_t(style) < context.dateStyles.size() && context.dateStyles[size_t(style)]
                && number >= 0 && number < 2958466) {
                date = fromSerial(number, context.date1904);
                text = date.time() == QTime(0, 0) ? date.date().toString(QStringLiteral("yyyy-MM-dd"))
                                                  : date.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            } else {
                text = value;
            }
        }
        if (text.isEmpty())
            continue;
        if (size_t(row) >= rows.size())
            rows.resize(size_t(row) + 1);
        QStringList &cells = rows[size_t(row)];
        while (cells.size() <= column)
            cells << QString();
        cells[column] = limitCell(text, row, column, limits, table);
        if (date.isValid())
            table.dates.insert({row, column}, date);
    }
    checkXml(xml, book, member);
    splitHeader(table, std::move(rows));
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
        QXmlStreamReader xml(book.read(workbookMember));
        while (!xml.atEnd()) {
            xml.readNext();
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
            }
        }
        checkXml(xml, book, workbookMember);
    }
    QString stringsMember;
    QString stylesMember;
    for (const QString &target : targets) {
        if (target.endsWith(QLatin1String("sharedStrings.xml")))
            stringsMember = target;
        else if (target.endsWith(QLatin1String("styles.xml")))
            stylesMember = target;
    }
    context.strings = sharedStrings(book, stringsMember);
    context.dateStyles = dateStyles(book, stylesMember);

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

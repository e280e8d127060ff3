#include "table.h"

#include "app_error.h"

#include <QFile>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <zip.h>

#include <cmath>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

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

    // A member as a device the XML reader pulls from: a sheet is never held
    // whole in memory. Its stated and its real size are both held to the limits.
    std::unique_ptr<QIODevice> open(const QString &name);

    AppError tooLarge(const QString &name) const
    {
        return AppError(QStringLiteral("工作簿“%1”解压后超过 %2 MB（%3），可能已损坏或是恶意文件，不能读入。")
                            .arg(shownPath(m_path))
                            .arg(std::min(m_limits.entryBytes, m_limits.totalBytes) / (1024 * 1024))
                            .arg(name));
    }

    const QString &path() const { return m_path; }

private:
    QString m_path;
    Limits m_limits;
    std::unique_ptr<zip_t, ZipCloser> m_zip;
    qint64 m_total = 0;
    qint64 m_stated = 0;
};

// One member of the archive, decompressed as it is read: on a thread of
// its own, a few blocks ahead of the XML reader, which is then never kept
// waiting for the inflating. Only this thread touches the zip file while
// the member is open; members are read one after the other.
class MemberDevice : public QIODevice
{
public:
    MemberDevice(zip_file_t *file, qint64 &total, const Limits &limits) : m_file(file), m_total(total), m_limits(limits)
    {
        // The XML reader asks for large blocks itself: a buffer here would
        // only copy each byte once more.
        QIODevice::open(QIODevice::ReadOnly | QIODevice::Unbuffered);
        m_inflater = std::thread([this] { inflate(); });
    }
    ~MemberDevice() override
    {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stop = true;
        }
        m_changed.notify_all();
        m_inflater.join();
    }
    bool isSequential() const override { return true; }
    bool exceeded() const { return m_exceeded; }
    bool failed() const { return m_failed; }

protected:
    qint64 readData(char *data, qint64 size) override
    {
        if (m_exceeded || m_failed)
            return -1;
        if (m_offset == m_block.bytes.size() && m_block.outcome == Outcome::Bytes) {
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] { return !m_blocks.empty(); });
                m_block = std::move(m_blocks.front());
                m_blocks.pop_front();
            }
            m_changed.notify_all();
            m_offset = 0;
            m_exceeded = m_block.outcome == Outcome::Exceeded;
            m_failed = m_block.outcome == Outcome::Failed;
            if (m_exceeded || m_failed)
                return -1;
        }
        const qsizetype count = std::min(qsizetype(size), m_block.bytes.size() - m_offset);
        std::memcpy(data, m_block.bytes.constData() + m_offset, size_t(count));
        m_offset += count;
        return count;
    }
    qint64 writeData(const char *, qint64) override { return -1; }

private:
    enum class Outcome { Bytes, End, Failed, Exceeded };
    struct Block
    {
        QByteArray bytes;
        Outcome outcome = Outcome::Bytes;
    };
    static constexpr qsizetype blockBytes = 64 * 1024;
    static constexpr size_t blocksAhead = 8;

    // The member's bytes block by block until its end, a failure or the
    // limits, each told as a block of its own.
    void inflate()
    {
        qint64 read = 0;
        for (;;) {
            Block block;
            block.bytes.resize(blockBytes);
            const zip_int64_t got = zip_fread(m_file.get(), block.bytes.data(), zip_uint64_t(blockBytes));
            read += std::max<zip_int64_t>(got, 0);
            m_total += std::max<zip_int64_t>(got, 0);
            if (got < 0)
                block.outcome = Outcome::Failed;
            else if (read > m_limits.entryBytes || m_total > m_limits.totalBytes)
                block.outcome = Outcome::Exceeded;
            else if (got == 0)
                block.outcome = Outcome::End;
            block.bytes.resize(block.outcome == Outcome::Bytes ? qsizetype(got) : 0);
            const bool last = block.outcome != Outcome::Bytes;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] { return m_stop || m_blocks.size() < blocksAhead; });
                if (m_stop)
                    return;
                m_blocks.push_back(std::move(block));
            }
            m_changed.notify_all();
            if (last)
                return;
        }
    }

    std::unique_ptr<zip_file_t, ZipFileCloser> m_file;
    qint64 &m_total;
    const Limits &m_limits;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Block> m_blocks;
    bool m_stop = false;
    std::thread m_inflater;
    // The reader's side.
    Block m_block;
    qsizetype m_offset = 0;
    bool m_exceeded = false;
    bool m_failed = false;
};

std::unique_ptr<QIODevice> Workbook::open(const QString &name)
{
    const QByteArray utf8 = name.toUtf8();
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat(m_zip.get(), utf8.constData(), 0, &stat) != 0)
        throw damaged(QStringLiteral("缺少 %1").arg(name));
    // What the archive says of the sizes counts as much as what is read:
    // a reader may stop before the end of a member.
    if (stat.valid & ZIP_STAT_SIZE) {
        m_stated += qint64(stat.size);
        if (qint64(stat.size) > m_limits.entryBytes || m_stated > m_limits.totalBytes)
            throw tooLarge(name);
    }
    zip_file_t *file = zip_fopen(m_zip.get(), utf8.constData(), 0);
    if (!file)
        throw damaged(QStringLiteral("%1 无法解压：%2").arg(name, QString::fromUtf8(zip_strerror(m_zip.get()))));
    return std::make_unique<MemberDevice>(file, m_total, m_limits);
}

// The XML of one member, read from the archive as it is parsed.
struct MemberXml
{
    MemberXml(Workbook &book, const QString &member) : device(book.open(member)), xml(device.get()) {}
    std::unique_ptr<QIODevice> device;
    QXmlStreamReader xml;
};

void checkXml(const MemberXml &member, const Workbook &book, const QString &name)
{
    const auto *device = static_cast<const MemberDevice *>(member.device.get());
    if (device->exceeded())
        throw book.tooLarge(name);
    if (device->failed())
        throw book.damaged(QStringLiteral("%1 无法解压").arg(name));
    const QXmlStreamReader &xml = member.xml;
    if (xml.hasError())
        throw book.damaged(QStringLiteral("%1 第 %2 行：%3").arg(name).arg(xml.lineNumber()).arg(xml.errorString()));
}

// Targets of a relationships member by Id, as paths inside the archive.
QHash<QString, QString> relationships(Workbook &book, const QString &member, const QString &base)
{
    QHash<QString, QString> targets;
    if (!book.has(member))
        return targets;
    MemberXml source(book, member);
    QXmlStreamReader &xml = source.xml;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == QLatin1String("Relationship")) {
            QString target = xml.attributes().value(QLatin1String("Target")).toString();
            target = target.startsWith(QLatin1Char('/')) ? target.mid(1) : base + target;
            targets.insert(xml.attributes().value(QLatin1String("Id")).toString(), target);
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
            if (named(xml.name(), "rPh"))
                inPhonetic = true;
            else if (named(xml.name(), "t") && !inPhonetic) {
                // Reading the text consumes its end element too.
                text += xml.readElementText();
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

QStringList sharedStrings(Workbook &book, const QString &member)
{
    QStringList strings;
    if (member.isEmpty() || !book.has(member))
        return strings;
    MemberXml source(book, member);
    QXmlStreamReader &xml = source.xml;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && named(xml.name(), "si"))
            strings << textOf(xml);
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

// Which cell styles show their number as a date, by style index.
std::vector<bool> dateStyles(Workbook &book, const QString &member)
{
    std::vector<bool> styles;
    if (member.isEmpty() || !book.has(member))
        return styles;
    QHash<int, QString> codes;
    MemberXml source(book, member);
    QXmlStreamReader &xml = source.xml;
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
    std::vector<bool> dateStyles;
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
    qsizetype width = 0;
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
        if (named(xml.name(), "row")) {
            bool ok = false;
            const int r = smallNumber(xml.attributes().value(QLatin1String("r")), &ok);
            row = ok ? r - 1 : row + 1;
            column = -1;
            if (row >= limits.rows + 1)
                throw AppError(QStringLiteral("工作簿“%1”的工作表“%2”超过 %3 行，不能读入。")
                                   .arg(shownPath(book.path()), name)
                                   .arg(limits.rows));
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
            type = cellType(a.value(QLatin1String("t")));
            bool ok = false;
            style = smallNumber(a.value(QLatin1String("s")), &ok);
        }
        QString value;
        QString inlineText;
        bool hasInline = false;
        bool formula = false;
        while (!xml.atEnd()) {
            xml.readNext();
            if (xml.isEndElement() && named(xml.name(), "c"))
                break;
            if (!xml.isStartElement())
                continue;
            // A formula's cell keeps the value it last had: that is what is read.
            if (named(xml.name(), "v"))
                value = xml.readElementText();
            else if (named(xml.name(), "is")) {
                inlineText = textOf(xml);
                hasInline = true;
            }
            else if (named(xml.name(), "f")) {
                formula = true;
                xml.skipCurrentElement();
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
            text = hasInline ? inlineText : value;
            break;
        case CellType::Boolean:
            text = value == QLatin1String("1") ? QStringLiteral("TRUE") : QStringLiteral("FALSE");
            break;
        case CellType::Text:
            text = value;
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
            const bool dateStyle = style >= 0 && size_t(style) < context.dateStyles.size()
                                   && context.dateStyles[size_t(style)];
            // A sheet holds few distinct dates; making each one's text is costly.
            // A text met before was a number in the range of dates.
            auto known = dateStyle ? serialDates.constFind(value) : serialDates.constEnd();
            if (known == serialDates.constEnd()) {
                bool ok = false;
                const double number = value.toDouble(&ok);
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
            } else {
                text = value;
            }
            break;
        }
        }
        if (text.isEmpty())
            continue;
        if (size_t(row) >= rows.size())
            rows.resize(size_t(row) + 1);
        QStringList &cells = rows[size_t(row)];
        if (cells.size() <= column) {
            // Rows are mostly as wide as the widest before them.
            if (cells.isEmpty())
                cells.reserve(std::max(width, qsizetype(column) + 1));
            cells.resize(column + 1);
            width = std::max(width, cells.size());
        }
        cells[column] = limitCell(std::move(text), row, column, limits, table);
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

#include "table.h"

#include "app_error.h"
#include "csv_writer.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <csv.h>

#include <algorithm>
#include <exception>
#include <new>
#include <utility>

namespace exchange {

namespace {

// Whether the last bytes of a text end its last character: the decoder,
// given the text a block at a time, keeps a character's start for the next.
bool endsWhole(QByteArrayView last)
{
    for (qsizetype i = last.size() - 1; i >= 0; --i) {
        const auto byte = quint8(last[i]);
        if ((byte & 0xC0) == 0x80)
            continue;
        const qsizetype length = byte < 0x80 ? 1 : byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
        return last.size() - i >= length;
    }
    return last.isEmpty();
}

// The text of a file that is not all UTF-8: a refusal of one that is
// mostly, or its text read as GBK.
QString decodeOther(const QByteArray &bytes, Encoding &encoding, const QString &path)
{
    QByteArray body = bytes;
    encoding = Encoding::Utf8;
    if (body.startsWith("\xEF\xBB\xBF")) {
        body.remove(0, 3);
        encoding = Encoding::Utf8WithBom;
    }
    QStringDecoder utf8(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = utf8.decode(body);
    if (!utf8.hasError())
        return text;
    // Text of other scripts that is mostly good UTF-8 is a UTF-8 file with a
    // few bytes that are none; GBK read as UTF-8 is mostly bad.
    const qsizetype bad = text.count(QChar::ReplacementCharacter);
    const qsizetype good = std::count_if(text.cbegin(), text.cend(), [](QChar c) {
        return c.unicode() >= 0x80 && c != QChar::ReplacementCharacter;
    });
    if (good > 10 * bad)
        throw AppError(QStringLiteral("文件“%1”第 %2 行含有不是 UTF-8 编码的字节，不能读入；请在表格程序中另存为“CSV UTF-8”后再导入。")
                           .arg(shownPath(path))
                           .arg(QStringView(text).left(text.indexOf(QChar::ReplacementCharacter)).count(QLatin1Char('\n')) + 1));
    // Not UTF-8: files from older office programs here are GBK, which
    // GB18030 contains.
    QStringDecoder gbk("GB18030");
    text = gbk.decode(bytes);
    encoding = Encoding::Gbk;
    if (gbk.hasError()) {
        const qsizetype bad = text.indexOf(QChar::ReplacementCharacter);
        throw AppError(QStringLiteral("文件“%1”第 %2 行起既不是 UTF-8 也不是 GBK 编码的文字，不能读入；"
                                      "请在表格程序中另存为“CSV UTF-8”后再导入。")
                           .arg(shownPath(path))
                           .arg(bad < 0 ? 1 : text.left(bad).count(QLatin1Char('\n')) + 1));
    }
    return text;
}


// The fields libcsv hands on, gathered into rows under the reader's limits.
// Empty cells are counted, not stored, until a cell with text follows them:
// a line of commas costs nothing.
class CsvRows
{
public:
    CsvRows(const QString &path, const Limits &limits, Table &table)
        : m_path(path), m_where(QStringLiteral("文件“%1”").arg(shownPath(path))), m_limits(limits), m_table(table)
    {
        // Strict: a quote inside an unquoted cell, or text after a closing
        // quote, is an error, not a guess; every line end is reported, so
        // that an empty line stays an empty row.
        if (csv_init(&m_parser, CSV_STRICT | CSV_STRICT_FINI | CSV_REPALL_NL) != 0)
            throw std::bad_alloc();
        // Spaces belong to the cell, as the writer wrote them.
        csv_set_space_func(&m_parser, [](unsigned char) { return 0; });
    }
    ~CsvRows() { csv_free(&m_parser); }
    CsvRows(const CsvRows &) = delete;
    CsvRows &operator=(const CsvRows &) = delete;

    // Fed a line at a time, so that an error is named by its line; a line
    // may end in the next block.
    void feed(QByteArrayView utf8)
    {
        qsizetype from = 0;
        while (from < utf8.size()) {
            qsizetype to = utf8.indexOf('\n', from);
            const bool lineEnds = to >= 0;
            to = lineEnds ? to + 1 : utf8.size();
            const size_t length = size_t(to - from);
            if (csv_parse(&m_parser, utf8.constData() + from, length, &CsvRows::field, &CsvRows::rowEnd, this) != length)
                failed();
            rethrow();
            from = to;
            if (lineEnds)
                ++m_line;
        }
    }

    void finish()
    {
        m_finishing = true;
        if (csv_fini(&m_parser, &CsvRows::field, &CsvRows::rowEnd, this) != 0)
            failed();
        rethrow();
    }

private:
    static void field(void *bytes, size_t size, void *self)
    {
        static_cast<CsvRows *>(self)->take(QByteArrayView(static_cast<const char *>(bytes), qsizetype(size)));
    }
    static void rowEnd(int terminator, void *self) { static_cast<CsvRows *>(self)->endRow(terminator); }

    void take(QByteArrayView text)
    {
        if (m_error)
            return;
        m_afterCr = false;
        ++m_fields;
        m_fieldLine = m_line;
        try {
            if (text.isEmpty()) {
                ++m_blanks;
                return;
            }
            if (m_width + m_blanks >= m_limits.columns)
                throw tooWide(m_where, m_limits);
            const int column = m_width + std::exchange(m_blanks, 0);
            // Only a cell that starts with an apostrophe may hold a guard the writer put there.
            const QByteArray restored =
                text.startsWith('\'') ? csv::restored(QString::fromUtf8(text)).toUtf8() : QByteArray();
            limitCell(text.startsWith('\'') ? QByteArrayView(restored) : text, int(m_rows), column, m_limits, m_table,
                      m_where, m_cells);
            m_width = column + 1;
        } catch (...) {
            m_error = std::current_exception();
        }
    }

    void endRow(int terminator)
    {
        if (m_error)
            return;
        // A carriage return and the line feed after it end one line.
        if (terminator == CSV_LF && m_afterCr) {
            m_afterCr = false;
            return;
        }
        m_afterCr = terminator == CSV_CR;
        if (m_rows >= size_t(m_limits.rows) + 1) {
            m_error = std::make_exception_ptr(
                AppError(QStringLiteral("文件“%1”超过 %2 行，不能读入。").arg(shownPath(m_path)).arg(m_limits.rows)));
            return;
        }
        m_table.rows.put(m_rows++, m_cells.encoded());
        m_cells.clear();
        m_width = 0;
        m_blanks = 0;
        m_fields = 0;
        m_fieldLine = m_line + 1;
    }

    void rethrow()
    {
        if (m_error)
            std::rethrow_exception(std::exchange(m_error, nullptr));
    }

    [[noreturn]] void failed()
    {
        rethrow();
        const int error = csv_error(&m_parser);
        if (error == CSV_EPARSE && m_finishing)
            throw AppError(QStringLiteral("文件“%1”第 %2 行开始的引号没有结束，文件不完整。").arg(shownPath(m_path)).arg(m_fieldLine));
        if (error == CSV_EPARSE && m_parser.quoted)
            throw AppError(QStringLiteral("文件“%1”第 %2 行第 %3 列：引号之后还有文字，不是有效的 CSV 字段。")
                               .arg(shownPath(m_path))
                               .arg(m_line)
                               .arg(m_fields + 1));
        if (error == CSV_EPARSE)
            throw AppError(QStringLiteral("文件“%1”第 %2 行第 %3 列：没有用引号括起的字段中有引号，不是有效的 CSV 字段；"
                                          "请用引号括起整个字段，字段中的引号写两遍。")
                               .arg(shownPath(m_path))
                               .arg(m_line)
                               .arg(m_fields + 1));
        throw AppError(QStringLiteral("文件“%1”不能读入：%2").arg(shownPath(m_path), QString::fromUtf8(csv_strerror(csv_error(&m_parser)))));
    }

    csv_parser m_parser {};
    QString m_path;
    QString m_where;
    const Limits &m_limits;
    Table &m_table;
    RowBuilder m_cells; // of the row being read
    size_t m_rows = 0;
    int m_width = 0;
    int m_blanks = 0;
    int m_fields = 0;
    int m_line = 1;
    int m_fieldLine = 1;
    bool m_afterCr = false;
    bool m_finishing = false;
    std::exception_ptr m_error;
};

} // namespace

CsvTable readCsv(const QString &path, const Limits &limits)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("无法打开文件“%1”：%2").arg(shownPath(path), file.errorString()));
    if (file.size() > limits.csvBytes)
        throw AppError(QStringLiteral("文件“%1”超过 %2 MB，不能读入。")
                           .arg(shownPath(path))
                           .arg(limits.csvBytes / (1024 * 1024)));
    // Read a block at a time, twice: first whether it is text and UTF-8,
    // then its rows; a file of 100 MB is not held whole beside its table.
    constexpr qint64 blockBytes = 1024 * 1024;
    const QByteArray bom("\xEF\xBB\xBF");
    QStringDecoder utf8(QStringDecoder::Utf8);
    bool isUtf8 = true;
    bool startsWithBom = false;
    qsizetype lines = 0;
    QByteArray last;
    for (bool first = true;; first = false) {
        const QByteArray block = file.read(blockBytes);
        if (block.isEmpty())
            break;
        if (const qsizetype nul = block.indexOf('\0'); nul >= 0)
            throw AppError(QStringLiteral("文件“%1”不是 CSV 文本文件（第 %2 行含有二进制数据）。")
                               .arg(shownPath(path))
                               .arg(lines + block.left(nul).count('\n') + 1));
        lines += block.count('\n');
        startsWithBom = startsWithBom || (first && block.startsWith(bom));
        if (isUtf8) {
            const QString ignored = utf8.decode(first && startsWithBom ? QByteArrayView(block).sliced(3) : QByteArrayView(block));
            isUtf8 = !utf8.hasError();
        }
        last = (last + block.right(4)).right(4);
    }
    isUtf8 = isUtf8 && endsWhole(last);

    CsvTable result;
    result.table.name = QFileInfo(path).completeBaseName();
    CsvRows parse(path, limits, result.table);
    file.seek(0);
    if (isUtf8) {
        result.encoding = startsWithBom ? Encoding::Utf8WithBom : Encoding::Utf8;
        for (bool first = true;; first = false) {
            const QByteArray block = file.read(blockBytes);
            if (block.isEmpty())
                break;
            parse.feed(first && startsWithBom ? QByteArrayView(block).sliced(3) : QByteArrayView(block));
        }
    } else {
        parse.feed(decodeOther(file.readAll(), result.encoding, path).toUtf8());
    }
    parse.finish();
    splitHeader(result.table);
    return result;
}

} // namespace exchange

#include "table.h"

#include "app_error.h"
#include "csv_writer.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>
#include <utility>

namespace exchange {

namespace {

QString decode(const QByteArray &bytes, Encoding &encoding, const QString &path)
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
    const QByteArray bytes = file.readAll();
    if (const qsizetype nul = bytes.indexOf('\0'); nul >= 0)
        throw AppError(QStringLiteral("文件“%1”不是 CSV 文本文件（第 %2 行含有二进制数据）。")
                           .arg(shownPath(path))
                           .arg(bytes.left(nul).count('\n') + 1));

    CsvTable result;
    result.table.name = QFileInfo(path).completeBaseName();
    const QString text = decode(bytes, result.encoding, path);

    std::vector<QStringList> rows;
    QStringList row;
    QString field;
    bool quoted = false;     // inside a quoted field
    bool wasQuoted = false;  // the field began with a quote
    int line = 1;
    int quoteLine = 0;
    // Empty cells are counted, not stored, until a cell with text follows
    // them: a line of commas costs nothing.
    int blanks = 0;
    const QString where = QStringLiteral("文件“%1”").arg(shownPath(path));
    const auto endField = [&] {
        if (field.isEmpty()) {
            ++blanks;
        } else {
            if (row.size() + blanks >= limits.columns)
                throw tooWide(where, limits);
            row.resize(row.size() + std::exchange(blanks, 0));
            row << limitCell(csv::restored(field), int(rows.size()), int(row.size()), limits, result.table, where);
        }
        field.clear();
        wasQuoted = false;
    };
    const auto endRow = [&] {
        endField();
        if (int(rows.size()) >= limits.rows + 1)
            throw AppError(QStringLiteral("文件“%1”超过 %2 行，不能读入。").arg(shownPath(path)).arg(limits.rows));
        // Moved, not copied and cleared: a cleared list keeps the capacity
        // of the widest row before it.
        rows.push_back(std::exchange(row, QStringList()));
        blanks = 0;
    };
    const qsizetype size = text.size();
    for (qsizetype i = 0; i < size; ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                if (i + 1 < size && text.at(i + 1) == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                if (c == QLatin1Char('\n'))
                    ++line;
                field += c;
            }
            continue;
        }
        if (c == QLatin1Char('"') && field.isEmpty() && !wasQuoted) {
            quoted = true;
            wasQuoted = true;
            quoteLine = line;
        } else if (c == QLatin1Char(',')) {
            endField();
        } else if (c == QLatin1Char('\r') || c == QLatin1Char('\n')) {
            if (c == QLatin1Char('\r') && i + 1 < size && text.at(i + 1) == QLatin1Char('\n'))
                ++i;
            ++line;
            endRow();
        } else if (wasQuoted) {
            throw AppError(QStringLiteral("文件“%1”第 %2 行第 %3 列：引号之后还有文字，不是有效的 CSV 字段。")
                               .arg(shownPath(path))
                               .arg(line)
                               .arg(row.size() + 1));
        } else {
            field += c;
        }
    }
    if (quoted)
        throw AppError(QStringLiteral("文件“%1”第 %2 行开始的引号没有结束，文件不完整。").arg(shownPath(path)).arg(quoteLine));
    if (!field.isEmpty() || !row.isEmpty() || blanks > 0 || wasQuoted)
        endRow();
    splitHeader(result.table, std::move(rows));
    return result;
}

} // namespace exchange

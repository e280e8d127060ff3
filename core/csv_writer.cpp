/*
 * Builds CSV text in a memory buffer and passes it on to a replacement file, which takes the
 * target's place only in commit(). Fields add to the current line, and endLine() closes it and
 * flushes once the buffer holds 1 MiB. commit() writes what remains but ends no line, so the last
 * endLine() must come first. Errors of the file layer are raised again through failed(), which
 * puts the target's path before them.
 */
#include "csv_writer.h"

#include "app_error.h"
#include "file_copy.h"

#include <QDir>

namespace csv {

namespace {

bool isTrigger(char c)
{
    return c == '=' || c == '+' || c == '-' || c == '@' || c == '\t' || c == '\r';
}

} // namespace

bool carries(QByteArrayView utf8)
{
    return !utf8.contains('\0') && utf8.isValidUtf8();
}

bool needsApostrophe(QByteArrayView utf8)
{
    // Leading apostrophes are passed over so that a text such as '=1 gets one more on writing and
    // comes back from restored() exactly as it was.
    qsizetype i = 0;
    while (i < utf8.size() && utf8[i] == '\'')
        ++i;
    return i < utf8.size() && isTrigger(utf8[i]);
}

QString restored(const QString &cell)
{
    if (!cell.startsWith(QLatin1Char('\'')))
        return cell;
    qsizetype i = 0;
    while (i < cell.size() && cell.at(i) == QLatin1Char('\''))
        ++i;
    // The range test comes before the narrowing to char: U+013D would otherwise be cut to 0x3D and
    // taken for "=".
    if (i < cell.size() && cell.at(i).unicode() < 0x80 && isTrigger(char(cell.at(i).unicode())))
        return cell.mid(1);
    return cell;
}

Writer::Writer(const QString &target) : m_target(target)
{
    try {
        m_file = std::make_unique<fileCopy::Replacement>(target);
        fileCopy::refuseProgramFiles(*m_file);
        m_file->createEmpty();
    } catch (const AppError &error) {
        failed(error.text());
    }
    m_buffer.reserve(1 << 20);
    m_buffer += "\xEF\xBB\xBF";
}

Writer::~Writer() = default;

void Writer::failed(const QString &detail) const
{
    throw AppError(QStringLiteral("无法写入文件“%1”，原有文件没有改动。\n").arg(QDir::toNativeSeparators(m_target))
                   + detail);
}

void Writer::field(QByteArrayView utf8)
{
    if (!fieldIfCarried(utf8))
        failed(QStringLiteral("第 %1 行第 %2 列的文字含有 NUL 字符或不是有效的 UTF-8 文字，CSV 文件存不下。")
                   .arg(m_line)
                   .arg(m_field + 1));
}

bool Writer::fieldIfCarried(QByteArrayView utf8)
{
    // Tested before the comma and the field count, so a refused text leaves the line as it was and
    // the caller can write another in its place.
    if (!carries(utf8))
        return false;
    if (m_field++ > 0)
        m_buffer += ',';
    bool quote = false;
    for (const char c : utf8) {
        if (c == '"' || c == ',' || c == '\r' || c == '\n') {
            quote = true;
            break;
        }
    }
    if (quote)
        m_buffer += '"';
    // The apostrophe goes inside the opening quote: =a,b is written as "'=a,b".
    if (needsApostrophe(utf8))
        m_buffer += '\'';
    if (!quote) {
        m_buffer += utf8;
        return true;
    }
    for (const char c : utf8) {
        if (c == '"')
            m_buffer += '"';
        m_buffer += c;
    }
    m_buffer += '"';
    return true;
}

void Writer::field(const QString &text)
{
    field(QByteArrayView(text.toUtf8()));
}

void Writer::endLine()
{
    m_buffer += "\r\n";
    ++m_line;
    m_field = 0;
    if (m_buffer.size() >= (1 << 20))
        flush();
}

void Writer::line(const QStringList &fields)
{
    for (const QString &text : fields)
        field(text);
    endLine();
}

void Writer::flush()
{
    try {
        m_file->write(m_buffer.constData(), m_buffer.size());
    } catch (const AppError &error) {
        failed(error.text());
    }
    m_buffer.clear();
}

void Writer::commit()
{
    flush();
    try {
        m_file->handIn(fileCopy::Replacement::Kind::Other);
    } catch (const AppError &error) {
        failed(error.text());
    }
}

} // namespace csv

/*
 * Writes an export into a separate work file that takes the target's place only at the end, and
 * prepares cell texts for the XML inside. A WorkbookFile creates the work file on construction,
 * the caller writes to path(), and handIn() completes the export; an AppError on the way comes out
 * with the writeFailed() sentence in front. needsEscape() is a quick test on UTF-8 bytes that
 * tells whether escaped() has to be run at all.
 */
#include "workbook_file.h"

#include "app_error.h"
#include "file_copy.h"
#include "text_chars.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>

namespace output {

QString sheetFileFilter()
{
    return QStringLiteral("Excel 工作簿 (*.xlsx);;CSV 文件（逗号分隔） (*.csv)");
}

bool isCsvTarget(const QString &target)
{
    return QFileInfo(target).suffix().compare(QLatin1String("csv"), Qt::CaseInsensitive) == 0;
}

QString writeFailed(const QString &target)
{
    return QStringLiteral("无法写入文件“%1”，导出没有完成，原有文件没有改动。").arg(QDir::toNativeSeparators(target));
}

WorkbookFile::WorkbookFile(const QString &target) : m_target(target)
{
    try {
        m_file = std::make_unique<fileCopy::Replacement>(target);
        // Refused before createEmpty(), so that a refused target leaves no new file behind.
        fileCopy::refuseProgramFiles(*m_file);
        m_file->createEmpty();
        m_path = QFile::encodeName(m_file->workPath());
    } catch (const AppError &error) {
        throw AppError(writeFailed(target) + QLatin1Char('\n') + error.text());
    }
}

// Defaulted here because the header only declares Replacement, and unique_ptr needs the full type
// to delete it.
WorkbookFile::~WorkbookFile() = default;

void WorkbookFile::handIn()
{
    try {
        // Still the file made, whatever the folder held meanwhile.
        m_file->workPath();
        m_file->handIn(fileCopy::Replacement::Kind::Other);
    } catch (const AppError &error) {
        throw AppError(writeFailed(m_target) + QLatin1Char('\n') + error.text());
    }
}

namespace {

// Besides what XML cannot hold, a carriage return: its readers would turn it into a line feed.
constexpr bool isEscaped(char32_t c)
{
    return textChars::isOutsideXml(c) || c == U'\r';
}

} // namespace

bool needsEscape(QByteArrayView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        // An underscore before x is enough here, without looking for four digits: _xyz gives true,
        // and escaped() then returns it unchanged.
        if (isEscaped(c) || (c == '_' && i + 1 < text.size() && text[i + 1] == 'x'))
            return true;
        // Three bytes from 0xEF on encode U+F000 to U+FFFF, where U+FFFE and U+FFFF lie.
        if (c == 0xEF && i + 2 < text.size()
            && isEscaped(0xF000 | (char32_t(text[i + 1] & 0x3F) << 6) | char32_t(text[i + 2] & 0x3F)))
            return true;
    }
    return false;
}

QByteArray escaped(QByteArrayView text)
{
    static const QRegularExpression escapeLike(QStringLiteral("x[0-9A-Fa-f]{4}_"));
    const QString whole = QString::fromUtf8(text);
    QString result;
    result.reserve(whole.size() + 16);
    for (qsizetype i = 0; i < whole.size(); ++i) {
        const char16_t c = whole.at(i).unicode();
        // The match is anchored at i + 1, right behind the underscore: the text _x000D_ becomes
        // _x005F_x000D_, while a real carriage return becomes _x000D_.
        if (isEscaped(c) || (c == u'_' && escapeLike.match(whole, i + 1, QRegularExpression::NormalMatch,
                                                           QRegularExpression::AnchorAtOffsetMatchOption)
                                              .hasMatch()))
            result += QStringLiteral("_x") + QStringLiteral("%1").arg(int(c), 4, 16, QLatin1Char('0')).toUpper()
                      + QLatin1Char('_');
        else
            result += whole.at(i);
    }
    return result.toUtf8();
}

int displayWidth(const QString &text)
{
    int width = 0;
    // From U+2E80 on a UTF-16 unit counts two: A车 is 1 + 2 = 3.
    for (const QChar c : text)
        width += c.unicode() >= 0x2E80 ? 2 : 1;
    return width;
}

} // namespace output

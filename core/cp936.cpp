#include "cp936.h"

#include <QStringEncoder>
#include <limits>
#include <vector>

namespace cp936 {

namespace {

struct Character
{
    qsizetype start;  // index of its first UTF-16 unit
    qsizetype length; // 2 for a surrogate pair, else 1
    int firstByte;    // offset of its first byte in the code page form
    int bytes;
};

// Calls `visit(character)` for every code point of the text, in order, until
// it returns false.
template <typename Visit>
void forEachCharacter(QStringView text, Visit visit)
{
    int byte = 0;
    qsizetype i = 0;
    while (i < text.size()) {
        const QChar unit = text.at(i);
        char32_t codePoint = unit.unicode();
        qsizetype length = 1;
        if (unit.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            codePoint = QChar::surrogateToUcs4(unit, text.at(i + 1));
            length = 2;
        }
        const Character character{i, length, byte, characterBytes(codePoint)};
        if (!visit(character))
            return;
        byte += character.bytes;
        i += length;
    }
}

} // namespace

namespace {

int encodedBytes(char32_t codePoint)
{
    QStringEncoder encoder("GBK", QStringConverter::Flag::Stateless);
    const QByteArray bytes = encoder.encode(QString::fromUcs4(&codePoint, 1));
    // A lone surrogate or a character outside the code page: its "?".
    if (encoder.hasError() || bytes.isEmpty())
        return 1;
    return int(bytes.size());
}

} // namespace

int characterBytes(char32_t codePoint)
{
    if (codePoint < 0x80)
        return 1;
    if (codePoint > 0xffff)
        return encodedBytes(codePoint);
    // Opening the converter costs far more than a lookup: remember each
    // character of the basic plane once measured.
    static std::vector<signed char> known(0x10000, 0);
    signed char &bytes = known[codePoint];
    if (bytes == 0)
        bytes = static_cast<signed char>(encodedBytes(codePoint));
    return bytes;
}

int byteLength(QStringView text)
{
    int total = 0;
    forEachCharacter(text, [&total](const Character &character) {
        total += character.bytes;
        return true;
    });
    return total;
}

QString byteMid(QStringView text, int firstByte, int byteCount)
{
    const qint64 end = byteCount < 0 ? std::numeric_limits<qint64>::max() : qint64(firstByte) + byteCount;
    QString piece;
    forEachCharacter(text, [&](const Character &character) {
        if (character.firstByte >= end)
            return false;
        if (character.firstByte >= firstByte)
            piece += text.mid(character.start, character.length);
        return true;
    });
    return piece;
}

std::vector<QString> split(QStringView text, std::initializer_list<int> widths)
{
    std::vector<QString> pieces;
    int offset = 0;
    for (const int width : widths) {
        pieces.push_back(byteMid(text, offset, width));
        offset += width;
    }
    return pieces;
}

} // namespace cp936

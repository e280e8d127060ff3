#pragma once

// The characters no text of the ledger holds: the import refuses them, and
// the workbook, whose XML cannot carry some of them, writes those escaped.
namespace textChars {

// The C0 controls but tab, line feed and carriage return.
constexpr bool isStrayControl(char32_t c)
{
    return c < 0x20 && c != U'\t' && c != U'\n' && c != U'\r';
}

// U+FDD0 to U+FDEF, and the last two code points of every plane (U+FFFE, U+FFFF …).
constexpr bool isNoncharacter(char32_t c)
{
    return (c >= 0xFDD0 && c <= 0xFDEF) || (c & 0xFFFE) == 0xFFFE;
}

// Of those, what XML 1.0 cannot hold at all.
constexpr bool isOutsideXml(char32_t c)
{
    return isStrayControl(c) || c == 0xFFFE || c == 0xFFFF;
}

} // namespace textChars

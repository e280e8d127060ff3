#pragma once

#include <QString>
#include <QStringView>
#include <initializer_list>
#include <vector>

// Byte positions in code page 936, the code page the ledger's fixed-width
// texts are measured in. Text stays Unicode; the code page is used only to
// count bytes.
//
// Rules that keep every split safe:
// - a character belongs to the piece in which its first byte falls, so no
//   piece starts or ends with half a double-byte character;
// - a surrogate pair is one character and is never split;
// - a character the code page cannot represent counts as one byte, like the
//   "?" the code page writes for it, and is kept unchanged in the piece.
namespace cp936 {

// Bytes of one character (a whole code point) in code page 936.
int characterBytes(char32_t codePoint);
int byteLength(QStringView text);

// The characters whose first byte lies at byte offset `firstByte` (from 0)
// or later and before `firstByte + byteCount`; to the end when byteCount < 0.
QString byteMid(QStringView text, int firstByte, int byteCount = -1);

// Consecutive pieces of the given byte widths from the start of the text;
// what lies beyond the last width is in no piece.
std::vector<QString> split(QStringView text, std::initializer_list<int> widths);

} // namespace cp936

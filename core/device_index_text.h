#pragma once

#include "schema.h"

#include <QString>

#include <limits>
#include <string>
#include <string_view>
#include <vector>

// How DeviceIndex keeps the texts the filter looks at; shared by its reading
// and its matching.
namespace deviceIndexText {

// Per device, the filter texts: each field ASCII lower-cased and cut to
// keptBytes, fields split by `separator`, the whole ended by a zero byte.
// Enough of each text for any search a user types; a longer text is matched on its start.
constexpr int keptBytes = 1024;
constexpr char separator = '\x01';
// Nearly every plate begins with the form's prefix: kept as one mark, a
// million plates are 13 MB fewer.
constexpr char plateMark = '\x02';
constexpr int blockBits = 20;
constexpr size_t blockSize = size_t(1) << blockBits;

void appendFolded(std::string &out, const char *text, int size);
// The filter as the texts are kept: ASCII lower-cased, control characters left out.
std::string foldedNeedle(const QString &filter);
bool holds(std::string_view text, const std::string &needle);
// What else finds `needle` in a plate whose prefix is kept as the mark.
std::vector<std::string> plateNeedles(const std::string &needle);
// The plate prefix as the texts are kept.
inline const std::string platePrefix = foldedNeedle(QString::fromUtf8(schema::platePrefix));

} // namespace deviceIndexText

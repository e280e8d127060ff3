#pragma once

#include <QString>

namespace pinyin {

// The initials of the pinyin of a text, lower case: one letter for each
// Chinese character, as read in place and company names ("广州白云机场" →
// "gzbyjc", "长隆" → "cl"); ASCII letters and digits lower-cased, every
// other character left out.
QString initials(const QString &text);
// A text as it is read, for ordering Chinese names: each Chinese character
// as its pinyin syllable without tone, read as the initials read it
// ("长隆乐园" → "chang long le yuan"), syllables apart by a space; other
// characters kept, ASCII letters lower-cased.
QString reading(const QString &text);
// Readies the readings in the background, for an initials() soon after.
void warmUp();

} // namespace pinyin

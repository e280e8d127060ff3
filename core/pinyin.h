#pragma once

#include <QString>

namespace pinyin {

// The initials of the pinyin of a text, lower case: one letter for each
// Chinese character, as read in place and company names ("广州白云机场" →
// "gzbyjc", "长隆" → "cl"); ASCII letters and digits lower-cased, every
// other character left out.
QString initials(const QString &text);
// Readies the readings in the background, for an initials() soon after.
void warmUp();

} // namespace pinyin

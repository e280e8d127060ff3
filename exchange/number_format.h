#pragma once

#include <QString>

// How a workbook shows a number by the number format of its cell, for the
// formats that make a code of it: leading zeros (00001480 for 1480 in
// 00000000), fixed decimals, texts before or after the digits ("粤A"0000).
namespace exchange {

struct ShownNumber
{
    QString text;       // as shown; the stored text where it cannot be told
    bool unsure = false; // shown otherwise, in a way not worked out here
};

// `stored` is the number as the file stores it, `number` its value, `code`
// the format code ("General", "00000000", "0.00", "#,##0" …).
ShownNumber shownNumber(const QString &stored, double number, const QString &code);

// The format codes a workbook need not write out, by their number, where
// they matter here.
QString builtinNumberFormat(int id);

} // namespace exchange

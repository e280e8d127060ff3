/*
 * Builds a new list of labelled texts on each call, covering quoting, wildcards, length, trimming,
 * Unicode and line ends.
 */
#include "hostile_corpus.h"

QList<HostileValue> hostileCorpus()
{
    // The extension B characters lie beyond 16 bits, so those three take six QChars. The combining
    // marks follow their base letters as separate characters, so Unicode normalisation to composed
    // form would alter that text.
    return {
        {"apostrophes", QStringLiteral("老王's 叉车 O'Brien''")},
        {"double quotes", QStringLiteral("\"东\"街 \"\"")},
        {"backslashes", QStringLiteral("C:\\数据\\ \\' \\\\")},
        {"sql fragment", QStringLiteral("'); drop table tz; --")},
        {"sql or-true", QStringLiteral("' or '1'='1")},
        {"percent and underscore", QStringLiteral("100% _a_ %_")},
        {"10000 characters", QString(10000, QChar(0x53C9))},
        {"leading and trailing blanks", QStringLiteral("  穗港物流  ")},
        {"blanks only", QStringLiteral("   ")},
        {"emoji", QStringLiteral("叉车🚜😀")},
        {"cjk extension b", QString::fromUcs4(U"\U00020000\U0002A6A5\U00020001")},
        {"combining marks", QStringLiteral("e\u0301 n\u0303 a\u030A")},
        {"right to left", QStringLiteral("שלום مرحبا abc")},
        {"tabs and newlines", QStringLiteral("一\t二\n三\r\n四")},
        {"empty", QString(QLatin1String(""))},
    };
}

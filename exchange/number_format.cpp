#include "number_format.h"

#include <QStringList>

#include <cmath>

namespace exchange {

namespace {

// The sections of a code (positive;negative;zero;text), split outside quotes.
QStringList sections(const QString &code)
{
    QStringList parts(QString{});
    bool quoted = false;
    for (qsizetype i = 0; i < code.size(); ++i) {
        const QChar c = code.at(i);
        if (c == QLatin1Char('"'))
            quoted = !quoted;
        else if (!quoted && c == QLatin1Char('\\') && i + 1 < code.size()) {
            parts.back() += c;
            parts.back() += code.at(++i);
            continue;
        } else if (!quoted && c == QLatin1Char(';')) {
            parts << QString();
            continue;
        }
        parts.back() += c;
    }
    return parts;
}

struct Pattern
{
    QString before;       // literal text before the digits
    QString after;        // and after them
    int integerZeros = 0; // 0s before the point: the least digits shown
    int decimals = 0;     // placeholders after the point
    int decimalZeros = 0; // of which 0s, up to the last one
    bool point = false;
    bool understood = true;
};

Pattern parse(const QString &section)
{
    Pattern pattern;
    bool digitsSeen = false;
    bool digitsEnded = false;
    const auto literal = [&](const QString &text) {
        if (!digitsSeen)
            pattern.before += text;
        else {
            pattern.after += text;
            digitsEnded = true;
        }
    };
    for (qsizetype i = 0; i < section.size(); ++i) {
        const QChar c = section.at(i);
        if (c == QLatin1Char('"')) {
            const qsizetype end = section.indexOf(QLatin1Char('"'), i + 1);
            literal(section.mid(i + 1, end < 0 ? -1 : end - i - 1));
            i = end < 0 ? section.size() : end;
        } else if (c == QLatin1Char('\\') && i + 1 < section.size()) {
            literal(section.at(++i));
        } else if (c == QLatin1Char('[')) {
            // A colour is only drawn; a condition or a locale changes the text.
            const qsizetype end = section.indexOf(QLatin1Char(']'), i);
            const QString inside = section.mid(i + 1, end < 0 ? -1 : end - i - 1);
            if (!inside.isEmpty() && !inside.at(0).isLetter())
                pattern.understood = false;
            i = end < 0 ? section.size() : end;
        } else if (c == QLatin1Char('0') || c == QLatin1Char('#')) {
            if (digitsEnded)
                pattern.understood = false; // digits split by text: 000-0000
            digitsSeen = true;
            if (pattern.point) {
                ++pattern.decimals;
                if (c == QLatin1Char('0'))
                    pattern.decimalZeros = pattern.decimals;
            } else if (c == QLatin1Char('0')) {
                ++pattern.integerZeros;
            }
        } else if (c == QLatin1Char('.') && !pattern.point && !digitsEnded) {
            pattern.point = true;
            digitsSeen = true;
        } else if (QStringLiteral(" $-+():!^&'~{}<>=").contains(c)) {
            literal(c);
        } else {
            // Grouping, scaling, percent, exponent, fraction, fill, text …
            pattern.understood = false;
        }
    }
    return pattern;
}

} // namespace

QString builtinNumberFormat(int id)
{
    // The others (grouping, percent, exponent, fractions) change no digit of a code.
    switch (id) {
    case 1:
        return QStringLiteral("0");
    case 2:
        return QStringLiteral("0.00");
    default:
        return QString();
    }
}

ShownNumber shownNumber(const QString &stored, double number, const QString &code)
{
    ShownNumber shown{stored, false};
    const QStringList parts = sections(code);
    const qsizetype count = parts.size();
    QString section = parts.front();
    bool minus = number < 0;
    if (number < 0 && count >= 2) {
        section = parts.at(1);
        minus = false; // the section writes its own sign, if any
    } else if (number == 0 && count >= 3) {
        section = parts.at(2);
    }
    if (section.isEmpty() || section.compare(QLatin1String("General"), Qt::CaseInsensitive) == 0
        || section == QLatin1String("@"))
        return shown;
    const Pattern pattern = parse(section);
    const double magnitude = std::fabs(number);
    // Past what a 64-bit integer holds (or not a number at all) the digits
    // come from the double itself.
    const QString plain = magnitude < 9e18 ? QString::number(qint64(std::trunc(magnitude)))
                                           : QString::number(std::trunc(magnitude), 'f', 0);
    if (!pattern.understood || !std::isfinite(number) || magnitude >= 1e15) {
        // Worked out or not, zeros put before the digits or a text beside
        // them make the shown text another one: the row is not taken as is.
        shown.unsure = pattern.integerZeros > plain.size() || !pattern.before.isEmpty() || !pattern.after.isEmpty();
        return shown;
    }
    QString digits = QString::number(magnitude, 'f', pattern.decimals);
    QString integer = digits.section(QLatin1Char('.'), 0, 0);
    QString fraction = digits.section(QLatin1Char('.'), 1);
    while (fraction.size() > pattern.decimalZeros && fraction.endsWith(QLatin1Char('0')))
        fraction.chop(1);
    if (integer == QLatin1String("0") && pattern.integerZeros == 0)
        integer.clear();
    if (integer.size() < pattern.integerZeros)
        integer = QString(pattern.integerZeros - integer.size(), QLatin1Char('0')) + integer;
    QString text = integer;
    if (pattern.point)
        text += QLatin1Char('.') + fraction;
    const bool rounded = QString::number(magnitude, 'f', pattern.decimals).toDouble() == 0 && magnitude != 0;
    shown.text = (minus && !rounded ? QStringLiteral("-") : QString()) + pattern.before + text + pattern.after;
    return shown;
}

} // namespace exchange

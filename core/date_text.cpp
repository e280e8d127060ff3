/*
 * Turns dates into ledger text and back. format() and parse() both take their form from pattern(),
 * so text written under a locale reads back under the same one. When that form does not fit,
 * parse() tries a year-first numeric form that no locale affects.
 */
#include "date_text.h"

#include <QRegularExpression>

namespace dateText {

QString pattern(const QLocale &locale)
{
    if (locale.language() == QLocale::C)
        return QStringLiteral("yyyy/M/d");
    QString form = locale.dateFormat(QLocale::ShortFormat);
    // A two-digit year reads back as 19xx; widen every lone "yy" to "yyyy".
    static const QRegularExpression shortYear(QStringLiteral("(?<!y)yy(?!y)"));
    form.replace(shortYear, QStringLiteral("yyyy"));
    if (!form.contains(QLatin1String("yyyy")))
        return QStringLiteral("yyyy/M/d");
    return form;
}

QString format(const QDate &date, const QLocale &locale)
{
    return locale.toString(date, pattern(locale));
}

namespace {
QDate fixedToday;
}

QDate currentDate()
{
    return fixedToday.isValid() ? fixedToday : QDate::currentDate();
}

void setFixedToday(const QDate &date)
{
    fixedToday = date;
}

QString today(const QLocale &locale)
{
    return format(currentDate(), locale);
}

std::optional<QDate> parse(const QString &text, const QLocale &locale)
{
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed.size() > 64)
        return std::nullopt;
    QDate date = locale.toDate(trimmed, pattern(locale));
    if (date.isValid())
        return date;
    // The \2 demands the same separator twice: 2024-3-5 matches, 2024-3/5 does not. Group 2 holds
    // that separator, so year, month and day are groups 1, 3 and 4.
    static const QRegularExpression numeric(QStringLiteral("^(\\d{4})([/-])(\\d{1,2})\\2(\\d{1,2})$"));
    const QRegularExpressionMatch match = numeric.match(trimmed);
    if (match.hasMatch()) {
        date = QDate(match.captured(1).toInt(), match.captured(3).toInt(), match.captured(4).toInt());
        // The expression checks digits only; 2023-2-30 matches it but is no valid QDate, so the
        // result is nullopt.
        if (date.isValid())
            return date;
    }
    return std::nullopt;
}

} // namespace dateText

#pragma once

#include <QDate>
#include <QLocale>
#include <QString>
#include <optional>

// Date text: how a date is written into the ledger and read back.
namespace dateText {

// The locale's short date form, always with a four-digit year; the Chinese
// form yyyy/M/d where the locale carries no user setting (C/POSIX).
QString pattern(const QLocale &locale = QLocale());

QString format(const QDate &date, const QLocale &locale = QLocale());
QString today(const QLocale &locale = QLocale());
// Today's date; tests fix it with setFixedToday (a null date: the real one).
QDate currentDate();
void setFixedToday(const QDate &date);

// Reads the locale's form and also yyyy/M/d, yyyy-M-d and yyyy-MM-dd, so a
// ledger stays readable when the locale changes. nullopt when none fits.
std::optional<QDate> parse(const QString &text, const QLocale &locale = QLocale());

} // namespace dateText

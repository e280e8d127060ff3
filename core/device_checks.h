#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>
#include <vector>

// The checks a device must pass before it is stored, in the order the
// registration form makes them; the form and the import share them.
namespace deviceChecks {

enum class Kind {
    Required, // the column's text must hold at least one character (blanks count)
    Before,   // the date of `earlier` must come strictly before that of `later`
};

struct Rule
{
    Kind kind;
    const char *column; // the column the message is about
    const char *message;
    const char *earlier = nullptr;
    const char *later = nullptr;
};

const std::vector<Rule> &rules();

// The text a column holds (the form's or a file row's).
using ValueOf = std::function<QString(const QString &column)>;

// The message of the first rule these values fail, or empty text. Dates are
// read with dateText::parse; a date that is empty or unreadable is left to
// the caller, which tells it apart (the form's pickers always hold one).
// `dateOf` reads a date text; dateText::parse when not given.
using DateOf = std::function<std::optional<QDate>(const QString &text)>;
QString firstFailure(const ValueOf &value, const DateOf &dateOf = {});

// What the registration form cannot have written, in its words: a
// registration code other than the variety's code (SBBZ) followed by digits,
// at most 20 bytes in all, and a plate without the form's prefix. Empty when
// both are as the form writes them (or empty, which the rules above catch).
QStringList entryNotices(const ValueOf &value);

} // namespace deviceChecks

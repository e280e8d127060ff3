#pragma once

#include <QByteArray>
#include <QList>
#include <QStringList>

class LedgerFolder;

// The rows an import test feeds the reader: a CSV file's bytes and a device
// that passes every check.

// The lines as a CSV file writes them: every field quoted, CRLF at each end.
QByteArray csvOf(const QList<QStringList> &lines);

// A device that passes every check, under the form's labels.
extern const QStringList goodHeader;
QStringList goodRow(const QString &code, const QString &plate, const QString &frame);

// A file of one device under a title and a note, its header row written as
// people write labels (a colon, full-width parentheses), with a hundred
// empty header cells after the named ones, as a spreadsheet leaves them.
QByteArray titledCsv();
// A file of seven devices: the first passes, each other is refused by one
// check (in the ledger, twice in the file, a form check, made after its
// acceptance, an unreadable date, a frame number in the ledger).
QList<QStringList> checkedLines();
// A file of five devices: the first as the form writes it, each other with
// what the form could not have written (a letter in the code, 22 digits,
// another variety's code, a plate without the prefix).
QList<QStringList> noticedLines();

// A copy of the other folder's ledger in `folder`, named 其他台账.mdb, its
// devices' codes, plates and frame numbers changed so that none is in the
// fixture ledger already.
QString copyOfAnotherLedger(const LedgerFolder &other, const QString &folder);

#pragma once

#include <QString>

namespace bench {

// Start-up to the full list shown, and the peak resident memory then, each
// measured on a fresh process that only starts the program on the ledger
// and shows the list, so nothing else the benchmark does weighs on them.
struct StartupFigures
{
    double startupMs = 0;
    double peakResidentMb = 0;
    // From the list painted to its keys read beside it.
    double keysMs = 0;
    int listedRows = 0;
};

// With `serverLedger` (a libpq connection text, its password in the file
// PGPASSFILE names) the child opens that server ledger instead of the file.
StartupFigures measureStartup(const QString &programFolder, int runs, const QString &serverLedger = QString());

// The child's side: the start-up of the program (data module, main window
// shown with its list), then a line on standard output, "listed <rows>";
// once the list's keys are read, "keys <ms> <peak resident kB>". Returns the
// exit code.
int showListAndReport(const QString &programFolder, const QString &serverLedger = QString());

// The argument that makes the benchmark the child, and the one that gives it a server ledger.
QString showListOption();
QString serverLedgerOption();

} // namespace bench

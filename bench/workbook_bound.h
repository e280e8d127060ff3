#pragma once

#include <QString>

namespace bench {

// The bound libxlsxwriter itself sets for the spreadsheet export: the ledger's
// records, read into memory beforehand, written as the export writes them
// (the ID as a number, dates as date cells, every other value as text) to a
// workbook in the library's constant-memory mode, and the workbook closed.
// Median time of `runs` fresh workbooks in `scratchFolder`.
double libraryWorkbookMs(const QString &ledger, const QString &scratchFolder, int runs);

} // namespace bench

#pragma once

#include <QString>

#include <functional>

namespace bench {

// The bound libxlsxwriter itself sets for the spreadsheet export: the
// export's own cells (read beforehand from its CSV of the same devices)
// written as the export writes them (the ID as a number, dates as date
// cells, every other value as text) to a workbook in the library's
// constant-memory mode, and the workbook closed. Median time of `runs`
// fresh workbooks in `scratchFolder`; `between` runs untimed before each, so
// that what it measures alternates with the bound and a machine's changing
// load falls on both alike.
double libraryWorkbookMs(const QString &cellsCsv, const QString &scratchFolder, int runs,
                         const std::function<void(int run)> &between = {});

} // namespace bench

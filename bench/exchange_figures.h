#pragma once

#include <QString>
#include <QStringList>

namespace bench {

class Report;
class SyntheticProgramFolder;

// The option that makes the benchmark a child measuring one exchange.
QString exchangeChildOption();
// In the child: `arguments` are what (xlsx, csv or import), the program
// folder and, for an import, the workbook. Prints the times and the peak
// resident memory on one line; returns the exit code.
int runExchangeChild(const QString &what, const QStringList &arguments);

// Export of every device to XLSX and CSV, and the preview and import of a
// workbook of 10,000 devices, each in fresh child processes that report
// their time and peak memory.
void measureExchange(const SyntheticProgramFolder &folder, int runs, Report &report);

} // namespace bench

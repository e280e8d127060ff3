#pragma once

#include <QString>
#include <functional>
#include <vector>

class TData;

namespace output {

// Told the rows written so far and the rows to write; returning false
// cancels the export.
using Progress = std::function<bool(int done, int total)>;

struct SheetResult
{
    int rows = 0;
    bool cancelled = false;
};

// Writes the devices with these IDs, in this order and as the ledger holds
// them now, to `target`: a CSV file when its suffix is .csv, an .xlsx
// workbook otherwise. All columns with the form's labels as the header, the
// names of the area, category, variety and inspection body beside their
// codes, and last the due status the list shows (due soon: within
// `warningDays` days of today). The file is written beside the target and renamed over it at the
// end: a cancelled or failed export leaves the target as it was and no
// partial file. Raises an AppError naming the file when writing fails.
SheetResult exportSpreadsheet(TData &data, const std::vector<qint64> &ids, const QString &target, int warningDays,
                              const Progress &progress = {});

} // namespace output

#pragma once

#include "inspection_plan.h"

#include <QDate>
#include <QString>
#include <vector>

class TData;

namespace output {

// Writes the plan of these devices (in this order, as the ledger holds them
// now) to `target`: an .xlsx workbook ready to print (A4 landscape, the
// header row on every page) under a heading with the using units, the
// period and the day it was made, or a CSV file of the table alone when the
// suffix is .csv. Each device's due status is counted from `today`, overdue
// ones marked. Returns the devices written; raises an AppError naming the
// file when writing fails.
int exportPlan(TData &data, const inspectionPlan::Period &period, const std::vector<qint64> &ids, const QDate &today,
               int warningDays, const QString &target);

} // namespace output

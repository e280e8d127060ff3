#pragma once

#include "catalogue.h"

#include <QString>
#include <vector>

class TData;

// What the officer keeps of the drivers' daily checks in the program, beside
// what the check service reads and writes (daily_checks.h).
namespace dailyCheckAdmin {

// Inside the caller's transaction (the operator's removal): the driver's PIN
// goes with the driver, logged without its hash.
void removePinInTransaction(TData &data, qint64 operatorId);

// Whether the variety has a checklist of its own; one that has none uses the
// list every variety starts from.
bool hasOwnChecklist(TData &data, const QString &varietyCode);

// Every variety of every category, in the catalogue's order.
std::vector<catalogue::Entry> varieties(TData &data);

} // namespace dailyCheckAdmin

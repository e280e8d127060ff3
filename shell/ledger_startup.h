#pragma once

#include <QStringList>

class TData;

// Connects the ledger at start-up. A ledger the quick check finds damaged is
// reported with the engine's text, and the newest good backup is offered in
// its place; nothing is replaced unless the user says yes. Returns the
// notices to show; raises an AppError when no ledger is connected.
QStringList connectLedgerAtStartup(TData &data);

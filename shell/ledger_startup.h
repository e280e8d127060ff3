#pragma once

#include <QStringList>

class TData;

// Connects the ledger at start-up. A ledger the quick check finds damaged is
// reported with the engine's text, and the newest good backup is offered in
// its place; nothing is replaced unless the user says yes. Returns the
// notices to show; raises an AppError when no ledger is connected.
// The quick check of the pages runs while the list is shown: its answer
// comes to `answerDamagedLedger`, and every write waits for it.
QStringList connectLedgerAtStartup(TData &data);

// A connected ledger that its check has found damaged (`damage` says what
// the engine found): the newest good backup is offered as at start-up. On a
// yes it takes the ledger's place and the notices are returned; else the
// ledger is closed untouched and the AppError raised says why.
QStringList answerDamagedLedger(TData &data, const QString &damage);

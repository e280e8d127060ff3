#pragma once

#include <QStringList>

// The program's session from the command line to the closed main window:
// the ledger chosen is connected (a ledger that cannot be used is reported
// and the window opens empty), the start-up notices are shown, the window
// runs, and the closing backup is written. Every call into the core goes
// through runAction, so nothing it raises ends the program. Returns the exit
// code of the event loop.
int runSession(const QStringList &arguments);

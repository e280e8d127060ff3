#pragma once

#include <QString>

namespace bench {

class SyntheticProgramFolder;

// The time from closing the window to the end of the process, in a fresh
// process of the program's own session on a copy of the ledger: the list
// shown, one change saved, the window closed. The median of `runs`, in
// milliseconds; each run waits for the copies the session handed on before
// the next begins.
double measureExitAfterChange(const SyntheticProgramFolder &folder, int runs);

// The child's side: the program's session, driven as its user, with
// "closing" on standard output as the window is closed. Returns the
// session's exit code.
int exitAfterChange(const QString &programFolder);

QString exitAfterChangeOption();

} // namespace bench

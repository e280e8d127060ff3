#pragma once

#include <QString>

namespace bench {

// Figures of the program's own session (its wait handler, its automatic
// backups, its closing), each in a fresh process on a copy of the ledger in
// which the day's copy is still due. Each run waits for the copies the
// session handed on before the next begins. Medians of `runs`, in ms.

// From closing the window to the end of the process, after the list was
// shown and one change saved.
double measureExitAfterChange(const QString &programFolder, int runs);
// The longest the window's event loop went without turning while the day's
// copy, begun as the ledger opened, ran and the ledger was changed every
// 50 ms from the start.
double measureLongestWaitDuringCopy(const QString &programFolder, int runs);

// The child's side: the session driven as its user (`what`: "exit" or
// "wait"), with "closing" on standard output as the window is closed.
// Returns the session's exit code.
int runSessionChild(const QString &what, const QString &programFolder);

QString sessionChildOption();

} // namespace bench

#pragma once

#include "figures.h"

#include <functional>
#include <vector>

class TMainForm;
class ScriptedDialogs;

namespace bench {

class SyntheticProgramFolder;

// The running program on the synthetic ledger: the real data module and the
// real main window, shown offscreen with the full list.
struct ProgramBench
{
    ProgramBench(TMainForm &window, ScriptedDialogs &dialogs, const SyntheticProgramFolder &folder, int runs)
        : window(window), dialogs(dialogs), folder(folder), runs(runs)
    {
    }

    TMainForm &window;
    ScriptedDialogs &dialogs;
    const SyntheticProgramFolder &folder;
    int runs;
    // Chosen from the full list before the first figure (chooseDevices):
    // the device each run works on, and apart from them the devices the
    // figures that delete take, one after the other, so that no figure meets
    // a device an earlier one removed.
    std::vector<qint64> spread;
    std::vector<qint64> spare;
    size_t spareTaken = 0;
};

// A figure measured through the program's own code, in milliseconds unless said.
struct ProgramFigure
{
    QString name;
    Bound bound;
    // Empty while the feature it times is not in this tree yet.
    std::function<double(ProgramBench &)> measure;
    QString note;
    QString unit = QStringLiteral("ms");
};

// In the order they run: the figures that add or remove devices come last.
// Their targets depend on the ledger's size.
std::vector<ProgramFigure> programFigures(int devices);

// Measures each figure in turn (a missing one is reported as not yet
// measured) and adds it to the report. Throws std::runtime_error, or the
// program's AppError, when an action fails.
void measureProgramFigures(ProgramBench &bench, Report &report);
void measureProgramFigures(ProgramBench &bench, Report &report, const std::vector<ProgramFigure> &figures);

// The same program on the ledger server, beside the targets of the server.
std::vector<ProgramFigure> serverProgramFigures();

} // namespace bench

#pragma once

#include "program_figures.h"

namespace bench {

// The officer's overview "统计" on the synthetic ledger, its file records
// joined by a monthly self-check of every device in each of the last twelve
// months and a fault or accident of every tenth: the window opened with
// every chart painted, a change followed, the annual report written as PDF.
void measureDashboard(ProgramBench &bench, Report &report);

} // namespace bench

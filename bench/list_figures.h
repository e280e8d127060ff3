#pragma once

namespace bench {

struct ProgramBench;

// The device list's own figures: the filter box, the header sorts and the
// due counts, each through the program's own code on the full list.
double filterKeystroke(ProgramBench &bench);
double sortById(ProgramBench &bench);
double sortByDate(ProgramBench &bench);
double sortByChineseText(ProgramBench &bench);
double dueCounts(ProgramBench &bench);

} // namespace bench

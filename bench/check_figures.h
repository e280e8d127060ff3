#pragma once

namespace bench {

struct ProgramBench;
class Report;

// The drivers' daily checks against a luting-serve the benchmark starts on
// the synthetic ledger (127.0.0.1, a free port): 200 phones, each signing in
// and sending one check with a 1 MB photo, within 10 s, with the list's
// filter and due counts timed in the window meanwhile; the size of the
// page's first load; a label sheet of 1,000 devices into a PDF.
void measureCheckFigures(ProgramBench &bench, Report &report);

} // namespace bench

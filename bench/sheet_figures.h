#pragma once

#include "program_figures.h"

namespace bench {

// The registration sheet at its worst, each figure checking that the sheet
// was made. Milliseconds, median of the runs.

// Button4Click on a device with 65,536 characters in every column of the
// form, the preview's pages printed into a PDF file.
double sheetOfLongestValuesToPdf(ProgramBench &bench);
// The same with a template of 4,700 boxes of the smallest size that holds
// text, at 200 pt; the same number of 0.1 mm boxes is refused at once.
double sheetOfTinyBoxesToPdf(ProgramBench &bench);

} // namespace bench

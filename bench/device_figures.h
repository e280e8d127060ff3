#pragma once

#include "program_figures.h"

namespace bench {

// Figures of one device through the registration form and the sheet, each
// checking that the action did its work. Milliseconds, median of the runs.

// Button3Click on a selected device: locate, the form built and loaded,
// the form painted with the device's using unit.
double openFormOnDevice(ProgramBench &bench);
// Button4Click on a selected device, the preview's pages printed into a PDF
// file on the page layout given.
double sheetToPdf(ProgramBench &bench);
// Button2Click, the required fields filled through the form's widgets, its
// Button1Click: insert, reload, last row selected, "保存成功！".
double saveNewWithReload(ProgramBench &bench);

} // namespace bench

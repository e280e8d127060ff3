#pragma once

class QPageLayout;
class QPrinter;
class Record;

namespace report {

struct Sheet;

// The paper every template is laid out on: A4 portrait.
QPageLayout pageLayout();

// Draws the sheet on one page of the printer, its fields filled from this
// record alone. Raises an AppError when the printer or file cannot be opened.
void render(const Sheet &sheet, const Record &record, QPrinter &printer);

} // namespace report

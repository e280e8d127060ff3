#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>
#include <memory>
#include <vector>

class QPageLayout;
class QPagedPaintDevice;
class QPainter;
class QTextLayout;
class Record;

namespace ledger {
struct CodeNames;
}

namespace report {

struct Sheet;

// Text is never set smaller than this, and never clipped.
constexpr double smallestPointSize = 7.0;
// Text too long for its box is made smaller down to this size; if it does
// not fit then, the box grows and the rows below it move down. Only where
// that would take another page does it shrink further, to 7 pt.
constexpr double shrunkPointSize = 8.0;
// A sheet flows onto at most this many pages; a value that does not fit on
// them is printed as far as it fits, followed by `truncationMark`.
constexpr int maximumPages = 2;

// "…（共N字，未印完）" for a value of N characters.
QString truncationMark(qsizetype characters);

// The part of one box on one page, in millimetres from the paper's corner.
struct PlacedBox
{
    int box = -1;   // index in Sheet::boxes; -1 for the page number
    QRectF cell;    // the box's part on this page, frame lines on its edges
    QRectF text;    // the text lines drawn on this page; empty when none
    QString shown;  // the text drawn on this page
    double pointSize = 0;
    bool frameLeft = false, frameTop = false, frameRight = false, frameBottom = false;
    double frameWidth = 0;
    // The lines [firstLine, endLine) of layout `layout`, its origin at `origin`.
    int layout = -1;
    int firstLine = 0, endLine = 0;
    QPointF origin;
};

struct PlacedLine
{
    QPointF from, to;
    double width = 0.25;
};

struct Page
{
    std::vector<PlacedBox> boxes;
    std::vector<PlacedLine> lines;
};

// The sheet filled with one record and laid out on A4 portrait pages,
// computed without a window or printer.
struct Layout
{
    std::vector<Page> pages;
    std::vector<std::shared_ptr<const QTextLayout>> texts;
};

// The paper every template is laid out on: A4 portrait.
QPageLayout pageLayout();

Layout layOut(const Sheet &sheet, const Record &record);

// The record as the sheet's reader wants it: the area, category and
// variety by their names in place of their codes (a code without a name
// stays as it is).
Record withCodeNames(const Record &record, const ledger::CodeNames &names);

// Where pages are drawn: a printer, a preview or a PDF file, and how a
// message names it when it cannot be opened.
struct Target
{
    QPagedPaintDevice &device;
    QString printerName; // empty for a file
    QString fileName;    // empty for a printer

    // A printer of the windows (QPrinter), which names itself and its file.
    template<class Printer>
    static Target printer(Printer &printer)
    {
        return {printer, printer.printerName(), printer.outputFileName()};
    }
};

// Opens `painter` on the target, or raises the AppError that says what of
// `document` ("登记表", "档案") could not be printed where.
void begin(QPainter &painter, const Target &target, const QString &document);

// Draws the laid out pages on the target. A paper other than A4 portrait
// (landscape, a smaller size) gets the whole sheet scaled to fit it.
// Raises an AppError when the printer or file cannot be opened.
void render(const Layout &layout, const Target &target);
void render(const Sheet &sheet, const Record &record, const Target &target);

// The name proposed for a sheet's PDF file: the title and the device's
// registration code, or its ID when it has none, made safe as one
// file-name part.
QString pdfFileName(const Record &record, const QString &title = QStringLiteral("场(厂)内专用机动车辆使用登记表"));

} // namespace report

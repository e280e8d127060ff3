#pragma once

#include "record.h"

#include <QRectF>
#include <QSizeF>
#include <QString>
#include <array>
#include <vector>

class QPagedPaintDevice;
class QPainterPath;

// Labels to stick on vehicles: per device a QR code of its check address and,
// under it, the fields a driver or an inspector reads off the vehicle.
namespace labels {

// The columns of tz under the code, in order, each shown under its form label.
inline constexpr std::array<const char *, 4> shownColumns = {"CNCLEDZH", "SBZCDB", "DWNBBH", "XCJYRQ"};

// `<base address>/d/<token>`, whether or not the base ends in a slash.
QString checkAddress(const QString &baseAddress, const QString &token);

struct Label
{
    QString address; // what the QR code holds
    Record device;   // the device's row of tz, read for shownColumns
};

struct Layout
{
    // Sheets of A4 in a grid of columns × rows, or one label per page of `labelSize`.
    bool onePerPage = false;
    int columns = 3;
    int rows = 8;
    QSizeF labelSize = QSizeF(60, 40); // millimetres
};

// The QR code of an address: its dark modules as one path in modules, the
// quiet zone included, and its side in modules. Raises an AppError for an
// address too long for a code.
QPainterPath qrCode(const QString &address, int *side);

// The pages of a layout for `count` labels.
int pageCount(int count, const Layout &layout);
// Where the label at `place` on its page (0 first, by rows) lies, in
// millimetres from the page's top left corner.
QRectF labelArea(int place, const Layout &layout);

// Draws every label on the device (a QPdfWriter, a printer), setting its page
// size and margins first. Raises an AppError when the device cannot be
// painted on, a layout makes no room for a label, or an address is too long
// for a QR code.
void draw(QPagedPaintDevice &device, const std::vector<Label> &labels, const Layout &layout);

} // namespace labels

#include "report_render.h"

#include "app_error.h"
#include "record.h"
#include "report_template.h"

#include <QDir>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QTextOption>
#include <algorithm>

namespace report {

namespace {

// A long value is made smaller to stay in its box, but never below this.
constexpr double smallestPointSize = 5.0;
constexpr double shrinkStep = 0.5;

QString filled(const Box &box, const Record &record)
{
    QString text;
    for (const Piece &piece : box.pieces)
        text += piece.field ? record.text(piece.text) : piece.text;
    return text;
}

QRectF inDevice(const QRectF &millimetres, double dotsPerMm)
{
    return {millimetres.x() * dotsPerMm, millimetres.y() * dotsPerMm, millimetres.width() * dotsPerMm,
            millimetres.height() * dotsPerMm};
}

QPen pen(double widthMm, double dotsPerMm)
{
    return QPen(Qt::black, widthMm * dotsPerMm, Qt::SolidLine, Qt::SquareCap);
}

void drawFrame(QPainter &painter, const Box &box, const QRectF &cell, double dotsPerMm)
{
    painter.setPen(pen(box.frameWidth, dotsPerMm));
    if (box.frameLeft)
        painter.drawLine(cell.topLeft(), cell.bottomLeft());
    if (box.frameTop)
        painter.drawLine(cell.topLeft(), cell.topRight());
    if (box.frameRight)
        painter.drawLine(cell.topRight(), cell.bottomRight());
    if (box.frameBottom)
        painter.drawLine(cell.bottomLeft(), cell.bottomRight());
}

void drawText(QPainter &painter, const Box &box, const QString &text, const QRectF &cell, double dotsPerMm)
{
    const double padding = box.padding * dotsPerMm;
    const QRectF inner = cell.adjusted(padding, padding, -padding, -padding);
    QTextOption option(box.alignment);
    option.setWrapMode(box.wrap ? QTextOption::WrapAtWordBoundaryOrAnywhere : QTextOption::NoWrap);
    QFont font;
    font.setFamilies(box.families);
    font.setBold(box.bold);
    double size = box.pointSize;
    font.setPointSizeF(size);
    painter.setFont(font);
    const double smallest = std::min(smallestPointSize, box.pointSize);
    while (box.shrink && size > smallest) {
        // Half a dot of slack for rounding in the layout.
        const QRectF needed = painter.boundingRect(inner, text, option);
        if (needed.width() <= inner.width() + 0.5 && needed.height() <= inner.height() + 0.5)
            break;
        size = std::max(smallest, size - shrinkStep);
        font.setPointSizeF(size);
        painter.setFont(font);
    }
    painter.setPen(Qt::black);
    painter.drawText(inner, text, option);
}

} // namespace

QPageLayout pageLayout()
{
    return QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0),
                       QPageLayout::Millimeter);
}

void render(const Sheet &sheet, const Record &record, QPrinter &printer)
{
    QPainter painter;
    if (!painter.begin(&printer)) {
        const QString file = printer.outputFileName();
        throw AppError(file.isEmpty()
                           ? QStringLiteral("无法打印登记表：打印机“%1”无法开始打印。").arg(printer.printerName())
                           : QStringLiteral("无法打印登记表：无法写入文件“%1”。").arg(QDir::toNativeSeparators(file)));
    }
    painter.setRenderHint(QPainter::Antialiasing);
    const double dotsPerMm = printer.resolution() / 25.4;
    // The template measures from the paper's corner, whatever margins the
    // page setup keeps.
    painter.translate(-printer.pageRect(QPrinter::DevicePixel).topLeft());
    for (const Box &box : sheet.boxes) {
        const QRectF cell = inDevice(box.rect, dotsPerMm);
        drawFrame(painter, box, cell, dotsPerMm);
        const QString text = filled(box, record);
        if (!text.isEmpty())
            drawText(painter, box, text, cell, dotsPerMm);
    }
    for (const Line &line : sheet.lines) {
        painter.setPen(pen(line.width, dotsPerMm));
        painter.drawLine(line.from * dotsPerMm, line.to * dotsPerMm);
    }
}

} // namespace report

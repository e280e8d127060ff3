/*
 * Draws QR-code labels on a paged device, either one to a page or in a grid on A4. draw() checks
 * the layout, sets up the page and takes each label's place from labelArea(); drawLabel() then
 * fills the path from qrCode() and sets the device's texts under it. Lengths stay in millimetres
 * until draw() turns them into device pixels, and the code's path stays in modules until
 * drawLabel() scales it. labelArea() divides by the grid's columns and rows without checking them,
 * so a grid needs at least one of each.
 */
#include "labels.h"

#include "app_error.h"
#include "schema.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPainterPath>
#include <memory>
#include <qrencode.h>

namespace labels {

namespace {

// The margin of an A4 sheet, within which most printers print.
constexpr double sheetMarginMm = 8;
constexpr double paddingMm = 1.5;
// Readers need four modules of light around a code.
constexpr int quietModules = 4;

// Lets a unique_ptr give the code back to the C library, also when an exception leaves qrCode()
// early.
struct QrCodeDeleter
{
    void operator()(QRcode *code) const { QRcode_free(code); }
};

// The list's header where the list shows the column, else the form's label.
QString caption(const QString &column)
{
    for (const schema::ListColumn &listed : schema::listColumns) {
        if (column.compare(QLatin1String(listed.name), Qt::CaseInsensitive) == 0)
            return QString::fromUtf8(listed.header);
    }
    return schema::label(column);
}

void drawLabel(QPainter &painter, const QRectF &cell, double pixelsPerMm, const Label &label)
{
    const double padding = paddingMm * pixelsPerMm;
    const QRectF inner = cell.adjusted(padding, padding, -padding, -padding);
    const double lineHeight = cell.height() * 0.09;
    const int lines = int(shownColumns.size());
    const double qrSide = std::min(inner.width(), inner.height() - lines * lineHeight);

    int modules = 0;
    const QPainterPath path = qrCode(label.address, &modules);
    // The scale from modules to pixels must end with the code: the texts below are placed in
    // pixels.
    painter.save();
    painter.translate(inner.center().x() - qrSide / 2, inner.top());
    painter.scale(qrSide / modules, qrSide / modules);
    painter.fillPath(path, Qt::black);
    painter.restore();

    QStringList texts;
    for (const char *column : shownColumns) {
        const QString name = QString::fromLatin1(column);
        texts << caption(name) + QStringLiteral("：") + label.device.text(name);
    }
    // A long text makes the font smaller, down to a size still read on a
    // vehicle; what is longer still is cut.
    QFont font = painter.font();
    // At least 1, because a font's pixel size must be above zero even in a tiny cell.
    int pixels = std::max(1, int(lineHeight * 0.75));
    font.setPixelSize(pixels);
    double widest = 0;
    for (const QString &text : texts)
        widest = std::max(widest, QFontMetricsF(font, painter.device()).horizontalAdvance(text));
    // With 20 pixels and 300 of width, a text 400 wide gives 15; one 600 wide would give 10, but
    // the floor of 60% holds it at 12 and the text is elided.
    if (widest > inner.width())
        pixels = std::max(std::max(1, pixels * 6 / 10), int(pixels * inner.width() / widest));
    font.setPixelSize(pixels);
    painter.setFont(font);
    // Measured again at the final size and for this device, so that the cut matches what is drawn.
    const QFontMetricsF metrics(font, painter.device());
    double top = inner.top() + qrSide;
    for (const QString &text : texts) {
        const QRectF line(inner.left(), top, inner.width(), lineHeight);
        painter.drawText(line, Qt::AlignHCenter | Qt::AlignVCenter,
                         metrics.elidedText(text, Qt::ElideRight, inner.width()));
        top += lineHeight;
    }
}

} // namespace

QPainterPath qrCode(const QString &address, int *side)
{
    const QByteArray text = address.toUtf8();
    // Version 0 lets the library pick the smallest code that fits, and level L leaves the most
    // room for the address. A null result must not get past the check below.
    const std::unique_ptr<QRcode, QrCodeDeleter> code(QRcode_encodeString8bit(text.constData(), 0, QR_ECLEVEL_L));
    if (!code)
        throw AppError(QStringLiteral("标签的二维码无法生成：地址“%1”过长。").arg(address.left(200)));
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    const int width = code->width;
    // A run of dark modules in a row is one rectangle: a smaller file, drawn sooner.
    for (int y = 0; y < width; ++y) {
        for (int x = 0; x < width;) {
            // Only the lowest bit of a module's byte tells dark from light; the others are flags
            // of the library.
            if (!(code->data[y * width + x] & 1)) {
                ++x;
                continue;
            }
            const int start = x;
            while (x < width && (code->data[y * width + x] & 1))
                ++x;
            // The quiet zone is an offset and nothing is painted in it: a code 25 modules wide
            // starts at 4 and reports a side of 33.
            path.addRect(start + quietModules, y + quietModules, x - start, 1);
        }
    }
    *side = width + 2 * quietModules;
    return path;
}

QString checkAddress(const QString &baseAddress, const QString &token)
{
    QString base = baseAddress;
    // Strips several slashes too; an empty base leaves a path that starts with /d/.
    while (base.endsWith(QLatin1Char('/')))
        base.chop(1);
    return base + QStringLiteral("/d/") + token;
}

int pageCount(int count, const Layout &layout)
{
    // Rounds up: 25 labels on 3 × 8 sheets give (25 + 23) / 24 = 2 pages, and no labels give 0.
    const int perPage = layout.onePerPage ? 1 : std::max(1, layout.columns * layout.rows);
    return (count + perPage - 1) / perPage;
}

QRectF labelArea(int place, const Layout &layout)
{
    if (layout.onePerPage)
        return QRectF(QPointF(0, 0), layout.labelSize);
    const QSizeF page = QPageSize(QPageSize::A4).size(QPageSize::Millimeter);
    const QSizeF cell((page.width() - 2 * sheetMarginMm) / layout.columns, (page.height() - 2 * sheetMarginMm) / layout.rows);
    // Place 4 in a grid of 3 × 8 is column 1, row 1, with its corner about 72.7 mm from the left
    // and 43.1 mm from the top.
    return QRectF(QPointF(sheetMarginMm + (place % layout.columns) * cell.width(),
                          sheetMarginMm + (place / layout.columns) * cell.height()),
                  cell);
}

void draw(QPagedPaintDevice &device, const std::vector<Label> &labels, const Layout &layout)
{
    // Refused before the device is touched; this also keeps the divisor of the page arithmetic
    // below at 1 or more.
    if (!layout.onePerPage && (layout.columns < 1 || layout.rows < 1 || layout.columns > 20 || layout.rows > 40))
        throw AppError(QStringLiteral("标签的排列（%1 × %2）无法放在A4纸上。").arg(layout.columns).arg(layout.rows));
    if (layout.onePerPage && (layout.labelSize.width() < 20 || layout.labelSize.height() < 20
                              || layout.labelSize.width() > 300 || layout.labelSize.height() > 300))
        throw AppError(QStringLiteral("标签的尺寸须在20到300毫米之间。"));

    if (layout.onePerPage) {
        device.setPageSize(QPageSize(layout.labelSize, QPageSize::Millimeter));
    } else {
        device.setPageSize(QPageSize(QPageSize::A4));
        device.setPageOrientation(QPageLayout::Portrait);
    }
    device.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);

    QPainter painter;
    if (!painter.begin(&device))
        throw AppError(QStringLiteral("标签无法打印：打印机或文件无法打开。"));
    // Hard edges keep modules crisp and leave no grey seams between rows of the code.
    painter.setRenderHint(QPainter::Antialiasing, false);
    const double pixelsPerMm = device.logicalDpiX() / 25.4;
    // A printer may keep margins of its own: the painter works from the
    // page's corner all the same.
    const QPoint paintOrigin = device.pageLayout().paintRectPixels(device.logicalDpiX()).topLeft();
    painter.translate(-paintOrigin);
    const int perPage = layout.onePerPage ? 1 : layout.columns * layout.rows;

    for (size_t i = 0; i < labels.size(); ++i) {
        const int place = int(i % size_t(perPage));
        // begin() has already opened the first page, so a new one is asked for only from the
        // second page's first label on.
        if (i > 0 && place == 0 && !device.newPage()) {
            painter.end();
            throw AppError(QStringLiteral("标签无法打印：无法开始新的一页。"));
        }
        const QRectF area = labelArea(place, layout);
        const QRectF rect(area.topLeft() * pixelsPerMm, area.size() * pixelsPerMm);
        // An address too long for a code shows up only here, after earlier labels were drawn; the
        // painting is ended and the error passed on unchanged.
        try {
            drawLabel(painter, rect, pixelsPerMm, labels[i]);
        } catch (...) {
            painter.end();
            throw;
        }
    }
    painter.end();
}

} // namespace labels

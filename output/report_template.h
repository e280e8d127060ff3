#pragma once

#include <QPointF>
#include <QRectF>
#include <QString>
#include <QStringList>
#include <vector>

// The registration sheet as its template describes it: one A4 portrait page
// of positioned text boxes and lines, in millimetres from the paper's top
// left corner. A box's text is literal text and references to the fields of
// the data set "Dataset1"; nothing in a template is ever run.
namespace report {

constexpr double pageWidth = 210.0;  // mm
constexpr double pageHeight = 297.0; // mm
// A template beyond these is refused before it is parsed or drawn.
constexpr qint64 maximumFileSize = 1024 * 1024;
constexpr int maximumItems = 5000;
// Inside its padding, a box with text holds at least a line at 7 pt.
constexpr double minimumTextSide = 3.0; // mm

// A run of literal text, or a field: `text` then holds the column's name as
// the catalogue spells it.
struct Piece
{
    QString text;
    bool field = false;
};

struct Box
{
    QRectF rect;
    std::vector<Piece> pieces;
    QStringList families;
    double pointSize = 10;
    bool bold = false;
    Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter;
    bool wrap = true;
    bool shrink = true;
    double padding = 1;
    bool frameLeft = false, frameTop = false, frameRight = false, frameBottom = false;
    double frameWidth = 0.25;
};

struct Line
{
    QPointF from, to;
    double width = 0.25;
};

struct Sheet
{
    std::vector<Box> boxes;
    std::vector<Line> lines;

    // The columns the sheet shows, in the order they first appear.
    QStringList fieldNames() const;
};

// Reads the template file; any fault is raised as an AppError whose text
// names the file and, for a fault inside it, the line.
// `extraFields` are fields a sheet may show beyond the columns of `tz`.
Sheet readTemplate(const QString &path, const QStringList &extraFields = {});
// The same for a template's bytes already read; `path` only names it in messages.
Sheet parseTemplate(const QString &path, const QByteArray &bytes, const QStringList &extraFields = {});

} // namespace report

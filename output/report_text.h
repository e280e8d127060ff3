#pragma once

#include <QFont>
#include <QHash>
#include <QString>
#include <QStringList>
#include <QTextLayout>
#include <memory>
#include <utility>

class Record;

// Setting one box's text for the sheet's layout: sizes tried, rows grown,
// values cut with the mark. Internal to the sheet's renderer.
namespace report {

struct Box;

namespace text {

// Text is measured for a 1200 dpi device, the resolution of a PDF file and
// of the preview; another printer draws the same layout scaled.
constexpr double layoutDpi = 1200;
constexpr double dotsPerMm = layoutDpi / 25.4;
constexpr double pointsPerMm = 72 / 25.4;
constexpr double slack = 0.01; // mm, for rounding in sums of millimetres

// Begins the bounded layout work of one sheet.
void startSheet();

qsizetype cutAt(const QString &text, qsizetype at);
QFont fontOf(const QStringList &families, double pointSize, bool bold);
const QStringList &fallbackFamilies();

// The record's values, each read and counted once however many boxes show it.
class Values
{
public:
    explicit Values(const Record &record) : m_record(record) {}
    const QString &text(const QString &column) { return entry(column).first; }
    qsizetype characters(const QString &column) { return entry(column).second; }

private:
    const std::pair<QString, qsizetype> &entry(const QString &column);

    const Record &m_record;
    QHash<QString, std::pair<QString, qsizetype>> m_values;
};

// The box's text, up to `cap` characters; true when that cut it.
std::pair<QString, bool> filled(const Box &box, Values &values, qsizetype cap);
// The most characters a box could show in `height`: every character a
// quarter em wide, every line an em high, at the smallest size.
qsizetype capacityOf(const Box &box, double height);
// The characters of the box's values, or of its text when it shows none.
qsizetype valueCharacters(const Box &box, Values &values);
// Line ends become line breaks of the layout; other control characters,
// which no font draws, become spaces.
QString printable(const QString &text);

// Lines of text set in a width, in millimetres; lines stop being made once
// they pass `limit`, so the work is bounded by what can be shown.
struct Block
{
    std::shared_ptr<QTextLayout> layout;
    double height = 0;
    double width = 0;
    bool complete = false; // every character of the text is on the lines
};

Block setBlock(const QString &text, qsizetype prefix, const QFont &font, Qt::Alignment alignment, bool wrap,
               double width, double limit, bool mayCut = true);

struct Measured
{
    QString text;
    qsizetype characters = 0; // of the values, which the mark tells
    QFont font;
    double pointSize = 0;
    bool wrap = true;
    double width = 0;   // inside the padding
    double need = 0;    // the box's height that shows the text, or as much of it as a sheet can
    double minimum = 0; // the box's height for the mark and a line of text
    double markHeight = 0;
    Block block;
};

// The size and lines of a box's text: the largest size down to `shrinkTo`
// at which it fits, else the box's height grown to show it (up to
// `growLimit`). `cut`: the text is only the start of the box's text.
Measured measure(const Box &box, const QString &text, bool cut, qsizetype characters, double growLimit,
                 double shrinkTo);
// The text cut after a whole line so that it and the mark fit in `height`.
Block truncated(const Measured &m, const Box &box, double height);

} // namespace text
} // namespace report

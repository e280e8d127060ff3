#pragma once

#include "table_description.h"

#include <QColor>
#include <QHash>
#include <QString>
#include <functional>
#include <vector>

class QComboBox;
class QFormLayout;
class QHBoxLayout;
class QWidget;

// Makes a window's fields from a table's description: the widgets, their
// labels and keyboard order, in rows of three columns.
namespace formBuilder {

// Where the builder records what it made, by control name.
struct BuiltControls
{
    QHash<QString, QWidget *> controls;
    QHash<QString, QString> captions; // the cell's label without its colon
    // buildRows: the row of a picker, by column name, for what stands beside it.
    QHash<QString, QHBoxLayout *> rows;
};

// Makes the controls of the columns of `description` on page `pageNumber`
// (counted from 1) inside `page`, lays them out, makes each label the buddy
// of its control and names every control after its column (a composite's
// parts by the column's name and 1, 2, …). Returns the page's controls in
// keyboard order.
std::vector<QWidget *> buildPage(QWidget *page, const table::Table &description, int pageNumber,
                                 const table::Page &pageEntry, BuiltControls &built);

// A window of rows: a labelled row in `rows` for each column `shown`
// accepts, in the description's order, its control made by the column's
// control (a record window's field by how it is entered) and recorded under
// the column's name.
void buildRows(QWidget *parent, QFormLayout *rows, const table::Table &description,
               const std::function<bool(const table::Column &)> &shown,
               const std::function<QString(const table::Column &)> &labelOf, BuiltControls &built);

// Closed, a drop-down shows its longest item whole: its minimum width fits
// every item. Run again whenever a lookup fills it.
void fitItems(QComboBox *dropDown);

// The sky blue of the fields the save checks.
QColor skyBlue();

} // namespace formBuilder

#pragma once

#include "edit_pages.h"

#include <QHash>
#include <QString>
#include <vector>

class QComboBox;
class QWidget;

namespace editPages {

// Where the builder records what it made, by control name.
struct BuiltControls
{
    QHash<QString, QWidget *> controls;
    QHash<QString, QString> captions; // the cell's label without its colon
};

// Makes the widgets of one page inside `page` from its description, lays
// them out in rows of three columns, makes each label the buddy of its
// control and sets the form's member of every control. Returns the page's
// controls in keyboard order.
std::vector<QWidget *> buildPage(TEditForm &form, QWidget *page, const PageEntry &pageEntry, BuiltControls &built);

// Closed, a drop-down shows its longest item whole: its minimum width fits
// every item. Run again whenever a lookup fills it.
void fitItems(QComboBox *dropDown);

// The sky blue of the fields the save checks.
QColor skyBlue();

} // namespace editPages

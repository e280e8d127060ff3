#pragma once

#include "edit_form.h"

#include <QStringList>
#include <variant>
#include <vector>

class QComboBox;
class QDateEdit;
class QFrame;
class QLineEdit;
class QRadioButton;

// The three pages of the registration form, described once as data: the
// builder makes the widgets, labels and keyboard order from it.
namespace editPages {

// Where a cell stands in its row of three columns; Wide spans the left and
// middle columns.
enum class Place { Left, Wide, Middle, Right };

enum class Kind {
    Edit,       // single-line edit
    ChoiceList, // drop-down list, choice only
    ComboEdit,  // drop-down with an edit part
    Date,       // date picker, date only
    Radio,      // radio button of the group of its cell
    Rule,       // horizontal rule below its row
};

enum Setting : unsigned {
    Plain = 0,
    SkyBlue = 1,  // a field the save checks (and TYRQ)
    Disabled = 2,
    Checked = 4,  // the radio button checked on opening
    FitText = 8,  // wide enough for its fixed text
    // A code of widthInDigits digits and capitals, longer than the right
    // column holds: it stands with its label at the end of the Wide cell
    // before it on its row, which gives up the room.
    WideCode = 16,
};

using Target = std::variant<QLineEdit *TEditForm::*, QComboBox *TEditForm::*, QDateEdit *TEditForm::*,
                            QRadioButton *TEditForm::*, QFrame *TEditForm::*>;

struct ControlEntry
{
    int row;
    Place place;
    // The cell's label. A control that shares the cell of the control before
    // it (same row and place) carries the text standing between them instead.
    const char *label;
    const char *name;
    Target target;
    Kind kind;
    int tab; // place in the page's keyboard order; -1 for none
    unsigned settings = Plain;
    const char *text = "";  // fixed text, caption, or opening date (yyyy-MM-dd)
    int maxLength = 0;      // 0: no limit
    int widthInDigits = 0;  // narrow edits: width for this many digits (WideCode: characters)
    QStringList items = {};
};

struct PageEntry
{
    const char *name;
    const char *caption;
    QWidget *TEditForm::*member;
    std::vector<ControlEntry> controls;
};

// The pages in their order on the page control.
const std::vector<PageEntry> &pages();

} // namespace editPages

/*
 * Turns column descriptions into form controls, either as a page laid out in a grid or as plain
 * label-and-field rows. For a page, the columns are picked and sorted, each is expanded into one
 * or more entries, and each entry becomes a widget that is placed in its cell. Both ways record
 * their widgets in a BuiltControls, a page under control names and rows under column names, and
 * that is how the caller reaches them again. The widgets belong to the page or parent passed in.
 */
#include "form_builder.h"

#include "date_picker.h"
#include "catalogue.h"
#include "date_text.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFormLayout>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <limits>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <algorithm>
#include <map>

namespace formBuilder {

// Declared ahead because makeControl calls it from the unnamed namespace above its definition.
void fitItems(QComboBox *dropDown);

namespace {

using table::Place;

// The widget to make, which is not the same as table::Control: a CodeBlocks column becomes four
// Edits, a RadioPair two Radios, and a Rule comes from the page rather than from a column.
enum class Kind { Edit, ChoiceList, ComboEdit, Date, Radio, Rule };

// One control of a column (a composite column has several), or the rule.
struct ControlEntry
{
    int row;
    Place place;
    // The cell's label. A control that shares the cell of the control before
    // it (same row and place) carries the text standing between them instead.
    QString label;
    QString name;
    Kind kind;
    // Position in the keyboard order; a negative number, as the rule has, keeps the control out of
    // it.
    int tab;
    unsigned settings = table::Plain;
    QString text = {}; // fixed text, caption, or opening date (yyyy-MM-dd)
    // Zero means no limit, which makeControl turns into the largest int.
    int maxLength = 0;
    int widthInDigits = 0;
    QStringList items = {};
    bool checked = false;
};

// Codes and names both follow the catalogue's order, so a position in one list finds its partner
// in the other.
QStringList itemsOf(table::Items items)
{
    QStringList texts;
    if (items == table::Items::None)
        return texts;
    for (const catalogue::InspectionBody &body : catalogue::inspectionBodies())
        texts << (items == table::Items::InspectionUnitCodes ? body.code : body.name);
    return texts;
}

// The controls of one column, in their order in its cell.
void addControls(const table::Column &column, std::vector<ControlEntry> &out)
{
    const table::Form &form = column.form;
    const QString name = column.columnName();
    // The colon is for display; buildPage removes it again before it records the caption.
    const QString label = column.captionText() + QStringLiteral("：");
    const QString part1 = name + QLatin1Char('1');
    // Adds an entry and returns its address, so that the case can fill in the remaining fields.
    // The address holds until the next call, since push_back may move the vector: finish one entry
    // before adding another.
    const auto part = [&](const QString &partLabel, const QString &partName, Kind kind, int tab, unsigned settings) {
        out.push_back({form.row, form.place, partLabel, partName, kind, tab, settings});
        return &out.back();
    };
    switch (form.control) {
    case table::Control::None:
        return;
    case table::Control::Edit:
    case table::Control::ChoiceList:
    case table::Control::ComboEdit:
    case table::Control::Date: {
        const Kind kind = form.control == table::Control::Edit         ? Kind::Edit
                          : form.control == table::Control::ChoiceList ? Kind::ChoiceList
                          : form.control == table::Control::ComboEdit  ? Kind::ComboEdit
                                                                       : Kind::Date;
        ControlEntry *entry = part(label, name, kind, form.tab, form.settings);
        // A column's fixed text takes precedence over the opening text of its form.
        entry->text = QString::fromUtf8(column.fixedText ? column.fixedText : form.text);
        entry->maxLength = form.maxLength;
        entry->widthInDigits = form.widthInDigits;
        entry->items = itemsOf(form.items);
        return;
    }
    case table::Control::CodeBlocks: {
        // The registration code: the variety's fixed block, then the typed ones.
        const std::array<int, 4> &widths = catalogue::registrationCodeBlocks;
        // A column with tab 5 gives four edits with tabs 5 to 8, their names ending in 1 to 4. The
        // first is disabled and has no length limit, so its fixed block is not cut; the others
        // accept as many characters as their block is wide.
        for (int i = 0; i < 4; ++i) {
            ControlEntry *entry = part(i == 0 ? label : QStringLiteral("-"), name + QString::number(i + 1), Kind::Edit,
                                       form.tab + i, form.settings | (i == 0 ? table::Disabled : 0u));
            entry->maxLength = i == 0 ? 0 : widths[size_t(i)];
            entry->widthInDigits = widths[size_t(i)];
        }
        return;
    }
    case table::Control::PrefixedEdit:
        // The disabled prefix takes the name ending in 1, and the edit that receives input keeps
        // the column's own name, so a lookup by column name finds the typed part.
        part(label, part1, Kind::Edit, form.tab, table::Disabled | table::FitText)->text = QString::fromUtf8(form.text);
        part(QString(), name, Kind::Edit, form.tab + 1, form.settings);
        return;
    case table::Control::RadioPair: {
        ControlEntry *yes = part(label, part1, Kind::Radio, form.tab, form.settings);
        yes->text = QStringLiteral("是");
        yes->checked = true;
        part(QString(), name + QLatin1Char('2'), Kind::Radio, form.tab + 1, form.settings)->text = QStringLiteral("否");
        return;
    }
    }
}

// The page's controls in the order of their rows and cells.
std::vector<ControlEntry> controlsOf(const table::Table &description, int pageNumber, const table::Page &page)
{
    std::vector<const table::Column *> columns;
    for (const table::Column &column : description) {
        if (column.form.page == pageNumber)
            columns.push_back(&column);
    }
    // Columns of one cell must end up next to each other, because sharesCell compares an entry
    // with its direct predecessor. The stable sort also keeps them in the description's order
    // within the cell.
    std::stable_sort(columns.begin(), columns.end(), [](const table::Column *a, const table::Column *b) {
        return std::make_pair(a->form.row, int(a->form.place)) < std::make_pair(b->form.row, int(b->form.place));
    });
    std::vector<ControlEntry> entries;
    for (size_t i = 0; i < columns.size(); ++i) {
        addControls(*columns[i], entries);
        // The last column of a row is the one whose successor has another row, or none. The rule
        // is added after it, and a row without columns on this page gets no rule.
        const bool rowEnds = i + 1 == columns.size() || columns[i + 1]->form.row != columns[i]->form.row;
        if (page.ruleBelowRow > 0 && rowEnds && columns[i]->form.row == page.ruleBelowRow)
            entries.push_back({page.ruleBelowRow, Place::Right, QString(), QString::fromLatin1(page.ruleName), Kind::Rule, -1});
    }
    return entries;
}

// Grid columns: label and control of the left, middle and right columns,
// with a gap column between neighbours.
struct Cell
{
    int labelColumn;
    int controlColumn;
    int controlSpan;
};

// Wide covers columns 1 to 4, which are the left control, the gap and the middle label and
// control. A row with a Wide cell therefore has no room for a Middle one.
Cell cellOf(Place place)
{
    switch (place) {
    case Place::Left:
        return {0, 1, 1};
    case Place::Wide:
        return {0, 1, 4};
    case Place::Middle:
        return {3, 4, 1};
    case Place::Right:
        return {6, 7, 1};
    }
    // A place not named above is laid out as Left.
    return {0, 1, 1};
}

void paintSkyBlue(QWidget *widget)
{
    QPalette palette = widget->palette();
    // Base fills edits and pickers, Button the face of a drop-down list.
    palette.setColor(QPalette::Base, skyBlue());
    palette.setColor(QPalette::Button, skyBlue());
    widget->setPalette(palette);
}

// An edit exactly as wide as its fixed text; a drop-down at least as wide.
void fitText(QWidget *widget, const QString &text, int padding)
{
    const int textWidth = widget->fontMetrics().horizontalAdvance(text);
    auto *combo = qobject_cast<QComboBox *>(widget);
    if (!combo) {
        widget->setFixedWidth(textWidth + padding);
        return;
    }
    // The style adds its frame and arrow to the size of the text, so the result is wider than the
    // text and its padding.
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    const QSize contents(textWidth + padding, combo->fontMetrics().height());
    combo->setMinimumWidth(combo->style()->sizeFromContents(QStyle::CT_ComboBox, &option, contents, combo).width());
}

// Codes are written in digits and capitals; any of them fits this width.
int widestCodeCharacter(const QFontMetrics &metrics)
{
    // Letters differ in width in a proportional font, so the widest of the 36 characters counts
    // for each place of a code.
    int widest = 0;
    for (const char c : QByteArrayLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"))
        widest = std::max(widest, metrics.horizontalAdvance(QLatin1Char(c)));
    return widest;
}

// Makes the widget for the entry's kind first, then applies what the kinds have in common: name,
// colours, disabling and width. The width steps come last and in order, since a later one replaces
// the fixed width set by an earlier one.
QWidget *makeControl(const ControlEntry &entry, QWidget *page)
{
    using namespace table;
    const QString &text = entry.text;
    QWidget *widget = nullptr;
    switch (entry.kind) {
    case Kind::Edit: {
        auto *edit = new QLineEdit(page);
        edit->setText(text);
        // An edit without a limit takes any stored text whole: Qt's default
        // limit would cut a longer one, and the next save would store the cut.
        edit->setMaxLength(entry.maxLength > 0 ? entry.maxLength : std::numeric_limits<int>::max());
        widget = edit;
        break;
    }
    case Kind::ChoiceList:
    case Kind::ComboEdit: {
        auto *combo = new QComboBox(page);
        combo->setEditable(entry.kind == Kind::ComboEdit);
        combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        combo->addItems(entry.items);
        // Nothing is chosen until the user or the load chooses it.
        combo->setCurrentIndex(-1);
        // This shows the opening text in a ComboEdit; a ChoiceList has no line edit and stays
        // without a choice.
        if (!text.isEmpty())
            combo->setEditText(text);
        // Measures the items and the editable form, so it has to follow addItems and setEditable.
        fitItems(combo);
        widget = combo;
        break;
    }
    case Kind::Date: {
        auto *picker = new DatePicker(page);
        picker->setCalendarPopup(true);
        picker->setDisplayFormat(dateText::pattern());
        // DatePicker reads its minimum as "no date", and typed dates must be later than it. The
        // minimum therefore lies far in the past, and this one day cannot be typed as a date.
        picker->setMinimumDate(QDate(100, 1, 1));
        if (!text.isEmpty())
            picker->setDate(QDate::fromString(text, Qt::ISODate));
        widget = picker;
        break;
    }
    case Kind::Radio: {
        auto *radio = new QRadioButton(page);
        radio->setText(text);
        radio->setChecked(entry.checked);
        widget = radio;
        break;
    }
    case Kind::Rule: {
        auto *rule = new QFrame(page);
        rule->setFrameShape(QFrame::HLine);
        rule->setFrameShadow(QFrame::Sunken);
        widget = rule;
        break;
    }
    }
    widget->setObjectName(entry.name);
    if (entry.settings & SkyBlue)
        paintSkyBlue(widget);
    if (entry.settings & Disabled) {
        widget->setEnabled(false);
        // Fixed texts and codes stay legible on their background.
        QPalette palette = widget->palette();
        // The palette is copied after paintSkyBlue, so the blue background is kept and just the
        // disabled text colours change.
        palette.setColor(QPalette::Disabled, QPalette::Text, QColor(80, 80, 80));
        palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(80, 80, 80));
        widget->setPalette(palette);
    }
    // Narrow edits: room for their digits or their fixed text and the frame.
    const int padding = 2 * widget->fontMetrics().averageCharWidth() + 4;
    // With a padding of 18, four places take 4 * 8 + 18 = 50 pixels when a digit is 8 wide; for a
    // WideCode whose widest letter is 12 they take 4 * 12 + 18 = 66.
    if (entry.settings & WideCode)
        widget->setFixedWidth(entry.widthInDigits * widestCodeCharacter(widget->fontMetrics()) + padding);
    else if (entry.widthInDigits > 0)
        widget->setFixedWidth(widget->fontMetrics().horizontalAdvance(QString(entry.widthInDigits, QLatin1Char('0')))
                              + padding);
    if (entry.settings & FitText)
        fitText(widget, text, padding);
    return widget;
}

// The first entry has no predecessor and starts a cell. A rule never shares one, and neither does
// the entry that follows a rule.
bool sharesCell(const ControlEntry &entry, const ControlEntry *previous)
{
    return previous && entry.kind != Kind::Rule && previous->kind != Kind::Rule && previous->row == entry.row
           && previous->place == entry.place;
}

} // namespace

void fitItems(QComboBox *dropDown)
{
    int longest = 0;
    const QFontMetrics metrics = dropDown->fontMetrics();
    for (int i = 0; i < dropDown->count(); ++i)
        longest = std::max(longest, metrics.horizontalAdvance(dropDown->itemText(i)));
    // What the frame and the arrow take beside the text, as the style draws it.
    QStyleOptionComboBox option;
    option.initFrom(dropDown);
    option.editable = dropDown->isEditable();
    // The width of 1000 is a trial size: what the edit field lacks of it is the room taken by
    // frame and arrow, whatever the real width will be.
    option.rect = QRect(0, 0, 1000, dropDown->sizeHint().height());
    const QRect field =
        dropDown->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, dropDown);
    // If the longest item is 120 wide and the field 970 of the 1000, the minimum is 120 + 30 =
    // 150, or the size hint if that is larger. An empty list falls back on the same sum with 0.
    dropDown->setMinimumWidth(std::max(dropDown->sizeHint().width(), longest + option.rect.width() - field.width()));
}

QColor skyBlue()
{
    return QColor(166, 202, 240);
}

// Goes through the sorted entries once and remembers the open cell (its row layout, label and
// caption), so that the next part of the same cell can join it. The page must not have a layout
// yet, as Qt does not replace an existing one.
std::vector<QWidget *> buildPage(QWidget *page, const table::Table &description, int pageNumber,
                                 const table::Page &pageEntry, BuiltControls &built)
{
    using table::WideCode;
    const std::vector<ControlEntry> controls = controlsOf(description, pageNumber, pageEntry);
    auto *grid = new QGridLayout(page);
    // Tight enough that the fourteen rows of the device page fit the
    // designed window at the default font.
    grid->setContentsMargins(12, 8, 12, 8);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(4);
    // These numbers must agree with cellOf: 2 and 5 are the gaps, 1, 4 and 7 the control columns,
    // which share the spare width equally.
    for (const int gap : {2, 5})
        grid->setColumnMinimumWidth(gap, 10);
    for (const int control : {1, 4, 7})
        grid->setColumnStretch(control, 1);

    // Rows whose Wide cell makes room for a code after it.
    std::vector<int> codeRows;
    // A Wide cell's span is fixed when it is placed, before its code is reached, so the rows with
    // a code are collected beforehand.
    for (const ControlEntry &control : controls) {
        if (control.settings & WideCode)
            codeRows.push_back(control.row);
    }
    // The open Wide cells by form row, for the code that is to be appended to them.
    std::map<int, QHBoxLayout *> wideCells;

    std::vector<std::pair<int, QWidget *>> keyboard;
    const ControlEntry *previous = nullptr;
    QHBoxLayout *cellRow = nullptr;
    QLabel *cellLabel = nullptr;
    std::vector<QHBoxLayout *> cells;
    QString cellCaption;
    int lastGridRow = 0;
    for (const ControlEntry &control : controls) {
        QWidget *widget = makeControl(control, page);
        const QString &name = control.name;
        built.controls.insert(name, widget);
        if (control.tab >= 0)
            keyboard.emplace_back(control.tab, widget);
        const Cell cell = cellOf(control.place);
        // A rule has a grid row of its own below the row it follows.
        const int gridRow = 2 * control.row + (control.kind == Kind::Rule ? 1 : 0);
        lastGridRow = std::max(lastGridRow, gridRow);

        if (control.kind == Kind::Rule) {
            // The rule is entered at Place::Right, so it runs under columns 6 and 7, the right
            // label and control.
            grid->addWidget(widget, gridRow, cell.labelColumn, 1, cell.controlColumn - cell.labelColumn + 1);
        } else if (sharesCell(control, previous)) {
            const QString &between = control.label;
            if (!between.isEmpty())
                cellRow->addWidget(new QLabel(between, page));
            cellRow->addWidget(widget);
            // The label leads to the first part that takes input (not a fixed prefix).
            if (!cellLabel->buddy()->isEnabled() && widget->isEnabled())
                cellLabel->setBuddy(widget);
            // A later part is recorded under the caption of the whole cell, not under the "-"
            // before it, so a message about any block can name the field.
            built.captions.insert(name, cellCaption);
        } else {
            cellCaption = control.label;
            cellLabel = new QLabel(cellCaption, page);
            cellLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            cellLabel->setBuddy(widget);
            cellCaption.remove(QStringLiteral("："));
            built.captions.insert(name, cellCaption);
            // A WideCode joins the Wide cell when that cell is already placed in its row;
            // otherwise it gets an ordinary cell of its own.
            const auto wide = wideCells.find(control.row);
            if ((control.settings & WideCode) && wide != wideCells.end()) {
                // The gap column's room, then the label and the code at the row's end.
                wide->second->addSpacing(grid->columnMinimumWidth(5));
                wide->second->addWidget(cellLabel);
                wide->second->addWidget(widget);
                // Later parts of the code's cell are then appended here as well.
                cellRow = wide->second;
            } else {
                grid->addWidget(cellLabel, gridRow, cell.labelColumn);
                cellRow = new QHBoxLayout;
                cells.push_back(cellRow);
                cellRow->setSpacing(4);
                cellRow->addWidget(widget);
                // Such a cell runs from column 1 to column 7, a span of 7 instead of 4, which
                // gives the code its place at the end of the same layout.
                const bool toRowEnd = control.place == Place::Wide
                                      && std::find(codeRows.begin(), codeRows.end(), control.row) != codeRows.end();
                if (toRowEnd)
                    wideCells[control.row] = cellRow;
                grid->addLayout(cellRow, gridRow, cell.controlColumn, 1,
                                toRowEnd ? cellOf(Place::Right).controlColumn - cell.controlColumn + 1
                                         : cell.controlSpan);
            }
        }
        previous = &control;
    }
    // A cell of fixed-width parts keeps them together at its left.
    for (QHBoxLayout *row : cells) {
        bool fixed = true;
        for (int i = 0; i < row->count(); ++i) {
            // The spacing before a code has no widget; qobject_cast passes the null on and the
            // item is skipped. An edit whose minimum and maximum width differ can grow and fills
            // the cell, so no stretch is needed.
            QWidget *part = row->itemAt(i)->widget();
            if (qobject_cast<QLineEdit *>(part) && part->minimumWidth() != part->maximumWidth())
                fixed = false;
        }
        if (fixed && row->count() > 1)
            row->addStretch(1);
    }
    // The rows stay together at the top of the page.
    grid->setRowStretch(lastGridRow + 1, 1);

    // Equal tab numbers keep the order of the page. The sorted widgets are handed back to the
    // caller; the tab order itself is not set here.
    std::stable_sort(keyboard.begin(), keyboard.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<QWidget *> order;
    for (const auto &stop : keyboard)
        order.push_back(stop.second);
    return order;
}

namespace {

// Chooses by the first test that fits: a date control, then anything with a list of choices, then
// long text without a form control, and a line edit for the rest. A date or time column that ends
// as a line edit shows the expected format as its placeholder.
QWidget *rowControl(QWidget *parent, const table::Column &column)
{
    const table::Form &form = column.form;
    if (form.control == table::Control::Date) {
        auto *picker = new DatePicker(parent);
        picker->setDisplayFormat(dateText::pattern());
        picker->setCalendarPopup(true);
        return picker;
    }
    if (form.control == table::Control::ChoiceList || column.input == table::Input::Choice
        || form.items != table::Items::None) {
        // The form's own item list goes before the column's choices. Unlike on a page, the index
        // is not reset to -1, so the first item starts out chosen.
        auto *combo = new QComboBox(parent);
        combo->addItems(form.items != table::Items::None ? itemsOf(form.items) : column.choiceList());
        return combo;
    }
    if (column.input == table::Input::LongText && form.control == table::Control::None) {
        auto *text = new QPlainTextEdit(parent);
        // Tab would otherwise be typed into the text and hold the keyboard in this field.
        text->setTabChangesFocus(true);
        // Room for three lines: a line height of 16 gives 60 pixels.
        text->setFixedHeight(text->fontMetrics().height() * 3 + 12);
        return text;
    }
    auto *edit = new QLineEdit(parent);
    if (form.maxLength > 0)
        edit->setMaxLength(form.maxLength);
    if (column.input == table::Input::Date)
        edit->setPlaceholderText(dateText::pattern());
    else if (column.input == table::Input::Time)
        edit->setPlaceholderText(QStringLiteral("时:分"));
    return edit;
}

} // namespace

// Adds one row for each column that `shown` accepts, in the description's order, with the label
// that `labelOf` returns.
void buildRows(QWidget *parent, QFormLayout *rows, const table::Table &description,
               const std::function<bool(const table::Column &)> &shown,
               const std::function<QString(const table::Column &)> &labelOf, BuiltControls &built)
{
    for (const table::Column &column : description) {
        if (!shown(column))
            continue;
        QWidget *widget = rowControl(parent, column);
        // The object name can differ from the key in built.controls: a controlName of the form
        // replaces the column's name here, while the lookup below keeps the column's name.
        widget->setObjectName(QString::fromLatin1(column.form.controlName ? column.form.controlName : column.name));
        built.controls.insert(column.columnName(), widget);
        // A picker keeps its width, with room beside it.
        if (qobject_cast<DatePicker *>(widget)) {
            auto *row = new QHBoxLayout;
            row->addWidget(widget);
            row->addStretch(1);
            // For the form layout the field of this row is the box layout, not the picker inside
            // it. Calls that address the row, such as labelForField, need that layout, so it is
            // recorded.
            built.rows.insert(column.columnName(), row);
            rows->addRow(labelOf(column), row);
        } else {
            rows->addRow(labelOf(column), widget);
        }
    }
}

} // namespace formBuilder

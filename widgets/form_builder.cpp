#include "form_builder.h"

#include "date_picker.h"
#include "date_text.h"

#include <QComboBox>
#include <QDateEdit>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <limits>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <algorithm>
#include <map>

namespace editPages {

void fitItems(QComboBox *dropDown);

namespace {

// Grid columns: label and control of the left, middle and right columns,
// with a gap column between neighbours.
struct Cell
{
    int labelColumn;
    int controlColumn;
    int controlSpan;
};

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
    return {0, 1, 1};
}

template <typename Member, typename Widget = Member>
Widget *make(TEditForm &form, const ControlEntry &entry, QWidget *page)
{
    auto *widget = new Widget(page);
    form.*std::get<Member *TEditForm::*>(entry.target) = widget;
    return widget;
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
    QStyleOptionComboBox option;
    option.initFrom(combo);
    option.editable = combo->isEditable();
    const QSize contents(textWidth + padding, combo->fontMetrics().height());
    combo->setMinimumWidth(combo->style()->sizeFromContents(QStyle::CT_ComboBox, &option, contents, combo).width());
}

// Codes are written in digits and capitals; any of them fits this width.
int widestCodeCharacter(const QFontMetrics &metrics)
{
    int widest = 0;
    for (const char c : QByteArrayLiteral("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ"))
        widest = std::max(widest, metrics.horizontalAdvance(QLatin1Char(c)));
    return widest;
}

QWidget *makeControl(TEditForm &form, const ControlEntry &entry, QWidget *page)
{
    const QString text = QString::fromUtf8(entry.text);
    QWidget *widget = nullptr;
    switch (entry.kind) {
    case Kind::Edit: {
        auto *edit = make<QLineEdit>(form, entry, page);
        edit->setText(text);
        // An edit without a limit takes any stored text whole: Qt's default
        // limit would cut a longer one, and the next save would store the cut.
        edit->setMaxLength(entry.maxLength > 0 ? entry.maxLength : std::numeric_limits<int>::max());
        widget = edit;
        break;
    }
    case Kind::ChoiceList:
    case Kind::ComboEdit: {
        auto *combo = make<QComboBox>(form, entry, page);
        combo->setEditable(entry.kind == Kind::ComboEdit);
        combo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        combo->addItems(entry.items);
        // Nothing is chosen until the user or the load chooses it.
        combo->setCurrentIndex(-1);
        if (!text.isEmpty())
            combo->setEditText(text);
        fitItems(combo);
        widget = combo;
        break;
    }
    case Kind::Date: {
        auto *picker = make<QDateEdit, DatePicker>(form, entry, page);
        picker->setCalendarPopup(true);
        picker->setDisplayFormat(dateText::pattern());
        picker->setMinimumDate(QDate(100, 1, 1));
        if (!text.isEmpty())
            picker->setDate(QDate::fromString(text, Qt::ISODate));
        widget = picker;
        break;
    }
    case Kind::Radio: {
        auto *radio = make<QRadioButton>(form, entry, page);
        radio->setText(text);
        radio->setChecked(entry.settings & Checked);
        widget = radio;
        break;
    }
    case Kind::Rule: {
        auto *rule = make<QFrame>(form, entry, page);
        rule->setFrameShape(QFrame::HLine);
        rule->setFrameShadow(QFrame::Sunken);
        widget = rule;
        break;
    }
    }
    widget->setObjectName(QString::fromLatin1(entry.name));
    if (entry.settings & SkyBlue)
        paintSkyBlue(widget);
    if (entry.settings & Disabled) {
        widget->setEnabled(false);
        // Fixed texts and codes stay legible on their background.
        QPalette palette = widget->palette();
        palette.setColor(QPalette::Disabled, QPalette::Text, QColor(80, 80, 80));
        palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(80, 80, 80));
        widget->setPalette(palette);
    }
    // Narrow edits: room for their digits or their fixed text and the frame.
    const int padding = 2 * widget->fontMetrics().averageCharWidth() + 4;
    if (entry.settings & WideCode)
        widget->setFixedWidth(entry.widthInDigits * widestCodeCharacter(widget->fontMetrics()) + padding);
    else if (entry.widthInDigits > 0)
        widget->setFixedWidth(widget->fontMetrics().horizontalAdvance(QString(entry.widthInDigits, QLatin1Char('0')))
                              + padding);
    if (entry.settings & FitText)
        fitText(widget, text, padding);
    return widget;
}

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
    option.rect = QRect(0, 0, 1000, dropDown->sizeHint().height());
    const QRect field =
        dropDown->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, dropDown);
    dropDown->setMinimumWidth(std::max(dropDown->sizeHint().width(), longest + option.rect.width() - field.width()));
}

QColor skyBlue()
{
    return QColor(166, 202, 240);
}

std::vector<QWidget *> buildPage(TEditForm &form, QWidget *page, const PageEntry &pageEntry, BuiltControls &built)
{
    auto *grid = new QGridLayout(page);
    // Tight enough that the fourteen rows of the device page fit the
    // designed window at the default font.
    grid->setContentsMargins(12, 8, 12, 8);
    grid->setHorizontalSpacing(4);
    grid->setVerticalSpacing(4);
    for (const int gap : {2, 5})
        grid->setColumnMinimumWidth(gap, 10);
    for (const int control : {1, 4, 7})
        grid->setColumnStretch(control, 1);

    // Rows whose Wide cell makes room for a code after it.
    std::vector<int> codeRows;
    for (const ControlEntry &control : pageEntry.controls) {
        if (control.settings & WideCode)
            codeRows.push_back(control.row);
    }
    std::map<int, QHBoxLayout *> wideCells;

    std::vector<std::pair<int, QWidget *>> keyboard;
    const ControlEntry *previous = nullptr;
    QHBoxLayout *cellRow = nullptr;
    QLabel *cellLabel = nullptr;
    std::vector<QHBoxLayout *> cells;
    QString cellCaption;
    int lastGridRow = 0;
    for (const ControlEntry &control : pageEntry.controls) {
        QWidget *widget = makeControl(form, control, page);
        const QString name = QString::fromLatin1(control.name);
        built.controls.insert(name, widget);
        if (control.tab >= 0)
            keyboard.emplace_back(control.tab, widget);
        const Cell cell = cellOf(control.place);
        // A rule has a grid row of its own below the row it follows.
        const int gridRow = 2 * control.row + (control.kind == Kind::Rule ? 1 : 0);
        lastGridRow = std::max(lastGridRow, gridRow);

        if (control.kind == Kind::Rule) {
            grid->addWidget(widget, gridRow, cell.labelColumn, 1, cell.controlColumn - cell.labelColumn + 1);
        } else if (sharesCell(control, previous)) {
            const QString between = QString::fromUtf8(control.label);
            if (!between.isEmpty())
                cellRow->addWidget(new QLabel(between, page));
            cellRow->addWidget(widget);
            // The label leads to the first part that takes input (not a fixed prefix).
            if (!cellLabel->buddy()->isEnabled() && widget->isEnabled())
                cellLabel->setBuddy(widget);
            built.captions.insert(name, cellCaption);
        } else {
            cellCaption = QString::fromUtf8(control.label);
            cellLabel = new QLabel(cellCaption, page);
            cellLabel->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
            cellLabel->setBuddy(widget);
            cellCaption.remove(QStringLiteral("："));
            built.captions.insert(name, cellCaption);
            const auto wide = wideCells.find(control.row);
            if ((control.settings & WideCode) && wide != wideCells.end()) {
                // The gap column's room, then the label and the code at the row's end.
                wide->second->addSpacing(grid->columnMinimumWidth(5));
                wide->second->addWidget(cellLabel);
                wide->second->addWidget(widget);
                cellRow = wide->second;
            } else {
                grid->addWidget(cellLabel, gridRow, cell.labelColumn);
                cellRow = new QHBoxLayout;
                cells.push_back(cellRow);
                cellRow->setSpacing(4);
                cellRow->addWidget(widget);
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
            QWidget *part = row->itemAt(i)->widget();
            if (qobject_cast<QLineEdit *>(part) && part->minimumWidth() != part->maximumWidth())
                fixed = false;
        }
        if (fixed && row->count() > 1)
            row->addStretch(1);
    }
    // The rows stay together at the top of the page.
    grid->setRowStretch(lastGridRow + 1, 1);

    std::stable_sort(keyboard.begin(), keyboard.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<QWidget *> order;
    for (const auto &stop : keyboard)
        order.push_back(stop.second);
    return order;
}

} // namespace editPages

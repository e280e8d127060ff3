/*
 * Builds a modal window for one record of a device's file out of the table's column description,
 * fills it from the given entry and stores it through deviceFile. The controls are kept in a map
 * by column name; setValue writes through that map and values reads back through it, so loading
 * and saving share one route. A self-check also gets a grid of items, which travels separately
 * from the column values. Saving checks the typed values first, then adds or modifies depending on
 * the record's id, and only a stored record closes the window and reaches the callback.
 */
#include "record_dialog.h"

#include "app_error.h"
#include "catalogue.h"
#include "data_module.h"
#include "date_text.h"
#include "dialogs.h"
#include "form_builder.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

QComboBox *choiceBox(QWidget *parent, const QStringList &choices)
{
    auto *combo = new QComboBox(parent);
    combo->addItems(choices);
    return combo;
}

// Reads whichever of the three kinds of control it is given. A null widget fails every cast and
// gives an empty text, so callers may pass the result of control() for a column this kind does not
// have.
QString textOf(const QWidget *widget)
{
    if (const auto *edit = qobject_cast<const QLineEdit *>(widget))
        return edit->text();
    if (const auto *combo = qobject_cast<const QComboBox *>(widget))
        return combo->currentText();
    if (const auto *text = qobject_cast<const QPlainTextEdit *>(widget))
        return text->toPlainText();
    return {};
}

} // namespace

// An entry with id 0 is a new record; any other id is kept in m_recordId and decides what
// SaveClick does. The controls must exist before the entry's values are set.
TRecordDialog::TRecordDialog(TData &data, QWidget *parent, deviceFile::Kind kind, qint64 deviceId,
                             const deviceFile::Entry &entry, const std::vector<deviceFile::CheckItem> &items,
                             std::function<void(qint64)> saved)
    : QDialog(parent), m_data(data), m_kind(kind), m_deviceId(deviceId), m_recordId(entry.id), m_saved(std::move(saved))
{
    const deviceFile::KindInfo &info = deviceFile::info(kind);
    setObjectName(QStringLiteral("RecordDialog"));
    setWindowTitle((entry.id ? QStringLiteral("修改") : QStringLiteral("添加")) + info.caption);
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout();
    layout->addLayout(form);
    // Null for a table column that is no field of this kind; such a column gets no row. The
    // pointer leads into info.fields.
    const auto fieldOf = [&info](const table::Column &column) -> const deviceFile::Field * {
        for (const deviceFile::Field &field : info.fields) {
            if (field.column == QLatin1String(column.name))
                return &field;
        }
        return nullptr;
    };
    formBuilder::BuiltControls built;
    formBuilder::buildRows(
        this, form, *table::find(info.table),
        [&](const table::Column &column) {
            // A self-check's conclusion follows from its items.
            return fieldOf(column) && !(kind == deviceFile::Kind::SelfCheck && column.columnName() == QLatin1String("JCJG"));
        },
        [&](const table::Column &column) {
            // Dereferenced without a test, so labels may be asked only for columns the filter
            // above has accepted.
            const deviceFile::Field &field = *fieldOf(column);
            return field.label + (field.required ? QStringLiteral("：*") : QStringLiteral("："));
        },
        built);
    // control() and setValue look in m_controls, so this must come before their first use below.
    m_controls = built.controls;
    for (QWidget *widget : std::as_const(m_controls))
        widget->setMinimumWidth(360);
    auto *units = qobject_cast<QComboBox *>(control(QStringLiteral("JYDW")));
    // Takes the box's index as the position in inspectionBodies(), so both must keep the same
    // order. A stored unit that setValue appended after n bodies has index n, fails the range test
    // and leaves the code alone.
    const auto codeOfUnit = [this, units] {
        const int index = units->currentIndex();
        if (index >= 0 && index < int(catalogue::inspectionBodies().size()))
            setValue(QStringLiteral("JYDWDM"), catalogue::inspectionBodies()[size_t(index)].code);
    };
    // QComboBox emits activated only for the user's choice, not for setCurrentIndex. Filling in a
    // stored unit therefore does not replace the stored code, whichever of the two is set first.
    if (units)
        connect(units, &QComboBox::activated, this, codeOfUnit);
    // Values whose column has no control here are ignored by setValue.
    for (auto it = entry.values.constBegin(); it != entry.values.constEnd(); ++it)
        setValue(it.key(), it.value());
    // The unit shown comes with its code, as the form's choice brings it.
    if (units && textOf(control(QStringLiteral("JYDWDM"))).isEmpty())
        codeOfUnit();
    // For the other kinds ItemsGrid stays null, which items() tests.
    if (kind == deviceFile::Kind::SelfCheck) {
        ItemsGrid = new QTableWidget(int(items.size()), 3, this);
        ItemsGrid->setObjectName(QStringLiteral("ItemsGrid"));
        ItemsGrid->setHorizontalHeaderLabels({QStringLiteral("检查项目"), QStringLiteral("结果"), QStringLiteral("说明")});
        ItemsGrid->horizontalHeader()->setStretchLastSection(true);
        ItemsGrid->verticalHeader()->hide();
        ItemsGrid->setMinimumHeight(320);
        for (int row = 0; row < int(items.size()); ++row) {
            auto *name = new QTableWidgetItem(items[size_t(row)].item);
            // The item's name is read back from this cell when saving, so the user must not be
            // able to change it.
            name->setFlags(name->flags() & ~Qt::ItemIsEditable);
            ItemsGrid->setItem(row, 0, name);
            auto *state = choiceBox(ItemsGrid, {deviceFile::itemNormal, deviceFile::itemAbnormal});
            state->setCurrentText(items[size_t(row)].state.isEmpty() ? deviceFile::itemNormal : items[size_t(row)].state);
            // The result lives in a cell widget, not in a table item; items() has to read it with
            // cellWidget. The grid takes ownership of the box.
            ItemsGrid->setCellWidget(row, 1, state);
            ItemsGrid->setItem(row, 2, new QTableWidgetItem(items[size_t(row)].note));
        }
        ItemsGrid->resizeColumnToContents(0);
        layout->addWidget(ItemsGrid);
    }
    auto *buttons = new QDialogButtonBox(this);
    QPushButton *save = buttons->addButton(QStringLiteral("保存"), QDialogButtonBox::AcceptRole);
    save->setObjectName(QStringLiteral("SaveButton"));
    QPushButton *close = buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("CloseButton"));
    save->setAutoDefault(false);
    close->setAutoDefault(false);
    // The buttons' own clicks are used, not the box's accepted signal, so a press on save does not
    // close the window by itself.
    connect(save, &QPushButton::clicked, this, &TRecordDialog::SaveClick);
    connect(close, &QPushButton::clicked, this, &QDialog::close);
    layout->addWidget(buttons);
}

// Does nothing unless the form has both dates as line edits and months is positive.
void TRecordDialog::proposeNextInspection(int months)
{
    auto *inspected = qobject_cast<QLineEdit *>(control(QStringLiteral("JYRQ")));
    auto *next = qobject_cast<QLineEdit *>(control(QStringLiteral("XCJYRQ")));
    if (!inspected || !next || months <= 0)
        return;
    const auto propose = [this, inspected, next, months] {
        if (m_nextSetByUser)
            return;
        // A date that does not parse, such as one half typed, leaves the last proposal standing.
        // addMonths keeps to the end of a shorter month: 2024-01-31 plus 1 month gives 2024-02-29.
        if (const std::optional<QDate> date = dateText::parse(inspected->text().trimmed()))
            next->setText(dateText::format(date->addMonths(months)));
    };
    // textEdited comes from the user's typing but not from setText, so the proposals themselves do
    // not set the flag.
    connect(next, &QLineEdit::textEdited, this, [this] { m_nextSetByUser = true; });
    connect(inspected, &QLineEdit::textChanged, this, propose);
    // The first proposal is made at once and replaces a next date already in the field if the
    // inspection date parses.
    propose();
}

void TRecordDialog::keyPressEvent(QKeyEvent *event)
{
    // QDialog would reject the dialog on Escape, so the key must not reach it.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void TRecordDialog::setValue(const QString &column, const QString &value)
{
    QWidget *widget = control(column);
    if (auto *edit = qobject_cast<QLineEdit *>(widget)) {
        edit->setText(value);
    } else if (auto *combo = qobject_cast<QComboBox *>(widget)) {
        // A stored text outside the choices is shown as it is, never lost.
        if (combo->findText(value) < 0 && !value.isEmpty())
            combo->addItem(value);
        // An empty value that is not among the choices gives index -1, which leaves the box
        // without a selection.
        combo->setCurrentIndex(combo->findText(value));
    } else if (auto *text = qobject_cast<QPlainTextEdit *>(widget)) {
        text->setPlainText(value);
    }
}

// Holds an entry for each control built, empty ones included. A self-check has no JCJG here, since
// no row was made for it.
deviceFile::Values TRecordDialog::values() const
{
    deviceFile::Values result;
    for (auto it = m_controls.constBegin(); it != m_controls.constEnd(); ++it)
        result.insert(it.key(), textOf(it.value()));
    return result;
}

std::vector<deviceFile::CheckItem> TRecordDialog::items() const
{
    std::vector<deviceFile::CheckItem> result;
    if (!ItemsGrid)
        return result;
    // Columns 0 and 1 were filled for each row by the constructor and are used untested; a note
    // cell may lack its item and then counts as empty.
    for (int row = 0; row < ItemsGrid->rowCount(); ++row)
        result.push_back({ItemsGrid->item(row, 0)->text(), textOf(ItemsGrid->cellWidget(row, 1)),
                          ItemsGrid->item(row, 2) ? ItemsGrid->item(row, 2)->text().trimmed() : QString()});
    return result;
}

// An exception from the storing calls leaves the lambda before close(), so the window and its
// contents remain.
void TRecordDialog::SaveClick()
{
    runAction(this, [this] {
        const deviceFile::Values typed = values();
        // The first problem found ends the save before anything is stored, and the focus goes to
        // the column it names, if that has a control.
        if (const std::optional<deviceFile::Problem> problem = deviceFile::check(m_kind, typed)) {
            dialogs().message(this, problem->message);
            if (QWidget *widget = control(problem->column))
                widget->setFocus();
            return;
        }
        qint64 id = m_recordId;
        // A new record gets its id from addRecord; the callback needs it, as m_recordId stays 0.
        if (id == 0) {
            id = deviceFile::addRecord(m_data, m_kind, m_deviceId, typed, items());
        } else if (!deviceFile::modifyRecord(m_data, m_kind, m_deviceId, id, typed, items())) {
            throw AppError(QStringLiteral("这条记录已不在台账中，可能已被删除，修改没有保存。\n窗口中填写的内容仍然保留。"));
        }
        // With WA_DeleteOnClose Qt deletes the dialog later, from the event loop, so m_saved can
        // still be used after close().
        close();
        if (m_saved)
            m_saved(id);
    });
}

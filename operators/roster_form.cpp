/*
 * Shows the operators in a searchable table and opens the windows that add, change or delete them
 * or set their PIN. The stored data is the one source: each change is written first, then reload
 * reads the roster and the warning window afresh, hands them to the model and puts the selection
 * back by operator id. The reminder settings are written as soon as their controls change, and
 * loadSettings returns the controls to the stored values if that fails. The column layout is
 * restored at the end of the constructor and saved in the destructor.
 */
#include "roster_form.h"

#include "app_error.h"
#include "data_module.h"
#include "date_text.h"
#include "dialog_controls.h"
#include "dialogs.h"
#include "list_settings.h"
#include "program_settings.h"
#include "operator_form.h"
#include "operators.h"
#include "pin_dialog.h"
#include "roster_model.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>

using dialogControls::makeButton;

namespace {
// Restoring and saving must use the same key; with another key the layouts users have saved are no
// longer found.
const QString rosterHeaderKey = QStringLiteral("roster");
} // namespace

TRosterForm::TRosterForm(TData &data, QWidget *parent)
    : QDialog(parent), m_data(data)
{
    setObjectName(QStringLiteral("RosterForm"));
    setWindowTitle(QStringLiteral("作业人员台账"));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    resize(1000, 560);

    SearchEdit = new QLineEdit(this);
    SearchEdit->setObjectName(QStringLiteral("SearchEdit"));
    SearchEdit->setPlaceholderText(QStringLiteral("输入姓名或证书编号"));
    SearchEdit->setClearButtonEnabled(true);
    auto *searchLabel = new QLabel(QStringLiteral("查找："), this);
    searchLabel->setBuddy(SearchEdit);

    rosterModel = new RosterModel(this);
    RosterList = new QTableView(this);
    RosterList->setObjectName(QStringLiteral("RosterList"));
    RosterList->setModel(rosterModel);
    // A view does not take ownership of its delegate, so the list is made its parent to have it
    // freed.
    RosterList->setItemDelegate(new ExpiryMarkDelegate(RosterList));
    RosterList->setSelectionBehavior(QAbstractItemView::SelectRows);
    RosterList->setSelectionMode(QAbstractItemView::SingleSelection);
    RosterList->setEditTriggers(QAbstractItemView::NoEditTriggers);
    RosterList->setWordWrap(false);
    RosterList->verticalHeader()->hide();
    RosterList->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    RosterList->horizontalHeader()->setStretchLastSection(true);

    AddButton = makeButton(this, QStringLiteral("AddButton"), QStringLiteral("新增"));
    ModifyButton = makeButton(this, QStringLiteral("ModifyButton"), QStringLiteral("修改"));
    DeleteButton = makeButton(this, QStringLiteral("DeleteButton"), QStringLiteral("删除"));
    PinButton = makeButton(this, QStringLiteral("PinButton"), QStringLiteral("设置点检密码"));
    CloseButton = makeButton(this, QStringLiteral("CloseButton"), QStringLiteral("关闭"));

    auto *settingsBox = new QGroupBox(QStringLiteral("到期提醒"), this);
    WarningDays = new QSpinBox(settingsBox);
    WarningDays->setObjectName(QStringLiteral("WarningDays"));
    WarningDays->setRange(0, 3650);
    WarningDays->setSuffix(QStringLiteral(" 天"));
    auto *daysLabel = new QLabel(QStringLiteral("证书到期前提醒："), settingsBox);
    daysLabel->setBuddy(WarningDays);
    RemindAtStart = new QCheckBox(QStringLiteral("启动时提醒（每天最多一次）"), settingsBox);
    RemindAtStart->setObjectName(QStringLiteral("RemindAtStart"));
    auto *settingsRow = new QHBoxLayout(settingsBox);
    settingsRow->addWidget(daysLabel);
    settingsRow->addWidget(WarningDays);
    settingsRow->addSpacing(16);
    settingsRow->addWidget(RemindAtStart);
    settingsRow->addStretch(1);

    auto *itemBox = new QGroupBox(QStringLiteral("新增作业项目"), this);
    ItemCode = new QLineEdit(itemBox);
    ItemCode->setObjectName(QStringLiteral("ItemCode"));
    ItemCode->setMaxLength(8);
    ItemCode->setFixedWidth(60);
    ItemName = new QLineEdit(itemBox);
    ItemName->setObjectName(QStringLiteral("ItemName"));
    ItemName->setMaxLength(40);
    AddItemButton = makeButton(itemBox, QStringLiteral("AddItemButton"), QStringLiteral("添加"));
    auto *itemRow = new QHBoxLayout(itemBox);
    itemRow->addWidget(new QLabel(QStringLiteral("代号："), itemBox));
    itemRow->addWidget(ItemCode);
    itemRow->addWidget(new QLabel(QStringLiteral("名称："), itemBox));
    itemRow->addWidget(ItemName, 1);
    itemRow->addWidget(AddItemButton);

    auto *top = new QHBoxLayout;
    top->addWidget(searchLabel);
    top->addWidget(SearchEdit, 1);
    auto *buttons = new QHBoxLayout;
    for (QPushButton *button : {AddButton, ModifyButton, DeleteButton, PinButton})
        buttons->addWidget(button);
    buttons->addStretch(1);
    buttons->addWidget(CloseButton);
    auto *bottom = new QHBoxLayout;
    bottom->addWidget(settingsBox, 1);
    bottom->addWidget(itemBox, 1);
    auto *window = new QVBoxLayout(this);
    window->addLayout(top);
    window->addWidget(RosterList, 1);
    window->addLayout(buttons);
    window->addLayout(bottom);

    // Every change of the text reads the roster again. The work runs in runAction because an
    // exception must not travel out through Qt's signal delivery.
    connect(SearchEdit, &QLineEdit::textChanged, this, [this] { runAction(this, [this] { reload(); }); });
    connect(AddButton, &QPushButton::clicked, this, &TRosterForm::AddButtonClick);
    connect(ModifyButton, &QPushButton::clicked, this, &TRosterForm::ModifyButtonClick);
    connect(DeleteButton, &QPushButton::clicked, this, &TRosterForm::DeleteButtonClick);
    connect(PinButton, &QPushButton::clicked, this, &TRosterForm::PinButtonClick);
    // The first click of the double click has already selected the row, so ModifyButtonClick can
    // go by the selection and needs no index.
    connect(RosterList, &QTableView::doubleClicked, this, &TRosterForm::ModifyButtonClick);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::close);
    connect(AddItemButton, &QPushButton::clicked, this, &TRosterForm::AddItemButtonClick);
    // The setting is stored before reload, which reads the warning window from ProgramSettings and
    // not from this box. If either step fails, loadSettings shows what is really stored.
    connect(WarningDays, &QSpinBox::valueChanged, this, [this](int days) {
        if (!runAction(this, [&] {
                ProgramSettings(m_data).setOperatorWarningDays(days);
                reload();
            }))
            loadSettings();
    });
    // No reload here: the reminder flag has no part in how the rows are marked.
    connect(RemindAtStart, &QCheckBox::toggled, this, [this](bool remind) {
        if (!runAction(this, [&] { ProgramSettings(m_data).setOperatorRemindAtStart(remind); }))
            loadSettings();
    });

    // The signals are already connected at this point, so loadSettings has to silence the two
    // controls while it fills them.
    runAction(this, [this] {
        loadSettings();
        reload();
    });
    // The columns are sized first. The move that follows takes visual positions, which still equal
    // the enum values because nothing has been moved yet: section 13 goes to position 4, right
    // after the certificate number at 3.
    listSettings::fitColumns(RosterList, &RosterModel::widestText);
    // Beside the certificate number the driver signs in with; a header the
    // user arranged keeps his order.
    RosterList->horizontalHeader()->moveSection(RosterModel::PinState, RosterModel::CertificateNumber + 1);
    // Comes last so that a saved layout overrides both the default widths and the default order.
    listSettings::restoreHeader(RosterList->horizontalHeader(), rosterHeaderKey);
}

TRosterForm::~TRosterForm()
{
    // The list still exists here, as Qt deletes the child widgets only after this destructor body
    // has run.
    listSettings::saveHeader(RosterList->horizontalHeader(), rosterHeaderKey);
}

// Puts the stored values into the two controls without triggering their handlers. The blockers
// last until the function ends, even by an exception; without them setValue and setChecked would
// write the settings back and reload the roster.
void TRosterForm::loadSettings()
{
    const ProgramSettings settings(m_data);
    const QSignalBlocker quietDays(WarningDays);
    const QSignalBlocker quietRemind(RemindAtStart);
    WarningDays->setValue(settings.operatorWarningDays());
    RemindAtStart->setChecked(settings.operatorRemindAtStart());
}

// The model reset drops the selection and the rows may shift, so the selected person is remembered
// by id and not by row. Someone in row 5 who moves to row 2 under a new search text stays
// selected; someone the search leaves out does not, and selectedId then returns 0.
void TRosterForm::reload()
{
    const qint64 selected = selectedId();
    const int window = ProgramSettings(m_data).operatorWarningDays();
    rosterModel->reload(operators::roster(m_data, SearchEdit->text()), dateText::todayDate(), window);
    selectOperator(selected);
}

// The list selects whole rows, one at a time, so the first entry is the only one. The value 0
// stands for no selection, and the button handlers test for it.
qint64 TRosterForm::selectedId() const
{
    const QModelIndexList rows = RosterList->selectionModel()->selectedRows();
    return rows.isEmpty() ? 0 : rosterModel->at(rows.constFirst().row()).id;
}

// If no row has this id, the selection stays as it was; reload relies on this when it passes 0.
void TRosterForm::selectOperator(qint64 id)
{
    for (int row = 0; row < rosterModel->rowCount(); ++row) {
        if (rosterModel->at(row).id == id) {
            RosterList->selectRow(row);
            return;
        }
    }
}

void TRosterForm::AddButtonClick()
{
    runAction(this, [this] {
        // The id 0 asks for a new operator. The form reports the id it stored, and reload first
        // brings back the old selection before selectOperator moves it to the new row. If the
        // search text hides the new operator, the old selection remains.
        auto *form = new TOperatorForm(m_data, 0, this);
        connect(form, &TOperatorForm::stored, this, [this](qint64 id) {
            // This runs when the form emits its signal, so it has a runAction of its own.
            runAction(this, [this, id] {
                reload();
                selectOperator(id);
            });
        });
        dialogs().showModal(form);
    });
}

void TRosterForm::ModifyButtonClick()
{
    const qint64 id = selectedId();
    if (id == 0)
        return;
    runAction(this, [this, id] {
        auto *form = new TOperatorForm(m_data, id, this);
        // The id does not change here, so the selection that reload restores is already the right
        // one.
        connect(form, &TOperatorForm::stored, this, [this] { runAction(this, [this] { reload(); }); });
        dialogs().showModal(form);
    });
}

void TRosterForm::DeleteButtonClick()
{
    // The id is taken once, so the question, the deletion and the count of vehicles all concern
    // the same person.
    const qint64 id = selectedId();
    if (id == 0)
        return;
    runAction(this, [this, id] {
        // Both the person and the vehicle count are read at this moment, not taken from the listed
        // row, so that the question describes the stored state.
        const operators::Operator person = operators::find(m_data, id);
        const int vehicles = operators::vehicleCount(m_data, id);
        QString text = QStringLiteral("你确定要删除作业人员“%1”（证书编号 %2）吗？").arg(person.name, person.certificateNumber);
        if (vehicles > 0)
            text += QStringLiteral("\n此人已指定给 %1 台设备，删除后将从这些设备的作业人员中移除。").arg(vehicles);
        if (!dialogs().question(this, QStringLiteral("提示"), text))
            return;
        operators::deleteOperator(m_data, id);
        // The deleted id is no longer found, so the list ends up with no row selected.
        reload();
    });
}

void TRosterForm::AddItemButtonClick()
{
    runAction(this, [this] {
        // If addItem throws, the lines below are skipped and both fields keep their text for
        // correction.
        operators::addItem(m_data, {ItemCode->text(), ItemName->text()});
        // The message must be built before the fields are cleared, as it reads them again. It
        // shows the code trimmed and in capitals: " n1 " appears as "N1".
        dialogs().message(this, QStringLiteral("已添加作业项目“%1 %2”。").arg(ItemCode->text().trimmed().toUpper(),
                                                                         ItemName->text().trimmed()));
        ItemCode->clear();
        ItemName->clear();
    });
}

void TRosterForm::PinButtonClick()
{
    const qint64 id = selectedId();
    // Unlike modify and delete, which silently do nothing without a selection, this button tells
    // the user to pick someone first.
    if (id == 0) {
        dialogs().message(this, QStringLiteral("请先选择一名作业人员。"));
        return;
    }
    runAction(this, [this, id] {
        auto *dialog = new TPinDialog(m_data, id, this);
        // Set or cleared, the roster says so once the window closes.
        connect(dialog, &QDialog::finished, this, [this] { runAction(this, [this] { reload(); }); });
        dialogs().showModal(dialog);
    });
}

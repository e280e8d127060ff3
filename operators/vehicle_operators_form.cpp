/*
 * Assigns operators and a safety officer to one vehicle. The constructor reads the roster, the
 * fitting certificate items and the present assignment; from then on the check marks in the list
 * hold the choice. The chosen method turns the marks back into operators, and the warnings and the
 * saving both start from it. Both save buttons go through store, which asks for confirmation if
 * there are warnings and tells its caller whether the window may close.
 */
#include "vehicle_operators_form.h"

#include "app_error.h"
#include "data_module.h"
#include "date_text.h"
#include "dialog_controls.h"
#include "dialogs.h"
#include "program_settings.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>

using dialogControls::makeButton;

namespace {

// Builds the list text from name, item, certificate and expiry date. The expiry remark and the
// service status are added independently, so someone out of service with an expired certificate
// can show both brackets.
QString describe(const operators::Operator &person, const QDate &today, int windowDays)
{
    QString text = QStringLiteral("%1　%2　证书 %3　有效期至 %4")
                       .arg(person.name, person.item, person.certificateNumber, dateText::format(person.expires));
    const QString expiry = operators::expiryText(person.expires, today, windowDays);
    if (!expiry.isEmpty())
        text += QStringLiteral("（%1）").arg(expiry);
    if (person.status != operators::employed)
        text += QStringLiteral("（%1）").arg(person.status);
    return text;
}

} // namespace

TVehicleOperatorsForm::TVehicleOperatorsForm(TData &data, const Vehicle &vehicle,
                                             std::function<void(const QString &)> fill, QWidget *parent)
    : QDialog(parent), m_data(data), m_vehicle(vehicle), m_fill(std::move(fill))
{
    setObjectName(QStringLiteral("VehicleOperatorsForm"));
    setWindowTitle(QStringLiteral("设备作业人员 - %1").arg(vehicle.code));
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    resize(560, 420);

    // The roster and the fitting items are kept as read here for the window's whole life. These
    // reads are not wrapped in runAction, so an exception leaves the constructor and is the
    // caller's to handle.
    m_roster = operators::roster(m_data);
    m_fitting = operators::fittingItems(m_data, vehicle.variety, vehicle.category);
    const operators::Assignment current = operators::assignment(m_data, vehicle.id);
    const QDate today = dateText::todayDate();
    const int window = ProgramSettings(m_data).operatorWarningDays();

    OperatorList = new QListWidget(this);
    OperatorList->setObjectName(QStringLiteral("OperatorList"));
    SafetyOfficer = new QComboBox(this);
    SafetyOfficer->setObjectName(QStringLiteral("SafetyOfficer"));
    // The entry with id 0 means no safety officer and must stay first, because index 0 is also the
    // fallback below.
    SafetyOfficer->addItem(QStringLiteral("（未指定）"), qint64(0));
    for (const operators::Operator &person : m_roster) {
        const bool linked = std::find(current.operators.begin(), current.operators.end(), person.id) != current.operators.end();
        // Those out of service are offered only while still linked.
        if (person.status == operators::employed || linked) {
            // Giving the list as parent appends the row and makes the list its owner.
            auto *row = new QListWidgetItem(describe(person, today, window), OperatorList);
            row->setData(Qt::UserRole, person.id);
            row->setFlags(Qt::ItemIsEnabled | Qt::ItemIsUserCheckable);
            row->setCheckState(linked ? Qt::Checked : Qt::Unchecked);
        }
        // The officer is tested separately from the links: someone out of service who is linked as
        // operator but is not the officer appears in the list above, not in this box.
        if (person.status == operators::employed || person.id == current.safetyOfficer)
            SafetyOfficer->addItem(person.name + QStringLiteral("（") + person.certificateNumber + QStringLiteral("）"),
                                   person.id);
    }
    // findData returns -1 for an id that is not offered, and max turns this into 0, the entry for
    // no officer.
    SafetyOfficer->setCurrentIndex(std::max(0, SafetyOfficer->findData(current.safetyOfficer)));

    const QString needed = m_fitting.isEmpty() ? QStringLiteral("（本车品种没有对应的作业项目）") : m_fitting.join(QStringLiteral(" 或 "));
    auto *neededLabel = new QLabel(QStringLiteral("本车所需证书作业项目：") + needed, this);
    Warnings = new QLabel(this);
    Warnings->setObjectName(QStringLiteral("Warnings"));
    Warnings->setWordWrap(true);
    Warnings->setStyleSheet(QStringLiteral("color: #a00000;"));

    SaveButton = makeButton(this, QStringLiteral("SaveButton"), QStringLiteral("保存"));
    FillButton = makeButton(this, QStringLiteral("FillButton"), QStringLiteral("保存并填入“操作人员”栏"));
    // Without a fill function the button is hidden; FillButtonClick calls m_fill without testing
    // it and relies on this.
    FillButton->setVisible(bool(m_fill));
    CancelButton = makeButton(this, QStringLiteral("CancelButton"), QStringLiteral("取消"));

    auto *officerRow = new QFormLayout;
    officerRow->addRow(QStringLiteral("安全员："), SafetyOfficer);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(SaveButton);
    buttons->addWidget(FillButton);
    buttons->addWidget(CancelButton);
    auto *window_ = new QVBoxLayout(this);
    window_->addWidget(new QLabel(QStringLiteral("准许驾驶本车的作业人员（勾选）："), this));
    window_->addWidget(OperatorList, 1);
    window_->addWidget(neededLabel);
    window_->addLayout(officerRow);
    window_->addWidget(Warnings);
    window_->addLayout(buttons);

    // Connected only after the rows exist, as setting each check mark would otherwise emit
    // itemChanged. The first warnings are therefore shown by the direct call below.
    connect(OperatorList, &QListWidget::itemChanged, this, [this] { showWarnings(); });
    connect(SaveButton, &QPushButton::clicked, this, &TVehicleOperatorsForm::SaveButtonClick);
    connect(FillButton, &QPushButton::clicked, this, &TVehicleOperatorsForm::FillButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::close);
    showWarnings();
}

// Returns the checked operators in list order, which is roster order. Each row carries just the
// id, so the full record is looked up in the roster read at the start.
std::vector<operators::Operator> TVehicleOperatorsForm::chosen() const
{
    std::vector<operators::Operator> result;
    for (int i = 0; i < OperatorList->count(); ++i) {
        const QListWidgetItem *row = OperatorList->item(i);
        if (row->checkState() != Qt::Checked)
            continue;
        const qint64 id = row->data(Qt::UserRole).toLongLong();
        for (const operators::Operator &person : m_roster) {
            if (person.id == id)
                result.push_back(person);
        }
    }
    return result;
}

QStringList TVehicleOperatorsForm::warnings() const
{
    // The date is taken anew on each call, so a window left open past midnight judges by the new
    // day. The safety officer is not part of this check.
    return operators::assignmentWarnings(chosen(), m_fitting, dateText::todayDate());
}

void TVehicleOperatorsForm::showWarnings()
{
    const QStringList lines = warnings();
    Warnings->setText(lines.isEmpty() ? QString() : QStringLiteral("注意：") + lines.join(QLatin1Char('\n')));
}

// Returns true only when the assignment was written. Declining the warnings or a failure in
// runAction gives false, and the callers then leave the window open with its marks intact.
bool TVehicleOperatorsForm::store()
{
    const QStringList lines = warnings();
    if (!lines.isEmpty()
        && !dialogs().question(this, QStringLiteral("提示"),
                               lines.join(QLatin1Char('\n')) + QStringLiteral("\n使用无证或证书不符的人员驾驶属违法行为。仍要保存吗？"),
                               Dialogs::Proposed::No))
        return false;
    operators::Assignment assignment;
    for (const operators::Operator &person : chosen())
        assignment.operators.push_back(person.id);
    // With no officer chosen this is the 0 of the first entry.
    assignment.safetyOfficer = SafetyOfficer->currentData().toLongLong();
    return runAction(this, [&] { operators::setAssignment(m_data, m_vehicle.id, assignment); });
}

void TVehicleOperatorsForm::SaveButtonClick()
{
    if (store())
        close();
}

void TVehicleOperatorsForm::FillButtonClick()
{
    QStringList names;
    for (const operators::Operator &person : chosen())
        names << person.name;
    // Tested before store, so this button never saves an empty choice, whereas the plain save
    // button can remove all operators.
    if (names.isEmpty()) {
        dialogs().message(this, QStringLiteral("请先勾选作业人员。"));
        return;
    }
    if (!store())
        return;
    // The text is handed over only after the assignment is stored, so the caller's field is not
    // filled from a choice that failed to save.
    m_fill(names.join(QStringLiteral("、")));
    close();
}

void TVehicleOperatorsForm::keyPressEvent(QKeyEvent *event)
{
    // Escape would make QDialog reject and lose the marks; it is swallowed here, and the window is
    // left by its buttons or the title bar.
    if (event->matches(QKeySequence::Cancel))
        return;
    QDialog::keyPressEvent(event);
}

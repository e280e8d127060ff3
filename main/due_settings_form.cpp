/*
 * Shows and stores the reminder settings. The constructor reads the current values and builds one
 * table row per variety from the catalogue, noting each row's code in m_varietyCodes. Button1Click
 * pairs the codes with the spin boxes again by row number, stores everything in one call,
 * announces it with stored() and closes; Button2Click closes without storing.
 */
#include "due_settings_form.h"

#include "catalogue.h"
#include "schema.h"
#include "data_module.h"
#include "dialogs.h"
#include "ledger.h"
#include "program_settings.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// One table row: the code is the key under which the period is stored, the name is only shown.
struct Variety
{
    QString code;
    QString name;
};

// Every variety of every category of in-plant vehicles, as the form offers them.
std::vector<Variety> varieties(TData &data)
{
    // The catalogue is read once and then searched in memory for each category, so the rows come
    // out grouped by category.
    const std::vector<catalogue::Entry> all = ledger::readCatalogue(data);
    std::vector<Variety> found;
    for (const catalogue::Entry &category : catalogue::categories(all)) {
        for (const catalogue::Entry &variety : catalogue::varieties(all, category.sbm))
            found.push_back({variety.code, variety.name});
    }
    return found;
}

} // namespace

TDueSettingsForm::TDueSettingsForm(TData &data, QWidget *parent)
    : QDialog(parent), m_data(data)
{
    setObjectName(QStringLiteral("DueSettingsForm"));
    setWindowTitle(QStringLiteral("提醒设置"));
    // The window deletes itself on closing, so it has to be created with new and not used
    // afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    WarningDays = new QSpinBox(this);
    WarningDays->setObjectName(QStringLiteral("WarningDays"));
    // Set before the value: a QSpinBox starts with a maximum of 99 and would cut a stored 120 down
    // to that.
    WarningDays->setRange(0, 365);
    WarningDays->setSuffix(QStringLiteral(" 天"));
    const ProgramSettings settings(data);
    WarningDays->setValue(settings.dueWarningDays());
    StartupNotice = new QCheckBox(QStringLiteral("启动时提示已超期和即将到期的设备（每天一次）"), this);
    StartupNotice->setObjectName(QStringLiteral("StartupNotice"));
    StartupNotice->setChecked(settings.dueStartupNotice());

    Periods = new QTableWidget(this);
    Periods->setObjectName(QStringLiteral("Periods"));
    Periods->setColumnCount(2);
    Periods->setHorizontalHeaderLabels({schema::label(QStringLiteral("SBBZ")), QStringLiteral("检验周期（月，0 为不推算）")});
    Periods->verticalHeader()->hide();
    Periods->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    Periods->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    runAction(this, [this, &data, &settings] {
        // Read before the table gets its rows, so a failure leaves both the table and
        // m_varietyCodes empty, and storing then passes no periods.
        const std::vector<Variety> found = varieties(data);
        Periods->setRowCount(int(found.size()));
        for (size_t row = 0; row < found.size(); ++row) {
            auto *name = new QTableWidgetItem(found[row].name);
            // Enabled only, which leaves out editing and selecting: the name is a caption for the
            // spin box beside it.
            name->setFlags(Qt::ItemIsEnabled);
            Periods->setItem(int(row), 0, name);
            auto *months = new QSpinBox(Periods);
            months->setRange(0, 120);
            months->setValue(settings.inspectionMonths(found[row].code));
            Periods->setCellWidget(int(row), 1, months);
            // Appended in step with the rows, so entry n is the code of row n. Button1Click relies
            // on this, and sorting or removing table rows alone would give periods to the wrong
            // varieties.
            m_varietyCodes << found[row].code;
        }
    });

    auto *form = new QFormLayout();
    form->addRow(QStringLiteral("到期提前提醒："), WarningDays);
    form->addRow(QString(), StartupNotice);
    Button1 = new QPushButton(QStringLiteral("确定"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button2 = new QPushButton(QStringLiteral("取消"), this);
    Button2->setObjectName(QStringLiteral("Button2"));
    auto *buttons = new QHBoxLayout();
    buttons->addStretch(1);
    buttons->addWidget(Button1);
    buttons->addWidget(Button2);
    auto *column = new QVBoxLayout(this);
    column->addLayout(form);
    column->addWidget(Periods, 1);
    column->addLayout(buttons);
    resize(460, 420);
    connect(Button1, &QPushButton::clicked, this, &TDueSettingsForm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TDueSettingsForm::Button2Click);
}

void TDueSettingsForm::Button1Click()
{
    ProgramSettings::Due due;
    due.warningDays = WarningDays->value();
    due.startupNotice = StartupNotice->isChecked();
    for (int row = 0; row < m_varietyCodes.size(); ++row) {
        if (const auto *months = qobject_cast<QSpinBox *>(Periods->cellWidget(row, 1)))
            due.inspectionMonths.emplace(m_varietyCodes.at(row), months->value());
    }
    // When storing fails the window stays open with the entries as they are, and stored() is not
    // sent, so the list does not refresh for settings that were not kept.
    if (!runAction(this, [&] { ProgramSettings(m_data).setDue(due); }))
        return;
    // Sent before close(), while the window that sends it is still there.
    emit stored();
    close();
}

void TDueSettingsForm::Button2Click()
{
    close();
}

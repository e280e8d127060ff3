#include "main_form.h"

#include "app_error.h"
#include "data_module.h"
#include "date_text.h"
#include "dialogs.h"
#include "operators.h"
#include "program_settings.h"
#include "roster_form.h"
#include "vehicle_operators_form.h"

#include <QLabel>

void TMainForm::OperatorsButtonClick()
{
    runAction(this, [this] {
        auto *form = new TRosterForm(this);
        connect(form, &QDialog::finished, this, [this] { refreshOperatorCounts(); });
        dialogs().showModal(form);
    });
}

void TMainForm::VehicleOperatorsClick()
{
    runDeviceAction([this] {
        if (!locateSelected())
            return;
        TVehicleOperatorsForm::Vehicle vehicle;
        vehicle.id = Query1.text(QStringLiteral("ID")).toLongLong();
        vehicle.code = Query1.text(QStringLiteral("SBZCDB"));
        vehicle.variety = Query1.text(QStringLiteral("SBBZ"));
        vehicle.category = Query1.text(QStringLiteral("SMGZS"));
        dialogs().showModal(new TVehicleOperatorsForm(vehicle, {}, this));
    });
}

void TMainForm::refreshOperatorCounts()
{
    // A ledger that cannot be read has told the user already; the count stays empty.
    QString text;
    try {
        if (Data && Data->isLedgerConnected()) {
            const int window = ProgramSettings(*Data).operatorWarningDays();
            const operators::ExpiryCounts counts = operators::expiryCounts(*Data, dateText::todayDate(), window);
            if (counts.expired > 0 || counts.expiring > 0)
                text = QStringLiteral("作业人员证书：已过期%1人，%2天内到期%3人").arg(counts.expired).arg(window).arg(counts.expiring);
        }
    } catch (const AppError &) {
        text.clear();
    }
    OperatorsStatus->setText(text);
    OperatorsStatus->setVisible(!text.isEmpty());
}

void TMainForm::remindOperatorCertificates()
{
    if (!Data || !Data->isLedgerConnected())
        return;
    const QDate today = dateText::todayDate();
    QString reminder;
    if (!runAction(this, [&] { reminder = operators::startupReminder(*Data, today); }) || reminder.isEmpty())
        return;
    dialogs().message(this, reminder);
    try {
        ProgramSettings(*Data).setOperatorLastReminded(today);
    } catch (const AppError &) {
        // A ledger that cannot be written (read-only) reminds again at the next start.
    }
}

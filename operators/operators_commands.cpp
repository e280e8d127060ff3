/*
 * Adds the operators' commands to the main window and keeps the certificate counts in its status
 * bar. The counts are refreshed when the window is shown and whenever the roster closes, and the
 * reminder runs at the start. The callbacks hold references to the window and the data, so both
 * must outlive them.
 */
#include "operators_commands.h"

#include "app_error.h"
#include "data_module.h"
#include "date_text.h"
#include "dialogs.h"
#include "main_window.h"
#include "operators.h"
#include "program_settings.h"
#include "record.h"
#include "roster_form.h"
#include "vehicle_operators_form.h"

#include <QAction>
#include <QLabel>
#include <QPushButton>

void addOperatorsCommands(MainWindow &window, TData &data)
{
    QLabel *status = window.addStatus(QStringLiteral("OperatorsStatus"));
    window.addToolButton(QStringLiteral("OperatorsButton"), QStringLiteral("作业人员"), [&window, &data, status] {
        runAction(window.host(), [&window, &data, status] {
            auto *form = new TRosterForm(data, window.host());
            // The label is the connection's context: if it is destroyed first, the connection goes
            // with it and the callback does not touch a dead label.
            QObject::connect(form, &QDialog::finished, status, [status, &data] { refreshOperatorCounts(status, data); });
            dialogs().showModal(form);
        });
    });
    window.addCommand(MainWindow::Place::ListMenu, QStringLiteral("VehicleOperatorsAction"),
                      QStringLiteral("作业人员和安全员…"), [&window, &data] {
                          window.runDeviceAction([&window, &data] {
                              // The current record is read only once the selected row has been
                              // located; without one, nothing opens.
                              if (!window.locateSelected())
                                  return;
                              const Record &device = window.currentRecord();
                              TVehicleOperatorsForm::Vehicle vehicle;
                              vehicle.id = device.text(QStringLiteral("ID")).toLongLong();
                              vehicle.code = device.text(QStringLiteral("SBZCDB"));
                              vehicle.variety = device.text(QStringLiteral("SBBZ"));
                              vehicle.category = device.text(QStringLiteral("SMGZS"));
                              // The empty function means that no registration form is waiting for
                              // the chosen names.
                              dialogs().showModal(new TVehicleOperatorsForm(data, vehicle, {}, window.host()));
                          });
                      });
    window.whenShown([status, &data] { refreshOperatorCounts(status, data); });
    window.atStart([&window, &data] { remindOperatorCertificates(window.host(), data); });
}

void refreshOperatorCounts(QLabel *status, TData &data)
{
    // A ledger that cannot be read has told the user already; the count stays empty.
    QString text;
    // Runs without a dialog of its own: with no ledger, an AppError or both counts at zero, the
    // text stays empty and the label is hidden. If either count is above zero both are shown, so 2
    // expired and 0 expiring still gives a text with both numbers.
    try {
        if (data.isLedgerConnected()) {
            const int window = ProgramSettings(data).operatorWarningDays();
            const operators::ExpiryCounts counts = operators::expiryCounts(data, dateText::todayDate(), window);
            if (counts.expired > 0 || counts.expiring > 0)
                text = QStringLiteral("作业人员证书：已过期%1人，%2天内到期%3人").arg(counts.expired).arg(window).arg(counts.expiring);
        }
    } catch (const AppError &) {
        text.clear();
    }
    status->setText(text);
    status->setVisible(!text.isEmpty());
}

void remindOperatorCertificates(QWidget *parent, TData &data)
{
    if (!data.isLedgerConnected())
        return;
    const QDate today = dateText::todayDate();
    QString reminder;
    // A failed read and an empty reminder both end here, before the date is stored, so neither
    // counts as having reminded today.
    if (!runAction(parent, [&] { reminder = operators::startupReminder(data, today); }) || reminder.isEmpty())
        return;
    dialogs().message(parent, reminder);
    // The date is stored after the message has been shown, and an AppError from storing it does
    // not disturb the start.
    try {
        ProgramSettings(data).setOperatorLastReminded(today);
    } catch (const AppError &) {
        // A ledger that cannot be written (read-only) reminds again at the next start.
    }
}

/*
 * Offers the statistics window from the tool bar and the menu; both entries run the same function,
 * which opens it or brings the open one forward.
 */
#include "dashboard_commands.h"

#include "dashboard_form.h"
#include "date_text.h"
#include "dialogs.h"
#include "main_window.h"
#include "program_settings.h"

#include <QPointer>
#include <QPushButton>
#include <memory>

void addDashboardCommands(MainWindow &window, TData &data)
{
    // Shared by the copies of show behind both entries, so they see the same window. The QPointer
    // becomes null once the closed window is deleted, and the next call builds another.
    auto open = std::make_shared<QPointer<TDashboardForm>>();
    const auto show = [&window, &data, open] {
        runAction(window.host(), [&window, &data, open] {
            // One window: asked again, it comes to the front as it is.
            if (*open) {
                (*open)->raise();
                (*open)->activateWindow();
                return;
            }
            // Read at opening; an open window keeps these values.
            dashboard::Settings settings;
            settings.today = dateText::todayDate();
            settings.warningDays = window.warningDays();
            settings.certificateDays = ProgramSettings(data).operatorWarningDays();
            *open = new TDashboardForm(data, window, settings, window.host());
            (*open)->setAttribute(Qt::WA_DeleteOnClose);
            (*open)->show();
        });
    };
    window.addToolButton(QStringLiteral("DashboardButton"), QStringLiteral("统计"), show);
    window.addCommand(MainWindow::Place::MoreMenu, QStringLiteral("DashboardAction"), QStringLiteral("统计"), show);
}

/*
 * Adds the 检验计划 command, which opens a fresh plan window each time it runs.
 */
#include "plan_commands.h"

#include "date_text.h"
#include "dialogs.h"
#include "main_window.h"
#include "plan_form.h"

#include <QAction>
#include <QPointer>
#include <memory>

void addPlanCommands(MainWindow &window, TData &data)
{
    auto open = std::make_shared<QPointer<TPlanForm>>();
    window.addCommand(MainWindow::Place::MoreMenu, QStringLiteral("ButtonPlan"), QStringLiteral("检验计划"),
                      [&window, &data, open] {
                          runAction(window.host(), [&window, &data, open] {
                              // The pointer turns null when a closed window deletes itself, so
                              // this deletes only one still open; deleting null does nothing.
                              delete *open;
                              *open = new TPlanForm(data, dateText::todayDate(), window.warningDays(), window.host());
                              dialogs().showModal(*open);
                          });
                      });
}

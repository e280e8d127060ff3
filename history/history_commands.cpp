/*
 * Adds four menu commands, each opening a history, recycle bin or restore dialog as a modal
 * window. The dialogs are constructed inside runAction, so the reading their constructors do
 * happens there too. The handlers hold references to the window and the data, which must therefore
 * outlive the menu entries.
 */
#include "history_commands.h"

#include "dialogs.h"
#include "history_form.h"
#include "main_window.h"
#include "recycle_bin_form.h"
#include "restore_form.h"

#include <QAction>

void addHistoryCommands(MainWindow &window, TData &data)
{
    using Place = MainWindow::Place;
    window.addSeparator(Place::MoreMenu);
    window.addCommand(Place::MoreMenu, QStringLiteral("HistoryAction"), QStringLiteral("修改记录"), [&window, &data] {
        runAction(window.host(), [&data] { dialogs().showModal(new THistoryForm(data)); });
    });
    window.addCommand(Place::MoreMenu, QStringLiteral("RecycleBinAction"), QStringLiteral("回收站"), [&window, &data] {
        runAction(window.host(), [&window, &data] { dialogs().showModal(new TRecycleBinForm(data, window)); });
    });
    window.addCommand(Place::MoreMenu, QStringLiteral("RestoreAction"), QStringLiteral("从备份恢复"), [&window, &data] {
        runAction(window.host(), [&window, &data] { dialogs().showModal(new TRestoreForm(data, window)); });
    });
    window.addCommand(Place::ListMenu, QStringLiteral("DeviceHistoryAction"), QStringLiteral("修改记录"),
                      [&window, &data] {
                          runAction(window.host(), [&window, &data] {
                              // When selectedId returns false no dialog opens; otherwise the id
                              // presets the device filter, so the first query is limited to that
                              // device.
                              qint64 id = 0;
                              if (!window.selectedId(id))
                                  return;
                              dialogs().showModal(new THistoryForm(data, id));
                          });
                      });
}

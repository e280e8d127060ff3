#include "device_file_commands.h"

#include "device_file_form.h"
#include "dialogs.h"
#include "main_window.h"

#include <QAction>
#include <QPushButton>

namespace {

void openDeviceFile(MainWindow &window, TData &data)
{
    window.runDeviceAction([&window, &data] {
        qint64 id = 0;
        if (!window.selectedId(id)) {
            dialogs().message(window.host(), QStringLiteral("请先在列表中选择一台设备。"));
            return;
        }
        auto *file = new TDeviceFileForm(data, window.host(), id);
        // What the file stores is the device's own (its inspection, its use
        // status): the list shows it at once, behind the open window.
        QObject::connect(file, &TDeviceFileForm::deviceChanged, window.host(), [&window](qint64 changed) {
            runAction(window.host(), [&window, changed] { window.ShowStoredDevice(changed, false); });
        });
        dialogs().showModal(file);
    });
}

} // namespace

void addDeviceFileCommands(MainWindow &window, TData &data)
{
    const auto open = [&window, &data] { openDeviceFile(window, data); };
    window.addToolButton(QStringLiteral("DeviceFileButton"), QStringLiteral("设备档案"), open);
    window.addCommand(MainWindow::Place::ListMenu, QStringLiteral("DeviceFileAction"), QStringLiteral("设备档案"), open);
}

#include "main_form.h"

#include "device_file_form.h"
#include "dialogs.h"

void TMainForm::Button9Click()
{
    runDeviceAction([this] {
        qint64 id = 0;
        if (!selectedId(id)) {
            dialogs().message(this, QStringLiteral("请先在列表中选择一台设备。"));
            return;
        }
        auto *file = new TDeviceFileForm(this, id);
        // What the file stores is the device's own (its inspection, its use
        // status): the list shows it at once, behind the open window.
        connect(file, &TDeviceFileForm::deviceChanged, this,
                [this](qint64 changed) { runAction(this, [this, changed] { ShowStoredDevice(changed, false); }); });
        dialogs().showModal(file);
    });
}

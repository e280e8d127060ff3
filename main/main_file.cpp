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
        // An inspection entered in the file is the device's own: the list shows it.
        connect(file, &TDeviceFileForm::closedAfterDeviceChange, this,
                [this] { runAction(this, [this] { LoadDeviceList(m_listStatement); }); });
        dialogs().showModal(file);
    });
}

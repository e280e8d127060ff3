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
        dialogs().showModal(new TDeviceFileForm(this, id));
    });
}

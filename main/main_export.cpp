/*
 * Exports the ticked devices to an Access file: the ticked rows become IDs, the user names the
 * target, and output::exportDevices writes the records and returns the number reported at the end.
 */
#include "main_form.h"

#include "dialogs.h"
#include "export.h"

void TMainForm::Button6Click()
{
    runDeviceAction([this] {
        const std::vector<int> ticked = tickedRows();
        if (ticked.empty()) {
            dialogs().message(this, QStringLiteral("请在需要导出的数据上打勾！"));
            return;
        }
        // The proposed path is built from the SYDWDM of the first ticked row alone.
        const QString target =
            saveFileNameAsking(this, output::proposedExportPath(Query1.row(ticked.front()).text("SYDWDM")),
                               QStringLiteral("Microsoft Access 文件 (*.mdb)"), QStringLiteral("mdb"));
        if (target.isEmpty())
            return;
        // A cancelled dialog has returned by now, so only a chosen target changes the remembered
        // folder.
        output::rememberExportFolder(target);
        std::vector<qint64> ids;
        ids.reserve(ticked.size());
        for (const int row : ticked)
            ids.push_back(Query1.idAt(row));
        const int counter = output::exportDevices(Query1, ids, target, m_seams.beforeExportWrite);
        // The shared cursor ends on the last exported device.
        Query1.locate(ids.back());
        dialogs().message(this, QStringLiteral("共有") + QString::number(counter) + QStringLiteral("条数据导出！"));
    });
}

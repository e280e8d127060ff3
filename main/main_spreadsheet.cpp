/*
 * Exports the device list to a workbook or CSV file. The click collects IDs in list order, asks
 * for the target, and hands both to the exporter with an optional progress callback. An empty list
 * or a dismissed file dialog ends it before anything is exported.
 */
#include "main_form.h"

#include "data_module.h"
#include "dialogs.h"
#include "spreadsheet.h"

#include <QApplication>
#include <QProgressDialog>
#include <memory>

namespace {

// Below this many rows the export is over before a progress window would show.
constexpr size_t progressFrom = 2000;

} // namespace

void TMainForm::ButtonSheetClick()
{
    runAction(this, [this] {
        // The list as shown, in its order; only the ticked rows when any are.
        const std::vector<int> ticked = tickedRows();
        // IDs are gathered before the dialogs open, so the export works from this fixed list and
        // not from row numbers.
        std::vector<qint64> ids;
        if (ticked.empty()) {
            ids.reserve(size_t(Query1.recordCount()));
            for (int row = 0; row < Query1.recordCount(); ++row)
                ids.push_back(Query1.idAt(row));
        } else {
            ids.reserve(ticked.size());
            for (const int row : ticked)
                ids.push_back(Query1.idAt(row));
        }
        if (ids.empty()) {
            dialogs().message(this, QStringLiteral("列表中没有可导出的设备！"));
            return;
        }
        const QString target = dialogs().saveFileName(
            this, QStringLiteral("设备台账.xlsx"),
            QStringLiteral("Excel 工作簿 (*.xlsx);;CSV 文件（逗号分隔） (*.csv)"), QStringLiteral("xlsx"));
        if (target.isEmpty())
            return;

        std::unique_ptr<QProgressDialog> progressWindow;
        output::Progress progress;
        // 2000 devices export without a window, 2001 with one; without it, progress stays an empty
        // function.
        if (ids.size() > progressFrom) {
            progressWindow = std::make_unique<QProgressDialog>(QStringLiteral("正在导出表格……"),
                                                               QStringLiteral("取消"), 0, int(ids.size()), this);
            progressWindow->setWindowTitle(applicationTitle());
            progressWindow->setWindowModality(Qt::WindowModal);
            progressWindow->setMinimumDuration(0);
            // Processing events here lets the cancel button react while the export runs in this
            // same thread; returning false reports the cancellation to the exporter.
            progress = [&progressWindow](int done, int total) {
                progressWindow->setMaximum(total);
                progressWindow->setValue(done);
                QApplication::processEvents();
                return !progressWindow->wasCanceled();
            };
        }
        const output::SheetResult result = output::exportSpreadsheet(*Data, ids, target, progress);
        // The progress window goes before the result message, so the two do not stand over each
        // other.
        progressWindow.reset();
        if (result.cancelled)
            dialogs().message(this, QStringLiteral("导出已取消，没有写入文件。"));
        else
            dialogs().message(this, QStringLiteral("共有%1条数据导出到表格！").arg(result.rows));
    });
}

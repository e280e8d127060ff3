/*
 * Runs the spreadsheet export and, for long lists, puts a cancellable progress window between the
 * exporter and the user. The callback handed down links the two: it moves the bar as rows are
 * done, and its return value tells the exporter whether to go on.
 */
#include "sheet_export.h"

#include "data_module.h"
#include "dialogs.h"

#include <QApplication>
#include <QProgressDialog>
#include <memory>

namespace {

// Below this many rows the export is over before a progress window would show.
constexpr size_t progressFrom = 2000;

} // namespace

output::SheetResult exportSheetShowingProgress(QWidget *parent, TData &data, const std::vector<qint64> &ids, const QString &target,
                                               int warningDays)
{
    std::unique_ptr<QProgressDialog> progressWindow;
    output::Progress progress;
    // 2000 ids still run without a window; 2001 get one. Without it the callback is passed on
    // unset.
    if (ids.size() > progressFrom) {
        progressWindow = std::make_unique<QProgressDialog>(QStringLiteral("正在导出表格……"), QStringLiteral("取消"), 0,
                                                           int(ids.size()), parent);
        progressWindow->setWindowTitle(applicationTitle());
        progressWindow->setWindowModality(Qt::WindowModal);
        progressWindow->setMinimumDuration(0);
        progress = [&progressWindow](int done, int total) {
            progressWindow->setMaximum(total);
            progressWindow->setValue(done);
            // The export runs inside this call, so a press of the cancel button is delivered here.
            QApplication::processEvents();
            return !progressWindow->wasCanceled();
        };
    }
    return output::exportSpreadsheet(data, ids, target, warningDays, progress);
}

/*
 * Adds the spreadsheet export to the window's "more" menu. A press settles which rows to take,
 * asks for the target file, runs the export and tells how it ended; an empty list or no chosen
 * file stops it before the export starts.
 */
#include "spreadsheet_commands.h"

#include "dialogs.h"
#include "main_window.h"
#include "sheet_export.h"
#include "workbook_file.h"

#include <QAction>

namespace {

void exportList(MainWindow &window, TData &data)
{
    QWidget *parent = window.host();
    runAction(parent, [&window, &data, parent] {
        // The list as shown, in its order; only the ticked rows when any are.
        std::vector<qint64> ids = window.tickedIds();
        if (ids.empty())
            ids = window.listedIds();
        if (ids.empty()) {
            dialogs().message(parent, QStringLiteral("列表中没有可导出的设备！"));
            return;
        }
        const QString target = saveFileNameAsking(parent, QStringLiteral("设备台账.xlsx"), output::sheetFileFilter(),
                                                  QStringLiteral("xlsx"));
        // An empty name means no file was chosen, so it ends without a message.
        if (target.isEmpty())
            return;

        const output::SheetResult result = exportSheetShowingProgress(parent, data, ids, target, window.warningDays());
        if (result.cancelled)
            dialogs().message(parent, QStringLiteral("导出已取消，没有写入文件。"));
        else
            dialogs().message(parent, QStringLiteral("共有%1条数据导出到表格！").arg(result.rows));
    });
}

} // namespace

void addSpreadsheetCommands(MainWindow &window, TData &data)
{
    // The command keeps references to both objects, so they must live as long as it can be
    // pressed.
    window.addCommand(MainWindow::Place::MoreMenu, QStringLiteral("ButtonSheet"), QStringLiteral("导出表格"),
                      [&window, &data] { exportList(window, data); });
}

#include "main_form.h"

#include "data_module.h"
#include "dialogs.h"
#include "sheet_export.h"
#include "workbook_file.h"

void TMainForm::ButtonSheetClick()
{
    runAction(this, [this] {
        // The list as shown, in its order; only the ticked rows when any are.
        const std::vector<int> ticked = tickedRows();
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
        const QString target = saveFileNameAsking(this, QStringLiteral("设备台账.xlsx"), output::sheetFileFilter(),
                                                  QStringLiteral("xlsx"));
        if (target.isEmpty())
            return;

        const output::SheetResult result = exportSheetShowingProgress(this, ids, target, Query1.view().warningDays);
        if (result.cancelled)
            dialogs().message(this, QStringLiteral("导出已取消，没有写入文件。"));
        else
            dialogs().message(this, QStringLiteral("共有%1条数据导出到表格！").arg(result.rows));
    });
}

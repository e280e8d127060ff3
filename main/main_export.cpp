#include "main_form.h"

#include "app_error.h"
#include "file_copy.h"
#include "data_module.h"
#include "dialogs.h"
#include "paths.h"
#include "schema.h"

#include <QDir>

namespace {

// Connection2 is connected, with the ledger attached to it, for exactly as
// long as this lives, whichever way the export ends.
class ExportConnection
{
public:
    explicit ExportConnection(const QString &path)
    {
        Data->connectExport(path);
        try {
            Data->attachLedgerToExport();
        } catch (...) {
            Data->disconnectExport();
            throw;
        }
    }
    ~ExportConnection() { Data->disconnectExport(); }
    ExportConnection(const ExportConnection &) = delete;
    ExportConnection &operator=(const ExportConnection &) = delete;
};

// One device's whole record, copied by the engine from the ledger as it holds
// it now: the ID as an integer, every other column as text, an unset one as
// empty text.
QString copyStatementText()
{
    QStringList sources;
    for (const schema::Column &column : schema::columns()) {
        const QString name = QLatin1String(column.name);
        sources << (column.role == schema::Role::Key
                        ? name
                        : QStringLiteral("coalesce(cast(%1 as text), '')").arg(name));
    }
    return QStringLiteral("insert into main.tz (") + schema::allColumnNames().join(QStringLiteral(", "))
           + QStringLiteral(") select ") + sources.join(QStringLiteral(", "))
           + QStringLiteral(" from ledger.tz where ID = ?");
}

// The copy wrote no row: say why, as the locate on the ledger sees it.
[[noreturn]] void reportRowNotWritten(DeviceQuery &query, qint64 id)
{
    // Raises the locate's own error when the device has left the ledger.
    query.locate(id);
    throw AppError(QStringLiteral("导出文件没有收下序号为 %1 的设备（它的表 tz 拒收了这一行）。").arg(id));
}

// The export replaces the target with an empty copy of the template: it
// must never be the ledger or the template itself.
void refuseProgramFiles(const QString &target)
{
    const QString shown = QDir::toNativeSeparators(QDir::cleanPath(target));
    if (fileCopy::isSameFile(target, paths::ledger()))
        throw AppError(QStringLiteral("不能导出到台账文件“%1”本身：那样会用空的导出文件替换全部台账数据。\n"
                                      "请另选一个文件名。")
                           .arg(shown));
    if (fileCopy::isSameFile(target, paths::exportTemplate()))
        throw AppError(QStringLiteral("不能导出到导出模板“%1”本身：每次导出都要复制这个空模板。\n"
                                      "请另选一个文件名。")
                           .arg(shown));
}

void makeFreshCopy(const QString &target)
{
    TData::checkExportTemplate(paths::exportTemplate());
    try {
        fileCopy::replaceWithCopy(paths::exportTemplate(), target);
    } catch (const AppError &error) {
        throw AppError(QStringLiteral("未能从导出模板生成导出文件，没有导出任何数据。\n") + error.text());
    }
}

} // namespace

void TMainForm::Button6Click()
{
    runAction(this, [this] {
        const std::vector<int> ticked = tickedRows();
        if (ticked.empty()) {
            dialogs().message(this, QStringLiteral("请在需要导出的数据上打勾！"));
            return;
        }
        const std::vector<DeviceQuery::Row> &rows = Query1.rows();
        const QString target = dialogs().saveFileName(this, rows[size_t(ticked.front())].sydwdm,
                                                      QStringLiteral("Microsoft Access 文件 (*.mdb)"),
                                                      QStringLiteral("mdb"));
        if (target.isEmpty())
            return;
        refuseProgramFiles(target);
        makeFreshCopy(target);

        int counter = 0;
        try {
            const ExportConnection connection(target);
            const QString sql = copyStatementText();
            for (const int row : ticked) {
                const qint64 id = rows[size_t(row)].id;
                if (Data->ExecExportSql(Statement(sql, {bind::id(id)})) == 0)
                    reportRowNotWritten(Query1, id);
                ++counter;
            }
        } catch (const AppError &error) {
            // Each row took effect by itself: say what the file holds now.
            throw AppError(error.text()
                           + QStringLiteral("\n导出已中止，导出文件“%1”中只有此前写入的 %2 条数据。")
                                 .arg(QDir::toNativeSeparators(target))
                                 .arg(counter));
        }
        // The shared cursor ends on the last exported device.
        Query1.locate(rows[size_t(ticked.back())].id);
        dialogs().message(this, QStringLiteral("共有%1条数据导出！").arg(counter));
    });
}

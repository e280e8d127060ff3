#include "export.h"

#include "app_error.h"
#include "file_copy.h"
#include "data_module.h"
#include "device_query.h"
#include "ledger.h"
#include "paths.h"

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

namespace output {

int exportDevices(DeviceQuery &query, const std::vector<qint64> &ids, const QString &target)
{
    refuseProgramFiles(target);
    makeFreshCopy(target);

    int counter = 0;
    try {
        const ExportConnection connection(target);
        const Statement copy = ledger::exportDeviceStatement();
        for (const qint64 id : ids) {
            if (Data->ExecExportSql(Statement(copy.sql, {bind::id(id)})) == 0)
                reportRowNotWritten(query, id);
            ++counter;
        }
    } catch (const AppError &error) {
        // Each row took effect by itself: say what the file holds now.
        throw AppError(error.text()
                       + QStringLiteral("\n导出已中止，导出文件“%1”中只有此前写入的 %2 条数据。")
                             .arg(QDir::toNativeSeparators(target))
                             .arg(counter));
    }
    return counter;
}

} // namespace output

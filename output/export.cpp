#include "export.h"

#include "app_error.h"
#include "data_module.h"
#include "device_query.h"
#include "file_copy.h"
#include "ledger.h"
#include "ledger_rows.h"
#include "paths.h"

#include <QDir>
#include <QFileInfo>
#include <memory>
#include <utility>

namespace {

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

const QString folderKey = QStringLiteral("export");

// Connection2 is connected, with the ledger file attached to it, for
// exactly as long as this lives, whichever way the export ends. A server
// ledger cannot be attached: its records are read and written from here.
class ExportConnection
{
public:
    ExportConnection(TData &data, const QString &path)
        : m_data(data)
    {
        m_data.connectExport(path);
        if (!m_data.driver().attachesFiles())
            return;
        try {
            m_data.attachLedgerToExport();
        } catch (...) {
            m_data.disconnectExport();
            throw;
        }
    }
    ~ExportConnection() { m_data.disconnectExport(); }
    ExportConnection(const ExportConnection &) = delete;
    ExportConnection &operator=(const ExportConnection &) = delete;

private:
    TData &m_data;
};

// The copy wrote no row: say why, as the locate on the ledger sees it.
[[noreturn]] void reportRowNotWritten(DeviceQuery &query, qint64 id)
{
    // Raises the locate's own error when the device has left the ledger.
    query.locate(id);
    throw AppError(QStringLiteral("导出文件没有收下序号为 ") + QString::number(id)
                   + QStringLiteral(" 的设备（它的表 tz 拒收了这一行）。"));
}

// The records of a server ledger, read a batch at a time, written one row
// each as the copy from an attached file writes them: the export file comes
// out the same. `counter` counts the rows written; the first device that
// has gone stops the export with the locate's message.
void copyServerRecords(DeviceQuery &query, const std::vector<qint64> &ids, int &counter)
{
    counter = ledger::copyRecordsToExport(query.data(), ids, [&](qint64 id, int written) {
        counter = written;
        reportRowNotWritten(query, id);
    });
}

AppError nothingExported(const AppError &error)
{
    return AppError(QStringLiteral("未能从导出模板生成导出文件，没有导出任何数据。\n") + error.text());
}

// Puts the file in the target's place once it reads back with as many rows
// as were written.
void handIn(fileCopy::Replacement &file, int counter)
{
    const qint64 held = TData::exportedRowCount(file.workPath());
    if (held != counter)
        throw AppError(QStringLiteral("导出文件读回时有 ") + QString::number(held) + QStringLiteral(" 条数据，而写入的是 ")
                       + QString::number(counter) + QStringLiteral(" 条。"));
    file.handIn();
}

} // namespace

namespace output {

int exportDevices(DeviceQuery &query, const std::vector<qint64> &ids, const QString &target,
                  const std::function<void()> &beforeWrite)
{
    std::unique_ptr<fileCopy::Replacement> file;
    try {
        file = std::make_unique<fileCopy::Replacement>(target);
    } catch (const AppError &error) {
        throw nothingExported(error);
    }
    fileCopy::refuseProgramFiles(*file);
    if (beforeWrite)
        beforeWrite();
    try {
        file->create(paths::exportTemplate());
    } catch (const AppError &error) {
        throw nothingExported(error);
    }
    TData::checkExportTemplate(file->workPath(), paths::exportTemplate());

    int counter = 0;
    try {
        const ExportConnection connection(query.data(), file->workPath());
        if (!query.data().driver().attachesFiles()) {
            copyServerRecords(query, ids, counter);
        } else {
            const Statement copy = ledger::exportDeviceStatement();
            for (const qint64 id : ids) {
                if (query.data().ExecExportSql(Statement(copy.sql, {bind::id(id)})) == 0)
                    reportRowNotWritten(query, id);
                ++counter;
            }
        }
    } catch (const AppError &error) {
        // Each row took effect by itself: hand in what the file holds, and say so.
        try {
            handIn(*file, counter);
        } catch (const AppError &handInError) {
            throw AppError(error.text() + QStringLiteral("\n") + handInError.text()
                           + QStringLiteral("\n导出已中止，没有导出任何数据。"));
        }
        throw AppError(error.text() + QStringLiteral("\n导出已中止，导出文件“") + native(file->target())
                       + QStringLiteral("”中只有此前写入的 ") + QString::number(counter) + QStringLiteral(" 条数据。"));
    }
    handIn(*file, counter);
    return counter;
}

QString proposedExportName(const QString &unitCode)
{
    QString name;
    for (const QChar c : unitCode) {
        if (!paths::unsafeInFileName(c))
            name += c;
    }
    while (name.contains(QLatin1String("..")))
        name.replace(QLatin1String(".."), QString());
    name = name.trimmed();
    while (name.startsWith(QLatin1Char('.')) || name.endsWith(QLatin1Char('.')))
        name = (name.startsWith(QLatin1Char('.')) ? name.mid(1) : name.chopped(1)).trimmed();
    name.truncate(100);
    return name.isEmpty() ? QStringLiteral("导出数据") : name;
}

QString proposedExportPath(const QString &unitCode)
{
    return QDir(fileCopy::rememberedFolder(folderKey)).filePath(proposedExportName(unitCode));
}

void rememberExportFolder(const QString &target)
{
    fileCopy::rememberFolder(folderKey, target);
}

} // namespace output

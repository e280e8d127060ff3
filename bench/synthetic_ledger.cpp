#include "synthetic_ledger.h"

#include "data_module.h"
#include "device_values.h"
#include "ledger.h"
#include "paths.h"
#include "schema.h"
#include "dialect.h"
#include "statement.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <unistd.h>

namespace bench {

namespace {

const QStringList programFiles = {QStringLiteral("Data/Data.mdb"), QStringLiteral("Data/Temp.mdb"),
                                  QStringLiteral("Reports/Report_TZ.fr3")};

// The program meets a ledger at rest on disk, as a user's is. Laid out
// without syncs, its pages would still wait in the page cache, and the
// program's first sync on the ledger (its first save) would pay for writing
// them all out: some 200 ms for 100,000 devices.
void flushToDisk(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite) || ::fsync(file.handle()) != 0)
        throw std::runtime_error("cannot flush " + path.toStdString() + " to disk");
}

} // namespace

SyntheticProgramFolder::SyntheticProgramFolder(const QString &shippedFolder, int devices)
    : m_devices(devices)
{
    if (!m_dir.isValid())
        throw std::runtime_error("cannot make a temporary program folder");
    const QDir source(shippedFolder);
    for (const QString &relative : programFiles) {
        const QString target = QDir(path()).filePath(relative);
        QDir().mkpath(QFileInfo(target).path());
        if (!QFile::copy(source.filePath(relative), target))
            throw std::runtime_error("cannot copy " + source.filePath(relative).toStdString());
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
    }
    paths::setProgramFolder(path());
    {
        TData data;
        data.DataModuleCreate();
        QElapsedTimer timer;
        timer.start();
        addSyntheticDevices(data, devices);
        m_generationMs = double(timer.nsecsElapsed()) / 1e6;
    }
    flushToDisk(ledger());
}

SyntheticProgramFolder::SyntheticProgramFolder(const QString &keptFolder)
    : m_kept(QDir(keptFolder).absolutePath())
{
    if (!QFileInfo::exists(ledger()))
        throw std::runtime_error("no ledger in " + keptFolder.toStdString());
    paths::setProgramFolder(path());
    TData data;
    data.DataModuleCreate();
    const auto rows = data.read(Statement(QStringLiteral("select count(*) from tz")), QStringLiteral("count"));
    m_devices = rows->next() ? int(rows->integer(0)) : 0;
}

SyntheticProgramFolder::~SyntheticProgramFolder()
{
    paths::setProgramFolder(QString());
}

QString SyntheticProgramFolder::ledger() const
{
    return QDir(path()).filePath(programFiles.at(0));
}

QString SyntheticProgramFolder::exportTemplate() const
{
    return QDir(path()).filePath(programFiles.at(1));
}

void addSyntheticDevices(TData &data, int devices)
{
    // Laying out a scratch ledger need not wait for the disk: this
    // connection alone skips the syncs, the ledger file is unchanged.
    data.ExecLedgerSql(Statement(QStringLiteral("pragma synchronous=off")));
    ledger::Transaction transaction(data);
    ledger::DeviceInserter inserter(data, schema::dataColumnNames());
    const DeviceGenerator generator(devices);
    std::vector<CellValue> row;
    QVariantList values;
    for (int index = 0; index < devices; ++index) {
        generator.fill(index, row);
        values.clear();
        for (const CellValue &cell : row)
            values << (cell.null ? QVariant() : QVariant(QString::fromStdString(cell.text)));
        inserter.insert(values);
    }
    transaction.commit();
}

} // namespace bench

#include "synthetic_ledger.h"

#include "device_values.h"
#include "paths.h"
#include "schema.h"
#include "sqlite_handle.h"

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
    QElapsedTimer timer;
    timer.start();
    addSyntheticDevices(ledger(), devices);
    m_generationMs = double(timer.nsecsElapsed()) / 1e6;
    flushToDisk(ledger());
    paths::setProgramFolder(path());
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

void addSyntheticDevices(const QString &path, int devices)
{
    const SqliteDatabase db(path);
    const QStringList columns = schema::dataColumnNames();
    QStringList marks;
    for (int i = 0; i < columns.size(); ++i)
        marks << QStringLiteral("?");
    const std::string sql = QStringLiteral("insert into tz (%1) values (%2)")
                                .arg(columns.join(QLatin1Char(',')), marks.join(QLatin1Char(',')))
                                .toStdString();
    // Laying out a scratch ledger need not wait for the disk: this
    // connection alone skips the syncs, the ledger file is unchanged.
    db.exec("pragma synchronous=off");
    db.exec("begin");
    {
        const SqliteStatement insert(db, sql);
        const DeviceGenerator generator(devices);
        std::vector<CellValue> row;
        for (int index = 0; index < devices; ++index) {
            generator.fill(index, row);
            for (size_t i = 0; i < row.size(); ++i) {
                const int slot = int(i) + 1;
                const int result = row[i].null ? sqlite3_bind_null(insert.handle(), slot)
                                               : sqlite3_bind_text(insert.handle(), slot, row[i].text.data(),
                                                                   int(row[i].text.size()), SQLITE_TRANSIENT);
                if (result != SQLITE_OK)
                    db.fail("bind");
            }
            insert.step();
            insert.reset();
        }
    }
    db.exec("commit");
}

} // namespace bench

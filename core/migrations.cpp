#include "migrations.h"

#include "app_error.h"
#include "daily_checks.h"
#include "dashboard_counts.h"
#include "data_module.h"
#include "device_file.h"
#include "file_copy.h"
#include "schema.h"
#include "server_connection.h"
#include "table_statements.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace migrations {

namespace {

// A migration is written for both engines at once: the file's form and the server's.
const dialect::Driver &fileDriver()
{
    return ledgerFile::driver();
}
const dialect::Driver &serverDriver()
{
    return serverConnection::driver();
}

// The tables and indexes a version adds on either engine.
QString changes(int version)
{
    return table::schemaChanges(version, fileDriver().engine());
}
QString serverChanges(int version)
{
    return table::schemaChanges(version, serverDriver().engine());
}

} // namespace

// The operators' items and the catalogue codes (variety in SBBZ or category
// in SMGZS) each fits.
QString operatorSeeds()
{
    return QStringLiteral("insert into operator_items (code, name) values ('N1', '叉车司机'), ('N2', '观光车和观光列车司机');"
                   "insert into operator_item_fits (item, code) values ('N1', '5100'), ('N1', '5110'), ('N1', '5120'),"
                   " ('N1', '5130'), ('N2', '5210'), ('N2', '5220');");
}

// The operators' reminder settings under the keys of the ledger's settings.
QString settingsMovedIn()
{
    return QStringLiteral("insert into ledger_settings (key, value) select 'operator_' || key, value from operator_settings;");
}

std::vector<Migration> &list()
{
    static std::vector<Migration> migrations = {
        {1, QStringLiteral("合并查询不区分英文字母大小写"),
         // The combined search compares without regard to ASCII case; its
         // indexes must use the same comparison to be used at all.
         QStringLiteral("drop index if exists tz_sbsydw;"
                        "drop index if exists tz_sydwdm;"
                        "drop index if exists tz_sbzcdb;"
                        "drop index if exists tz_ccbh;"
                        "create index tz_sbsydw_nocase on tz (SBSYDW collate nocase);"
                        "create index tz_sydwdm_nocase on tz (SYDWDM collate nocase);"
                        "create index tz_sbzcdb_nocase on tz (SBZCDB collate nocase);"
                        "create index tz_ccbh_nocase on tz (CCBH collate nocase);"),
         QStringLiteral("drop index if exists tz_sbsydw;"
                        "drop index if exists tz_sydwdm;"
                        "drop index if exists tz_sbzcdb;"
                        "drop index if exists tz_ccbh;"
                        "create index tz_sbsydw_nocase on tz (translate(SBSYDW, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz'));"
                        "create index tz_sydwdm_nocase on tz (translate(SYDWDM, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz'));"
                        "create index tz_sbzcdb_nocase on tz (translate(SBZCDB, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz'));"
                        "create index tz_ccbh_nocase on tz (translate(CCBH, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz'));")},
        {2, QStringLiteral("修改记录和回收站"), changes(2), serverChanges(2)},
        {3, QStringLiteral("设备安全技术档案"), deviceFile::migrationSql(fileDriver()), deviceFile::migrationSql(serverDriver())},
        {4, QStringLiteral("作业人员台账"),
         changes(4) + operatorSeeds(),
         serverChanges(4) + operatorSeeds()},
        // Devices imported before every way into the ledger made the first
        // inspection record.
        {5, QStringLiteral("导入设备的首条检验记录"), deviceFile::adoptAllInspectionsSql(fileDriver()),
         deviceFile::adoptAllInspectionsSql(serverDriver())},
        {6, QStringLiteral("服务器上的查询索引容纳任意长的文字"),
         // The file's indexes take values of any length already.
         QString(),
         // A b-tree entry holds at most about 2,700 bytes, a hash entry any
         // value: the combined search asks these columns for equality only.
         QStringLiteral("drop index if exists tz_sbsydw_nocase;"
                        "drop index if exists tz_sydwdm_nocase;"
                        "drop index if exists tz_sbzcdb_nocase;"
                        "drop index if exists tz_ccbh_nocase;"
                        "create index tz_sbsydw_nocase on tz using hash (translate(SBSYDW, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz'));"
                        "create index tz_sydwdm_nocase on tz using hash (translate(SYDWDM, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz'));"
                        "create index tz_sbzcdb_nocase on tz using hash (translate(SBZCDB, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz'));"
                        "create index tz_ccbh_nocase on tz using hash (translate(CCBH, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz'));"
                        // A record's date orders a device's few records: a prefix does.
                        "drop index if exists jyjl_sbid; create index jyjl_sbid on jyjl (SBID, left(RQPX, 64));"
                        "drop index if exists zxjc_sbid; create index zxjc_sbid on zxjc (SBID, left(RQPX, 64));"
                        "drop index if exists wbjl_sbid; create index wbjl_sbid on wbjl (SBID, left(RQPX, 64));"
                        "drop index if exists gzsg_sbid; create index gzsg_sbid on gzsg (SBID, left(RQPX, 64));"
                        "drop index if exists syzt_sbid; create index syzt_sbid on syzt (SBID, left(RQPX, 64));")},
        // A row stored whole is logged as one entry holding its values; the
        // names of the columns it holds are kept once per distinct list, so
        // that the window's filter by column finds the entry through an index.
        {7, QStringLiteral("整行修改记录"), changes(7), serverChanges(7)},
        // What decides how a ledger warns is kept with it, so that every
        // computer of a shared ledger warns alike; the operators' reminder
        // joins the due reminder there.
        {8, QStringLiteral("提醒设置保存在台账中"),
         changes(8) + settingsMovedIn() + table::dropStatements(8, fileDriver().engine()),
         serverChanges(8) + settingsMovedIn() + table::dropStatements(8, serverDriver().engine())},
        {9, QStringLiteral("扫码点检"), changes(9) + dailyChecks::checklistSeedSql(), serverChanges(9) + dailyChecks::checklistSeedSql()},
        // The overview and its reports read the records of a period by date,
        // and in the file each device's category and variety from an index
        // rather than from its whole row (on the server a field of any
        // length must fit: there the table is read).
        {11, QStringLiteral("统计和报表的索引"), changes(11) + QStringLiteral("create index tz_class on tz (SMGZS, SBBZ);"),
         serverChanges(11)},
        // A row entry's values are kept compressed as bytes; the entries
        // written before stay as they are and read as before.
        {12, QStringLiteral("整行修改记录压缩保存"), changes(12), serverChanges(12)},
        // The overview reads its monthly counts kept beside the records
        // rather than every record of a year.
        {13, QStringLiteral("统计的月度汇总"), changes(13) + dashboard::countsFillSql(),
         serverChanges(13) + dashboard::countsFillSql()},
    };
    return migrations;
}

int latestVersion()
{
    return list().empty() ? 0 : list().back().version;
}

void upgrade(Schema &schema, int target, const std::function<void()> &beforeFirst)
{
    bool first = true;
    for (const Migration &migration : list()) {
        if (migration.version > target)
            break;
        const int current = schema.version();
        if (migration.version <= current)
            continue;
        const QString what = schema.failed(current, migration);
        schema.begin(what);
        try {
            // Another computer on the server may have run it meanwhile.
            if (schema.version() < migration.version) {
                if (first && beforeFirst)
                    beforeFirst();
                first = false;
                schema.apply(migration, what);
            }
            schema.commit(what);
        } catch (const AppError &error) {
            schema.rollback();
            throw AppError(error.text().startsWith(what) ? error.text() : what + QLatin1Char('\n') + error.text());
        }
    }
}

namespace {

class FileSchema final : public Schema
{
public:
    explicit FileSchema(sqlite3 *db) : m_db(db) {}
    int version() override { return ledgerFile::version(m_db); }
    QString failed(int current, const Migration &migration) const override
    {
        return QStringLiteral("台账文件从第 %1 版升级到第 %2 版（%3）失败，台账保持第 %1 版不变。")
            .arg(current)
            .arg(migration.version)
            .arg(migration.title);
    }
    void begin(const QString &what) override { ledgerFile::exec(m_db, QStringLiteral("begin immediate"), what); }
    void apply(const Migration &migration, const QString &what) override
    {
        ledgerFile::exec(m_db, migration.sql, what);
        ledgerFile::exec(m_db, QStringLiteral("pragma user_version = %1").arg(migration.version), what);
    }
    void commit(const QString &what) override { ledgerFile::exec(m_db, QStringLiteral("commit"), what); }
    void rollback() override { ledgerFile::rollback(m_db); }

private:
    sqlite3 *m_db;
};

} // namespace

void upgrade(sqlite3 *db, int target, const std::function<void()> &beforeFirst)
{
    FileSchema schema(db);
    upgrade(schema, target, beforeFirst);
}

QString writeBackup(sqlite3 *db, const QString &ledgerPath, int version)
{
    const QString base = ledgerPath + QStringLiteral(".v%1").arg(version);
    const QString failed = QStringLiteral("无法在台账旁写入升级前的备份，台账没有升级，保持原样。");
    // Read through the connection holding the write lock, a piece at a
    // time: a ledger of many records is larger than one buffer may be.
    sqlite3_file *file = nullptr;
    sqlite3_int64 size = 0;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods
        || file->pMethods->xFileSize(file, &size) != SQLITE_OK || size < 0)
        throw AppError(failed + QStringLiteral("\n无法读取台账文件。"));
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const QString path = attempt == 1 ? base + QStringLiteral(".bak") : base + QStringLiteral("-%1.bak").arg(attempt);
        if (QFileInfo::exists(path))
            continue;
        QFile backup(path);
        // A backup already there is never replaced.
        if (!backup.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            throw AppError(failed + QStringLiteral("\n“%1”：").arg(QDir::toNativeSeparators(path)) + backup.errorString());
        QByteArray piece(int(std::min<sqlite3_int64>(size, 1 << 24)), Qt::Uninitialized);
        bool read = true;
        bool written = true;
        for (sqlite3_int64 at = 0; read && written && at < size;) {
            const int length = int(std::min<sqlite3_int64>(piece.size(), size - at));
            read = file->pMethods->xRead(file, piece.data(), length, at) == SQLITE_OK;
            written = read && backup.write(piece.constData(), length) == length;
            at += length;
        }
        written = written && read && backup.flush() && ::fsync(backup.handle()) == 0;
        const QString reason = read ? backup.errorString() : QStringLiteral("无法读取台账文件。");
        backup.close();
        if (!written || !fileCopy::syncPath(QFileInfo(path).absolutePath(), true)) {
            QFile::remove(path);
            throw AppError(failed + QStringLiteral("\n“%1”：").arg(QDir::toNativeSeparators(path)) + reason);
        }
        return path;
    }
    throw AppError(failed + QStringLiteral("\n台账旁的旧备份太多。"));
}

} // namespace migrations

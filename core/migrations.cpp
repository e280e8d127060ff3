#include "migrations.h"

#include "app_error.h"
#include "device_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace migrations {

namespace {

QString engineText(sqlite3 *db, char *message)
{
    QString text = message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_free(message);
    return text;
}

void exec(sqlite3 *db, const QString &sql, const QString &what)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK)
        throw AppError(what + QStringLiteral("\n数据库引擎：") + engineText(db, message));
}

void rollback(sqlite3 *db)
{
    // A failure for want of room or of the file has rolled back already.
    if (!sqlite3_get_autocommit(db))
        sqlite3_exec(db, "rollback", nullptr, nullptr, nullptr);
}

bool syncPath(const QString &path, int flags)
{
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

// The ledger's bytes as on disk, read through the engine's own handle: a
// second descriptor on the file, once closed, would drop the engine's locks.
QByteArray fileBytes(sqlite3 *db)
{
    sqlite3_file *file = nullptr;
    sqlite3_int64 size = 0;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods
        || file->pMethods->xFileSize(file, &size) != SQLITE_OK || size < 0 || size > sqlite3_int64(INT32_MAX))
        return {};
    QByteArray bytes(int(size), Qt::Uninitialized);
    if (size > 0 && file->pMethods->xRead(file, bytes.data(), int(size), 0) != SQLITE_OK)
        return {};
    return bytes.isNull() ? QByteArray("") : bytes;
}

} // namespace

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
        {3, QStringLiteral("设备安全技术档案"), deviceFile::migrationSql(), deviceFile::migrationPostgresSql()},
        {4, QStringLiteral("作业人员台账"),
         // Dates as yyyy-MM-dd, so that text order is date order. The links
         // and attachments name rows by ID; the program removes them with
         // their operator (the ledger runs no triggers).
         QStringLiteral("create table operator_items (code text primary key, name text not null);"
                        "insert into operator_items (code, name) values ('N1', '叉车司机'), ('N2', '观光车和观光列车司机');"
                        // The catalogue codes (variety in SBBZ or category in SMGZS) each item fits.
                        "create table operator_item_fits (item text not null, code text not null, primary key (item, code));"
                        "insert into operator_item_fits (item, code) values ('N1', '5100'), ('N1', '5110'), ('N1', '5120'),"
                        " ('N1', '5130'), ('N2', '5210'), ('N2', '5220');"
                        "create table operators (id integer primary key, name text not null, id_number text not null,"
                        " item text not null, certificate_number text not null, authority text not null default '',"
                        " issued text not null, expires text not null, renewed text not null default '',"
                        " employer text not null default '', phone text not null default '',"
                        " status text not null default '在职');"
                        "create index operators_expires on operators (expires);"
                        "create table operator_attachments (id integer primary key, operator_id integer not null,"
                        " file_name text not null, kind text not null,"
                        " content blob not null check (length(content) <= 20971520));"
                        "create index operator_attachments_operator on operator_attachments (operator_id);"
                        "create table vehicle_operators (device_id integer not null, operator_id integer not null,"
                        " role text not null check (role in ('操作人员', '安全员')),"
                        " primary key (device_id, operator_id, role));"
                        "create index vehicle_operators_operator on vehicle_operators (operator_id);"
                        // One safety officer per vehicle.
                        "create unique index vehicle_operators_safety on vehicle_operators (device_id) where role = '安全员';"
                        "create table operator_settings (key text primary key, value text not null);"),
         QStringLiteral("create table operator_items (code text primary key, name text not null);"
                        "insert into operator_items (code, name) values ('N1', '叉车司机'), ('N2', '观光车和观光列车司机');"
                        // The catalogue codes (variety in SBBZ or category in SMGZS) each item fits.
                        "create table operator_item_fits (item text not null, code text not null, primary key (item, code));"
                        "insert into operator_item_fits (item, code) values ('N1', '5100'), ('N1', '5110'), ('N1', '5120'),"
                        " ('N1', '5130'), ('N2', '5210'), ('N2', '5220');"
                        "create table operators (id bigint generated by default as identity primary key, name text not null, id_number text not null,"
                        " item text not null, certificate_number text not null, authority text not null default '',"
                        " issued text not null, expires text not null, renewed text not null default '',"
                        " employer text not null default '', phone text not null default '',"
                        " status text not null default '在职');"
                        "create index operators_expires on operators (expires);"
                        "create table operator_attachments (id bigint generated by default as identity primary key, operator_id bigint not null,"
                        " file_name text not null, kind text not null,"
                        " content bytea not null check (length(content) <= 20971520));"
                        "create index operator_attachments_operator on operator_attachments (operator_id);"
                        "create table vehicle_operators (device_id bigint not null, operator_id bigint not null,"
                        " role text not null check (role in ('操作人员', '安全员')),"
                        " primary key (device_id, operator_id, role));"
                        "create index vehicle_operators_operator on vehicle_operators (operator_id);"
                        // One safety officer per vehicle.
                        "create unique index vehicle_operators_safety on vehicle_operators (device_id) where role = '安全员';"
                        "create table operator_settings (key text primary key, value text not null);")},
    };
    return migrations;
}

int latestVersion()
{
    return list().empty() ? 0 : list().back().version;
}

int version(sqlite3 *db)
{
    sqlite3_stmt *statement = nullptr;
    int result = -1;
    if (sqlite3_prepare_v2(db, "pragma user_version", -1, &statement, nullptr) == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW)
        result = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    if (result < 0)
        throw AppError(QStringLiteral("无法读取台账文件的结构版本。\n数据库引擎：") + QString::fromUtf8(sqlite3_errmsg(db)));
    return result;
}

void upgrade(sqlite3 *db, int target, const std::function<void()> &beforeFirst)
{
    bool first = true;
    for (const Migration &migration : list()) {
        const int current = version(db);
        if (migration.version <= current)
            continue;
        if (migration.version > target)
            break;
        const QString what = QStringLiteral("台账文件从第 %1 版升级到第 %2 版（%3）失败，台账保持第 %1 版不变。")
                                 .arg(current)
                                 .arg(migration.version)
                                 .arg(migration.title);
        exec(db, QStringLiteral("begin immediate"), what);
        try {
            if (first && beforeFirst)
                beforeFirst();
            first = false;
            exec(db, migration.sql, what);
            exec(db, QStringLiteral("pragma user_version = %1").arg(migration.version), what);
            exec(db, QStringLiteral("commit"), what);
        } catch (const AppError &error) {
            rollback(db);
            throw AppError(error.text().startsWith(what) ? error.text() : what + QLatin1Char('\n') + error.text());
        }
    }
}

QString writeBackup(sqlite3 *db, const QString &ledgerPath, int version)
{
    const QString base = ledgerPath + QStringLiteral(".v%1").arg(version);
    const QString failed = QStringLiteral("无法在台账旁写入升级前的备份，台账没有升级，保持原样。");
    const QByteArray bytes = fileBytes(db);
    if (bytes.isNull())
        throw AppError(failed + QStringLiteral("\n无法读取台账文件。"));
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const QString path = attempt == 1 ? base + QStringLiteral(".bak") : base + QStringLiteral("-%1.bak").arg(attempt);
        if (QFileInfo::exists(path))
            continue;
        QFile backup(path);
        // A backup already there is never replaced.
        if (!backup.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            throw AppError(failed + QStringLiteral("\n“%1”：").arg(QDir::toNativeSeparators(path)) + backup.errorString());
        const bool written = backup.write(bytes) == bytes.size()
                             && backup.flush() && ::fsync(backup.handle()) == 0;
        const QString reason = backup.errorString();
        backup.close();
        if (!written || !syncPath(QFileInfo(path).absolutePath(), O_RDONLY | O_DIRECTORY)) {
            QFile::remove(path);
            throw AppError(failed + QStringLiteral("\n“%1”：").arg(QDir::toNativeSeparators(path)) + reason);
        }
        return path;
    }
    throw AppError(failed + QStringLiteral("\n台账旁的旧备份太多。"));
}

} // namespace migrations

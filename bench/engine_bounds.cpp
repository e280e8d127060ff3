/*
 * Times the SQLite library doing the program's reads, export, history inserts and backup by
 * itself, as yardsticks for the program's own figures. The measuring functions hand medianMs a
 * callback with the work and, where a run writes files, a second one that restores the starting
 * state. The select figures read over a read-only connection kept across the runs, while the
 * writing ones fill files in the scratch folder. tickedIds is not timed: it picks the IDs
 * engineExportMs takes as input.
 */
#include "engine_bounds.h"

#include "figures.h"
#include "ledger.h"
#include "schema.h"
#include "sqlite_handle.h"

#include <QDir>
#include <QFile>

namespace bench {

// The connection is opened once but the statement is prepared anew in each run, so preparing
// counts as part of the work and opening the file does not.
double engineSelectAllMs(const QString &ledger, int runs)
{
    const SqliteDatabase db(ledger, SQLITE_OPEN_READONLY);
    const std::string sql = ledger::listStatement().sql.toStdString();
    // Volatile, so that the compiler has to keep the store and cannot drop the byte counting as
    // unused work.
    volatile size_t sink = 0;
    return medianMs(runs, [&](int) {
        const SqliteStatement select(db, sql);
        const int columns = sqlite3_column_count(select.handle());
        size_t bytes = 0;
        while (select.step()) {
            for (int i = 0; i < columns; ++i) {
                // The text is asked for before its size: sqlite3_column_text converts a number to
                // UTF-8, and sqlite3_column_bytes then gives that text's length. A null column
                // yields a null pointer and adds nothing.
                if (sqlite3_column_text(select.handle(), i))
                    bytes += size_t(sqlite3_column_bytes(select.handle(), i));
            }
        }
        sink = sink + bytes;
    });
}

double engineSelectIdsMs(const QString &ledger, int runs)
{
    const SqliteDatabase db(ledger, SQLITE_OPEN_READONLY);
    volatile qint64 sink = 0;
    return medianMs(runs, [&](int) {
        const SqliteStatement select(db, "select id from tz order by id");
        qint64 sum = 0;
        while (select.step())
            sum += sqlite3_column_int64(select.handle(), 0);
        sink = sink + sum;
    });
}

std::vector<qint64> tickedIds(const QString &ledger)
{
    const SqliteDatabase db(ledger, SQLITE_OPEN_READONLY);
    const SqliteStatement select(db, "select ID from tz order by ID");
    std::vector<qint64> ids;
    // Rows count from 0, so of 25 rows those numbered 0, 10 and 20 are ticked and three IDs come
    // back.
    for (int row = 0; select.step(); ++row) {
        if (isTickedRow(row))
            ids.push_back(sqlite3_column_int64(select.handle(), 0));
    }
    return ids;
}

double engineExportMs(const QString &ledger, const QString &exportTemplate, const std::vector<qint64> &ids,
                      const QString &scratchFolder, int runs)
{
    // One list names the columns on both sides of the insert, so values are matched by name,
    // whatever the column order of either table.
    const std::string columns = schema::allColumnNames().join(QLatin1Char(',')).toStdString();
    const std::string insertSql = "insert into target.tz (" + columns + ") select " + columns +
                                  " from main.tz where ID in (select id from temp.ticked)";
    // Read-write: an attached file takes the flags of the main one.
    const SqliteDatabase db(ledger);
    // The temporary table outlives a run, hence the delete in the second callback: without it the
    // next run would insert the same primary keys again.
    db.exec("create temp table ticked (id integer primary key)");
    return medianMs(
        runs,
        [&](int run) {
            const QString target = QDir(scratchFolder).filePath(QStringLiteral("engine-export-%1.mdb").arg(run));
            // QFile::copy refuses an existing target, which is why the second callback removes the
            // file of the same run number.
            if (!QFile::copy(exportTemplate, target))
                throw std::runtime_error("cannot copy the export template to " + target.toStdString());
            QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner);
            {
                const SqliteStatement attach(db, "attach ? as target");
                const QByteArray path = target.toUtf8();
                sqlite3_bind_text(attach.handle(), 1, path.constData(), int(path.size()), SQLITE_TRANSIENT);
                attach.step();
            }
            // One transaction around the ticks spares a commit per ID. The insert … select then
            // commits by itself, leaving no transaction open on the target, which detach would
            // refuse.
            db.exec("begin");
            {
                const SqliteStatement tick(db, "insert into temp.ticked (id) values (?)");
                for (const qint64 id : ids) {
                    sqlite3_bind_int64(tick.handle(), 1, id);
                    tick.step();
                    tick.reset();
                }
            }
            db.exec("commit");
            db.exec(insertSql);
            // Asked right after the insert, as sqlite3_changes tells of the latest one. An ID
            // without a row in tz makes the two counts differ.
            if (sqlite3_changes(db.handle()) != int(ids.size()))
                throw std::runtime_error("the engine's export wrote another number of rows than were ticked");
            db.exec("detach target");
        },
        [&](int run) {
            db.exec("delete from temp.ticked");
            QFile::remove(QDir(scratchFolder).filePath(QStringLiteral("engine-export-%1.mdb").arg(run)));
        });
}

double engineHistoryInsertMs(const QString &importedLedger, const QString &scratchFolder, int runs)
{
    std::vector<std::string> schemaSql;
    {
        const SqliteDatabase source(importedLedger, SQLITE_OPEN_READONLY);
        // Descending type puts 'table' before 'index', so the table exists when its indexes are
        // created. Indexes SQLite makes by itself have null sql and come with the table.
        const SqliteStatement select(source, "select sql from sqlite_master where tbl_name = 'history' and sql is not null "
                                             "order by type desc");
        while (select.step())
            schemaSql.emplace_back(reinterpret_cast<const char *>(sqlite3_column_text(select.handle(), 0)));
    }
    const QString path = QDir(scratchFolder).filePath(QStringLiteral("engine-history.db"));
    const std::string columns =
        "at, action, tbl, record_id, device_id, col, old_value, new_value, os_user, host, column_set, old_row, new_row";
    return medianMs(
        runs,
        [&](int) {
            const SqliteDatabase db(path, SQLITE_OPEN_READWRITE);
            // The page cache an import's transaction has.
            db.exec("pragma cache_size = -65536");
            {
                const SqliteStatement attach(db, "attach ? as imported");
                const QByteArray source = importedLedger.toUtf8();
                sqlite3_bind_text(attach.handle(), 1, source.constData(), int(source.size()), SQLITE_TRANSIENT);
                attach.step();
            }
            db.exec("begin");
            db.exec("insert into main.history (" + columns + ") select " + columns +
                    " from imported.history where action = 'import' order by seq");
            db.exec("commit");
            db.exec("detach imported");
        },
        [&](int) {
            QFile::remove(path);
            // The timed callback opens this file without SQLITE_OPEN_CREATE, so it has to be built
            // here first.
            const SqliteDatabase db(path, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            for (const std::string &sql : schemaSql)
                db.exec(sql);
        });
}

double engineBackupMs(const QString &ledger, const QString &scratchFolder, int runs)
{
    const SqliteDatabase source(ledger, SQLITE_OPEN_READONLY);
    const QString target = QDir(scratchFolder).filePath(QStringLiteral("engine-backup.db"));
    const double ms = medianMs(
        runs,
        [&](int) {
            const SqliteDatabase copy(target, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
            sqlite3_backup *backup = sqlite3_backup_init(copy.handle(), "main", source.handle(), "main");
            if (!backup)
                copy.fail("sqlite3_backup_init");
            const int stepped = sqlite3_backup_step(backup, -1);
            // Called whatever the step returned, since it releases the backup object. Both codes
            // are checked afterwards, and through the copy, because the backup functions leave
            // their errors on the destination connection.
            const int finished = sqlite3_backup_finish(backup);
            if (stepped != SQLITE_DONE || finished != SQLITE_OK)
                copy.fail("the engine's backup");
        },
        [&](int) { QFile::remove(target); });
    QFile::remove(target);
    return ms;
}

} // namespace bench

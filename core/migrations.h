#pragma once

#include <QString>
#include <functional>
#include <vector>

struct sqlite3;

// The ledger's schema versions. A ledger records its version in
// `pragma user_version`; the ledger of the first release has none (0).
// Migration N takes a ledger from version N-1 to N in one transaction.
// A new version is one more entry at the end of the list.
namespace migrations {

struct Migration
{
    int version;   // the version the ledger has after it
    QString title; // what it does, for messages
    QString sql;   // one or more statements
    // The same change on the ledger server where its SQL differs; empty
    // when `sql` runs on both engines.
    QString postgresSql = {};
};

// Every migration, in version order. Tests may append one for the run.
std::vector<Migration> &list();
// The version of a ledger after every migration of the list.
int latestVersion();

int version(sqlite3 *db);

// What the one migration loop needs of a ledger on either engine: the file
// keeps its version in `pragma user_version`, the server in a table of its
// own, which each migration locks so that two computers never run one twice.
class Schema
{
public:
    virtual ~Schema() = default;
    virtual int version() = 0;
    // What the user is told when the migration from `current` fails.
    virtual QString failed(int current, const Migration &migration) const = 0;
    // One migration's transaction, writers held off.
    virtual void begin(const QString &what) = 0;
    // The migration's statements for this engine and the version after it.
    virtual void apply(const Migration &migration, const QString &what) = 0;
    virtual void commit(const QString &what) = 0;
    virtual void rollback() = 0;
};

// Brings the ledger to version `target`, one migration after the other, each
// in its own transaction. `beforeFirst` runs inside the first migration's
// transaction, with writers held off, before anything changes (the backup).
// A failed migration is rolled back, leaving the ledger at the version before
// it, and raised as an AppError saying which one and why.
void upgrade(Schema &schema, int target, const std::function<void()> &beforeFirst = {});
// The same for the ledger file open on `db`.
void upgrade(sqlite3 *db, int target, const std::function<void()> &beforeFirst = {});

// Writes a byte copy of the ledger open on `db` beside it as `<ledger>.v<version>.bak`
// (or `<ledger>.v<version>-2.bak`, … when that is taken) and syncs it and
// the folder to the disk. Returns the backup's path; raises an AppError.
QString writeBackup(sqlite3 *db, const QString &ledgerPath, int version);

} // namespace migrations

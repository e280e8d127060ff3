#pragma once

#include <QString>

class QSqlDatabase;

// The ledger's schema on the ledger server: table tz, the lookup tables
// and every migration of migrations::list(), the version kept in table
// dialect::versionTable (the server has no user_version).
namespace serverSchema {

// No table at all in the database's schema: a new database.
bool isEmpty(QSqlDatabase db);
// Table tz is there.
bool hasLedger(QSqlDatabase db);
// The version recorded; raises an AppError when the ledger has none.
int version(QSqlDatabase db);

// Makes the ledger of the latest version (or of `version`, for a ledger made
// by an earlier program) in an empty database, with the
// shipped lookups, inside the transaction the caller holds.
void createInTransaction(QSqlDatabase db, int version = -1);
// Makes it in a transaction of its own.
void create(QSqlDatabase db, int version = -1);

// Brings the ledger to `target`, each migration in its own transaction,
// the version table locked so that two computers never run one twice.
// Returns the version found before.
int upgrade(QSqlDatabase db, int target);

// Runs one or more statements without bound values; raises an AppError.
void exec(QSqlDatabase db, const QString &sql, const QString &what);

} // namespace serverSchema

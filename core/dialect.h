#pragma once

#include <QString>

class QSqlDatabase;

// What the ledger's two engines spell differently: the embedded file
// (SQLite) and the ledger server (PostgreSQL). The ledger layer asks here
// for every text that differs; the statements of one engine never leak
// into the other. The engine in force is the ledger connection's: TData sets
// it when it connects Connection1.
namespace dialect {

enum class Engine { SQLite, PostgreSQL };

Engine active();
void setActive(Engine engine);
Engine of(const QSqlDatabase &db);

// Begins one user action: on the file, writers are held off from the
// start; on the server, rows are locked as they are written and a changed
// row is caught by its row version.
QString beginTransaction();

// `column` equal to the next bound value, letters A-Z equal to a-z and
// every other character the same. The server's lower() would fold other
// letters as well: it folds A-Z alone, with indexes on the same expression.
QString equalsIgnoringAsciiCase(const QString &column);

// True where `text` holds `part` (the next bound value by default) anywhere.
QString contains(const QString &text, const QString &part = QStringLiteral("?"));

// The insert with the new row's ID as its result where the engine has no
// last-insert ID of its own.
QString returningId(const QString &insertSql);
bool insertReturnsId();

// After a select in a from clause: the server needs a name for it.
QString subqueryAlias();

// The whole record of one device, the ID bound; on the server with the
// row's version beside it as column rowVersionColumn.
QString locateSql();
inline constexpr char rowVersionColumn[] = "LUTING_ROW_VERSION";
// Appended to an update's where clause when the row version read at the
// locate is bound after the ID; empty where there are no row versions.
QString rowVersionCondition();

// Tells the other computers on the server that the device whose ID is
// bound has changed, when the transaction commits; empty on the file.
QString notifyChange();

// Table tz of 83 columns: ID the integer key the ledger assigns.
QString createTz(Engine engine);
// The lookup tables with their shipped contents and the first indexes
// (the contents of Data/ledger.sql), runnable on either engine.
QString shippedLedgerSql();

// The table that holds the server ledger's schema version (the file keeps
// it in `pragma user_version`).
inline constexpr char versionTable[] = "luting_schema_version";

} // namespace dialect

#pragma once

#include <QString>

class QSqlDatabase;

// What the ledger's two engines spell differently: the embedded file
// (SQLite) and the ledger server (PostgreSQL). The ledger layer asks the
// driver of the connection it works on for every text that differs; the
// statements of one engine never leak into the other. TData holds the
// driver of its ledger connection (TData::driver()).
namespace dialect {

enum class Engine { SQLite, PostgreSQL };

class Driver
{
public:
    virtual ~Driver() = default;
    virtual Engine engine() const = 0;
    bool onServer() const { return engine() == Engine::PostgreSQL; }

    // Begins one user action: on the file, writers are held off from the
    // start; on the server, rows are locked as they are written and a changed
    // row is caught by its row version.
    virtual QString beginTransaction() const = 0;

    // `column` equal to the next bound value, letters A-Z equal to a-z and
    // every other character the same. The server's lower() would fold other
    // letters as well: it folds A-Z alone, with indexes on the same expression.
    virtual QString equalsIgnoringAsciiCase(const QString &column) const = 0;

    // True where `text` holds `part` (the next bound value by default) anywhere.
    virtual QString contains(const QString &text, const QString &part = QStringLiteral("?")) const = 0;

    // The insert with the new row's ID as its result where the engine has no
    // last-insert ID of its own.
    virtual QString returningId(const QString &insertSql) const = 0;
    virtual bool insertReturnsId() const = 0;

    // After a select in a from clause: the server needs a name for it.
    virtual QString subqueryAlias() const = 0;

    // The whole record of one device, the ID bound; on the server with the
    // row's version beside it as column rowVersionColumn.
    virtual QString locateSql() const = 0;
    // Appended to an update's where clause when the row version read at the
    // locate is bound after the ID; empty where there are no row versions.
    virtual QString rowVersionCondition() const = 0;

    // Tells the other computers on the server that the device whose ID is
    // bound has changed, when the transaction commits; empty on the file.
    virtual QString notifyChange() const = 0;

    // Brings the file's ID sequence back into the program's range (the
    // largest ID bound three times); empty where the engine's identity never
    // counts explicit IDs.
    virtual QString idSequenceIntoRangeSql() const = 0;

    // A table or column name of the program's own in a statement's text:
    // quoted on the file, bare on the server, which folds unquoted names as
    // its tables were made with them.
    virtual QString identifier(const QString &name) const = 0;

    // The engine's reading of the date text `text` (yyyy/M/d after '-' became
    // '/') as yyyy-MM-dd; empty for any other text.
    virtual QString dateSortKey(const QString &text) const = 0;

    // Transaction control and other statements without values run unprepared
    // where the engine prepares no transaction control.
    virtual bool preparesStatementsWithoutValues() const = 0;

    // Table tz of 83 columns: ID the integer key the ledger assigns.
    virtual QString createTz() const = 0;
};

// The driver of each engine; it holds nothing of a connection.
const Driver &driver(Engine engine);
const Driver &driverOf(const QSqlDatabase &db);
Engine of(const QSqlDatabase &db);

// The lookup tables with their shipped contents and the first indexes
// (the contents of Data/ledger.sql), runnable on either engine.
QString shippedLedgerSql();

inline constexpr char rowVersionColumn[] = "LUTING_ROW_VERSION";

// The table that holds the server ledger's schema version (the file keeps
// it in `pragma user_version`).
inline constexpr char versionTable[] = "luting_schema_version";

} // namespace dialect

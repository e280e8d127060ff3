#pragma once

#include <QByteArrayView>
#include <QString>
#include <QVariant>
#include <memory>
#include <vector>

class QSqlDatabase;
struct sqlite3;

// What the ledger's two engines spell differently: the embedded file
// (SQLite) and the ledger server (PostgreSQL). The ledger layer asks the
// driver of the connection it works on for every text that differs; the
// statements of one engine never leak into the other. TData holds the
// driver of its ledger connection (TData::driver()).
namespace dialect {

enum class Engine { SQLite, PostgreSQL };

// One column of the current row as the engine keeps it: its type and bytes
// (UTF-8 for text), valid until the reader moves on.
struct Cell
{
    enum class Type { Null, Integer, Real, Text, Blob };
    Type type = Type::Null;
    qint64 integer = 0;
    double real = 0;
    QByteArrayView bytes;
};

// A prepared statement read forward only, row by row, without the per-value
// bookkeeping of a result set: the path of the list, the searches, the
// history and the export. Prepared once, it is bound and run again as often
// as wanted. Every failure raises an AppError that begins with the `what`
// it was prepared with.
class Rows
{
public:
    virtual ~Rows() = default;
    // Values in the order of the statement's `?` marks, from 0; text as
    // text (an empty text never becomes a null), an invalid value as null.
    virtual void bind(int index, const QVariant &value) = 0;
    // A text given as UTF-8, which must stay as it is until the statement
    // has run: for values copied from another reader's current row.
    virtual void bindText(int index, QByteArrayView utf8) { bind(index, QString::fromUtf8(utf8)); }
    void bindAll(const QVariantList &values)
    {
        for (int i = 0; i < values.size(); ++i)
            bind(i, values.at(i));
    }
    // Runs the statement at the first call, then steps: true while a row is there.
    virtual bool next() = 0;
    // Ready to run again; the values bound stay bound unless cleared.
    virtual void reset(bool clearBindings = true) = 0;
    // The rows the last statement changed (an insert, update or delete).
    virtual int changes() const = 0;
    // Runs an insert prepared with Driver::returningId: the new row's key,
    // 0 when none was added.
    virtual qint64 insert() = 0;

    virtual int columns() const = 0;
    virtual QString name(int column) const = 0;
    // The value as the engine returns it (a null as a null text).
    virtual QVariant value(int column) const = 0;
    virtual qint64 integer(int column) const = 0;
    // The value as text; a null as empty text.
    virtual QString text(int column) const = 0;
    virtual QByteArrayView utf8(int column) const = 0;
    virtual Cell cell(int column) const = 0;
    // Neither null nor empty text.
    virtual bool holdsValue(int column) const = 0;
};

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

    // The engine's page cache of the connection, read as one row and set by
    // appending " = " and a size; empty where the engine has none to set.
    virtual QString cacheSizeSql() const = 0;

    // Whether another database file can be attached to a connection of this
    // engine (the export copies rows straight from the ledger file).
    virtual bool attachesFiles() const = 0;

    // Whether the program keeps backups of the ledger beside it and copies it
    // to a server: the file's; a server keeps its own.
    virtual bool keepsBackupFiles() const = 0;

    // Other connections' changes arrive as notices, one device at a time
    // (the server); the file has its data version instead.
    bool tellsChangesByNotice() const { return dataVersionSql().isEmpty(); }

    // The engine's count of the file's changes by any connection, one row;
    // empty where there is none (the server tells of changes by notices).
    virtual QString dataVersionSql() const = 0;

    // Transaction control and other statements without values run unprepared
    // where the engine prepares no transaction control.
    virtual bool preparesStatementsWithoutValues() const = 0;

    // Table tz of 83 columns: ID the integer key the ledger assigns.
    virtual QString createTz() const = 0;

    // The columns `columns` (a select list over table tz) of the devices
    // whose IDs are bound as one idList text, in the order of the list; a
    // device not there is left out.
    virtual QString devicesInOrderSql(const QString &columns) const = 0;
    virtual QByteArray idList(const qint64 *first, const qint64 *last) const = 0;

    // The server's columns that take a value of any type (the history's old
    // and new values) are text: bytes go in as their text.
    virtual bool keepsAnyValueAsText() const = 0;

    // A reader of `sql` on the connection `db`, of this driver's engine.
    virtual std::unique_ptr<Rows> prepare(const QSqlDatabase &db, const QString &sql, const QString &what) const = 0;
};

// The driver of each engine; it holds nothing of a connection.
const Driver &driver(Engine engine);
const Driver &driverOf(const QSqlDatabase &db);
Engine of(const QSqlDatabase &db);

// A reader on a connection the engine library opened itself (a side
// connection on a thread of its own), and the library's handle of a Qt one.
std::unique_ptr<Rows> prepareOnHandle(sqlite3 *db, const QString &sql, const QString &what);
sqlite3 *handleOf(const QSqlDatabase &db);

// The lookup tables with their shipped contents and the first indexes
// (the contents of Data/ledger.sql), runnable on either engine.
QString shippedLedgerSql();

inline constexpr char rowVersionColumn[] = "LUTING_ROW_VERSION";

// The table that holds the server ledger's schema version (the file keeps
// it in `pragma user_version`).
inline constexpr char versionTable[] = "luting_schema_version";

} // namespace dialect

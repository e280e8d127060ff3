#pragma once

#include "app_error.h"
#include "dialect.h"
#include "ledger_settings.h"
#include "record.h"
#include "statement.h"

#include <QString>
#include <QStringList>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <vector>

class LedgerChanges;
namespace ledger {
enum class ChangeKind;
}
class QSqlDatabase;
class QSqlQuery;
struct sqlite3;

// A statement object of the data module. An opened result set is read in
// full at once, so its record count is right as soon as it is open.
class DataQuery
{
public:
    explicit DataQuery(QString connectionName);

    void close();
    bool isOpen() const { return m_open; }
    int recordCount() const { return int(m_rows.size()); }
    void first() { m_position = 0; }
    void next() { ++m_position; }
    bool atEnd() const { return m_position >= m_rows.size(); }
    // The current row; the lookups read their columns from it by name.
    const Record &current() const;
    QString text(const QString &name) const { return current().text(name); }

    void open(const Statement &statement, const QString &what);
    // Returns the rows affected; `insertedId`, when given, receives the ID
    // of the row an insert added.
    int execute(const Statement &statement, const QString &what, qint64 *insertedId = nullptr);

private:
    QString m_connectionName;
    std::vector<Record> m_rows;
    size_t m_position = 0;
    bool m_open = false;
};

// A ledger whose file the engine's quick check finds damaged, or a file in
// its place that is no ledger at all: the text says what the engine found.
// Nothing has been written to it.
class LedgerDamagedError : public AppError
{
public:
    using AppError::AppError;
};

// The one way a database file is opened: every connection to a file (the
// ledger, a side reader, a backup, a file from outside, one the program
// makes) is opened here with its guards. Raises an AppError when the file
// cannot be opened or is no database; a LedgerDamagedError for a ledger
// whose very schema is damaged.
namespace ledgerFile {
// Read-only, for reading and writing, or made when missing; never created
// otherwise: a file that is not there is an error, not a new empty database.
enum class Mode { ReadOnly, ReadWrite, Create };
// The ledger or a copy of it (its triggers never run); a file from outside
// (the export template, whose triggers are its owner's business); a file the
// program makes itself (a backup being written, a shipped ledger), which only
// waits for locks. The first two are data, never code: views and untrusted
// functions off, defensive mode on.
enum class Role { Ledger, Other, Own };
// Whether every statement runs under the time limit (setStatementTimeLimit),
// or as long as it needs: a copy that reads the whole ledger in one statement.
enum class Limit { StatementTime, None };
void open(QSqlDatabase db, const QString &path, Mode mode, Role role, Limit limit = Limit::StatementTime);
// The same for a connection of the engine library's own (a backup's page
// copy, a reader on a thread of its own).
using Handle = std::unique_ptr<sqlite3, int (*)(sqlite3 *)>;
Handle openHandle(const QString &path, Mode mode, Role role, Limit limit = Limit::StatementTime);
// Copies the ledger file into a new file `part` with the engine's online
// backup, `pagesPerStep` pages at a time (`afterStep` after each), from a
// read-only connection of its own; stops between steps when `stop` is set.
// Empty when done, else the engine's reason ("stopped" when stopped); no
// part is left unless it is whole.
QString copyPages(const QString &ledgerPath, const QString &part, const std::atomic<bool> *stop, int pagesPerStep,
                  const std::function<void()> &afterStep);
// On a connection of the engine library's own: runs one or more statements
// without bound values (raises an AppError of `what` and the engine's text);
// rolls back what is still open; reads the file's schema version
// (`pragma user_version`); reads the file's bytes as on disk (null when it
// cannot be read).
void exec(sqlite3 *db, const QString &sql, const QString &what);
void rollback(sqlite3 *db);
int version(sqlite3 *db);
QByteArray bytes(sqlite3 *db);
// The engine driver of every ledger file.
const dialect::Driver &driver();
} // namespace ledgerFile

// How an action waits for work it needs that runs on another thread (the
// start-up check of the ledger, a backup's page copy): the window shows
// `text` while `finished` says no. Without a handler installed the calling
// thread just waits.
namespace backgroundWork {
using WaitHandler = std::function<void(const QString &text, const std::function<bool()> &finished)>;
void setWaitHandler(WaitHandler handler);
void waitUntil(const QString &text, const std::function<bool()> &finished);
// Statements of the ledger layer on the calling thread, a worker's, run
// without the time limit and stop as soon as `*stop` is set.
void stopStatementsWhen(const std::atomic<bool> *stop);
} // namespace backgroundWork

// The data module: the ledger connection with its engine driver, the export
// connection and their two statement objects. Every error is raised as an
// AppError.
class TData
{
    QString m_connection1;
    QString m_connection2;
    // The export runs one insert per device: it is prepared once per export.
    std::unique_ptr<QSqlQuery> m_exportStatement;
    bool m_ledgerAttached = false;
    // A ledger of a newer version than the program knows: never written.
    bool m_ledgerKeptReadOnly = false;
    int m_ledgerGeneration = 0;
    qint64 m_ledgerCommits = 0;
    QStringList m_notices;
    // The ledger on a server instead of the file; the password only in memory.
    bool m_onServer = false;
    ledgerSettings::Server m_server;
    QString m_serverPassword;
    std::unique_ptr<LedgerChanges> m_changes;
    // Statements kept prepared on Connection1, finalized before it closes.
    std::unordered_map<QString, std::unique_ptr<dialect::Rows>> m_prepared;
    // The engine's quick check of the ledger file, on a read-only connection
    // of its own, so that the list does not wait for every page to be read.
    struct IntactCheckState;
    std::shared_ptr<IntactCheckState> m_intact;
    void startIntactCheck(const QString &path);
    void stopIntactCheck();

    // Opens Connection1 and checks the ledger before anything reads or
    // writes it; upgrades it to the program's version after a backup.
    void connectLedger();
    // A ledger that was read-only when connected is connected anew once its
    // file is writable, so that the next write can succeed.
    void reopenIfWritableAgain();
    // Opens Connection1 on the ledger server (core/server_connection.cpp).
    void connectServer();

public:
    using IntactCheck = IntactCheckState;
    TData();
    ~TData();
    TData(const TData &) = delete;
    TData &operator=(const TData &) = delete;

    // Connects Connection1 to the ledger beside the executable. Returns what
    // the user must be told once at start-up (a read-only ledger, an upgrade,
    // parts of the file the program ignores); raises an AppError for a ledger
    // it refuses, which is then left as it was.
    QStringList DataModuleCreate();
    // Makes the next DataModuleCreate connect to the ledger on a PostgreSQL
    // server; an empty password leaves it to libpq (PGPASSFILE, a service file).
    void useServer(const ledgerSettings::Server &server, const QString &password);
    // Makes the next DataModuleCreate connect to the ledger file again.
    void useFile();
    bool isOnServer() const { return m_onServer; }
    // What the engine of the ledger connection spells its own way.
    const dialect::Driver &driver() const;
    // What a second connection to the same ledger server needs, copied so
    // that the thread that opens it reads nothing of the data module.
    struct ServerLogin
    {
        ledgerSettings::Server server;
        QString password;
    };
    ServerLogin serverLogin() const { return {m_server, m_serverPassword}; }
    // A second, read-only connection to the same ledger, for a thread of its
    // own: copied out of the data module, it is opened on the thread that
    // reads, guarded as the ledger is, and lives as long as the reader.
    class Beside
    {
    public:
        std::unique_ptr<dialect::Rows> read(const Statement &statement, const QString &what) const;

    private:
        friend class TData;
        bool m_onServer = false;
        QString m_path;
        ServerLogin m_login;
    };
    Beside beside() const;
    // Connects to the server anew when the connection was lost (the server
    // restarted, the network dropped): called only where no transaction is
    // open, so nothing of an action can be split over two connections.
    // Raises the ServerConnectionError of a server still away, and from then
    // on tries again every few seconds: once it is back, changes() tells of
    // a change naming no device, so that the list is read again.
    void reconnectServerIfLost();
    // A read of the server failed where no one is told (a list row painted):
    // the connection is tried again as after a loss.
    void noteServerTrouble();
    // Told before each ledger::Transaction on this ledger begins and after
    // it commits (the automatic backups of this ledger).
    struct Observers
    {
        std::function<void(ledger::ChangeKind)> begin;
        std::function<void()> commit;
    };
    Observers &observers() { return m_observers; }

    // Devices another computer changed on the ledger server, while connected to it.
    LedgerChanges &changes() const { return *m_changes; }

    // The statements of the core on the ledger, each failure an AppError
    // saying that `what` failed:
    // a reader of `statement`, its values bound, before its first row;
    std::unique_ptr<dialect::Rows> read(const Statement &statement, const QString &what) const;
    // `sql` prepared once, to be bound and run as often as wanted (inside
    // a ledger::Transaction when it writes);
    std::unique_ptr<dialect::Rows> prepare(const QString &sql, const QString &what) const;
    // the same kept prepared on the connection until it closes, for what
    // runs often (the locate); reset after use;
    dialect::Rows &prepared(const QString &sql, const QString &what);
    // a statement that writes, after the start-up check: the rows changed;
    int run(const Statement &statement, const QString &what = writeFailedText());
    // an insert: the new row's key (0 when none was added).
    qint64 insert(const Statement &statement, const QString &what = writeFailedText());
    static QString writeFailedText();

    // A result set of Query1, positioned on its first row.
    void OpenLookupQuery(const Statement &statement);
    // Runs a statement on the ledger through Query1; returns the rows affected.
    int ExecLedgerSql(const Statement &statement);
    // Runs an insert on the ledger; returns the new row's ID (0 when none was added).
    qint64 ExecLedgerInsert(const Statement &statement);

    // Raises an AppError, naming the template, unless the fresh copy of it
    // holds exactly the empty tz of the export row and nothing else.
    static void checkExportTemplate(const QString &copy, const QString &templatePath);
    // The rows in the export file's tz, as a reader of its own sees them.
    static qint64 exportedRowCount(const QString &path);
    // The devices of another ledger file (another program folder's, a
    // backup), opened read-only and checked as the ledger is: its tz's
    // columns by name (returned) and each row's values as stored, handed to
    // `row` in ID order, so that they are not all held at once. More than
    // `rowLimit` rows raise an AppError, as does a ledger refused.
    static QStringList readOtherLedger(const QString &path, int rowLimit,
                                       const std::function<void(const QVariantList &values)> &row);

    // Checks a database file from outside (a backup) as a ledger, on a
    // read-only connection of its own opened the guarded way (views and
    // untrusted functions off, every statement under the time limit): the
    // engine's integrity check, then what a ledger is checked for when it is
    // connected. Empty when it passes, else why; `devices` then receives its
    // number of devices.
    static QString ledgerFileFault(const QString &path, qint64 *devices = nullptr);
    // The devices in tz of such a file, read the same guarded way; -1 when
    // it cannot be read.
    static qint64 ledgerFileDevices(const QString &path);

    // Connection2, connected only while an export runs.
    void connectExport(const QString &path);
    // Attaches the ledger to Connection2, read-only, as schema `ledger`, so
    // that an export statement copies rows straight from it. Detached by
    // disconnectExport.
    void attachLedgerToExport();
    void disconnectExport();
    bool isExportConnected() const;
    // Runs a statement on the export database through Query2.
    int ExecExportSql(const Statement &statement);
    // The export file's engine handle while an export runs, else null.
    sqlite3 *exportHandle() const;

    // The answer of the start-up check of the ledger file: none while it
    // runs, empty when the file is whole, else what the engine found.
    std::optional<QString> intactAnswer() const;
    // Waits for that answer (showing why) and raises its LedgerDamagedError
    // when the ledger is damaged. Every write waits here first.
    void awaitIntact();
    // `known` runs once on the thread of the event loop when the answer of
    // the current check is known; not for a check abandoned meanwhile.
    void whenIntactKnown(std::function<void(const QString &damage)> known);

    // Closes Connection1 (a restore puts another file in its place);
    // DataModuleCreate connects it again.
    void closeLedger();

    QString ledgerConnectionName() const { return m_connection1; }
    bool isLedgerConnected() const;
    // The ledger file is connected and may be written (not a server's).
    bool isLedgerWritable() const;
    // Changes each time Connection1 is connected anew: statements prepared
    // on an earlier connection must be prepared again.
    int ledgerGeneration() const { return m_ledgerGeneration; }
    // Counts the transactions committed on Connection1, so that what keeps
    // a copy of ledger rows knows when this program itself wrote meanwhile.
    qint64 ledgerCommits() const { return m_ledgerCommits; }
    void noteLedgerCommit() { ++m_ledgerCommits; }
    QSqlDatabase ledger() const;
    // The engine's handle of Connection1, for its online backup; nullptr
    // when not connected. Valid until the connection is closed.
    sqlite3 *ledgerHandle() const;

    // How long a statement waits for a lock another program holds.
    static void setBusyTimeout(int milliseconds);
    static int busyTimeout();
    // How long any one statement may run before it is stopped with a
    // message, so that no file can hang the window.
    static void setStatementTimeLimit(int milliseconds);
    static int statementTimeLimit();

    DataQuery Query1;
    DataQuery Query2;

private:
    Observers m_observers;
};

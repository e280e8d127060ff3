#pragma once

#include "core_support.h"
#include "data_module.h"
#include "ledger_settings.h"

#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <QVariantList>
#include <memory>
#include <sys/types.h>

// A throwaway PostgreSQL cluster for one test program: made with the
// server package's own initdb in a temporary folder, reachable only through
// a Unix socket in that folder, one login role with a password checked by
// SCRAM. Stopped by the destructor, at the application's exit, and by a
// watchdog process when the test program dies any other way.
class PgCluster
{
public:
    PgCluster();
    ~PgCluster();
    PgCluster(const PgCluster &) = delete;
    PgCluster &operator=(const PgCluster &) = delete;

    bool isRunning() const { return m_running; }
    // Why the cluster is not running: PostgreSQL not installed, or what failed.
    QString failure() const { return m_failure; }

    QString socketFolder() const { return m_dir.path(); }
    static QString user() { return QStringLiteral("clerk"); }
    QString password() const { return m_password; }

    // A new empty database owned by the clerk; each test takes its own.
    QString createDatabase();
    // The server settings of the clerk for `database`, without the password.
    ledgerSettings::Server server(const QString &database) const;
    // A connection of the clerk to `database`, opened; closed and removed
    // by the caller with QSqlDatabase::removeDatabase(name).
    QSqlDatabase connect(const QString &database, const QString &name) const;
    // Copies the ledger file into `database` as the program's migration does.
    void copyLedger(const QString &ledgerFile, const QString &database) const;
    // A new database holding a copy of the ledger file.
    QString createDatabaseFrom(const QString &ledgerFile);

    void stop();
    // The server gone as by a power cut (pg_ctl -m immediate), its data
    // kept; started again on the same folder and socket.
    bool stopImmediately();
    bool startAgain();

private:
    bool start();
    bool startServer();
    bool run(const QString &program, const QStringList &arguments, QString *output = nullptr);
    void startWatchdog(const QString &pgCtl);
    bool admin(const QString &sql);

    QTemporaryDir m_dir;
    QString m_bin;
    QString m_password;
    QString m_adminPassword;
    QString m_failure;
    QString m_options;
    bool m_running = false;
    bool m_asRoot = false;
    int m_databases = 0;
    int m_watchdogInput = -1;
    pid_t m_watchdog = -1;
};

// The data rows "file" and "server" of a test run on both engines.
void addEngineRows();

// A data module on the fixture ledger of the folder, connected: the file
// itself, or a copy of it in a new database of the cluster.
std::unique_ptr<TData> openFixtureLedger(PgCluster &cluster, bool server, const ProgramFolder &folder);

// Skips the current test when the cluster could not be started.
#define SKIP_WITHOUT_POSTGRES(cluster)                                                          \
    do {                                                                                        \
        if (!(cluster).isRunning())                                                             \
            QSKIP(qPrintable(QStringLiteral("PostgreSQL not available: ") + (cluster).failure())); \
    } while (false)

// In a test's init(): a row of addEngineRows() on the server is skipped when
// the cluster could not start.
#define SKIP_SERVER_ROW_WITHOUT_POSTGRES(cluster)                                                       \
    do {                                                                                                \
        if (QTest::currentDataTag() && QByteArray(QTest::currentDataTag()).startsWith("server"))        \
            SKIP_WITHOUT_POSTGRES(cluster);                                                             \
    } while (false)

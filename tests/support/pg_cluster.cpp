/*
 * Runs a private PostgreSQL server in a temporary folder, reached through a Unix socket there, and
 * fills its databases from ledger files. The constructor calls start(), which creates the cluster,
 * sets up a watchdog process, starts the server and adds an ordinary role; on failure m_failure
 * holds the reason. Databases are created as admin but used as that role. The server is stopped by
 * the destructor, by a routine at application exit, or by the watchdog if this process dies first.
 */
#include "pg_cluster.h"

#include "server_migration.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QUuid>
#include <fcntl.h>
#include <pwd.h>
#include <set>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::set<PgCluster *> &runningClusters()
{
    static std::set<PgCluster *> clusters;
    return clusters;
}

void stopAllAtExit()
{
    // stop() erases its cluster from the set, so the loop walks a copy; erasing from the set being
    // walked would invalidate the iterator.
    const std::set<PgCluster *> clusters = runningClusters();
    for (PgCluster *cluster : clusters)
        cluster->stop();
}

QString findBin()
{
    QProcess config;
    config.start(QStringLiteral("pg_config"), {QStringLiteral("--bindir")});
    // pg_config can be installed without the server, so its folder counts only if initdb is there.
    if (config.waitForFinished(10000) && config.exitCode() == 0) {
        const QString bin = QString::fromLocal8Bit(config.readAllStandardOutput()).trimmed();
        if (QFileInfo(bin + QStringLiteral("/initdb")).isExecutable())
            return bin;
    }
    // pg_config comes with the headers; the server package has its own folder.
    QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    // Versions are compared as numbers, newest first; as text, 9 would come before 16. A name that
    // is no number counts as 0 and goes last.
    std::sort(versions.begin(), versions.end(), [](const QString &a, const QString &b) { return a.toInt() > b.toInt(); });
    for (const QString &version : versions) {
        const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(version);
        if (QFileInfo(bin + QStringLiteral("/initdb")).isExecutable())
            return bin;
    }
    return {};
}

QString randomSecret()
{
    // The result is 32 hexadecimal digits without braces or hyphens, so it can stand between
    // quotes in SQL with no escaping.
    return QUuid::createUuid().toString(QUuid::Id128);
}

} // namespace

// The folder also holds the server's socket, and a Unix socket path is limited to about a hundred
// bytes, so the template is kept short.
PgCluster::PgCluster()
    : m_dir(QStringLiteral("/tmp/luting-pg-XXXXXX"))
{
    // This overwrites what startServer() set. If the server came up but the role could not be
    // created, m_running ends as false; stop() then skips pg_ctl and the watchdog shuts the server
    // down.
    m_running = start();
    if (m_running) {
        // The routine can be registered again once the set has emptied; a further run then finds
        // no clusters and does nothing.
        if (runningClusters().empty())
            qAddPostRoutine(stopAllAtExit);
        runningClusters().insert(this);
    } else {
        stop();
    }
}

PgCluster::~PgCluster()
{
    stop();
}

// Runs one of the server's programs to its end, for at most 120 seconds. Output and errors share
// one channel, so the message in m_failure contains whatever the program complained of, or
// QProcess's own error when it printed nothing.
bool PgCluster::run(const QString &program, const QStringList &arguments, QString *output)
{
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    QStringList command = arguments;
    QString executable = m_bin + QLatin1Char('/') + program;
    // The server refuses to run as root: its programs run as the postgres user.
    if (m_asRoot) {
        // The `--` ends runuser's own options; without it, options such as -D would be taken as
        // runuser's.
        command.prepend(executable);
        command = QStringList{QStringLiteral("-u"), QStringLiteral("postgres"), QStringLiteral("--")} + command;
        executable = QStringLiteral("runuser");
    }
    process.start(executable, command);
    const bool finished = process.waitForFinished(120000);
    const QString text = QString::fromLocal8Bit(process.readAll());
    if (output)
        *output = text;
    // A crash is tested apart from the exit code, because the exit code means nothing after one.
    if (!finished || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        m_failure = QStringLiteral("%1 failed: %2").arg(program, text.isEmpty() ? process.errorString() : text.trimmed());
        return false;
    }
    return true;
}

bool PgCluster::start()
{
    if (!m_dir.isValid()) {
        m_failure = QStringLiteral("no temporary folder");
        return false;
    }
    m_bin = findBin();
    if (m_bin.isEmpty()) {
        m_failure = QStringLiteral("initdb not found (install the postgresql package)");
        return false;
    }
    if (QSqlDatabase::drivers().indexOf(QStringLiteral("QPSQL")) < 0) {
        m_failure = QStringLiteral("Qt's QPSQL driver is missing (install libqt6sql6-psql)");
        return false;
    }
    // run() reads m_asRoot, so it must be set before the first program starts. The temporary
    // folder is open to its owner alone, hence the change of owner for the postgres user.
    m_asRoot = ::geteuid() == 0;
    if (m_asRoot) {
        const passwd *postgres = ::getpwnam("postgres");
        if (!postgres) {
            m_failure = QStringLiteral("running as root and there is no postgres user to run the server as");
            return false;
        }
        if (::chown(QFile::encodeName(m_dir.path()).constData(), postgres->pw_uid, postgres->pw_gid) != 0) {
            m_failure = QStringLiteral("cannot give the temporary folder to the postgres user");
            return false;
        }
    }
    m_adminPassword = randomSecret();
    m_password = randomSecret();
    // initdb takes the password from a file, which keeps it off the command line. The block closes
    // the file so that its bytes are written out before initdb reads it, and the file is removed
    // once initdb has succeeded.
    const QString passwordPath = m_dir.filePath(QStringLiteral("admin-password"));
    {
        QFile file(passwordPath);
        if (!file.open(QIODevice::WriteOnly) || file.write(m_adminPassword.toUtf8()) < 0) {
            m_failure = QStringLiteral("cannot write the password file");
            return false;
        }
    }
    if (m_asRoot) {
        const passwd *postgres = ::getpwnam("postgres");
        if (::chown(QFile::encodeName(passwordPath).constData(), postgres->pw_uid, postgres->pw_gid) != 0) {
            m_failure = QStringLiteral("cannot give the password file to the postgres user");
            return false;
        }
    }
    const QString data = m_dir.filePath(QStringLiteral("data"));
    // Socket connections need a password and network ones are rejected. Syncing is skipped here
    // and by fsync=off below, which costs durability only if the machine itself goes down.
    if (!run(QStringLiteral("initdb"), {QStringLiteral("-D"), data, QStringLiteral("-U"), QStringLiteral("admin"),
                                        QStringLiteral("--pwfile=") + passwordPath, QStringLiteral("--auth-local=scram-sha-256"),
                                        QStringLiteral("--auth-host=reject"), QStringLiteral("-E"), QStringLiteral("UTF8"),
                                        QStringLiteral("--locale=C.UTF-8"), QStringLiteral("--no-sync")}))
        return false;
    QFile::remove(passwordPath);
    // An empty listen_addresses means no TCP port at all, so clients give the folder as their host
    // name. The options stay in a member because startAgain() needs the same ones.
    m_options = QStringLiteral("-c listen_addresses='' -c unix_socket_directories='%1' "
                               "-c password_encryption=scram-sha-256 -c fsync=off")
                    .arg(m_dir.path());
    // The watchdog comes before the server, so the server never runs without an attempt to guard
    // it.
    startWatchdog(m_bin + QStringLiteral("/pg_ctl"));
    if (!startServer())
        return false;
    return admin(QStringLiteral("create role %1 login password '%2'").arg(user(), m_password));
}

bool PgCluster::startServer()
{
    // -w waits until the server is ready, so a connection may follow at once. -l sends the
    // server's output to a log, whose text is added to m_failure when the start fails.
    if (!run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-o"),
                                        m_options, QStringLiteral("-w"), QStringLiteral("-l"),
                                        m_dir.filePath(QStringLiteral("server.log")), QStringLiteral("start")})) {
        QFile log(m_dir.filePath(QStringLiteral("server.log")));
        if (log.open(QIODevice::ReadOnly))
            m_failure += QLatin1Char('\n') + QString::fromLocal8Bit(log.readAll());
        return false;
    }
    m_running = true;
    return true;
}

// Stops the server as a crash would, without a final checkpoint, so the next start has to recover
// from the write-ahead log. Data folder and watchdog remain, which is what lets startAgain()
// follow.
bool PgCluster::stopImmediately()
{
    if (!m_running)
        return false;
    m_running = false;
    return run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-m"),
                                          QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
}

bool PgCluster::startAgain()
{
    // Empty options mean that start() failed before there was a cluster to run.
    return !m_running && !m_options.isEmpty() && startServer();
}

// A process that waits for this one to end, however it ends (a crash, a
// kill by the test runner), and then stops the server.
void PgCluster::startWatchdog(const QString &pgCtl)
{
    int fds[2];
    // Close-on-exec matters for the write end: a program started later would otherwise inherit it,
    // and the watchdog would go on waiting after this process had died. The copy that dup2 makes
    // as standard input does not carry the flag, so the shell keeps it.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return;
    // The strings are prepared before the fork, so that the child has only system calls left to
    // make.
    const QByteArray data = QFile::encodeName(m_dir.filePath(QStringLiteral("data")));
    const QByteArray ctl = QFile::encodeName(pgCtl);
    const QByteArray folder = QFile::encodeName(m_dir.path());
    // cat returns when the pipe's last write end closes, by stop() or by the end of this process.
    // The paths arrive as $0, $1 and $2 instead of being pasted into the script, so their
    // characters need no escaping. The script deletes the folder too, since QTemporaryDir cannot
    // do so after a crash.
    const QByteArray script = m_asRoot ? QByteArray("cat >/dev/null; runuser -u postgres -- \"$0\" -D \"$1\" -m immediate stop >/dev/null 2>&1; rm -rf \"$2\"")
                                       : QByteArray("cat >/dev/null; \"$0\" -D \"$1\" -m immediate stop >/dev/null 2>&1; rm -rf \"$2\"");
    const pid_t child = ::fork();
    // setsid moves the child into a session of its own, so a signal sent to the test's process
    // group does not reach it.
    if (child == 0) {
        ::dup2(fds[0], 0);
        ::setsid();
        ::execl("/bin/sh", "sh", "-c", script.constData(), ctl.constData(), data.constData(), folder.constData(), static_cast<char *>(nullptr));
        ::_exit(127);
    }
    ::close(fds[0]);
    // Without a child neither member is set, and the cluster carries on without a watchdog.
    if (child < 0) {
        ::close(fds[1]);
        return;
    }
    m_watchdog = child;
    m_watchdogInput = fds[1];
}

// May be called repeatedly, since each part resets its own mark. The order counts: the server
// stops first, closing the pipe then releases the watchdog, and waitpid lets it finish deleting
// the folder and leaves no zombie. With the data gone, startAgain() is of use only after
// stopImmediately().
void PgCluster::stop()
{
    runningClusters().erase(this);
    if (m_running) {
        m_running = false;
        run(QStringLiteral("pg_ctl"), {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-m"),
                                       QStringLiteral("immediate"), QStringLiteral("-w"), QStringLiteral("stop")});
    }
    if (m_watchdogInput >= 0) {
        ::close(m_watchdogInput);
        m_watchdogInput = -1;
    }
    if (m_watchdog > 0) {
        ::waitpid(m_watchdog, nullptr, 0);
        m_watchdog = -1;
    }
}

bool PgCluster::admin(const QString &sql)
{
    // The connection name is fixed, so it has to be free again after each call. The block destroys
    // the query and the handle first, because removeDatabase warns about a connection still in
    // use.
    const QString name = QStringLiteral("pg-cluster-admin");
    bool done = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(m_dir.path());
        db.setDatabaseName(QStringLiteral("postgres"));
        db.setUserName(QStringLiteral("admin"));
        db.setPassword(m_adminPassword);
        if (!db.open()) {
            m_failure = QStringLiteral("cannot connect as admin: ") + db.lastError().text();
        } else {
            QSqlQuery query(db);
            done = query.exec(sql);
            if (!done)
                m_failure = sql + QStringLiteral(": ") + query.lastError().text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return done;
}

QString PgCluster::createDatabase()
{
    // The counter rises even when creation fails, so names run ledger_1, ledger_2 without reuse. A
    // failure is only logged and the name is returned all the same; the caller meets the error on
    // connecting.
    const QString name = QStringLiteral("ledger_%1").arg(++m_databases);
    if (!m_running || !admin(QStringLiteral("create database %1 owner %2").arg(name, user())))
        qWarning("PgCluster: %s", qPrintable(m_failure));
    return name;
}

ledgerSettings::Server PgCluster::server(const QString &database) const
{
    ledgerSettings::Server server;
    // The socket folder stands in as host. The password is not part of these settings and has to
    // be passed beside them, as openFixtureLedger does.
    server.host = m_dir.path();
    server.database = database;
    server.user = user();
    server.sslMode = QStringLiteral("disable");
    return server;
}

QSqlDatabase PgCluster::connect(const QString &database, const QString &name) const
{
    // The caller owns the connection name and must call removeDatabase once its handles are gone.
    // A failed open is logged and the closed handle returned, so check isOpen() where it matters.
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    db.setHostName(m_dir.path());
    db.setDatabaseName(database);
    db.setUserName(user());
    db.setPassword(m_password);
    if (!db.open())
        qWarning("PgCluster: %s", qPrintable(db.lastError().text()));
    return db;
}

void PgCluster::copyLedger(const QString &ledgerFile, const QString &database) const
{
    const QString name = QStringLiteral("fixture-copy");
    {
        // The handle lives in its own block for the same reason as in admin(): it must be gone
        // before its name is removed.
        QSqlDatabase target = connect(database, name);
        serverMigration::migrate(ledgerFile, target);
        target.close();
    }
    QSqlDatabase::removeDatabase(name);
}

QString PgCluster::createDatabaseFrom(const QString &ledgerFile)
{
    const QString database = createDatabase();
    copyLedger(ledgerFile, database);
    return database;
}

void addEngineRows()
{
    // A test function with these rows runs once for each engine and fetches the value to choose
    // between them.
    QTest::addColumn<QString>("engine");
    QTest::newRow("file") << QStringLiteral("file");
    QTest::newRow("server") << QStringLiteral("server");
}

std::unique_ptr<TData> openFixtureLedger(PgCluster &cluster, bool server, const ProgramFolder &folder)
{
    auto data = std::make_unique<TData>();
    if (server) {
        // The server variant copies the folder's ledger into a new database on each call, so tests
        // do not see each other's changes. useServer() has to come before DataModuleCreate(),
        // which opens the ledger.
        const QString database = cluster.createDatabaseFrom(folder.ledger());
        data->useServer(cluster.server(database), cluster.password());
    }
    data->DataModuleCreate();
    return data;
}

/*
 * Connects the ledger to a PostgreSQL server through Qt's QPSQL driver and turns a failed open
 * into a fault with a readable message. useServer and useFile only swap the driver behind the
 * ledger's connection name; connectServer opens it, sets the limits and then creates, refuses,
 * limits to reading or upgrades what it finds. reconnectServerIfLost tests the connection and, if
 * the server cannot be reached again, leaves a retry with m_changes through noteServerTrouble.
 * Swaps and reconnects drop the prepared statements and raise m_ledgerGeneration.
 */
#include "server_connection.h"

#include "data_module.h"
#include "dialect.h"
#include "ledger_changes.h"
#include "migrations.h"
#include "server_schema.h"

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QUuid>
#include <chrono>
#include <future>
#include <memory>

ServerConnectionError::ServerConnectionError(Fault fault, QString text)
    : AppError(std::move(text)), m_fault(fault)
{
}

ServerConnectionError ServerConnectionError::fromOpen(const ledgerSettings::Server &server, const QSqlError &error)
{
    // libpq reports a failed connection as text alone: the server's SQLSTATE
    // (28P01, 3D000, 28000) and the client's own (08001, 08006) show only in it.
    const QString engine = error.text().trimmed();
    const QString code = error.nativeErrorCode();
    const auto has = [&engine](const char *text) { return engine.contains(QLatin1String(text), Qt::CaseInsensitive); };
    const QString where = ledgerSettings::describe({ledgerSettings::Engine::Server, server});
    Fault fault = Fault::Other;
    QString reason;
    // The order matters: libpq starts many messages with "connection to server", whatever the
    // cause, so the unreachable test must come after the specific ones. 'connection to server at
    // "db" failed: FATAL: database "x" does not exist' is thus NoDatabase, not Unreachable.
    if (code == QLatin1String("28P01") || has("password authentication failed")) {
        fault = Fault::WrongPassword;
        reason = QStringLiteral("用户名或密码不正确。");
    } else if (has("no password supplied") || has("fe_sendauth")) {
        fault = Fault::NoPassword;
        reason = QStringLiteral("服务器要求密码，但没有输入密码，也没有在密码文件中找到。");
    } else if (has("certificate") || has("does not support SSL")) {
        // The client's refusal under verify-full or verify-ca (or require): no
        // password went out.
        fault = Fault::Unverified;
        reason = QStringLiteral("无法按加密方式 %1 核实服务器：服务器不支持加密连接、它的证书不可信或与服务器名称不符，"
                                "或本机没有根证书（~/.postgresql/root.crt）。密码没有发出。")
                     .arg(server.sslMode);
    } else if (code == QLatin1String("3D000") || (has("database") && has("does not exist"))) {
        fault = Fault::NoDatabase;
        reason = QStringLiteral("服务器上没有这个数据库。");
    } else if (code == QLatin1String("28000") || (has("role") && has("does not exist"))) {
        fault = Fault::NoRole;
        reason = QStringLiteral("服务器上没有这个用户，或不允许它从本机登录。");
    } else if (code.startsWith(QLatin1String("08")) || has("could not connect") || has("connection refused")
               || has("no such file or directory") || has("could not translate host name") || has("timeout expired")
               || has("server closed the connection") || has("connection to server")) {
        fault = Fault::Unreachable;
        reason = QStringLiteral("无法连接到服务器（服务器没有运行、地址或端口不对，或网络不通）。");
    } else {
        reason = QStringLiteral("连接被服务器拒绝。");
    }
    QString text = QStringLiteral("无法打开%1：%2").arg(where, reason);
    if (!engine.isEmpty())
        text += QStringLiteral("\n数据库引擎：") + engine;
    return ServerConnectionError(fault, text);
}

namespace serverConnection {

QString connectOptions(const ledgerSettings::Server &server)
{
    QStringList options;
    // Both come from fixed lists or plain names (ledger_settings), so they
    // need no quoting in the driver's option text.
    if (ledgerSettings::sslModes().contains(server.sslMode))
        options << QStringLiteral("sslmode=") + server.sslMode;
    if (!server.service.isEmpty())
        options << QStringLiteral("service=") + server.service;
    // The timeout is in seconds and limits how long open() blocks its thread.
    options << QStringLiteral("connect_timeout=10") << QStringLiteral("application_name=luting");
    return options.join(QLatin1Char(';'));
}

// Shared by open, answers and connectServer, so a probe connects with the same settings as the
// ledger itself.
void configure(QSqlDatabase &db, const ledgerSettings::Server &server, const QString &password)
{
    db.setHostName(server.host);
    db.setPort(server.port);
    db.setDatabaseName(server.database);
    db.setUserName(server.user);
    db.setPassword(password);
    db.setConnectOptions(connectOptions(server));
}

QSqlDatabase open(const QString &name, const ledgerSettings::Server &server, const QString &password)
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
    configure(db, server, password);
    if (!db.open())
        throw ServerConnectionError::fromOpen(server, db.lastError());
    return db;
}

bool answers(const ledgerSettings::Server &server, const QString &password)
{
    // A fresh name for each probe, because addDatabase replaces a connection that already has the
    // name. The probe needs its own connection anyway, as Qt ties a connection to the thread that
    // made it.
    const QString name = QStringLiteral("server-probe-") + QUuid::createUuid().toString(QUuid::Id128);
    bool answered = false;
    {
        // The handle lives in this inner block because removeDatabase needs it gone first.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        configure(db, server, password);
        // A refusal also counts as an answer: a wrong password shows that the server is up, and
        // the real connect then reports it.
        answered = db.open()
                   || ServerConnectionError::fromOpen(server, db.lastError()).fault() != ServerConnectionError::Fault::Unreachable;
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return answered;
}

} // namespace serverConnection

// Does not connect yet; connectServer does, from the server and password kept here.
void TData::useServer(const ledgerSettings::Server &server, const QString &password)
{
    // The cursor and the prepared statements must let go of the connection before removeDatabase
    // drops it.
    Query1.close();
    m_prepared.clear();
    ledger().close();
    QSqlDatabase::removeDatabase(m_connection1);
    QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), m_connection1);
    m_onServer = true;
    m_server = server;
    m_serverPassword = password;
    ++m_ledgerGeneration;
}

void TData::useFile()
{
    if (!m_onServer)
        return;
    Query1.close();
    m_prepared.clear();
    ledger().close();
    QSqlDatabase::removeDatabase(m_connection1);
    // Only the driver is put back; no file is named or opened here.
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection1);
    m_onServer = false;
    m_serverPassword.clear();
    ++m_ledgerGeneration;
}

void TData::reconnectServerIfLost()
{
    if (!m_onServer)
        return;
    QSqlDatabase db = ledger();
    // isOpen() knows only the local state, so a round trip is needed to notice a connection the
    // server or network has dropped.
    if (db.isOpen() && QSqlQuery(db).exec(QStringLiteral("select 1")))
        return;
    Query1.close();
    m_prepared.clear();
    try {
        connectServer();
    } catch (const ServerConnectionError &) {
        // The caller still gets the error while the retry goes on. Other AppErrors, such as a
        // database without tz, start no retry from here.
        noteServerTrouble();
        throw;
    }
    // Statements prepared on the lost connection are prepared again.
    ++m_ledgerGeneration;
}

void TData::noteServerTrouble()
{
    if (!m_onServer)
        return;
    // Whether the server answers is asked on a thread of its own: a network
    // that drops every packet would hold the window for the connect time.
    auto asked = std::make_shared<std::future<bool>>();
    // Returns true once reconnected and false to be asked again. The first call only starts a
    // probe; later calls return at once while it runs. The future is shared because it must
    // outlive each call.
    m_changes->awaitServer([this, asked] {
        if (asked->valid()) {
            if (asked->wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                return false;
            // get() empties the future, so if the reconnect below fails, the next call starts a
            // new probe.
            if (asked->get()) {
                try {
                    reconnectServerIfLost();
                    return true;
                } catch (const AppError &) {
                    return false;
                }
            }
        }
        *asked = std::async(std::launch::async, [server = m_server, password = m_serverPassword] {
            // Server and password are copied in, so the thread touches no member of TData. No
            // earlier probe is pending here, so replacing the future does not block.
            return serverConnection::answers(server, password);
        });
        return false;
    });
}

void TData::connectServer()
{
    m_prepared.clear();
    QSqlDatabase db = ledger();
    db.close();
    serverConnection::configure(db, m_server, m_serverPassword);
    if (!db.open())
        throw ServerConnectionError::fromOpen(m_server, db.lastError());
    try {
        // Set first, so that the checks, the creation and the upgrade below run under these limits
        // too.
        const QString what = QStringLiteral("无法设置台账服务器的连接。");
        // The same limits as on the file: a lock held by another computer
        // is waited for as long, no statement runs for ever.
        serverSchema::exec(db, QStringLiteral("set lock_timeout = %1; set statement_timeout = %2")
                                   .arg(busyTimeout())
                                   .arg(statementTimeLimit()),
                           what);
        // Comes before the early return for an empty database, so a newly created ledger is
        // listened to as well.
        m_changes->listen(db);
        // Must precede the hasLedger test: an empty database has no tz either and would be refused
        // as foreign.
        if (serverSchema::isEmpty(db)) {
            serverSchema::create(db);
            m_notices << QStringLiteral("台账服务器上的数据库是空的，已在其中建立新的台账。");
            return;
        }
        if (!serverSchema::hasLedger(db))
            throw AppError(QStringLiteral("台账服务器上的数据库中已有其他数据表，却没有设备表 tz，不是本程序的台账；本程序没有读写它。"));
        const int found = serverSchema::version(db);
        const int latest = migrations::latestVersion();
        // With latest 8, a ledger of version 9 is opened with read-only transactions, one of
        // version 7 is upgraded, and version 8 passes untouched.
        if (found > latest) {
            serverSchema::exec(db, QStringLiteral("set default_transaction_read_only = on"), what);
            m_notices << QStringLiteral("台账服务器上的台账结构是第 %1 版，比本程序所知的第 %2 版新（其他电脑上可能是较新版本的本程序）。"
                                        "为免损坏它，本次只读打开：可以浏览、查询和打印，不能保存、删除或复制设备。")
                             .arg(found)
                             .arg(latest);
        } else if (found < latest) {
            serverSchema::upgrade(db, latest);
            m_notices << QStringLiteral("台账服务器上的台账已从第 %1 版升级到第 %2 版（服务器上的备份由服务器管理员负责）。")
                             .arg(found)
                             .arg(latest);
        }
    } catch (const AppError &) {
        // Left open, the connection would pass the test in reconnectServerIfLost although its
        // checks had failed.
        db.close();
        throw;
    }
}

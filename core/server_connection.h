#pragma once

#include "app_error.h"
#include "dialect.h"
#include "ledger_settings.h"

#include <QSqlDatabase>
#include <QSqlError>

// Why the ledger server could not be reached, for the choice the user is
// offered: try again, change the settings, or open the ledger file.
class ServerConnectionError : public AppError
{
public:
    enum class Fault { WrongPassword, NoPassword, Unreachable, NoDatabase, NoRole, Unverified, Other };

    ServerConnectionError(Fault fault, QString text);
    Fault fault() const { return m_fault; }

    // The error of a failed open of a server connection, in Chinese, the
    // engine's own text after it (it never holds the password).
    static ServerConnectionError fromOpen(const ledgerSettings::Server &server, const QSqlError &error);

private:
    Fault m_fault;
};

namespace serverConnection {

// The connect options of Qt's QPSQL driver for these settings: TLS mode,
// service, a time limit for reaching the server, the program's name.
QString connectOptions(const ledgerSettings::Server &server);

// Sets the connection `db` (not yet open) to `server`.
void configure(QSqlDatabase &db, const ledgerSettings::Server &server, const QString &password);

// A connection named `name` to `server`, opened, outside the data module
// (the target of a migration); raises a ServerConnectionError. The caller
// closes it and removes `name`.
QSqlDatabase open(const QString &name, const ledgerSettings::Server &server, const QString &password);

// True when `server` answers a connection, whether or not it lets this user
// in; on a connection of its own, from any thread.
bool answers(const ledgerSettings::Server &server, const QString &password);

// The engine driver of every ledger server.
const dialect::Driver &driver();

} // namespace serverConnection

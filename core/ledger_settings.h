#pragma once

#include <QString>
#include <optional>

// Which ledger the program opens: the ledger file beside the program (the
// default) or a ledger database on a PostgreSQL server. Chosen, from the
// strongest to the weakest, by the command line (`--ledger`), the user's
// settings and the administrator's Data/ledger.ini beside the program.
// The password is never part of a choice: it lives in a file only the user
// may read, or libpq finds it itself (PGPASSFILE, a service file).
namespace ledgerSettings {

enum class Engine { File, Server };

struct Server
{
    QString host;              // a name, an address or a socket folder
    int port = 5432;
    QString database;
    QString user;
    QString sslMode = QStringLiteral("prefer");
    QString service;           // a section of the service file, instead of the fields
};

struct Choice
{
    Engine engine = Engine::File;
    Server server;
};

// The TLS modes libpq knows, weakest first.
const QStringList &sslModes();

// Reads "key=value" pairs as libpq writes them (values may be quoted with
// '…' and \-escapes): host, port, dbname, user, sslmode, service. A password
// in it is refused: a command line and an ini file are readable by others.
// Raises an AppError naming what is wrong.
Choice fromConnInfo(const QString &conninfo);

// The section `section` of an ini file ("[server]" by default): engine=file
// or engine=server with the keys of Server. A missing file is the file ledger;
// one larger than 64 KB or not a plain file is refused with an AppError.
Choice fromIni(const QString &path, const QString &section = QString());

// `--ledger file`, `--ledger <conninfo>` or `--ledger <section of ledger.ini>`.
Choice fromCommandLine(const QString &value, const QString &iniPath);

// The choice in force: command line, else the user's own choice, else
// ledger.ini, else the file ledger.
Choice resolve(const QString &commandLineValue, const std::optional<Choice> &userChoice, const QString &iniPath);

// Data/ledger.ini beside the program.
QString administratorIni();

// The server passwords kept for this user, each for the one server it was
// typed for (host, port, database, user and service as given): a file in
// the user's config folder that only the user may read or write. A file
// readable by others is refused with an AppError, as libpq refuses such a
// password file. One typed under verify-ca or verify-full is given only
// under a mode that checks as much. A server with none kept gets no password from the program;
// libpq's own password file (PGPASSFILE, ~/.pgpass) and service file still apply.
QString passwordFile();
void storePassword(const Server &server, const QString &password);
QString storedPassword(const Server &server);
bool hasStoredPassword(const Server &server);
void forgetPassword();
// A password kept by an earlier version for whichever server was chosen,
// in a file of its own: it is kept from now on for `server`, the user's own
// choice, and that file removed.
QString legacyPasswordFile();
void adoptLegacyPassword(const Server &server);

// For messages: where the ledger is, without any secret.
QString describe(const Choice &choice);

} // namespace ledgerSettings

#pragma once

#include <QByteArray>
#include <QHash>
#include <QHostAddress>
#include <QString>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

struct MHD_Daemon;

// An HTTP server on libmicrohttpd (GnuTLS for TLS): the library parses every
// request, its cookies and its form (URL-encoded or multipart); a handler
// gets the whole request and answers it whole.
namespace http {

struct Upload
{
    QString field;
    QString fileName;
    QByteArray contentType;
    QByteArray bytes;
};

struct Request
{
    QByteArray method;
    QString path;
    QString peerAddress;
    QHash<QString, QString> cookies;
    QHash<QString, QString> fields;
    std::vector<Upload> uploads;
    bool overTls = false;
};

struct Response
{
    int status = 200;
    QByteArray contentType = "text/html; charset=utf-8";
    QByteArray body;
    std::vector<std::pair<QByteArray, QByteArray>> headers;
};

using Handler = std::function<Response(const Request &)>;

struct Options
{
    QHostAddress address = QHostAddress::LocalHost;
    quint16 port = 0; // 0: a free port the system chooses
    // PEM; TLS when both are given.
    QByteArray certificate;
    QByteArray key;
    // A request whose body would be larger is answered 413 before it is read whole.
    qint64 maxBodyBytes = 2 * 1024 * 1024 + 64 * 1024;
    // A connection idle for longer is closed; one whose request, head and
    // body, takes longer in all is cut.
    std::chrono::seconds idleTimeout{15};
    std::chrono::seconds requestTime{60};
    unsigned connectionLimit = 256;
    unsigned connectionsPerAddress = 32;
};

class Server
{
public:
    // The handler runs on the server's threads, one request at a time per
    // connection, several connections at once.
    Server(Options options, Handler handler);
    ~Server();
    Server(const Server &) = delete;
    Server &operator=(const Server &) = delete;

    // Raises an AppError when the address cannot be listened on or TLS is refused.
    void start();
    // Answers no new connection, finishes the requests under way and returns.
    void stop();
    quint16 port() const;
    bool overTls() const { return !m_options.certificate.isEmpty(); }
    // http://ADDRESS:PORT/ or https://…
    QString address() const;

    // What the server's callbacks need; public for them only.
    struct Context;

private:
    Options m_options;
    Handler m_handler;
    std::unique_ptr<Context> m_context;
    // Cuts the connections of requests that take longer than requestTime.
    void watch();
    std::thread m_watchdog;
    MHD_Daemon *m_daemon = nullptr;
    quint16 m_port = 0;
};

// The bytes of a file readable by the service, at most 1 MB (a certificate, a key).
QByteArray readPem(const QString &path);

} // namespace http

/*
 * Runs an HTTP or HTTPS server on libmicrohttpd and hands each complete request to one handler.
 * The library gives every connection a thread and calls answer() several times per request: once
 * for the headers, then for the pieces of the body, then at its end. An Exchange keeps what has
 * been gathered between those calls, until finished() deletes it. The handler's Response goes out
 * through queue(), which adds the headers common to all answers. A watchdog thread follows the
 * open connections in Context and ends those whose request takes too long.
 */
#include "http_server.h"

#include "app_error.h"

#include <QElapsedTimer>
#include <QFile>
#include <QUrl>
#include <arpa/inet.h>
#include <condition_variable>
#include <mutex>
#include <unordered_map>
#include <cstring>
#include <microhttpd.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace http {

// What the library's callbacks share with the watchdog. The options and the handler belong to the
// Server and are read without a lock, so they must stay in place and unchanged while it runs. The
// mutex guards stopping and connections.
struct Server::Context
{
    const Options *options;
    const Handler *handler;
    bool tls;
    // Every open connection with its socket, for the watchdog: the time its
    // current request began (at the connection, or when the one before was
    // answered) and whether it is being answered. An entry goes before its
    // socket is closed.
    struct Watched
    {
        MHD_socket socket;
        QElapsedTimer since;
        bool answering = false;
    };
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    std::unordered_map<MHD_Connection *, Watched> connections;

    // The clock starts again when an answer is done, so on a connection kept open the pause before
    // the next request counts towards that request's time.
    void setAnswering(MHD_Connection *connection, bool answering)
    {
        const std::lock_guard<std::mutex> lock(mutex);
        const auto it = connections.find(connection);
        if (it == connections.end())
            return;
        it->second.answering = answering;
        if (!answering)
            it->second.since.start();
    }
};

// Made in the first call of answer() and deleted in finished(), also when the client breaks off.
// In that case the form parser is still there, and the destructor frees it.
struct Exchange
{
    Request request;
    MHD_PostProcessor *form = nullptr;
    qint64 bodyBytes = 0;
    int refusal = 0; // 400 for a form the library cannot read
    // Kept as bytes until the body is complete: a part may end in the middle of a UTF-8 character,
    // and decoding each part alone would spoil it.
    QHash<QString, QByteArray> fieldParts;

    ~Exchange()
    {
        if (form)
            MHD_destroy_post_processor(form);
    }
};

namespace {

constexpr size_t formBufferBytes = 64 * 1024;

enum MHD_Result collectCookie(void *target, enum MHD_ValueKind, const char *key, const char *value)
{
    if (key && value)
        static_cast<Request *>(target)->cookies.insert(QString::fromUtf8(key), QString::fromUtf8(value));
    return MHD_YES;
}

// Called by the form parser for each piece of a value. A file name marks an upload: offset 0
// begins a new entry and later pieces are added to the last one, which works because the parts of
// a form arrive one after another.
enum MHD_Result collectField(void *target, enum MHD_ValueKind, const char *key, const char *fileName,
                             const char *contentType, const char *, const char *data, uint64_t offset, size_t size)
{
    auto *exchange = static_cast<Exchange *>(target);
    const QString name = QString::fromUtf8(key ? key : "");
    if (fileName) {
        std::vector<Upload> &uploads = exchange->request.uploads;
        if (offset == 0 || uploads.empty())
            uploads.push_back({name, QString::fromUtf8(fileName), QByteArray(contentType ? contentType : ""), {}});
        uploads.back().bytes.append(data, qsizetype(size));
    } else {
        // A field's value may come in several parts.
        exchange->fieldParts[name].append(data, qsizetype(size));
    }
    return MHD_YES;
}

// The library copies the body, since the caller's Response is gone before everything is sent.
// Destroying the response gives up only this function's hold on it; the queued one stays until it
// has been sent. MHD_NO makes the library close the connection.
MHD_Result queue(MHD_Connection *connection, const Response &answer, bool overTls)
{
    MHD_Response *response =
        MHD_create_response_from_buffer(size_t(answer.body.size()), const_cast<char *>(answer.body.constData()),
                                        MHD_RESPMEM_MUST_COPY);
    if (!response)
        return MHD_NO;
    MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, answer.contentType.constData());
    // Nothing of a page is kept or shown elsewhere, and the label's address
    // never leaves in a Referer.
    MHD_add_response_header(response, "Cache-Control", "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    MHD_add_response_header(response, "Referrer-Policy", "no-referrer");
    MHD_add_response_header(response, "X-Frame-Options", "DENY");
    // The pages depend on these exceptions: /check.js comes from the server itself, the styles
    // stand inside the page, and the script loads photos through blob addresses to make them
    // smaller.
    MHD_add_response_header(response, "Content-Security-Policy",
                            "default-src 'none'; script-src 'self'; style-src 'unsafe-inline'; img-src 'self' blob: data:; "
                            "form-action 'self'; frame-ancestors 'none'; base-uri 'none'");
    if (overTls)
        MHD_add_response_header(response, "Strict-Transport-Security", "max-age=31536000");
    for (const auto &[name, value] : answer.headers)
        MHD_add_response_header(response, name.constData(), value.constData());
    const MHD_Result result = MHD_queue_response(connection, unsigned(answer.status), response);
    MHD_destroy_response(response);
    return result;
}

// Closes the connection, because the rest of a body may still be on its way and would be read as
// the next request.
Response refusal(int status)
{
    Response response;
    response.status = status;
    response.contentType = "text/plain; charset=utf-8";
    response.body = status == 413 ? QByteArray("请求过大。") : QByteArray("请求无法读取。");
    response.headers.push_back({"Connection", "close"});
    return response;
}

// On an IPv6 socket an IPv4 client appears with a mapped address. It is turned back into the
// dotted form, so that the log and the sign-in limit see one spelling. Without an address the text
// is empty.
QString peerOf(MHD_Connection *connection)
{
    const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    if (!info || !info->client_addr)
        return QString();
    QHostAddress address(info->client_addr);
    bool mapped = false;
    const quint32 v4 = address.toIPv4Address(&mapped);
    return mapped ? QHostAddress(v4).toString() : address.toString();
}

MHD_Result answer(void *cls, MHD_Connection *connection, const char *url, const char *method, const char *,
                  const char *uploadData, size_t *uploadDataSize, void **state)
{
    auto *handlers = static_cast<Server::Context *>(cls);
    auto *exchange = static_cast<Exchange *>(*state);
    // The first call has only the headers. Returning MHD_YES without a queued answer asks for the
    // body.
    if (!exchange) {
        exchange = new Exchange;
        *state = exchange;
        exchange->request.method = QByteArray(method);
        exchange->request.path = QUrl::fromPercentEncoding(QByteArray(url));
        exchange->request.peerAddress = peerOf(connection);
        exchange->request.overTls = handlers->tls;
        MHD_get_connection_values(connection, MHD_COOKIE_KIND, collectCookie, &exchange->request);
        // A chunked body has no Content-Length; it gets past this check and is counted piece by
        // piece below.
        const char *length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
        bool known = false;
        const qint64 declared = length ? QByteArray(length).toLongLong(&known) : 0;
        // Answered before the body is read: the client sends none of it.
        if (known && declared > handlers->options->maxBodyBytes)
            return queue(connection, refusal(413), handlers->tls);
        // For a content type that is no form the parser is null: the body is then read and
        // dropped, and the handler gets no fields.
        if (exchange->request.method == "POST")
            exchange->form = MHD_create_post_processor(connection, formBufferBytes, collectField, exchange);
        return MHD_YES;
    }
    if (*uploadDataSize > 0) {
        exchange->bodyBytes += qint64(*uploadDataSize);
        // A body that grows too large cannot be answered any more: the
        // connection is closed. One that takes too long is the watchdog's.
        if (exchange->bodyBytes > handlers->options->maxBodyBytes)
            return MHD_NO;
        // After the first piece that cannot be parsed the rest is only read off, so that the 400
        // can be answered once the body has ended. Setting the size to 0 tells the library that
        // the piece was used up.
        if (exchange->form && !exchange->refusal && MHD_post_process(exchange->form, uploadData, *uploadDataSize) != MHD_YES)
            exchange->refusal = 400;
        *uploadDataSize = 0;
        return MHD_YES;
    }
    // The request is complete. From here on the watchdog leaves the connection alone, however long
    // the handler takes.
    handlers->setAnswering(connection, true);
    // The last field of a URL-encoded form is handed over as the form ends.
    if (exchange->form) {
        if (MHD_destroy_post_processor(exchange->form) != MHD_YES && !exchange->refusal)
            exchange->refusal = 400;
        // Cleared so that the Exchange's destructor does not destroy the parser a second time.
        exchange->form = nullptr;
    }
    if (exchange->refusal)
        return queue(connection, refusal(exchange->refusal), handlers->tls);
    for (auto it = exchange->fieldParts.cbegin(); it != exchange->fieldParts.cend(); ++it)
        exchange->request.fields.insert(it.key(), QString::fromUtf8(it.value()));
    Response response;
    // No exception may pass through the library's C code, so whatever the handler throws ends here
    // as a 500.
    try {
        response = (*handlers->handler)(exchange->request);
    } catch (...) {
        response.status = 500;
        response.contentType = "text/plain; charset=utf-8";
        response.body = QByteArray("服务出错，请稍后再试。");
    }
    return queue(connection, response, handlers->tls);
}

void finished(void *cls, MHD_Connection *connection, void **state, enum MHD_RequestTerminationCode)
{
    static_cast<Server::Context *>(cls)->setAnswering(connection, false);
    delete static_cast<Exchange *>(*state);
    *state = nullptr;
}

void connectionChanged(void *cls, MHD_Connection *connection, void **, enum MHD_ConnectionNotificationCode change)
{
    auto *context = static_cast<Server::Context *>(cls);
    const std::lock_guard<std::mutex> lock(context->mutex);
    // Erasing under the mutex keeps the watchdog from shutting down a socket number that has been
    // closed and given to another connection.
    if (change == MHD_CONNECTION_NOTIFY_CLOSED) {
        context->connections.erase(connection);
        return;
    }
    if (const MHD_ConnectionInfo *info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD)) {
        Server::Context::Watched watched{info->connect_fd, {}, false};
        watched.since.start();
        // Replaces an entry under the same pointer, as the library may use a freed connection's
        // address again.
        context->connections.insert_or_assign(connection, watched);
    }
}

void logError(void *, const char *format, va_list arguments)
{
    // The library's own messages name no request content.
    vfprintf(stderr, format, arguments);
}

} // namespace

Server::Server(Options options, Handler handler) : m_options(std::move(options)), m_handler(std::move(handler)) {}

Server::~Server()
{
    stop();
}

// Checks the TLS settings, fills the Context, starts the library and then the watchdog. If the
// library does not start, no thread is running, and stop() finds nothing to do.
void Server::start()
{
    const bool tls = !m_options.certificate.isEmpty() || !m_options.key.isEmpty();
    if (tls && (m_options.certificate.isEmpty() || m_options.key.isEmpty()))
        throw AppError(QStringLiteral("TLS需要证书和私钥两者。"));
    if (tls && MHD_is_feature_supported(MHD_FEATURE_TLS) != MHD_YES)
        throw AppError(QStringLiteral("此HTTP服务库不支持TLS。"));
    m_context = std::make_unique<Context>();
    m_context->options = &m_options;
    m_context->handler = &m_handler;
    m_context->tls = tls;
    Context *handlers = m_context.get();

    sockaddr_storage socketAddress{};
    unsigned flags = MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_THREAD_PER_CONNECTION | MHD_USE_ERROR_LOG;
    if (m_options.address.protocol() == QAbstractSocket::IPv6Protocol) {
        auto *in6 = reinterpret_cast<sockaddr_in6 *>(&socketAddress);
        in6->sin6_family = AF_INET6;
        in6->sin6_port = htons(m_options.port);
        const Q_IPV6ADDR bytes = m_options.address.toIPv6Address();
        // The IPv6 address is already in network byte order and is copied as it is; the IPv4
        // address is a number in host order and needs htonl().
        std::memcpy(&in6->sin6_addr, &bytes, sizeof bytes);
        flags |= MHD_USE_IPv6;
    } else {
        auto *in4 = reinterpret_cast<sockaddr_in *>(&socketAddress);
        in4->sin_family = AF_INET;
        in4->sin_port = htons(m_options.port);
        in4->sin_addr.s_addr = htonl(m_options.address.toIPv4Address());
    }
    if (tls)
        flags |= MHD_USE_TLS;
    const QByteArray certificate = m_options.certificate + '\0';
    const QByteArray key = m_options.key + '\0';
    // Without TLS the certificate's entry becomes MHD_OPTION_END and the list ends there, so any
    // further option has to stand before these two. The array is read during MHD_start_daemon(),
    // while the socket address it points to still exists.
    MHD_OptionItem items[] = {
        {MHD_OPTION_EXTERNAL_LOGGER, intptr_t(&logError), nullptr},
        {MHD_OPTION_SOCK_ADDR, 0, &socketAddress},
        {MHD_OPTION_CONNECTION_TIMEOUT, long(m_options.idleTimeout.count()), nullptr},
        {MHD_OPTION_CONNECTION_LIMIT, long(m_options.connectionLimit), nullptr},
        {MHD_OPTION_PER_IP_CONNECTION_LIMIT, long(m_options.connectionsPerAddress), nullptr},
        {MHD_OPTION_CONNECTION_MEMORY_LIMIT, long(256 * 1024), nullptr},
        {MHD_OPTION_NOTIFY_COMPLETED, intptr_t(&finished), handlers},
        {MHD_OPTION_NOTIFY_CONNECTION, intptr_t(&connectionChanged), handlers},
        {tls ? MHD_OPTION_HTTPS_MEM_CERT : MHD_OPTION_END, 0, const_cast<char *>(certificate.constData())},
        {tls ? MHD_OPTION_HTTPS_MEM_KEY : MHD_OPTION_END, 0, const_cast<char *>(key.constData())},
        {MHD_OPTION_END, 0, nullptr},
    };
    // The port argument of 0 has no effect, because the socket address given in the options
    // carries the port.
    m_daemon = MHD_start_daemon(flags, 0, nullptr, nullptr, &answer, handlers, MHD_OPTION_ARRAY, items, MHD_OPTION_END);
    if (!m_daemon)
        throw AppError(QStringLiteral("无法在%1端口%2上提供服务（地址已被占用，或证书、私钥无法使用）。")
                           .arg(m_options.address.toString())
                           .arg(m_options.port));
    // With port 0 in the options the system picks a free one, and the library is asked which.
    const MHD_DaemonInfo *info = MHD_get_daemon_info(m_daemon, MHD_DAEMON_INFO_BIND_PORT);
    m_port = info ? info->port : m_options.port;
    m_watchdog = std::thread([this] { watch(); });
}

// Looks every 200 ms, so a request may exceed its time by about that much: with 30 seconds
// allowed, the limit is 30000 ms. The mutex is released only while waiting, so the entries cannot
// change during a pass.
void Server::watch()
{
    Context &context = *m_context;
    const qint64 limit = qint64(m_options.requestTime.count()) * 1000;
    std::unique_lock<std::mutex> lock(context.mutex);
    while (!context.stopping) {
        context.wake.wait_for(lock, std::chrono::milliseconds(200));
        for (auto &[connection, watched] : context.connections) {
            if (!watched.answering && watched.since.elapsed() > limit) {
                // The server's own thread sees the connection end and closes it.
                ::shutdown(watched.socket, SHUT_RDWR);
                // Keeps later passes from shutting the same socket down again until the library
                // closes it and the entry goes.
                watched.answering = true;
            }
        }
    }
}

// Ends the watchdog first, then the library, whose last callbacks still use the Context; it is
// therefore not freed here. MHD_stop_daemon() waits for the connections' threads, so a thread that
// a handler is waiting for must not be the one that calls this. A second call does nothing.
void Server::stop()
{
    if (m_watchdog.joinable()) {
        {
            const std::lock_guard<std::mutex> lock(m_context->mutex);
            m_context->stopping = true;
        }
        m_context->wake.notify_all();
        m_watchdog.join();
    }
    if (m_daemon) {
        MHD_stop_daemon(m_daemon);
        m_daemon = nullptr;
    }
}

quint16 Server::port() const
{
    return m_port;
}

// An IPv6 address stands in brackets, so that its colons are not mistaken for the one before the
// port. The port is the actual one only after start().
QString Server::address() const
{
    const QString host = m_options.address.protocol() == QAbstractSocket::IPv6Protocol
                             ? QLatin1Char('[') + m_options.address.toString() + QLatin1Char(']')
                             : m_options.address.toString();
    return (overTls() ? QStringLiteral("https://") : QStringLiteral("http://")) + host + QLatin1Char(':')
           + QString::number(m_port) + QLatin1Char('/');
}

QByteArray readPem(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("文件“%1”无法读取：%2").arg(path, file.errorString()));
    // Reads one byte more than allowed, which shows an oversized file without loading it whole:
    // 1048576 bytes pass, 1048577 are refused.
    const QByteArray bytes = file.read(1024 * 1024 + 1);
    if (bytes.size() > 1024 * 1024)
        throw AppError(QStringLiteral("文件“%1”过大，不是证书或私钥。").arg(path));
    return bytes;
}

} // namespace http

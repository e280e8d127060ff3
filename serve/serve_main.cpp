/*
 * Runs the check service as a process until SIGTERM or SIGINT. The command line, with the stored
 * settings behind it, chooses the ledger, the listening address and the TLS files; a CheckService
 * is then put over the ledger, and an HTTP server hands it the requests. Requests arrive on the
 * server's threads but wait for the ledger's thread, so the main thread stays in Qt's event loop,
 * even while the server is stopping.
 */
#include "app_error.h"
#include "check_service.h"
#include "clock.h"
#include "data_module.h"
#include "http_server.h"
#include "ledger_settings.h"
#include "paths.h"
#include "program_settings.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>
#include <QSocketNotifier>
#include <QTextStream>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>
#include <unistd.h>

namespace {

// Read end, then write end. At file scope because a signal handler is given nothing but the
// signal's number.
int signalPipe[2] = {-1, -1};

// A handler may call only async-signal-safe functions, which write is and Qt's quit is not. So it
// writes one byte, and the notifier in main quits from the event loop.
void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[1], &byte, 1);
}

void say(const QString &line)
{
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    std::fflush(stderr);
}

// ADDRESS:PORT, [IPv6]:PORT or a bare port on this computer.
void parseListen(const QString &value, http::Options &options)
{
    QString host = QStringLiteral("127.0.0.1");
    QString port = value;
    const int colon = value.lastIndexOf(QLatin1Char(':'));
    if (colon >= 0) {
        host = value.left(colon);
        port = value.mid(colon + 1);
        if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
            host = host.mid(1, host.size() - 2);
    }
    bool number = false;
    const uint portNumber = port.toUInt(&number);
    const QHostAddress address(host);
    // The range is checked before the cast below, which would turn 65536 into 0. A host name is
    // refused, as QHostAddress parses numeric addresses and looks nothing up.
    if (!number || portNumber > 65535 || address.isNull())
        throw AppError(QStringLiteral("监听地址“%1”不是“地址:端口”。").arg(value));
    options.address = address;
    options.port = quint16(portNumber);
}

// The ledger as luting chooses it: the command line, the user's choice, the
// administrator's ledger.ini. A folder is a program folder whose
// Data/Data.mdb luting opens; a file is that ledger file.
void chooseLedger(TData &data, const QString &value)
{
    const QFileInfo given(value);
    // These two forms are not taken for a path, even when a file or folder of that name exists.
    const bool named = value == QLatin1String("file") || value.contains(QLatin1Char('='));
    if (!value.isEmpty() && !named && given.isDir()) {
        paths::setProgramFolder(given.absoluteFilePath());
        return;
    }
    if (!value.isEmpty() && !named && given.isFile()) {
        paths::setLedgerFile(given.absoluteFilePath());
        return;
    }
    const ledgerSettings::Choice choice =
        ledgerSettings::resolve(value, ProgramSettings().ledgerChoice(), ledgerSettings::administratorIni());
    if (choice.engine == ledgerSettings::Engine::Server)
        data.useServer(choice.server, ledgerSettings::storedPassword(choice.server));
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("luting-serve"));
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("鹭汀扫码点检服务"));
    parser.addHelpOption();
    const QCommandLineOption ledgerOption(QStringLiteral("ledger"), QStringLiteral("台账：file、服务器连接串、ledger.ini 的节、程序文件夹或台账文件的路径"),
                                          QStringLiteral("FILE-OR-SERVER"));
    const QCommandLineOption listenOption(QStringLiteral("listen"), QStringLiteral("监听的地址和端口"), QStringLiteral("ADDRESS:PORT"));
    const QCommandLineOption certificateOption(QStringLiteral("certificate"), QStringLiteral("TLS 证书（PEM）"), QStringLiteral("FILE"));
    const QCommandLineOption keyOption(QStringLiteral("key"), QStringLiteral("TLS 私钥（PEM）"), QStringLiteral("FILE"));
    parser.addOptions({ledgerOption, listenOption, certificateOption, keyOption});
    parser.process(application);

    // The pipe must exist before the handlers are set, or an early signal would be written to
    // descriptor -1.
    if (::pipe(signalPipe) != 0)
        return 2;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    QSocketNotifier stopper(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopper, &QSocketNotifier::activated, &application, &QCoreApplication::quit);

    // Destroyed in reverse order: the server goes before the service its handler calls, and the
    // service before the data it was given.
    TData data;
    std::unique_ptr<CheckService> service;
    std::unique_ptr<http::Server> server;
    try {
        chooseLedger(data, parser.value(ledgerOption));
        // What the command line leaves out is as the program's 扫码点检服务 set it.
        const ProgramSettings::CheckService settings = ProgramSettings().checkService();
        http::Options options;
        parseListen(parser.isSet(listenOption) ? parser.value(listenOption) : settings.listen, options);
        // Either option sets aside both stored paths, so a certificate from one source is not
        // paired with a key from the other.
        if (parser.isSet(certificateOption) || parser.isSet(keyOption)) {
            if (!parser.isSet(certificateOption) || !parser.isSet(keyOption))
                throw AppError(QStringLiteral("TLS 需要 --certificate 和 --key 两者。"));
            options.certificate = http::readPem(parser.value(certificateOption));
            options.key = http::readPem(parser.value(keyOption));
        } else if (!settings.certificate.isEmpty()) {
            options.certificate = http::readPem(settings.certificate);
            options.key = http::readPem(settings.key);
        }
        for (const QString &notice : data.DataModuleCreate())
            say(notice);
        service = std::make_unique<CheckService>(data, [] { return appClock::now(); });
        service->log = say;
        server = std::make_unique<http::Server>(options, [&service](const http::Request &request) { return service->handle(request); });
        server->start();
    } catch (const AppError &error) {
        say(error.text());
        return 1;
    }
    // Flushed because stdout is buffered when it is a pipe, and whoever waits there for this line
    // would not see it.
    std::printf("listening on %s\n", server->address().toUtf8().constData());
    std::fflush(stdout);
    QCoreApplication::exec();

    // Requests under way wait for the ledger's thread: it keeps answering
    // them while the server finishes.
    std::atomic<bool> stopped{false};
    std::thread finishing([&] {
        server->stop();
        stopped = true;
    });
    while (!stopped)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    // The thread uses server and stopped by reference, and destroying a std::thread that was not
    // joined ends the process.
    finishing.join();
    return 0;
}

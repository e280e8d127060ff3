/*
 * Sets up a ledger for the service tests and talks to a running service over real HTTP.
 * CheckLedger fills a TData with two labels and three drivers, ServiceProcess starts the program
 * and learns its address from standard output, and fetch runs curl and parses the answer into a
 * Reply. csrfOf and sessionOf take from one answer the token and cookie that the next request must
 * carry. recordCheckOverHttp chains them in that order: page, sign-in, page again, check.
 */
#include "serve_support.h"

#include "clock.h"
#include "daily_checks.h"
#include "date_text.h"
#include "operators.h"
#include "pin_hash.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTimer>
#include <QRegularExpression>
#include <QTest>
#include <csignal>

namespace {

// The certificate is issued four years before it expires: 2024-12-31 gives 2020-12-31. The PIN
// hash is stored under the id that the insert returns, so the insert comes first.
qint64 addDriver(TData &data, const QString &name, const QString &certificate, const QDate &expires)
{
    operators::Operator person;
    person.name = name;
    person.idNumber = QStringLiteral("11010519491231002X");
    person.item = QStringLiteral("N1");
    person.certificateNumber = certificate;
    person.authority = QStringLiteral("广州市市场监督管理局");
    person.issued = expires.addYears(-4);
    person.expires = expires;
    person.status = operators::employed;
    const qint64 id = operators::insertOperator(data, person, {});
    dailyChecks::setPinHash(data, id, pinHash::make(CheckLedger::pin()));
    return id;
}

} // namespace

QDateTime CheckLedger::now()
{
    return QDateTime(QDate(2025, 1, 15), QTime(7, 30));
}

CheckLedger::CheckLedger()
{
    // The day is fixed before the ledger is created, so the set-up below already works with
    // 2025-01-15.
    dateText::setFixedToday(now().date());
    data = std::make_unique<TData>();
    data->DataModuleCreate();
    token = dailyChecks::labelToken(*data, device);
    otherToken = dailyChecks::labelToken(*data, 2);
    // Valid, or expired, whatever day a service started by a test takes for today.
    const qint64 driverId = addDriver(*data, QStringLiteral("张三"), driver(), QDate(2099, 6, 30));
    const qint64 expiredId = addDriver(*data, QStringLiteral("李四"), expiredDriver(), QDate(2024, 12, 31));
    // This id is dropped: staying out of the assignment below is what makes the driver unlinked.
    addDriver(*data, QStringLiteral("王五"), unlinkedDriver(), QDate(2099, 6, 30));
    // The expired driver is assigned too, so only the certificate date sets him apart from the
    // valid one.
    operators::setAssignment(*data, device, {{driverId, expiredId}, 0});
}

// Without form and files curl sends a GET, with either a POST. When no answer comes, the status
// stays 0.
Reply fetch(const QString &url, const QList<std::pair<QString, QString>> &form, const QString &cookie,
            const QList<std::pair<QString, QString>> &files, const QStringList &extra)
{
    // -i puts the response head into the output, where the parser below needs it. The 30 seconds
    // end curl well before the 60-second timer gives up on it.
    QStringList arguments{QStringLiteral("-s"), QStringLiteral("-i"), QStringLiteral("--max-time"), QStringLiteral("30")};
    if (!cookie.isEmpty())
        arguments << QStringLiteral("-H") << QStringLiteral("Cookie: luting_session=") + cookie;
    // curl does not mix URL-encoded data with multipart, so files turn the fields into form parts.
    // --form-string takes a value literally, even one that begins with @ or <.
    for (const auto &[name, value] : form)
        arguments << (files.isEmpty() ? QStringLiteral("--data-urlencode") : QStringLiteral("--form-string")) << name + QLatin1Char('=') + value;
    for (const auto &[name, path] : files)
        arguments << QStringLiteral("-F") << name + QStringLiteral("=@") + path;
    arguments << extra << url;
    // The event loop runs meanwhile: a service in this process answers on it.
    QProcess curl;
    QEventLoop loop;
    QObject::connect(&curl, &QProcess::finished, &loop, &QEventLoop::quit);
    // A curl that cannot be started never emits finished, so without this the loop would wait for
    // the timer.
    QObject::connect(&curl, &QProcess::errorOccurred, &loop, &QEventLoop::quit);
    QTimer::singleShot(60000, &loop, &QEventLoop::quit);
    curl.start(QStringLiteral("curl"), arguments);
    loop.exec();
    Reply reply;
    if (curl.state() != QProcess::NotRunning || curl.exitStatus() != QProcess::NormalExit)
        return reply;
    const QByteArray output = curl.readAllStandardOutput();
    // The last head: a 100 Continue may come before it.
    int start = 0;
    int end = -1;
    // Each pass reads one head up to its blank line. After "HTTP/1.1 100 Continue" the blank line
    // is found at 21, so the next head starts at 25.
    while ((end = output.indexOf("\r\n\r\n", start)) >= 0) {
        const QByteArray head = output.mid(start, end - start);
        const QList<QByteArray> lines = head.split('\n');
        // "HTTP/1.1 303 See Other" gives 303; a malformed first line gives 0, as value() tolerates
        // missing parts.
        reply.status = lines.value(0).split(' ').value(1).toInt();
        reply.headers.clear();
        for (const QByteArray &line : lines.mid(1)) {
            const int colon = line.indexOf(':');
            if (colon > 0)
                reply.headers.insert(QString::fromLatin1(line.left(colon)).toLower(), QString::fromUtf8(line.mid(colon + 1).trimmed()));
        }
        start = end + 4;
        if (reply.status != 100)
            break;
    }
    reply.body = output.mid(start);
    return reply;
}

int recordCheckOverHttp(const QString &deviceAddress)
{
    const Reply shown = fetch(deviceAddress);
    const QString cookie = sessionOf(fetch(deviceAddress + QStringLiteral("/signin"),
                                           {{QStringLiteral("csrf"), csrfOf(shown.body)}, {QStringLiteral("certificate"), CheckLedger::driver()},
                                            {QStringLiteral("pin"), CheckLedger::pin()}}));
    if (cookie.isEmpty())
        return 0;
    // The token is read from the page as the signed-in session gets it, not reused from the first
    // page.
    QList<std::pair<QString, QString>> answers{{QStringLiteral("csrf"), csrfOf(fetch(deviceAddress, {}, cookie).body)}};
    for (int position = 1; position <= 11; ++position)
        answers.append({QStringLiteral("r%1").arg(position), position == 1 ? QStringLiteral("异常") : QStringLiteral("正常")});
    return fetch(deviceAddress + QStringLiteral("/check"), answers, cookie).status;
}

QString csrfOf(const QByteArray &page)
{
    // The two attributes must stand side by side in this order; a page without them gives an empty
    // string.
    static const QRegularExpression hidden(QStringLiteral("name=\"csrf\" value=\"([^\"]*)\""));
    return hidden.match(QString::fromUtf8(page)).captured(1);
}

QString sessionOf(const Reply &reply)
{
    // "luting_session=abc; Path=/" gives "abc". The lookup relies on fetch having lower-cased the
    // header names.
    static const QRegularExpression value(QStringLiteral("^luting_session=([^;]*)"));
    return value.match(reply.headers.value(QStringLiteral("set-cookie"))).captured(1);
}

// Returns once the service has announced its address. If it cannot start, exits early or stays
// silent for 30 seconds, the address remains empty and started() is false.
ServiceProcess::ServiceProcess(const QStringList &arguments, const QProcessEnvironment &environment)
{
    m_process.setProcessEnvironment(environment);
    m_process.start(QStringLiteral(LUTING_SERVE), arguments);
    if (!m_process.waitForStarted(10000))
        return;
    static const QRegularExpression listening(QStringLiteral("^listening on (https?://127\\.0\\.0\\.1:\\d+/)$"));
    QDeadlineTimer deadline(30000);
    QByteArray out;
    while (!deadline.hasExpired() && m_process.state() == QProcess::Running) {
        // The short wait lets the loop notice an exit or the deadline soon, even when nothing is
        // printed.
        m_process.waitForReadyRead(100);
        out += m_process.readAllStandardOutput();
        m_stderr += m_process.readAllStandardError();
        const QRegularExpressionMatch match = listening.match(QString::fromUtf8(out).split(QLatin1Char('\n')).value(0).trimmed());
        if (match.hasMatch() && out.contains('\n')) {
            m_address = match.captured(1);
            return;
        }
    }
}

ServiceProcess::~ServiceProcess()
{
    if (m_process.state() != QProcess::NotRunning) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

// A service that has already ended just reports its exit code. -1 also covers a process that died
// from the signal instead of exiting by itself.
int ServiceProcess::terminate()
{
    if (m_process.state() == QProcess::NotRunning)
        return m_process.exitCode();
    ::kill(pid_t(m_process.processId()), SIGTERM);
    if (!m_process.waitForFinished(15000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
        return -1;
    }
    return m_process.exitStatus() == QProcess::NormalExit ? m_process.exitCode() : -1;
}

void ServiceProcess::kill()
{
    m_process.kill();
    m_process.waitForFinished(5000);
}

// Joins the errors gathered during start-up with those that arrived since. Reading takes them out
// of the process's buffer, hence the cast in a const method.
QString ServiceProcess::output() const
{
    return QString::fromUtf8(m_stderr + const_cast<QProcess &>(m_process).readAllStandardError());
}

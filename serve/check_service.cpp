/*
 * Answers the requests for a device label: the script, the device's page, the sign-in and the
 * storing of a filled checklist. handle() picks the action by path and method, turns an AppError
 * into a page and writes the log line. The actions look up the session on the request's thread and
 * go through onLedger() for whatever touches m_data. Because m_sessions is also used inside those
 * ledger calls, it is reached from several threads, as is m_limit. A driver passes through
 * signIn(), which sets the cookie, before recordCheck() accepts anything.
 */
#include "check_service.h"

#include "app_error.h"
#include "check_pages.h"
#include "daily_checks.h"
#include "data_module.h"
#include "pin_hash.h"
#include "program_settings.h"

#include <QElapsedTimer>
#include <QMetaObject>
#include <QRegularExpression>
#include <QThread>
#include <exception>
#include <optional>

namespace {

http::Response html(int status, QByteArray body)
{
    http::Response response;
    response.status = status;
    response.body = std::move(body);
    return response;
}

// An unknown path, a wrong method and a token without a device all end here, so the answer does
// not tell which it was.
http::Response invalid()
{
    return html(404, checkPages::invalidLabel());
}

// After 303 the browser fetches the target with GET, so reloading the page does not send the
// sign-in form again.
http::Response redirect(const QString &to)
{
    http::Response response;
    response.status = 303;
    response.body = QByteArray();
    response.headers.push_back({"Location", to.toUtf8()});
    return response;
}

// The part of a token a log line may show.
QString shortToken(const QString &token)
{
    // The route asks for at least 16 characters, so at least 12 stay out of the log.
    return token.left(4) + QStringLiteral("…");
}

// A PIN hash made once, verified against for an unknown certificate, so that
// the answer takes as long as for a known one.
const QByteArray &decoyHash()
{
    static const QByteArray hash = pinHash::make(QStringLiteral("000000"));
    return hash;
}

} // namespace

// The object has to live on the thread that owns the ledger, because onLedger() takes thread() for
// it. One clock serves the sessions, the limit and the checks.
CheckService::CheckService(TData &data, Clock clock) : m_data(data), m_clock(clock), m_sessions(clock), m_limit(clock) {}

// Reads the ledger, so it may be called only from within onLedger().
dailyChecks::DevicePage CheckService::pageOf(qint64 deviceId, const QDate &today)
{
    // The ledger's own warning window, as the program shows the status.
    return dailyChecks::devicePage(m_data, deviceId, today, ProgramSettings(m_data).dueWarningDays());
}

// Runs the call on the ledger's thread and waits for its result, which is why the lambda may
// capture the caller's locals by reference. That thread needs a running event loop, or the wait
// does not end. The call must return a value, since there is no optional of void. The return type
// is deduced from this body, so the definition has to stand above its callers.
template<typename Call>
auto CheckService::onLedger(Call call)
{
    using Result = decltype(call());
    // A ledger server that restarted is connected to anew before the call.
    const auto run = [&] {
        m_data.reconnectServerIfLost();
        return call();
    };
    // A blocking queued call to one's own thread would wait for itself forever.
    if (QThread::currentThread() == thread())
        return run();
    std::optional<Result> result;
    std::exception_ptr failure;
    QMetaObject::invokeMethod(
        this,
        [&] {
            // An exception must not travel through the event loop of the ledger's thread; it is
            // carried over and thrown again where the request waits.
            try {
                result.emplace(run());
            } catch (...) {
                failure = std::current_exception();
            }
        },
        Qt::BlockingQueuedConnection);
    if (failure)
        std::rethrow_exception(failure);
    return std::move(*result);
}

http::Response CheckService::handle(const http::Request &request)
{
    // For /d/AbCdEfGhIjKlMnOp/check the first capture is the 16-character token and the second is
    // /check; without an action the second is empty.
    static const QRegularExpression route(QStringLiteral("^/d/([A-Za-z0-9_-]{16,64})(/signin|/check)?$"));
    const QRegularExpressionMatch match = route.match(request.path);
    QElapsedTimer answering;
    answering.start();
    http::Response response;
    QString token;
    if (request.path == QLatin1String("/check.js") && request.method == "GET") {
        response.contentType = "text/javascript; charset=utf-8";
        response.body = checkPages::script();
    } else if (!match.hasMatch()) {
        response = invalid();
    } else {
        token = match.captured(1);
        const QString action = match.captured(2);
        try {
            if (action.isEmpty() && request.method == "GET")
                response = devicePage(request, token);
            else if (action == QLatin1String("/signin") && request.method == "POST")
                response = signIn(request, token);
            else if (action == QLatin1String("/check") && request.method == "POST")
                response = recordCheck(request, token);
            else
                response = invalid();
        } catch (const AppError &error) {
            // The engine's text is for the log, not for the phone.
            if (log)
                log(QStringLiteral("error: ") + error.text());
            response = html(500, checkPages::message(QStringLiteral("服务出错"), QStringLiteral("请稍后再试。")));
        }
    }
    // Runs on the request's own thread, so the log function has to bear calls from several at
    // once. A path that did not match is logged as a dash, never with its text.
    if (log) {
        const QString path = token.isEmpty() ? QStringLiteral("-") : QStringLiteral("/d/") + shortToken(token) + match.captured(2);
        log(QStringLiteral("%1 %2 %3 %4 %5 %6ms")
                .arg(m_clock().toString(Qt::ISODate), request.peerAddress, QString::fromLatin1(request.method), path)
                .arg(response.status)
                .arg(answering.elapsed()));
    }
    return response;
}

http::Response CheckService::devicePage(const http::Request &request, const QString &token)
{
    const std::optional<Sessions::Session> session = m_sessions.find(request.cookies.value(QLatin1String(sessionCookie)), token);
    const QDate today = m_clock().date();
    return onLedger([&]() -> http::Response {
        const std::optional<qint64> device = dailyChecks::deviceOfToken(m_data, token);
        if (!device)
            return invalid();
        const dailyChecks::DevicePage page = pageOf(*device, today);
        // Without a session the same address shows the sign-in form, with status 200 because
        // nothing has failed yet.
        if (!session)
            return html(200, checkPages::signIn(page, QStringLiteral("/d/%1/signin").arg(token), m_sessions.signInToken(token), {}, {}));
        return html(200, checkPages::checklist(page, session->operatorName, QStringLiteral("/d/%1/check").arg(token), session->csrf,
                                               dailyChecks::checklist(m_data, page.variety), {}));
    });
}

http::Response CheckService::signIn(const http::Request &request, const QString &token)
{
    const QString certificate = request.fields.value(QStringLiteral("certificate")).trimmed().left(64);
    const QString pin = request.fields.value(QStringLiteral("pin"));
    struct Found
    {
        std::optional<qint64> device;
        dailyChecks::DevicePage page;
        std::optional<operators::Operator> driver;
        QByteArray hash;
        QString refusal;
    };
    const QDate today = m_clock().date();
    // One turn collects all that the sign-in needs from the ledger. The PIN is verified after it,
    // on the request's thread, so the hashing does not hold up the ledger.
    const Found found = onLedger([&] {
        Found f;
        f.device = dailyChecks::deviceOfToken(m_data, token);
        if (!f.device)
            return f;
        f.page = pageOf(*f.device, today);
        f.driver = dailyChecks::operatorByCertificate(m_data, certificate);
        // Read with the rest, so that a right PIN needs no second turn on the
        // ledger's thread, where the checks are being stored; it is told only
        // after the PIN was right.
        if (f.driver) {
            f.hash = dailyChecks::pinHash(m_data, f.driver->id);
            f.refusal = dailyChecks::signInRefusal(m_data, *f.driver, *f.device, today);
        }
        return f;
    });
    if (!found.device)
        return invalid();
    const QString action = QStringLiteral("/d/%1/signin").arg(token);
    const auto again = [&](int status, const QString &notice) {
        return html(status, checkPages::signIn(found.page, action, m_sessions.signInToken(token), certificate, notice));
    };
    // Checked before the limit and the PIN, so that an expired page is not counted as a failed
    // sign-in.
    if (!m_sessions.checkSignInToken(request.fields.value(QStringLiteral("csrf")), token))
        return again(403, QStringLiteral("页面已过期，请重新登录。"));
    const qint64 wait = m_limit.waitSeconds(certificate, request.peerAddress);
    // While the wait lasts even a right PIN is turned away, unverified. Minutes are rounded up: 60
    // seconds give 1, 61 give (61 + 59) / 60 = 2.
    if (wait > 0)
        return again(429, QStringLiteral("登录失败次数过多，请%1分钟后再试。").arg((wait + 59) / 60));
    // The comma expression verifies against the decoy, drops the outcome and yields false. A known
    // driver without a PIN hash takes this way too.
    const bool right = found.driver && !found.hash.isEmpty() ? pinHash::verify(found.hash, pin)
                                                             : (pinHash::verify(decoyHash(), pin), false);
    if (!right) {
        m_limit.noteFailure(certificate, request.peerAddress);
        return again(401, QStringLiteral("证书编号或点检密码不正确。"));
    }
    // Stands before the refusal, so that a right PIN is noted even if the driver may not use this
    // device.
    m_limit.noteSuccess(certificate);
    if (!found.refusal.isEmpty()) {
        onLedger([&] {
            dailyChecks::logRefusal(m_data, *found.device, certificate, found.refusal, request.peerAddress, m_clock());
            return true;
        });
        return again(403, found.refusal);
    }
    const QString cookie = m_sessions.open(token, found.driver->id, found.driver->name);
    if (cookie.isEmpty())
        return again(503, QStringLiteral("登录的人数过多，请稍后再试。"));
    // The path limits the cookie to this label's addresses, and Max-Age matches the session's
    // lifetime. Secure is added only over TLS, because browsers would not send such a cookie back
    // over plain HTTP.
    http::Response response = redirect(QStringLiteral("/d/%1").arg(token));
    QByteArray setCookie = QByteArray(sessionCookie) + '=' + cookie.toLatin1() + "; Path=/d/" + token.toLatin1()
                           + "; Max-Age=" + QByteArray::number(Sessions::lifetimeSeconds) + "; HttpOnly; SameSite=Strict";
    if (request.overTls)
        setCookie += "; Secure";
    response.headers.push_back({"Set-Cookie", setCookie});
    return response;
}

http::Response CheckService::recordCheck(const http::Request &request, const QString &token)
{
    const std::optional<Sessions::Session> session = m_sessions.find(request.cookies.value(QLatin1String(sessionCookie)), token);
    // Taken once, so that the stored check, the status on the page and the time shown agree.
    const QDateTime now = m_clock();
    return onLedger([&]() -> http::Response {
        const std::optional<qint64> device = dailyChecks::deviceOfToken(m_data, token);
        if (!device)
            return invalid();
        dailyChecks::DevicePage page = pageOf(*device, now.date());
        if (!session)
            return html(401, checkPages::signIn(page, QStringLiteral("/d/%1/signin").arg(token), m_sessions.signInToken(token), {},
                                                QStringLiteral("登录已过期，请重新登录。")));
        const std::vector<dailyChecks::ChecklistItem> items = dailyChecks::checklist(m_data, page.variety);
        const auto again = [&](int status, const QString &notice) {
            return html(status, checkPages::checklist(page, session->operatorName, QStringLiteral("/d/%1/check").arg(token),
                                                      session->csrf, items, notice));
        };
        if (!sameSecret(request.fields.value(QStringLiteral("csrf")), session->csrf))
            return again(403, QStringLiteral("页面已过期，请重新填写。"));
        std::vector<dailyChecks::Answer> answers;
        int abnormal = 0;
        // The ledger's list decides which fields are read: one for a position not in it is
        // ignored, and a missing result is empty and gives 400.
        for (const dailyChecks::ChecklistItem &item : items) {
            const QString n = QString::number(item.position);
            const QString result = request.fields.value(QStringLiteral("r") + n);
            if (result != QStringLiteral("正常") && result != QStringLiteral("异常"))
                return again(400, QStringLiteral("请为每个检查项目选择正常或异常。"));
            dailyChecks::Answer answer;
            answer.position = item.position;
            answer.abnormal = result == QStringLiteral("异常");
            answer.note = request.fields.value(QStringLiteral("n") + n).left(1000);
            // Parts without bytes are passed over; if a field holds several photos, the last one
            // stays.
            for (const http::Upload &upload : request.uploads) {
                if (upload.field == QStringLiteral("p") + n && !upload.bytes.isEmpty())
                    answer.photo = upload.bytes;
            }
            abnormal += answer.abnormal ? 1 : 0;
            answers.push_back(std::move(answer));
        }
        // An AppError while storing is shown to the driver with the form, unlike other ledger
        // errors, which handle() answers with 500.
        try {
            dailyChecks::recordCheck(m_data, *device, session->operatorId, request.peerAddress, now, answers);
        } catch (const AppError &error) {
            return again(400, error.text());
        }
        // Read again, because the check just stored may have changed the device's status.
        page = pageOf(*device, now.date());
        return html(200, checkPages::stored(page, session->operatorName, now.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), abnormal));
    });
}

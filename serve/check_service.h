#pragma once

#include "daily_checks.h"
#include "http_server.h"
#include "sessions.h"
#include "sign_in_limit.h"

#include <QDateTime>
#include <QObject>
#include <functional>

class TData;

// The drivers' check pages on the ledger: a label's address shows its
// device, the driver signs in with certificate number and PIN, records the
// checklist. Requests arrive on the server's threads; every call into the
// ledger runs on the thread that owns it, one at a time.
class CheckService : public QObject
{
public:
    using Clock = std::function<QDateTime()>;
    CheckService(TData &data, Clock clock);

    http::Response handle(const http::Request &request);

    // One line per request, for the service's log: never a PIN, a cookie or a whole token.
    std::function<void(const QString &line)> log;

private:
    http::Response devicePage(const http::Request &request, const QString &token);
    http::Response signIn(const http::Request &request, const QString &token);
    http::Response recordCheck(const http::Request &request, const QString &token);
    template<typename Call>
    auto onLedger(Call call);
    dailyChecks::DevicePage pageOf(qint64 deviceId, const QDate &today);

    TData &m_data;
    Clock m_clock;
    Sessions m_sessions;
    SignInLimit m_limit;
};

// The name of the session cookie.
inline constexpr const char *sessionCookie = "luting_session";

#pragma once

#include "daily_checks.h"
#include "http_server.h"
#include "sessions.h"
#include "sign_in_limit.h"

#include <QDateTime>
#include <QObject>
#include <QThread>
#include <functional>
#include <memory>

class TData;

// The drivers' check pages on the ledger: a label's address shows its
// device, the driver signs in with certificate number and PIN, records the
// checklist. Requests arrive on the server's threads; every write to the
// ledger runs on the thread that owns it, one at a time; the pages read on a
// read-only connection of their own on a thread of its own, so that no page
// waits behind a check being stored.
class CheckService : public QObject
{
public:
    using Clock = std::function<QDateTime()>;
    CheckService(TData &data, Clock clock);
    ~CheckService() override;

    http::Response handle(const http::Request &request);

    // One line per request, for the service's log: never a PIN, a cookie or a whole token.
    std::function<void(const QString &line)> log;

private:
    http::Response devicePage(const http::Request &request, const QString &token);
    http::Response signIn(const http::Request &request, const QString &token);
    http::Response recordCheck(const http::Request &request, const QString &token);
    // `call(TData &)` on the thread of the ledger's connection that writes, or of the one that reads.
    template<typename Call>
    auto onLedger(Call call);
    template<typename Call>
    auto onReader(Call call);

    TData &m_data;
    // The reading connection, made, used and closed on m_reading; none when
    // it could not be opened: the ledger's own thread then reads.
    QThread m_reading;
    QObject m_readingContext;
    std::unique_ptr<TData> m_reader;
    Clock m_clock;
    Sessions m_sessions;
    SignInLimit m_limit;
};

// The name of the session cookie.
inline constexpr const char *sessionCookie = "luting_session";

#pragma once

#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QString>
#include <deque>
#include <functional>

// Failed sign-ins counted per certificate and per address: after `limit`
// failures within `window`, either waits until the oldest of them is out of
// the window. Safe to use from several threads.
class SignInLimit
{
public:
    using Clock = std::function<QDateTime()>;
    explicit SignInLimit(Clock clock, int limit = 5, qint64 windowSeconds = 15 * 60);

    // Seconds to wait before this certificate may be tried from this
    // address; 0 when it may be tried now.
    qint64 waitSeconds(const QString &certificate, const QString &address);
    void noteFailure(const QString &certificate, const QString &address);
    // A right PIN forgets the certificate's failures, not the address's.
    void noteSuccess(const QString &certificate);

private:
    qint64 waitFor(const QString &key, const QDateTime &now);
    void prune(const QDateTime &now);

    Clock m_clock;
    int m_limit;
    qint64 m_window;
    QMutex m_mutex;
    QHash<QString, std::deque<QDateTime>> m_failures;
};

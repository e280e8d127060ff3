/*
 * Keeps the times of recent failed sign-ins in one table, under a key for the certificate and a
 * key for the address, and works out from them how long to wait. The public methods lock the mutex
 * and read the clock; waitFor and prune rely on that lock being held.
 */
#include "sign_in_limit.h"

#include <QMutexLocker>

namespace {

// The prefixes keep the two kinds of key apart. Certificates alike in their first 64 characters
// share a count.
QString certificateKey(const QString &certificate)
{
    return QStringLiteral("c:") + certificate.left(64);
}

QString addressKey(const QString &address)
{
    return QStringLiteral("a:") + address;
}

// Keys of failures long past are dropped once this many are kept.
constexpr int pruneAbove = 10000;

} // namespace

SignInLimit::SignInLimit(Clock clock, int limit, qint64 windowSeconds)
    : m_clock(std::move(clock)), m_limit(limit), m_window(windowSeconds)
{
}

qint64 SignInLimit::waitFor(const QString &key, const QDateTime &now)
{
    auto it = m_failures.find(key);
    if (it == m_failures.end())
        return 0;
    std::deque<QDateTime> &times = it.value();
    while (!times.empty() && times.front().secsTo(now) >= m_window)
        times.pop_front();
    if (int(times.size()) < m_limit)
        return 0;
    // With a limit of 5 and a window of 900 seconds, five failures of which the oldest was 600
    // seconds ago give a wait of 300.
    return std::max<qint64>(1, m_window - times[times.size() - size_t(m_limit)].secsTo(now));
}

qint64 SignInLimit::waitSeconds(const QString &certificate, const QString &address)
{
    QMutexLocker locker(&m_mutex);
    const QDateTime now = m_clock();
    return std::max(waitFor(certificateKey(certificate), now), waitFor(addressKey(address), now));
}

void SignInLimit::noteFailure(const QString &certificate, const QString &address)
{
    QMutexLocker locker(&m_mutex);
    const QDateTime now = m_clock();
    if (m_failures.size() > pruneAbove)
        prune(now);
    for (const QString &key : {certificateKey(certificate), addressKey(address)}) {
        std::deque<QDateTime> &times = m_failures[key];
        times.push_back(now);
        // Only the newest `limit` decide a wait.
        while (int(times.size()) > m_limit)
            times.pop_front();
    }
}

void SignInLimit::noteSuccess(const QString &certificate)
{
    QMutexLocker locker(&m_mutex);
    m_failures.remove(certificateKey(certificate));
}

void SignInLimit::prune(const QDateTime &now)
{
    for (auto it = m_failures.begin(); it != m_failures.end();) {
        // The newest time is last, so once it is out of the window all the others are too.
        if (it.value().empty() || it.value().back().secsTo(now) >= m_window)
            it = m_failures.erase(it);
        else
            ++it;
    }
}

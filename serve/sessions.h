#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QMutex>
#include <QString>
#include <functional>
#include <optional>

// Signed-in drivers, each known by a random cookie bound to the one
// device's page where the driver signed in, and forms' CSRF tokens. Safe to
// use from several threads.
class Sessions
{
public:
    using Clock = std::function<QDateTime()>;
    static constexpr qint64 lifetimeSeconds = 15 * 60;
    static constexpr int limit = 20000;

    explicit Sessions(Clock clock);

    struct Session
    {
        QString deviceToken;
        qint64 operatorId = 0;
        QString operatorName;
        QString csrf;
        QDateTime expires;
    };
    // The new session's cookie value; empty when too many are open.
    QString open(const QString &deviceToken, qint64 operatorId, const QString &operatorName);
    // The session of the cookie, when it is open and bound to this device's page.
    std::optional<Session> find(const QString &cookie, const QString &deviceToken);
    void close(const QString &cookie);

    // A token for a form shown before signing in: the device's page and the
    // time, signed with the service's own key; good for the session's lifetime.
    QString signInToken(const QString &deviceToken) const;
    bool checkSignInToken(const QString &token, const QString &deviceToken) const;

    // Random bytes as URL-safe Base64 text without padding.
    static QString randomText(int bytes);

private:
    void prune(const QDateTime &now);

    Clock m_clock;
    QByteArray m_key;
    QMutex m_mutex;
    QHash<QString, Session> m_sessions;
};

// Two texts compared in a time that does not tell where they differ.
bool sameSecret(const QString &a, const QString &b);

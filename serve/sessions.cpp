/*
 * Keeps signed-in sessions in memory and makes the tokens that guard forms. A session is an entry
 * in a table under one mutex, found by its random cookie. A sign-in token is stored nowhere: it
 * carries its own issue time and a MAC over that time and the device's token, so checking it needs
 * only the key and the clock.
 */
#include "sessions.h"

#include "app_error.h"

#include <QMutexLocker>
#include <QtEndian>
#include <sodium.h>

namespace {

constexpr auto base64 = QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals;

QByteArray mac(const QByteArray &key, const QByteArray &message)
{
    QByteArray out(crypto_auth_BYTES, Qt::Uninitialized);
    crypto_auth(reinterpret_cast<unsigned char *>(out.data()), reinterpret_cast<const unsigned char *>(message.constData()),
                quint64(message.size()), reinterpret_cast<const unsigned char *>(key.constData()));
    return out;
}

} // namespace

// The length is compared first and is not hidden. Two empty texts do not match, so a missing
// secret cannot equal another missing one.
bool sameSecret(const QString &a, const QString &b)
{
    const QByteArray x = a.toUtf8();
    const QByteArray y = b.toUtf8();
    return x.size() == y.size() && x.size() > 0 && sodium_memcmp(x.constData(), y.constData(), size_t(x.size())) == 0;
}

// 32 bytes give 43 characters.
QString Sessions::randomText(int bytes)
{
    if (sodium_init() < 0)
        throw AppError(QStringLiteral("密码库无法初始化。"));
    QByteArray random(bytes, Qt::Uninitialized);
    randombytes_buf(random.data(), size_t(random.size()));
    return QString::fromLatin1(random.toBase64(base64));
}

// The key is made anew for each object, so sign-in tokens do not outlive it, just as the sessions
// do not.
Sessions::Sessions(Clock clock) : m_clock(std::move(clock))
{
    if (sodium_init() < 0)
        throw AppError(QStringLiteral("密码库无法初始化。"));
    m_key = QByteArray(crypto_auth_KEYBYTES, Qt::Uninitialized);
    crypto_auth_keygen(reinterpret_cast<unsigned char *>(m_key.data()));
}

QString Sessions::open(const QString &deviceToken, qint64 operatorId, const QString &operatorName)
{
    const QDateTime now = m_clock();
    QMutexLocker locker(&m_mutex);
    // Expired sessions are swept out only when the table is full; until then find drops those it
    // meets.
    if (m_sessions.size() >= limit)
        prune(now);
    if (m_sessions.size() >= limit)
        return QString();
    const QString cookie = randomText(32);
    // The expiry is fixed here; find does not extend it.
    m_sessions.insert(cookie, {deviceToken, operatorId, operatorName, randomText(32), now.addSecs(lifetimeSeconds)});
    return cookie;
}

std::optional<Sessions::Session> Sessions::find(const QString &cookie, const QString &deviceToken)
{
    const QDateTime now = m_clock();
    QMutexLocker locker(&m_mutex);
    const auto it = m_sessions.constFind(cookie);
    if (it == m_sessions.constEnd())
        return std::nullopt;
    if (it->expires <= now) {
        m_sessions.erase(it);
        return std::nullopt;
    }
    // A cookie shown for another device's page finds nothing, but its session stays open.
    if (it->deviceToken != deviceToken)
        return std::nullopt;
    return *it;
}

void Sessions::close(const QString &cookie)
{
    QMutexLocker locker(&m_mutex);
    m_sessions.remove(cookie);
}

// The caller holds m_mutex, which is not recursive.
void Sessions::prune(const QDateTime &now)
{
    for (auto it = m_sessions.begin(); it != m_sessions.end();) {
        if (it->expires <= now)
            it = m_sessions.erase(it);
        else
            ++it;
    }
}

QString Sessions::signInToken(const QString &deviceToken) const
{
    // The time has a fixed width of 8 bytes, so the signed message divides in one way only into
    // time and device token.
    QByteArray issued(8, Qt::Uninitialized);
    qToBigEndian<qint64>(m_clock().toSecsSinceEpoch(), issued.data());
    const QByteArray signature = mac(m_key, issued + deviceToken.toUtf8());
    return QString::fromLatin1((issued + signature).toBase64(base64));
}

bool Sessions::checkSignInToken(const QString &token, const QString &deviceToken) const
{
    const auto decoded = QByteArray::fromBase64Encoding(token.toLatin1(), base64 | QByteArray::AbortOnBase64DecodingErrors);
    // The exact size is required before the bytes after the eighth are read as the MAC.
    if (!decoded || decoded.decoded.size() != 8 + int(crypto_auth_BYTES))
        return false;
    const QByteArray issued = decoded.decoded.left(8);
    const QByteArray message = issued + deviceToken.toUtf8();
    if (crypto_auth_verify(reinterpret_cast<const unsigned char *>(decoded.decoded.constData() + 8),
                           reinterpret_cast<const unsigned char *>(message.constData()), quint64(message.size()),
                           reinterpret_cast<const unsigned char *>(m_key.constData()))
        != 0)
        return false;
    // An age of 0 to 899 seconds passes; 900 is too old, and a time ahead of the clock is refused.
    const qint64 age = m_clock().toSecsSinceEpoch() - qFromBigEndian<qint64>(issued.constData());
    return age >= 0 && age < lifetimeSeconds;
}

#include "pin_hash.h"

#include "app_error.h"

#include <QSemaphore>
#include <sodium.h>

namespace pinHash {

namespace {

void initialise()
{
    static const int result = sodium_init();
    if (result < 0)
        throw AppError(QStringLiteral("密码库无法初始化。"));
}

// Argon2id at 2 passes over 19 MiB, the configuration OWASP recommends for
// stored passwords: libsodium's "interactive" 64 MiB is bound by memory
// bandwidth at some 23 hashes a second on all cores, fewer than a shift's
// drivers sign in at its start, and each guess is also held to five per
// quarter hour. A stored hash names its own limits, so one made with
// other limits still verifies.
constexpr unsigned long long opsLimit = 2;
constexpr size_t memLimit = size_t(19) * 1024 * 1024;
static_assert(opsLimit >= crypto_pwhash_OPSLIMIT_MIN && memLimit >= crypto_pwhash_MEMLIMIT_MIN);

// Each hash holds its memory limit while it runs: at most this many at once.
QSemaphore &running()
{
    static QSemaphore semaphore(4);
    return semaphore;
}

} // namespace

bool acceptable(const QString &pin)
{
    if (pin.size() < 4 || pin.size() > 12)
        return false;
    for (const QChar c : pin) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return false;
    }
    return true;
}

QByteArray make(const QString &pin)
{
    initialise();
    if (!acceptable(pin))
        throw AppError(QStringLiteral("点检密码须为4到12位数字。"));
    const QByteArray bytes = pin.toUtf8();
    char hash[crypto_pwhash_STRBYTES];
    running().acquire();
    const int result = crypto_pwhash_str(hash, bytes.constData(), size_t(bytes.size()), opsLimit, memLimit);
    running().release();
    if (result != 0)
        throw AppError(QStringLiteral("点检密码无法保存：内存不足。"));
    return QByteArray(hash);
}

bool verify(const QByteArray &hash, const QString &pin)
{
    initialise();
    if (hash.isEmpty() || hash.size() >= crypto_pwhash_STRBYTES || pin.size() > 64)
        return false;
    const QByteArray bytes = pin.toUtf8();
    const QByteArray terminated = hash + '\0';
    running().acquire();
    const bool right = crypto_pwhash_str_verify(terminated.constData(), bytes.constData(), size_t(bytes.size())) == 0;
    running().release();
    return right;
}

} // namespace pinHash

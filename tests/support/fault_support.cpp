/*
 * Creates file system failures for a test by means of scoped objects whose destructors undo what
 * the constructors did, and supplies file bytes and replayable random numbers.
 */
#include "fault_support.h"

#include <QFile>
#include <QtGlobal>
#include <QProcess>
#include <csignal>
#include <unistd.h>

ReadOnlyFolder::ReadOnlyFolder(const QString &folder)
    : m_folder(folder)
{
    // Root may write despite missing permission bits, so only the immutable attribute stops it;
    // other users need just chmod.
    if (geteuid() == 0)
        m_ok = QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-R"), QStringLiteral("+i"), folder}) == 0;
    else
        m_ok = QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("a-w"), folder}) == 0;
}

ReadOnlyFolder::~ReadOnlyFolder()
{
    if (geteuid() == 0)
        QProcess::execute(QStringLiteral("chattr"), {QStringLiteral("-R"), QStringLiteral("-i"), m_folder});
    else
        QProcess::execute(QStringLiteral("chmod"), {QStringLiteral("-R"), QStringLiteral("u+w"), m_folder});
}

FileSizeLimit::FileSizeLimit(qint64 bytes)
{
    // Only the soft limit is lowered. The hard limit stays, so the destructor may raise the soft
    // one again without privileges.
    getrlimit(RLIMIT_FSIZE, &m_old);
    struct rlimit limited = m_old;
    limited.rlim_cur = rlim_t(bytes);
    // A write beyond the limit then fails as on a full disk instead of
    // killing the process.
    m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    setrlimit(RLIMIT_FSIZE, &limited);
}

FileSizeLimit::~FileSizeLimit()
{
    // The limit goes back before the signal handler, so no write can meet the limit with the old
    // handler in place.
    setrlimit(RLIMIT_FSIZE, &m_old);
    std::signal(SIGXFSZ, m_previousHandler);
}

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    // An unreadable file and an empty one both give an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QRandomGenerator &killWaits()
{
    // Seeding happens once, on the first call; later calls continue the same sequence. A seed that
    // is not a number counts as unset.
    static QRandomGenerator generator = [] {
        bool given = false;
        const quint32 seed = quint32(qEnvironmentVariable("LUTING_TEST_SEED").toUInt(&given));
        const quint32 used = given ? seed : QRandomGenerator::system()->generate();
        qInfo("kill waits: LUTING_TEST_SEED=%u", used);
        return QRandomGenerator(used);
    }();
    return generator;
}

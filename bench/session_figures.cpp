#include "session_figures.h"

#include "backup.h"
#include "data_module.h"
#include "figures.h"
#include "file_copy.h"
#include "ledger.h"
#include "main_form.h"
#include "paths.h"
#include "session.h"
#include "test_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <stdexcept>

namespace bench {

namespace {

TMainForm *shownMainForm()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<TMainForm *>(widget); window && window->isVisible())
            return window;
    }
    return nullptr;
}

// Whether a copy is still being written into the folder: its part file is
// there from the moment its name is chosen until it is in place, its lock
// (and the record's) until its writer is done with it, and the record names
// it unfinished from the moment it is handed on until it is in place.
bool copyUnderWay(const QString &backupFolder)
{
    const QDir folder(backupFolder);
    if (!folder.entryList({QStringLiteral("*.part"), QStringLiteral("*.lock")}, QDir::Files | QDir::Hidden).isEmpty())
        return true;
    QFile record(folder.filePath(QStringLiteral("backups.json")));
    return record.open(QIODevice::ReadOnly)
           && !QJsonDocument::fromJson(record.readAll()).object().value(QStringLiteral("unfinished")).toArray().isEmpty();
}

int saveChange(TMainForm &window, const QString &value)
{
    const qint64 id = window.Query1.idAt(0);
    int saved = 0;
    runAction(&window, [&] { saved = ledger::updateDevice(window.Query1.data(), id, {{QStringLiteral("CCBH"), value}}); });
    return saved;
}

void closeWindow(TMainForm &window, int saved)
{
    std::printf("saved %d\nclosing\n", saved);
    std::fflush(stdout);
    window.close();
}

// The list shown and its keys read, one change saved, the window closed.
void driveExit(QTimer &user)
{
    QObject::connect(&user, &QTimer::timeout, [&user] {
        TMainForm *window = shownMainForm();
        if (!window || window->Query1.keysPending() || window->Query1.recordCount() == 0)
            return;
        // A change waits for the day's copy and the ledger's check: the
        // timer must not come back in while it does.
        user.stop();
        closeWindow(*window, saveChange(*window, QStringLiteral("EXIT-CHANGE")));
    });
    user.start(20);
}

struct WaitWatch
{
    QElapsedTimer sinceTurn;
    QElapsedTimer sinceChange;
    double longest = 0;
    bool copySeen = false;
    int changes = 0;
    int saved = 0;
};

// A timer of 1 ms measures every turn of the event loop, the nested loops of
// a change's wait included (a timer of its own: Qt never fires a timer again
// while its own handler runs); from the first turn on, a change every 50 ms
// until the day's copy is done.
void driveWait(QTimer &turns, QTimer &user, WaitWatch &watch)
{
    QObject::connect(&turns, &QTimer::timeout, [&watch] {
        if (watch.sinceTurn.isValid())
            watch.longest = std::max(watch.longest, double(watch.sinceTurn.nsecsElapsed()) / 1e6);
        watch.sinceTurn.start();
    });
    turns.setTimerType(Qt::PreciseTimer);
    turns.start(1);
    QObject::connect(&user, &QTimer::timeout, [&turns, &user, &watch] {
        TMainForm *window = shownMainForm();
        backup::AutoBackup *autoBackup = backup::AutoBackup::current();
        if (!window || !autoBackup || window->Query1.recordCount() == 0)
            return;
        watch.copySeen = watch.copySeen || autoBackup->running();
        // Done once the copy has run (a change may have begun it and waited
        // for all of it).
        if ((watch.copySeen || watch.changes > 0) && !autoBackup->running()) {
            user.stop();
            turns.stop();
            std::printf("longest %.1f %d\n", watch.longest, watch.changes);
            closeWindow(*window, watch.saved == watch.changes ? 1 : 0);
            return;
        }
        if (watch.sinceChange.isValid() && watch.sinceChange.elapsed() < 50)
            return;
        watch.saved += saveChange(*window, QStringLiteral("WAIT-%1").arg(++watch.changes));
        watch.sinceChange.start();
    });
    user.start(1);
}

struct SessionRun
{
    double closeToExitMs = 0;
    QList<QByteArray> said;
};

// A copy of the program folder for the session children, and their settings
// apart from those of whoever runs the benchmark.
class SessionFolder
{
public:
    explicit SessionFolder(const QString &folder)
        : m_program(m_scratch.filePath(QStringLiteral("program"))),
          m_environment(QProcessEnvironment::systemEnvironment())
    {
        QDir(m_program).mkpath(QStringLiteral("Data"));
        for (const QString &file : {QStringLiteral("Data/Data.mdb"), QStringLiteral("Data/Temp.mdb")}) {
            // On the disk, as a user's ledger at rest is: else the session's
            // first sync writes out the whole copy.
            if (!QFile::copy(folder + QLatin1Char('/') + file, m_program + QLatin1Char('/') + file)
                || !fileCopy::syncPath(m_program + QLatin1Char('/') + file))
                throw std::runtime_error("the program folder could not be copied for a session child");
        }
        m_environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_scratch.filePath(QStringLiteral("config")));
    }

    SessionRun run(const QString &what)
    {
        QProcess child;
        child.setProcessEnvironment(m_environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {sessionChildOption(), what, m_program});
        QByteArray said;
        while (!said.contains("closing\n") && child.waitForReadyRead(300000))
            said += child.readAllStandardOutput();
        QElapsedTimer sinceClose;
        sinceClose.start();
        const bool ended = child.waitForFinished(120000);
        SessionRun result;
        result.closeToExitMs = double(sinceClose.nsecsElapsed()) / 1e6;
        said += child.readAllStandardOutput();
        if (!ended || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0
            || !said.contains("saved 1\nclosing\n"))
            throw std::runtime_error("a session child (" + what.toStdString() + ") did not save its changes and end (exit "
                                     + std::to_string(child.exitCode()) + ", said: " + said.trimmed().toStdString() + ")");
        result.said = said.trimmed().split('\n');
        // The closing copy is finished by a program of its own: the next run,
        // and the figures after this one, do not share the disk with it. Its
        // copies gone, the day's copy is due again at the next start.
        const QString backups = m_program + QStringLiteral("/Data/Backup");
        QElapsedTimer finishing;
        finishing.start();
        while (copyUnderWay(backups) && finishing.elapsed() < 300000)
            QThread::msleep(50);
        if (copyUnderWay(backups))
            throw std::runtime_error("a session child's closing copy was not finished");
        QDir(backups).removeRecursively();
        return result;
    }

private:
    QTemporaryDir m_scratch;
    QString m_program;
    QProcessEnvironment m_environment;
};

} // namespace

QString sessionChildOption()
{
    return QStringLiteral("--session-child");
}

int runSessionChild(const QString &what, const QString &programFolder)
{
    ScriptedDialogs dialogs;
    paths::setProgramFolder(programFolder);
    QTimer turns;
    QTimer user;
    WaitWatch watch;
    if (what == QLatin1String("wait"))
        driveWait(turns, user, watch);
    else
        driveExit(user);
    const int result = runSession({QStringLiteral("luting")});
    // What the session said went wrong, for the parent's message.
    for (const QString &error : dialogs.texts(QStringLiteral("error")))
        std::fprintf(stderr, "luting-bench: the session child was told: %s\n", qPrintable(error));
    return result;
}

double measureExitAfterChange(const QString &programFolder, int runs)
{
    SessionFolder session(programFolder);
    std::vector<double> times;
    for (int run = 0; run < runs; ++run)
        times.push_back(session.run(QStringLiteral("exit")).closeToExitMs);
    return median(times);
}

double measureLongestWaitDuringCopy(const QString &programFolder, int runs)
{
    SessionFolder session(programFolder);
    std::vector<double> longest;
    int fewestChanges = -1;
    for (int run = 0; run < runs; ++run) {
        const QList<QByteArray> words = session.run(QStringLiteral("wait")).said.value(0).split(' ');
        if (words.size() != 3 || words.at(0) != "longest")
            throw std::runtime_error("backup_longest_wait: the session child did not say how long it waited");
        longest.push_back(words.at(1).toDouble());
        fewestChanges = fewestChanges < 0 ? words.at(2).toInt() : std::min(fewestChanges, words.at(2).toInt());
    }
    std::fprintf(stderr, "luting-bench: backup_longest_wait: at least %d changes during each copy\n", fewestChanges);
    return median(longest);
}

} // namespace bench

#include "closing_figure.h"

#include "backup.h"
#include "data_module.h"
#include "figures.h"
#include "ledger.h"
#include "main_form.h"
#include "paths.h"
#include "session.h"
#include "synthetic_ledger.h"
#include "test_support.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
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
// there from the moment its name is chosen until it is in place.
bool copyUnderWay(const QString &backupFolder)
{
    return !QDir(backupFolder).entryList({QStringLiteral("*.part")}, QDir::Files).isEmpty();
}

} // namespace

QString exitAfterChangeOption()
{
    return QStringLiteral("--exit-after-change");
}

int exitAfterChange(const QString &programFolder)
{
    ScriptedDialogs dialogs;
    paths::setProgramFolder(programFolder);
    bool acted = false;
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        TMainForm *window = shownMainForm();
        if (acted || !window || window->Query1.keysPending() || window->Query1.recordCount() == 0)
            return;
        // A change waits for the day's copy and the ledger's check: the
        // timer must not come back in while it does.
        acted = true;
        user.stop();
        const qint64 id = window->Query1.idAt(0);
        int saved = 0;
        runAction(window, [&] {
            saved = ledger::updateDevice(*Data, id, {{QStringLiteral("CCBH"), QStringLiteral("EXIT-CHANGE")}});
        });
        std::printf("saved %d\nclosing\n", saved);
        std::fflush(stdout);
        window->close();
    });
    user.start(20);
    return runSession({QStringLiteral("luting")});
}

double measureExitAfterChange(const SyntheticProgramFolder &folder, int runs)
{
    QTemporaryDir scratch;
    const QString copy = scratch.filePath(QStringLiteral("program"));
    QDir(copy).mkpath(QStringLiteral("Data"));
    for (const QString &file : {QStringLiteral("Data/Data.mdb"), QStringLiteral("Data/Temp.mdb")}) {
        if (!QFile::copy(folder.path() + QLatin1Char('/') + file, copy + QLatin1Char('/') + file))
            throw std::runtime_error("exit_after_change: the program folder could not be copied");
    }
    const QString backups = copy + QStringLiteral("/Data/Backup");
    // The session's settings are its own, not those of whoever runs the benchmark.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), scratch.filePath(QStringLiteral("config")));
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        QProcess child;
        child.setProcessEnvironment(environment);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(), {exitAfterChangeOption(), copy});
        QByteArray said;
        while (!said.contains("closing\n") && child.waitForReadyRead(120000))
            said += child.readAllStandardOutput();
        QElapsedTimer sinceClose;
        sinceClose.start();
        const bool ended = child.waitForFinished(120000);
        const double ms = double(sinceClose.nsecsElapsed()) / 1e6;
        said += child.readAllStandardOutput();
        if (!ended || child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0
            || !said.contains("saved 1\nclosing\n"))
            throw std::runtime_error("exit_after_change: the session did not save its change and end (exit "
                                     + std::to_string(child.exitCode()) + ", said: " + said.trimmed().toStdString() + ")");
        times.push_back(ms);
        // The closing copy is finished by a program of its own; the next run,
        // and the figures after this one, do not share the disk with it.
        QElapsedTimer finishing;
        finishing.start();
        while (copyUnderWay(backups) && finishing.elapsed() < 300000)
            QThread::msleep(50);
        if (copyUnderWay(backups))
            throw std::runtime_error("exit_after_change: the closing copy was not finished");
    }
    return median(times);
}

} // namespace bench

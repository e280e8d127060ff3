#include "startup_figure.h"

#include "data_module.h"
#include "device_list_model.h"
#include "figures.h"
#include "ledger_settings.h"
#include "list_shown.h"
#include "main_form.h"
#include "paths.h"
#include "test_support.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <cstdio>
#include <stdexcept>

namespace bench {

QString showListOption()
{
    return QStringLiteral("--show-list");
}

QString serverLedgerOption()
{
    return QStringLiteral("--server-ledger");
}

int showListAndReport(const QString &programFolder, const QString &serverLedger)
{
    ScriptedDialogs dialogs;
    paths::setProgramFolder(programFolder);
    TData data;
    Data = &data;
    runAction(nullptr, [&] {
        if (!serverLedger.isEmpty())
            data.useServer(ledgerSettings::fromConnInfo(serverLedger).server, QString());
        data.DataModuleCreate();
    });
    int result = 0;
    {
        TMainForm window;
        window.show();
        waitUntilListPainted(window);
        const QStringList errors = dialogs.texts(QStringLiteral("error"));
        if (!errors.isEmpty()) {
            std::fprintf(stderr, "luting-bench: %s\n", qPrintable(errors.join(QStringLiteral(" | "))));
            result = 2;
        } else {
            std::printf("listed %d %.0f\n", window.listModel->rowCount(), peakResidentMb() * 1e6 / 1024);
        }
        std::fflush(stdout);
    }
    Data = nullptr;
    return result;
}

StartupFigures measureStartup(const QString &programFolder, int runs, const QString &serverLedger)
{
    std::vector<double> times;
    std::vector<double> peaks;
    StartupFigures figures;
    for (int run = 0; run < runs; ++run) {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QElapsedTimer timer;
        timer.start();
        QStringList arguments{showListOption(), programFolder};
        if (!serverLedger.isEmpty())
            arguments << serverLedgerOption() << serverLedger;
        child.start(QCoreApplication::applicationFilePath(), arguments);
        QByteArray line;
        while (!line.contains('\n') && child.waitForReadyRead(60000))
            line += child.readAllStandardOutput();
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        child.waitForFinished(60000);
        const QList<QByteArray> words = line.trimmed().split(' ');
        if (child.exitCode() != 0 || words.size() != 3 || words.at(0) != "listed")
            throw std::runtime_error("the start-up child did not show the list");
        times.push_back(ms);
        figures.listedRows = words.at(1).toInt();
        peaks.push_back(words.at(2).toDouble() * 1024 / 1e6);
    }
    figures.startupMs = median(times);
    figures.peakResidentMb = median(peaks);
    return figures;
}

} // namespace bench

/*
 * Measures start-up by running this same executable as a child that opens the ledger, paints its
 * list and reports on standard output. The parent times from before the launch until the first
 * line arrives, then takes the key reading time and the peak memory from the second line. Both
 * sides must agree on the two lines' order, words and units.
 */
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
#include <QThread>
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
    runAction(nullptr, [&] {
        // The server has to be chosen before DataModuleCreate runs on the data module.
        if (!serverLedger.isEmpty())
            data.useServer(ledgerSettings::fromConnInfo(serverLedger).server, QString());
        data.DataModuleCreate();
    });
    int result = 0;
    {
        TMainForm window(data);
        window.show();
        waitUntilListPainted(window);
        std::printf("listed %d\n", window.listModel->rowCount());
        // Output to a pipe is buffered, so without this flush the parent would get the line late
        // and count the key reading as start-up.
        std::fflush(stdout);
        // Then the keys the list reads beside it: the memory of a list that
        // counts, filters and sorts.
        QElapsedTimer keys;
        keys.start();
        // The event loop must keep turning for the window while the keys are read; the short sleep
        // keeps this wait from spinning.
        while (window.Query1.keysPending()) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            QThread::msleep(2);
        }
        const QStringList errors = dialogs.texts(QStringLiteral("error"));
        if (!errors.isEmpty()) {
            std::fprintf(stderr, "luting-bench: %s\n", qPrintable(errors.join(QStringLiteral(" | "))));
            result = 2;
        } else {
            // The peak goes out in units of 1024 bytes and the parent turns it back: 100 MB is
            // sent as 97656 and read as 97656 * 1024 / 1e6, about 100.
            std::printf("keys %.1f %.0f\n", double(keys.nsecsElapsed()) / 1e6, peakResidentMb() * 1e6 / 1024);
        }
        std::fflush(stdout);
    }
    return result;
}

StartupFigures measureStartup(const QString &programFolder, int runs, const QString &serverLedger)
{
    std::vector<double> times;
    std::vector<double> peaks;
    std::vector<double> keyTimes;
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
        // Also ends when the child exits or stays silent for 60 seconds; the missing words are
        // then caught by the check below.
        while (!line.contains('\n') && child.waitForReadyRead(60000))
            line += child.readAllStandardOutput();
        // Taken before waiting for the child's end, so reading the keys and closing the window
        // stay out of the start-up time.
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        child.waitForFinished(60000);
        const QList<QByteArray> lines = (line + child.readAllStandardOutput()).trimmed().split('\n');
        // value() gives an empty array for a missing line, so short output fails the word count
        // instead of reading past the list.
        const QList<QByteArray> words = lines.value(0).trimmed().split(' ');
        const QList<QByteArray> keyWords = lines.value(1).trimmed().split(' ');
        if (child.exitCode() != 0 || words.size() != 2 || words.at(0) != "listed" || keyWords.size() != 3
            || keyWords.at(0) != "keys")
            throw std::runtime_error("the start-up child did not show the list (exit " + std::to_string(child.exitCode())
                                     + ", said: " + lines.join(" / ").toStdString() + ")");
        times.push_back(ms);
        // The row count is that of the last run, while the times and the peak are medians over the
        // runs.
        figures.listedRows = words.at(1).toInt();
        keyTimes.push_back(keyWords.at(1).toDouble());
        peaks.push_back(keyWords.at(2).toDouble() * 1024 / 1e6);
    }
    figures.startupMs = median(times);
    figures.peakResidentMb = median(peaks);
    figures.keysMs = median(keyTimes);
    return figures;
}

} // namespace bench

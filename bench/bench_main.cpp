// luting-bench: the program's own code on a synthetic ledger of many devices,
// each figure the median of several runs beside its target. Exits 1 when a
// measured target is missed, 2 when the benchmark itself could not run.
#include "app_error.h"
#include "backup.h"
#include "check_figures.h"
#include "session_figures.h"
#include "dashboard_figures.h"
#include "data_module.h"
#include "engine_bounds.h"
#include "exchange_figures.h"
#include "figures.h"
#include "file_figures.h"
#include "list_shown.h"
#include "main_form.h"
#include "program_figures.h"
#include "server_figures.h"
#include "startup.h"
#include "startup_figure.h"
#include "synthetic_ledger.h"
#include "test_support.h"

#include <QApplication>
#include <QCoreApplication>
#include <QCommandLineParser>
#include <QDir>

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <unistd.h>

namespace {

// These defaults stand only until parse() writes over every field, so a default changed here must
// be changed in the option's declaration there as well.
struct Options
{
    int devices = 100000;
    int runs = 5;
    QString shipped = QStringLiteral(LUTING_SHIPPED_DIR);
    bool keep = false;
    QString showList; // set in the start-up child
    QString serverLedger; // the start-up child's server ledger
    QString sessionChild; // set in a session child, with the positional arguments
    QString exchangeChild; // set in an exchange child, with the positional arguments
    QStringList childArguments;
    bool exchangeOnly = false; // only the spreadsheet figures, for work on them
    bool programOnly = false; // only the program's actions in this process, for work on them
    bool dashboardOnly = false; // only the overview's figures, for work on them
    bool sessionOnly = false; // only the fresh sessions' exit and wait, for work on them
    QString folder; // a folder kept by an earlier run, used again
};

// Reads the command line into Options and throws when the numbers cannot give a benchmark; main()
// turns that into exit code 2.
Options parse(const QApplication &application)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Speed and memory of the program at ledger scale."));
    parser.addHelpOption();
    const QCommandLineOption devices(QStringLiteral("devices"), QStringLiteral("Devices in the synthetic ledger."),
                                     QStringLiteral("N"), QStringLiteral("100000"));
    const QCommandLineOption runs(QStringLiteral("runs"), QStringLiteral("Runs per figure (the median is shown)."),
                                  QStringLiteral("R"), QStringLiteral("5"));
    const QCommandLineOption shipped(QStringLiteral("shipped"), QStringLiteral("Folder of the shipped data files."),
                                     QStringLiteral("DIR"), QStringLiteral(LUTING_SHIPPED_DIR));
    const QCommandLineOption keep(QStringLiteral("keep"), QStringLiteral("Keep the synthetic program folder."));
    // The names of the child options come from the functions that also serve the measuring code,
    // so both sides keep to one spelling. mid(2) drops the two leading dashes, which
    // QCommandLineOption does not accept in a name.
    QCommandLineOption showList(bench::showListOption().mid(2), QStringLiteral("(internal) start-up child."),
                                QStringLiteral("DIR"));
    showList.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption serverLedger(bench::serverLedgerOption().mid(2), QStringLiteral("(internal) its server ledger."),
                                    QStringLiteral("CONNINFO"));
    serverLedger.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption sessionChild(bench::sessionChildOption().mid(2), QStringLiteral("(internal) session child."),
                                    QStringLiteral("WHAT"));
    sessionChild.setFlags(QCommandLineOption::HiddenFromHelp);
    QCommandLineOption exchangeChild(bench::exchangeChildOption().mid(2), QStringLiteral("(internal) exchange child."),
                                     QStringLiteral("WHAT"));
    exchangeChild.setFlags(QCommandLineOption::HiddenFromHelp);
    const QCommandLineOption exchangeOnly(QStringLiteral("exchange-only"),
                                          QStringLiteral("Only the spreadsheet export and import figures."));
    const QCommandLineOption programOnly(QStringLiteral("program-only"),
                                         QStringLiteral("Only the program's actions (list, form, sheet, export)."));
    const QCommandLineOption dashboardOnly(QStringLiteral("dashboard-only"),
                                           QStringLiteral("Only the overview's figures (统计 and its reports)."));
    const QCommandLineOption sessionOnly(QStringLiteral("session-only"),
                                         QStringLiteral("Only the fresh sessions' exit and longest wait (with --folder)."));
    const QCommandLineOption folder(QStringLiteral("folder"),
                                    QStringLiteral("Use again a program folder kept by an earlier run (with --dashboard-only or --session-only)."),
                                    QStringLiteral("DIR"));
    parser.addOptions({devices, runs, shipped, keep, showList, serverLedger, sessionChild, exchangeChild, exchangeOnly,
                       programOnly, dashboardOnly, sessionOnly, folder});
    // process() ends the program itself on --help or an unknown option, so the lines below see
    // only a command line that parsed.
    parser.process(application);
    Options options;
    // toInt() gives 0 for text that is not a number, so "--devices many" is caught by the range
    // check below.
    options.devices = parser.value(devices).toInt();
    options.runs = parser.value(runs).toInt();
    options.shipped = parser.value(shipped);
    options.keep = parser.isSet(keep);
    // An option that was not given leaves an empty string, which main() takes to mean that this
    // process is not that kind of child.
    options.showList = parser.value(showList);
    options.serverLedger = parser.value(serverLedger);
    options.sessionChild = parser.value(sessionChild);
    options.exchangeChild = parser.value(exchangeChild);
    options.childArguments = parser.positionalArguments();
    options.exchangeOnly = parser.isSet(exchangeOnly);
    options.programOnly = parser.isSet(programOnly);
    options.dashboardOnly = parser.isSet(dashboardOnly);
    options.sessionOnly = parser.isSet(sessionOnly);
    options.folder = parser.value(folder);
    // The second check keeps three times the runs below the number of devices: with 100 devices
    // the limit is (100 - 1) / 3 = 33 runs, which use 99 devices and leave one.
    if (options.devices < 100 || options.runs < 1)
        throw std::runtime_error("--devices must be at least 100 and --runs at least 1");
    // Each run works on a device of its own, and two more are deleted.
    if (options.runs > (options.devices - 1) / 3)
        throw std::runtime_error("--runs must be at most a third of --devices");
    return options;
}

// Progress goes to stderr, so that stdout holds only the report and can be redirected by itself.
void progress(const char *step)
{
    std::fprintf(stderr, "luting-bench: %s\n", step);
}

// Prints the report and returns the process's exit code. A devices count of 0 means the one from
// the options; a kept folder passes its own, because --devices does not describe a ledger made by
// an earlier run.
int printReport(const bench::Report &report, const Options &options, int devices = 0)
{
    std::printf("# luting-bench: %d devices, %d runs per figure (median), export ticks every %dth row\n",
                devices > 0 ? devices : options.devices, options.runs, bench::tickEvery);
    // print() both writes the figures and counts the missed targets, so it is called once and its
    // result kept for the summary and the exit code.
    const int missed = report.print(stdout);
    if (missed > 0)
        std::printf("# %d target(s) missed\n", missed);
    else
        std::printf("# every measured target met\n");
    return missed > 0 ? 1 : 0;
}

// Measures the program inside this process, with its real main window on the folder's ledger. With
// dashboardOnly the checks by phone are left out and measureProgramFigures() gets an empty third
// argument; the overview is measured either way.
void measureProgram(bench::SyntheticProgramFolder &folder, const Options &options, bench::Report &report,
                    bool dashboardOnly = false)
{
    progress(dashboardOnly ? "measuring the overview" : "measuring the program's actions");
    // The order of these three matters: the window holds on to the data module and must be
    // destroyed before it, and the scripted dialogs are there before either can open one and
    // outlast both.
    ScriptedDialogs dialogs;
    TData data;
    data.DataModuleCreate();
    TMainForm window(data);
    window.show();
    // The list has to be painted before the keys are taken in, and both are done before the first
    // figure, so that no figure includes the window's own opening.
    bench::waitUntilListPainted(window);
    window.KeysLoaded();
    bench::ProgramBench program{window, dialogs, folder, options.runs};
    if (dashboardOnly) {
        bench::measureProgramFigures(program, report, {});
    } else {
        bench::measureProgramFigures(program, report);
        bench::measureCheckFigures(program, report);
    }
    bench::measureDashboard(program, report);
}

// The fresh sessions alone, on a kept folder.
void measureSessions(const QString &folder, int runs, bench::Report &report)
{
    // The measurement runs while the argument is being built, so the first figure is complete
    // before the second one's sessions start.
    report.add({QStringLiteral("exit_after_change"), QStringLiteral("ms"), bench::atMost(1000),
                bench::measureExitAfterChange(folder, runs), QStringLiteral("fresh session, window closed to the process's end")});
    report.add({QStringLiteral("backup_longest_wait"), QStringLiteral("ms"), bench::atMost(100),
                bench::measureLongestWaitDuringCopy(folder, runs),
                QStringLiteral("fresh session: longest event-loop gap while the day's copy runs, a change every 50 ms")});
}

// Runs the part the options ask for, or everything, and returns the exit code. The narrower runs
// return early; the order of the full run matters, because its steps share one folder and the
// later ones change what the earlier ones measured.
int runBenchmark(const Options &options)
{
    // The report is given stderr here, while the finished table is printed to stdout by
    // printReport().
    bench::Report report(stderr);
    // The benchmark's ledger is its own, no file from outside; on a busy
    // machine the integrity check of a copy of several gigabytes, which the
    // program runs off its window's thread without a clock, outlasts the
    // limit of a statement on the window's thread, where a figure runs it.
    TData::setStatementTimeLimit(10 * 60 * 1000);
    // A kept folder is used as it stands: nothing is generated and no device files are laid out,
    // which saves most of the time of a repeated run.
    if (options.dashboardOnly && !options.folder.isEmpty()) {
        bench::SyntheticProgramFolder kept(options.folder);
        measureProgram(kept, options, report, true);
        return printReport(report, options, kept.devices());
    }
    if (options.sessionOnly && !options.folder.isEmpty()) {
        bench::SyntheticProgramFolder kept(options.folder);
        ::sync();
        measureSessions(kept.path(), options.runs, report);
        return printReport(report, options, kept.devices());
    }
    progress("laying out the synthetic ledger");
    // The folder is declared before everything that works in it, so it is destroyed last, after
    // the server bench and the program's window.
    bench::SyntheticProgramFolder folder(options.shipped, options.devices);
    if (options.keep) {
        // The path is printed at once, so that it is known even when a later step throws; it is
        // what --folder takes in a later run.
        folder.keep();
        std::fprintf(stderr, "luting-bench: the program folder is kept: %s\n", qPrintable(folder.path()));
    }
    report.add({QStringLiteral("generate_ledger"), QStringLiteral("ms"), bench::noBound(), folder.generationMs(),
                QStringLiteral("%1 devices, ledger::DeviceInserter, one transaction").arg(options.devices)});

    if (options.exchangeOnly) {
        progress("measuring the spreadsheet export and import in fresh processes");
        // At most three runs, whatever --runs says: the default of 5 becomes 3, while --runs 2
        // stays 2.
        bench::measureExchange(folder, std::min(options.runs, 3), report);
        return printReport(report, options);
    }
    if (options.dashboardOnly) {
        // The program's figures need the devices' files in the ledger. The time this returns is
        // dropped here; only the full run reports it.
        bench::layOutDeviceFiles(folder.ledger(), 20);
        measureProgram(folder, options, report, true);
        return printReport(report, options);
    }
    if (options.programOnly) {
        bench::layOutDeviceFiles(folder.ledger(), 20);
        progress("measuring the engine's own bounds");
        // The ticked ids are read before the program's figures run, since those add and remove
        // devices.
        const std::vector<qint64> onlyTicked = bench::tickedIds(folder.ledger());
        report.add({QStringLiteral("engine_select_all"), QStringLiteral("ms"), bench::noBound(),
                    bench::engineSelectAllMs(folder.ledger(), options.runs), QString()});
        report.add({QStringLiteral("engine_select_ids"), QStringLiteral("ms"), bench::noBound(),
                    bench::engineSelectIdsMs(folder.ledger(), options.runs), QString()});
        report.add({QStringLiteral("engine_export_ticked"), QStringLiteral("ms"), bench::noBound(),
                    bench::engineExportMs(folder.ledger(), folder.exportTemplate(), onlyTicked, folder.path(),
                                          options.runs),
                    QString()});
        measureProgram(folder, options, report);
        return printReport(report, options);
    }

    // The same devices on a throwaway server, copied before the file's
    // figures add and remove devices.
    progress("copying the ledger to a throwaway PostgreSQL cluster");
    // Kept until the end of the function, because server.measure() is called only after all the
    // figures on the file. The copy is taken before the devices' files are laid out, so it does
    // not hold those records.
    bench::ServerBench server(folder);
    report.add({QStringLiteral("server_migrate"), QStringLiteral("ms"), bench::noBound(), server.migrationMs(),
                QStringLiteral("迁移到服务器 of the synthetic ledger, checks included")});

    progress("laying out the devices' files");
    // Laying out the files is itself the measured step, run while this entry is built. With 20
    // records a device, the default 100000 devices get 2,000,000 records.
    report.add({QStringLiteral("generate_file_records"), QStringLiteral("ms"), bench::noBound(),
                bench::layOutDeviceFiles(folder.ledger(), 20),
                QStringLiteral("20 records of the file per device, one transaction")});
    progress("measuring the engine's own bounds");
    report.add({QStringLiteral("engine_select_all"), QStringLiteral("ms"), bench::noBound(),
                bench::engineSelectAllMs(folder.ledger(), options.runs),
                QStringLiteral("every column of select * from tz order by id stepped")});
    report.add({QStringLiteral("engine_select_ids"), QStringLiteral("ms"), bench::noBound(),
                bench::engineSelectIdsMs(folder.ledger(), options.runs),
                QStringLiteral("select id from tz order by id stepped")});
    // Read once and passed on, so that the rows exported and the number named in the note are the
    // same.
    const std::vector<qint64> ticked = bench::tickedIds(folder.ledger());
    report.add({QStringLiteral("engine_export_ticked"), QStringLiteral("ms"), bench::noBound(),
                bench::engineExportMs(folder.ledger(), folder.exportTemplate(), ticked, folder.path(), options.runs),
                QStringLiteral("attach + insert … select of %1 ticked rows into a copy of Temp.mdb")
                    .arg(ticked.size())});

    progress("measuring start-up in fresh processes");
    // One set of child processes gives three figures: the start-up time, the keys' time and the
    // peak memory, which is reported further down.
    const bench::StartupFigures startup = bench::measureStartup(folder.path(), options.runs);
    // A child that listed only part of the ledger would look fast, so a wrong count ends the
    // benchmark with exit code 2 instead of giving a figure. The check relies on no step before it
    // having added or removed devices.
    if (startup.listedRows != options.devices)
        throw std::runtime_error("the start-up child listed another number of devices than the ledger holds");
    // A million devices is the scale the list is built for: its start-up
    // target is the tighter one.
    report.add({QStringLiteral("startup_to_full_list"), QStringLiteral("ms"),
                bench::atMost(options.devices >= 1000000 ? 600 : 1000), startup.startupMs,
                QStringLiteral("fresh process: data module, main window shown, list painted")});
    report.add({QStringLiteral("startup_keys_beside"), QStringLiteral("ms"), bench::noBound(), startup.keysMs,
                QStringLiteral("then the keys for counts, filter and sort, read beside the shown list")});

    // The devices' files just laid out are gigabytes still to be written
    // out; a session's syncs would wait for them.
    ::sync();
    progress("measuring the end of a session in fresh processes");
    // A fresh process is needed because the figure runs to the process's end, which this one
    // cannot time for itself.
    report.add({QStringLiteral("exit_after_change"), QStringLiteral("ms"), bench::atMost(1000),
                bench::measureExitAfterChange(folder.path(), options.runs),
                QStringLiteral("fresh session: list shown, one change saved, from the window closed to the process's end")});

    progress("measuring the spreadsheet export and import in fresh processes");
    bench::measureExchange(folder, std::min(options.runs, 3), report);

    // This comes after the fresh processes, since its actions add and delete devices and the
    // start-up check counts them. The window and its data module are gone again when it returns.
    measureProgram(folder, options, report);

    // Measured in the start-up child, so the memory this process used for generating the ledger is
    // not in it.
    report.add({QStringLiteral("peak_rss_list_shown"), QStringLiteral("MB"), bench::atMost(150),
                startup.peakResidentMb, QStringLiteral("start-up child's peak resident memory, keys read")});

    progress("measuring the program on the server ledger");
    server.measure(options.runs, report);
    // Taken last, since a peak covers only what ran before it was read.
    report.add({QStringLiteral("peak_rss_benchmark"), QStringLiteral("MB"), bench::noBound(),
                bench::peakResidentMb(), QStringLiteral("this process, generation and every figure")});

    return printReport(report, options);
}

} // namespace

// One program in several roles: it finishes a backup, acts as a measured child, or runs the
// benchmark. The role is settled by the arguments alone, and each returns its own exit code.
int main(int argc, char *argv[])
{
    // A session child hands its closing copy to this program, as
    // the program's own session hands it to the program.
    if (argc > 2 && std::strcmp(argv[1], "--write-backup") == 0) {
        // Writing a backup needs no window, so a QCoreApplication is enough and no platform plugin
        // is loaded. initialiseApplication() is not called on this path, which is why the name is
        // set by hand.
        QCoreApplication application(argc, argv);
        QCoreApplication::setApplicationName(applicationName());
        // mid(2) drops the program's name and the flag and leaves the finisher's own arguments;
        // argc > 2 has made sure there is at least one.
        return backup::runFinisher(QCoreApplication::arguments().mid(2));
    }
    // The benchmark never needs a screen.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Built only after the platform has been chosen, because Qt reads QT_QPA_PLATFORM while the
    // application is constructed. A platform already set by the caller is kept.
    QApplication application(argc, argv);
    initialiseApplication(application);
    try {
        // Parsed inside the try, so that a bad number ends like any other failure, with a message
        // and exit code 2.
        const Options options = parse(application);
        if (!options.showList.isEmpty())
            return bench::showListAndReport(options.showList, options.serverLedger);
        // value(0) gives an empty string when no positional argument came, where at(0) would be
        // out of range.
        if (!options.sessionChild.isEmpty())
            return bench::runSessionChild(options.sessionChild, options.childArguments.value(0));
        if (!options.exchangeChild.isEmpty())
            return bench::runExchangeChild(options.exchangeChild, options.childArguments);
        // Reached only when no child option was given, so a child never starts a benchmark of its
        // own.
        return runBenchmark(options);
    } catch (const AppError &error) {
        std::fprintf(stderr, "luting-bench: %s\n", qPrintable(error.text()));
    } catch (const std::exception &error) {
        std::fprintf(stderr, "luting-bench: %s\n", error.what());
    }
    // Reached only from the handlers above, since each path through the try block returns. It
    // keeps a benchmark that failed apart from one that missed a target, which returns 1.
    return 2;
}

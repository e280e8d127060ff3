/*
 * Measures the program on a database server set up for the bench and filled from the synthetic
 * ledger. The constructor creates the database and copies the ledger into it; measure then times a
 * start in a fresh process, the window's figures in this process and, at the end, several writers
 * at once. If the server did not start, nothing is thrown: the same figures are reported without a
 * value and with the reason. The writers come last because they add thousands of devices, which
 * would change what the other figures count.
 */
#include "server_figures.h"

#include "app_error.h"
#include "concurrent_change.h"
#include "data_module.h"
#include "device_query.h"
#include "dialect.h"
#include "ledger.h"
#include "list_shown.h"
#include "main_form.h"
#include "program_figures.h"
#include "startup_figure.h"
#include "synthetic_ledger.h"
#include "test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSqlQuery>
#include <QThread>

#include <atomic>
#include <stdexcept>
#include <memory>

namespace bench {

namespace {

constexpr int writers = 4;
constexpr int devicesPerWriter = 1000;
// Must not exceed devicesPerWriter: the step between two raises is their quotient, here 10, and a
// quotient of zero could not be used as a divisor.
constexpr int incrementsPerWriter = 100;

// Each writer its own computer: its own connection, its devices saved one
// transaction each, and a shared device's counter raised with the row
// version, opened again whenever another writer was first.
double concurrentWriters(const ledgerSettings::Server &server, const QString &password)
{
    qint64 counterId = 0;
    {
        TData data;
        data.useServer(server, password);
        data.DataModuleCreate();
        // The counter device starts at 0 and has no SBSYDW, so the count of the writers' devices
        // at the end does not include it.
        counterId = ledger::insertDevice(data, {{QStringLiteral("CCBH"), QStringLiteral("0")}});
    }
    std::atomic<int> failures{0};
    // Not atomic, yet written by one thread only, the one that raises failures from 0, and read
    // after all threads have ended.
    std::string failure;
    QElapsedTimer timer;
    timer.start();
    // QThreads: each connection's notice socket needs the thread's event dispatcher.
    std::vector<std::unique_ptr<QThread>> threads;
    for (int writer = 0; writer < writers; ++writer) {
        // The writer's number is captured by value, since the loop variable moves on while the
        // thread runs. The rest is captured by reference, which holds because all threads are
        // waited for before this function goes on.
        threads.emplace_back(QThread::create([&, writer] {
            try {
                TData data;
                data.useServer(server, password);
                data.DataModuleCreate();
                DeviceQuery query(data);
                int raised = 0;
                for (int i = 0; i < devicesPerWriter; ++i) {
                    ledger::insertDevice(data, {{QStringLiteral("SBSYDW"), QStringLiteral("writer %1").arg(writer)},
                                                {QStringLiteral("CCBH"), QStringLiteral("W%1-%2").arg(writer).arg(i)}});
                    // Raises at i = 0, 10, 20 up to 990, which makes 100 for each writer, spread
                    // over its saves so that the writers keep meeting at the counter.
                    if (raised >= incrementsPerWriter || i % (devicesPerWriter / incrementsPerWriter) != 0)
                        continue;
                    while (true) {
                        // Value and row version have to come from the same reading, and anew on
                        // each attempt. If two writers read 41, the first saves 42; the second is
                        // refused, reads 42 and saves 43. Retrying with the old version would be
                        // refused again and again.
                        query.locate(counterId);
                        const int value = query.text(QStringLiteral("CCBH")).toInt();
                        try {
                            ledger::updateDevice(data, counterId, {{QStringLiteral("CCBH"), QString::number(value + 1)}},
                                                 query.text(QLatin1String(dialect::rowVersionColumn)));
                            break;
                        } catch (const ConcurrentChangeError &) {
                        }
                    }
                    // Reached only once the update has gone through, so refused attempts do not
                    // count as raises.
                    ++raised;
                }
            } catch (const AppError &error) {
                if (failures++ == 0)
                    failure = error.text().toStdString();
            }
        }));
        threads.back()->start();
    }
    // Every thread is waited for, also after a failure, because they use locals of this function.
    for (const std::unique_ptr<QThread> &thread : threads)
        thread->wait();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (failures > 0)
        throw std::runtime_error("server_concurrent_writers: " + failure);

    // Read back through a new connection, after the time was taken, so that the check sees what
    // the server holds and costs the figure nothing.
    TData data;
    data.useServer(server, password);
    data.DataModuleCreate();
    data.OpenLookupQuery(Statement(QStringLiteral("select count(*) as n, count(distinct CCBH) as d from tz where SBSYDW like 'writer %'")));
    const int rows = data.Query1.text(QStringLiteral("n")).toInt();
    const int distinct = data.Query1.text(QStringLiteral("d")).toInt();
    DeviceQuery counter(data);
    counter.locate(counterId);
    const int raised = counter.text(QStringLiteral("CCBH")).toInt();
    // Expects 4,000 rows with 4,000 distinct CCBH and a counter of 400. A counter of 399 would
    // mean that one raise overwrote another.
    if (rows != writers * devicesPerWriter || distinct != rows || raised != writers * incrementsPerWriter)
        throw std::runtime_error(QStringLiteral("server_concurrent_writers: %1 rows (%2 distinct), counter %3")
                                     .arg(rows)
                                     .arg(distinct)
                                     .arg(raised)
                                     .toStdString());
    return ms;
}

} // namespace

ServerBench::ServerBench(const SyntheticProgramFolder &folder)
    : m_folder(folder)
{
    // A server that is not running leaves the object usable: the reason is kept, and measure
    // reports it instead of timing anything.
    if (!m_cluster.isRunning()) {
        m_failure = m_cluster.failure();
        return;
    }
    m_database = m_cluster.createDatabase();
    QElapsedTimer timer;
    timer.start();
    m_cluster.copyLedger(folder.ledger(), m_database);
    m_migrationMs = double(timer.nsecsElapsed()) / 1e6;
}

void ServerBench::reportUnmeasured(Report &report) const
{
    const QString why = QStringLiteral("not measured: ") + m_failure;
    // Name and target are written out here and again in measure; both places have to agree, or the
    // report changes with the server's absence.
    for (const char *name : {"server_startup_to_full_list"})
        report.add({QLatin1String(name), QStringLiteral("ms"), atMost(1000), std::nullopt, why});
    for (const ProgramFigure &figure : serverProgramFigures())
        report.add({figure.name, figure.unit, figure.bound, std::nullopt, why});
    report.add({QStringLiteral("server_concurrent_writers"), QStringLiteral("ms"), noBound(), std::nullopt, why});
}

void ServerBench::measure(int runs, Report &report)
{
    if (!m_cluster.isRunning()) {
        reportUnmeasured(report);
        return;
    }
    const ledgerSettings::Server server = m_cluster.server(m_database);
    // The start-up child finds the password as libpq does, in PGPASSFILE.
    const QString passfile = QDir(m_folder.path()).filePath(QStringLiteral("pgpass"));
    {
        // The block ends before the child is started, which closes the file and so writes out its
        // buffered line.
        QFile file(passfile);
        // Owner-only permissions are needed for the file to work at all: on Unix, libpq ignores a
        // password file that others may read.
        if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
            throw std::runtime_error("cannot write the start-up child's password file");
        file.write(QStringLiteral("*:*:%1:%2:%3\n").arg(m_database, server.user, m_cluster.password()).toUtf8());
    }
    // The child inherits the variable from this process. It is removed after the start-up figure,
    // as the connections made here are given the password directly.
    qputenv("PGPASSFILE", QFile::encodeName(passfile));
    const QString conninfo = QStringLiteral("host=%1 dbname=%2 user=%3 sslmode=disable")
                                 .arg(server.host, server.database, server.user);
    const StartupFigures startup = measureStartup(m_folder.path(), runs, conninfo);
    qunsetenv("PGPASSFILE");
    // A start that lists fewer devices would look faster, so the time counts only for the complete
    // list.
    if (startup.listedRows != m_folder.devices())
        throw std::runtime_error("the server start-up child listed another number of devices than the ledger holds");
    report.add({QStringLiteral("server_startup_to_full_list"), QStringLiteral("ms"), atMost(1000), startup.startupMs,
                QStringLiteral("fresh process on the server ledger: data module, main window shown, list painted")});

    {
        // The order of declaration matters: the window goes first, then the data module it works
        // on, then the dialogs. All are gone before the writers start, so no open window takes
        // part in their figure.
        ScriptedDialogs dialogs;
        TData data;
        data.useServer(server, m_cluster.password());
        data.DataModuleCreate();
        {
            TMainForm window(data);
            window.show();
            waitUntilListPainted(window);
            // As on the file: the keys read beside the list are taken first,
            // so that the reload figure times a reload, not their wait.
            window.KeysLoaded();
            ProgramBench program{window, dialogs, m_folder, runs};
            measureProgramFigures(program, report, serverProgramFigures());
        }
    }

    report.add({QStringLiteral("server_concurrent_writers"), QStringLiteral("ms"), noBound(),
                concurrentWriters(server, m_cluster.password()),
                QStringLiteral("%1 writers × %2 devices saved, %3 row-version raises of one device each; "
                               "every row once, no raise lost")
                    .arg(writers)
                    .arg(devicesPerWriter)
                    .arg(incrementsPerWriter)});
}

} // namespace bench

/*
 * Measures what the history and the backups add to the program's work: saving with and without
 * history entries, copying and checking the ledger, and opening a very long history. The two save
 * figures share one function, so that they differ only in how the ledger is written. backupLedger
 * checks each copy between its timed runs and keeps those times in a static list, from which
 * backupCheck later takes its median; it must therefore run first. historyWindowOpen leaves its
 * million entries in the ledger for whatever is measured after it.
 */
#include "safety_net_figures.h"

#include "backup.h"
#include "clock.h"
#include "data_module.h"
#include "engine_bounds.h"
#include "figures.h"
#include "history_form.h"
#include "history_model.h"
#include "ledger.h"
#include "main_form.h"
#include "program_driving.h"
#include "program_figures.h"
#include "schema.h"
#include "session_figures.h"
#include "sqlite_handle.h"
#include "synthetic_ledger.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTest>

#include <algorithm>
#include <stdexcept>

namespace bench {

namespace {

// The values the form would save for the device: its stored texts, one changed.
ledger::DeviceValues formValues(TData &data, qint64 id, const QString &changed)
{
    // The lookup fills the data module's shared Query1, so the texts are copied out at once,
    // before another lookup replaces them.
    data.OpenLookupQuery(Statement(QStringLiteral("select * from tz where ID = ?"), {bind::id(id)}));
    ledger::DeviceValues values;
    for (const QString &column : schema::formColumnNames())
        values.insert(column, data.Query1.text(column));
    // Comes after the loop so that it replaces the stored CCBH just copied.
    values.insert(QStringLiteral("CCBH"), changed);
    return values;
}

// Placeholders and values are built in the same loop, which keeps them in the same order; the ID
// is bound last, for the where clause.
Statement updateStatement(qint64 id, const ledger::DeviceValues &values)
{
    QStringList assignments;
    QVariantList bound;
    for (const QString &column : schema::formColumnNames()) {
        assignments << column + QStringLiteral(" = ?");
        bound << bind::text(values.value(column));
    }
    bound << bind::id(id);
    return Statement(QStringLiteral("update tz set ") + assignments.join(QStringLiteral(", ")) + QStringLiteral(" where ID = ?"),
                     bound);
}

// A save of a millisecond or two is mostly the disk's sync: each run's
// device is saved this many times, so that the two figures' ratio is not
// that of two or three syncs.
constexpr int savesPerRun = 15;

// All values are read and prepared before the clock starts, so that only the writing is timed. The
// median is taken over single saves: 5 runs give 75 of them.
double save(ProgramBench &bench, bool withHistory)
{
    std::vector<std::pair<qint64, ledger::DeviceValues>> work;
    for (int round = 0; round < savesPerRun; ++round) {
        for (int run = 0; run < bench.runs; ++run) {
            const qint64 id = spreadRow(bench, run).id;
            // The text differs for each save, such as N-2-14 for run 2 in round 14 without
            // history, so every save really changes the column, and the figure with history does
            // not meet the values the other one wrote.
            const QString changed = QStringLiteral("%1-%2-%3").arg(withHistory ? "H" : "N").arg(run).arg(round);
            work.emplace_back(id, formValues(bench.window.Query1.data(), id, changed));
        }
    }
    int changed = 0;
    const double ms = medianMs(int(work.size()), [&](int run) {
        const auto &[id, values] = work[size_t(run)];
        if (withHistory) {
            changed += ledger::updateDevice(bench.window.Query1.data(), id, values);
        } else {
            // Opened and committed for each save, as the figure is to include what one transaction
            // costs; one around all saves would share the disk's sync among them.
            ledger::Transaction transaction(bench.window.Query1.data());
            changed += bench.window.Query1.data().ExecLedgerSql(updateStatement(id, values));
            transaction.commit();
        }
    });
    // Each save must change exactly one row in sum, or the time is that of updates that found no
    // device.
    if (changed != int(work.size()))
        throw std::runtime_error("save_*_history: the devices were not saved");
    return ms;
}

} // namespace

double saveWithoutHistory(ProgramBench &bench)
{
    return save(bench, false);
}

double saveWithHistory(ProgramBench &bench)
{
    return save(bench, true);
}

double engineBackup(ProgramBench &bench)
{
    return engineBackupMs(bench.folder.ledger(), bench.folder.path(), bench.runs);
}

namespace {

// The times of the checks of backup_ledger's copies, for backup_check.
std::vector<double> &checkTimes()
{
    // Static because the times must outlast backupLedger, which fills the list, until backupCheck
    // reads it.
    static std::vector<double> times;
    return times;
}

} // namespace

double backupLedger(ProgramBench &bench)
{
    // Without this a second measurement would mix its checks with those of the first.
    checkTimes().clear();
    backup::Request request;
    QString path;
    // Each copy is checked before the next is made, as on the copy's thread.
    const auto checkLast = [&] {
        QElapsedTimer checking;
        checking.start();
        backup::check(request, path);
        checkTimes().push_back(double(checking.nsecsElapsed()) / 1e6);
    };
    const double ms = medianMs(
        bench.runs,
        [&](int run) {
            // Each run happens on a day of its own, at noon: run 0 on 1 January 2030, run 2 on 3
            // January. The request is made after the clock is set, so that it belongs to that day.
            appClock::setFixedNow(QDateTime(QDate(2030, 1, 1).addDays(run), QTime(12, 0)));
            request = backup::request();
            path = backup::writeUnchecked(request);
        },
        [&](int run) {
            // Before run 0 there is no copy yet. Before each later run the previous copy is
            // checked, outside the time of the writing.
            if (run > 0)
                checkLast();
        });
    // The loop checks a copy only when another run follows, so the last one is left for here,
    // still under the fixed clock.
    checkLast();
    appClock::setFixedNow({});
    const std::vector<backup::Copy> copies = backup::list();
    // Looks for the last copy by its path; it must be marked as checked and hold at least one
    // device.
    const bool recorded = std::any_of(copies.begin(), copies.end(), [&](const backup::Copy &copy) {
        return copy.path == path && copy.checked && copy.devices > 0;
    });
    if (!recorded)
        throw std::runtime_error("backup_ledger: no whole copy was written and checked");
    return ms;
}

double backupCheck(ProgramBench &)
{
    // The median of an empty list would mean nothing, so a missing backup_ledger run is reported
    // instead.
    if (checkTimes().empty())
        throw std::runtime_error("backup_check: backup_ledger made no copy to check");
    return median(checkTimes());
}

// In the program's own session, with its wait handler: measured in this
// process a change's wait for the copy was a plain sleep, and the first
// change, which begins the copy and waits for its pages, went untimed.
double backupLongestWait(ProgramBench &bench)
{
    return measureLongestWaitDuringCopy(bench.folder.path(), bench.runs);
}

double historyWindowOpen(ProgramBench &bench)
{
    {
        const SqliteDatabase db(bench.folder.ledger());
        // One transaction around the insert, through a connection that is closed at the end of
        // this block, before the window reads the entries.
        db.exec("begin");
        // The remainders spread the entries: i = 1 becomes an insert to SBSYDW of device 2 at
        // 2025-02-02 01:01. Days stop at 28, so every month has them, and each of 100,000 device
        // numbers gets ten entries.
        db.exec("insert into history (at, action, tbl, record_id, device_id, col, old_value, new_value, os_user, host) "
                "with recursive n(i) as (select 1 union all select i + 1 from n where i < 1000000) "
                "select printf('2025-%02d-%02d %02d:%02d:00', 1 + i % 12, 1 + i % 28, i % 24, i % 60), "
                "case i % 3 when 0 then 'update' when 1 then 'insert' else 'delete' end, 'tz', 1 + i % 100000, "
                "1 + i % 100000, case i % 4 when 0 then 'CCBH' when 1 then 'SBSYDW' when 2 then 'SYDWDM' else 'JYRQ' end, "
                "'old value ' || i, 'new value ' || i, 'clerk', 'office-pc' from n");
        db.exec("commit");
    }
    int rows = 0;
    const double ms = medianMs(bench.runs, [&](int) {
        auto *form = new THistoryForm(bench.window.Query1.data());
        form->show();
        if (!QTest::qWaitForWindowExposed(form))
            throw std::runtime_error("history_window_1m: the window was not shown");
        QCoreApplication::processEvents();
        rows = form->model->rowCount();
        form->close();
        // Closing and freeing the window count in the time, and keep the windows from piling up
        // over the runs.
        freeClosedWindows();
    });
    // The model must hold exactly its first page; more rows would mean that it read further into
    // the million than the view needs.
    if (rows != HistoryModel::pageSize)
        throw std::runtime_error("history_window_1m: the window showed no page of entries");
    return ms;
}

} // namespace bench

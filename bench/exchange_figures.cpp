/*
 * Measures spreadsheet export and workbook import in child processes of the same executable, so
 * that time and peak memory belong to one task. measureExchange is the parent: it prepares
 * folders, starts children through runChild and turns their numbers into report figures.
 * runExchangeChild is the other end: it makes a workbook, imports one or exports every device,
 * then prints one line of numbers. The two sides share only files and the order of those numbers,
 * so a changed printf needs the matching index changed in the parent.
 */
#include "exchange_figures.h"

#include "data_module.h"
#include "due_status.h"
#include "engine_bounds.h"
#include "figures.h"
#include "history.h"
#include "import.h"
#include "ledger.h"
#include "ledger_rows.h"
#include "paths.h"
#include "spreadsheet.h"
#include "sqlite_handle.h"
#include "synthetic_ledger.h"
#include "table.h"
#include "test_support.h"
#include "workbook_bound.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>
#include <stdexcept>

namespace bench {

namespace {

// Used by the workbook child when it gets no count as third argument; a smaller ledger gives all
// it has.
constexpr int importedDevices = 10000;
// The large import: at most this many of the ledger's devices.
constexpr int largeImport = 100000;

// Keeps the order in which readColumns delivers the rows; the workbook child depends on that order
// being ascending.
std::vector<qint64> allIds(TData &data)
{
    std::vector<qint64> ids;
    ledger::readColumns(data, {QStringLiteral("ID")}, [&ids](const QStringList &values) {
        ids.push_back(values.at(0).toLongLong());
        return true;
    });
    return ids;
}

// Nanoseconds divided as a double keep the fraction: 1,500,000 ns become 1.5 ms, where
// QElapsedTimer::elapsed would give whole milliseconds.
double msSince(const QElapsedTimer &timer)
{
    return double(timer.nsecsElapsed()) / 1e6;
}

// A program folder of its own for a child that changes the ledger.
void copyFolder(const QString &from, const QString &to)
{
    for (const QString &file : {QStringLiteral("Data/Data.mdb"), QStringLiteral("Data/Temp.mdb")}) {
        QDir(to).mkpath(QFileInfo(to + QLatin1Char('/') + file).path());
        if (!QFile::copy(from + QLatin1Char('/') + file, to + QLatin1Char('/') + file))
            throw std::runtime_error("the program folder could not be copied for the import child");
    }
}

// The numbers of a child's output line in printed order; what a position means depends on the task
// the child was given.
struct ChildResult
{
    std::vector<double> values;
};

// Starts this executable again with the child option in front and waits up to 600,000 ms, ten
// minutes. A timeout or a nonzero exit code throws. Standard error is forwarded, so a child's own
// message still shows, while standard output is kept for the numbers.
ChildResult runChild(const QStringList &arguments)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(), QStringList{exchangeChildOption()} + arguments);
    if (!child.waitForFinished(600000) || child.exitCode() != 0)
        throw std::runtime_error("an exchange child failed: " + arguments.join(QLatin1Char(' ')).toStdString());
    ChildResult result;
    // Splits at single spaces, so the child has to print nothing else on standard output: a word
    // that is no number would silently become 0 and shift the positions after it.
    for (const QByteArray &word : child.readAllStandardOutput().trimmed().split(' '))
        result.values.push_back(word.toDouble());
    return result;
}

// The pages the history's tables and indexes take in the ledger file, read
// on a connection of its own from the engine's page statistics.
qint64 historyBytes(const QString &ledger)
{
    const SqliteDatabase db(ledger, SQLITE_OPEN_READONLY);
    // dbstat has a row per page, so three pages of 4,096 bytes sum to 12,288. An index carries its
    // table's name in tbl_name and is thus counted with it. The coalesce turns the null sum of no
    // pages into 0.
    const SqliteStatement pages(db, "select coalesce(sum(pgsize), 0) from dbstat where name in "
                                    "(select name from sqlite_master where tbl_name like 'history%')");
    pages.step();
    return sqlite3_column_int64(pages.handle(), 0);
}

} // namespace

QString exchangeChildOption()
{
    return QStringLiteral("--exchange-child");
}

// The arguments are the program folder, then the workbook or target path, then for a workbook the
// number of devices. Any task other than "workbook" and "import" is taken as the extension of an
// export. Failed checks throw, so no numbers are printed for incomplete work.
int runExchangeChild(const QString &what, const QStringList &arguments)
{
    ScriptedDialogs dialogs;
    paths::setProgramFolder(arguments.value(0));
    TData data;
    data.DataModuleCreate();
    // Read before a timer starts, so the export's time does not include collecting the IDs.
    const std::vector<qint64> ids = allIds(data);
    QTemporaryDir scratch;
    if (what == QLatin1String("workbook")) {
        // The first devices' workbook, then those devices and any other
        // sharing a code, plate or frame number with them (the synthetic
        // ledger repeats some) gone from the ledger, so that the import finds
        // no duplicates.
        const size_t count = arguments.size() > 2 ? size_t(arguments.at(2).toLongLong()) : size_t(importedDevices);
        // Takes the smaller of the two sizes: a ledger of 4,000 devices asked for 10,000 exports
        // 4,000, and the count printed below tells the parent so.
        const std::vector<qint64> first(ids.begin(), ids.begin() + std::min(ids.size(), count));
        output::exportSpreadsheet(data, first, arguments.value(1), defaultWarningDays);
        // The exported devices' keys are kept aside first: compared with a
        // subquery on tz itself, a plate shared with a later device was not
        // found once the exported devices were gone.
        const QString keys = exchange::duplicateColumns().join(QStringLiteral(", "));
        // Builds one condition per key column, later joined with "or", so a single shared key is
        // enough to remove a device. The exported devices go by the same conditions, as their own
        // keys are in the table. A null key equals nothing and removes nobody.
        QStringList shared;
        for (const QString &column : exchange::duplicateColumns())
            shared << QStringLiteral("%1 in (select %1 from exported_keys)").arg(column);
        ledger::Transaction transaction(data);
        // "ID <= ?" with the last exported ID selects the exported devices only because the IDs
        // are in ascending order and the export took them from the front.
        data.ExecLedgerSql(Statement(QStringLiteral("create temporary table exported_keys as select %1 from tz where ID <= ?").arg(keys),
                                     {bind::id(first.back())}));
        data.ExecLedgerSql(Statement(QStringLiteral("delete from tz where ") + shared.join(QStringLiteral(" or "))));
        data.ExecLedgerSql(Statement(QStringLiteral("drop table exported_keys")));
        transaction.commit();
        std::printf("%zu\n", first.size());
    } else if (what == QLatin1String("import")) {
        QElapsedTimer timer;
        timer.start();
        const std::vector<exchange::Table> tables = exchange::readXlsx(arguments.value(1));
        const double readMs = msSince(timer);
        const exchange::Preview preview = exchange::preview(data, tables.front(), exchange::mapByHeader(tables.front().header),
                                                            QStringLiteral("bench.xlsx"));
        // The timer was not restarted after reading, so this time includes readMs: 300 ms of
        // reading and 500 ms of mapping and preview give 800.
        const double previewMs = msSince(timer);
        for (const exchange::PreviewRow &row : preview.rows) {
            if (!row.problem.isEmpty())
                throw std::runtime_error(QStringLiteral("the import preview refused row %1 of the exported workbook: %2")
                                             .arg(row.line)
                                             .arg(row.problem)
                                             .toStdString());
        }
        // Together with the check above, this keeps a fast time from being reported for a workbook
        // that was read only in part; an empty preview counts as a failure too.
        if (preview.rows.empty() || preview.rows.size() != tables.front().rows.size())
            throw std::runtime_error("the import preview did not read every row of the exported workbook");
        const QString ledger = paths::ledger();
        // Both size readings lie outside the timed stretch: this one before the restart, the other
        // after importMs is taken. Only importRows is timed.
        const qint64 historyBefore = historyBytes(ledger);
        timer.restart();
        const exchange::ImportReport report = exchange::importRows(data, preview, true);
        const double importMs = msSince(timer);
        const qint64 historyAfter = historyBytes(ledger);
        if (report.imported != int(preview.rows.size()))
            throw std::runtime_error("the import did not store every row");
        // Counts the import entries of the whole table, while the bytes printed below are the
        // growth between the two readings.
        data.OpenLookupQuery(Statement(QStringLiteral("select count(*) as n from history where action = ?"),
                                       {bind::text(history::code(history::Action::Import))}));
        const qint64 entries = data.Query1.current().value(QStringLiteral("n")).toLongLong();
        data.Query1.close();
        // The parent reads these by position: preview 0, import 1, peak memory 2, reading 3,
        // entries 4, bytes per device 5. A growth of 8,192,000 bytes over 10,000 devices prints as
        // 819.2.
        std::printf("%.1f %.1f %.1f %.1f %lld %.1f\n", previewMs, importMs, peakResidentMb(), readMs, entries,
                    double(historyAfter - historyBefore) / report.imported);
    } else {
        // The kind of file reaches exportSpreadsheet only through the target's extension, so a
        // path given by the parent has to end in the wanted one. Without a path the file goes to
        // the temporary folder and vanishes with it.
        const QString target = arguments.size() > 1 ? arguments.at(1) : scratch.filePath(QStringLiteral("devices.") + what);
        QElapsedTimer timer;
        timer.start();
        const output::SheetResult result = output::exportSpreadsheet(data, ids, target, defaultWarningDays);
        const double ms = msSince(timer);
        if (result.rows != int(ids.size()) || QFileInfo(target).size() == 0)
            throw std::runtime_error("the spreadsheet export did not write every device");
        std::printf("%.1f %.1f\n", ms, peakResidentMb());
    }
    // Output to a pipe is buffered, so the line is pushed out here rather than left to the end of
    // the process.
    std::fflush(stdout);
    return 0;
}

// First measures the two exports on the shared folder, which they only read from, then the imports
// on copies, then one large import. Figures of repeated runs are medians; the large import gives
// single values.
void measureExchange(const SyntheticProgramFolder &folder, int runs, Report &report)
{
    for (const QString &kind : {QStringLiteral("xlsx"), QStringLiteral("csv")}) {
        std::vector<double> times, peaks;
        // Each call starts a new process, so a peak is that of one export and not the highest of
        // all runs so far.
        const auto exportOnce = [&](int) {
            const ChildResult result = runChild({kind, folder.path()});
            times.push_back(result.values.at(0));
            peaks.push_back(result.values.at(1));
        };
        // The workbook's runs alternate with its bound's.
        std::optional<double> libraryMs;
        // For the workbook, exportOnce is called from within libraryWorkbookMs, which therefore
        // has to return before the medians of times and peaks are taken.
        if (kind == QLatin1String("xlsx")) {
            // The bound's cells are the export's own, from its CSV.
            QTemporaryDir scratch;
            const QString cells = scratch.filePath(QStringLiteral("cells.csv"));
            // Only the file is wanted here: the child's numbers are dropped, so this export does
            // not enter the CSV figure.
            runChild({QStringLiteral("csv"), folder.path(), cells});
            libraryMs = libraryWorkbookMs(cells, scratch.path(), runs, exportOnce);
        } else {
            for (int run = 0; run < runs; ++run)
                exportOnce(run);
        }
        const QString upper = kind.toUpper();
        // The workbook's limit refers to another figure by name, so the string has to match the
        // one added below. A library time of 1,000 ms allows the export 1,200.
        report.add({QStringLiteral("spreadsheet_export_") + kind, QStringLiteral("ms"),
                    // The workbook is bounded by the library's own writing of the same cells.
                    kind == QLatin1String("xlsx") ? timesOf(1.2, QStringLiteral("xlsx_library_bound")) : atMost(1500),
                    median(times),
                    QStringLiteral("output::exportSpreadsheet of all %1 devices to %2, fresh process").arg(folder.devices()).arg(upper)});
        report.add({QStringLiteral("peak_rss_export_") + kind, QStringLiteral("MB"), atMost(300), median(peaks),
                    QStringLiteral("that child's peak resident memory")});
        if (libraryMs)
            report.add({QStringLiteral("xlsx_library_bound"), QStringLiteral("ms"), noBound(), *libraryMs,
                        QStringLiteral("libxlsxwriter alone writing the same cells from memory, constant-memory mode, "
                                       "its runs alternating with the export's")});
    }

    QTemporaryDir scratch;
    const QString workbook = scratch.filePath(QStringLiteral("devices.xlsx"));
    std::vector<double> previews, imports, peaks, reads, historyPerDevice;
    qint64 entries = 0;
    qint64 exported = 0; // fewer than 10,000 in a smaller ledger
    std::vector<double> historyBounds;
    // Each run needs a fresh copy, because making the workbook deletes devices and the import
    // stores them again. Two separate children do this, so the import's peak memory holds nothing
    // of the export that made its workbook.
    for (int run = 0; run < runs; ++run) {
        const QString copy = scratch.filePath(QStringLiteral("run%1").arg(run));
        copyFolder(folder.path(), copy);
        exported = qint64(runChild({QStringLiteral("workbook"), copy, workbook}).values.at(0));
        const ChildResult result = runChild({QStringLiteral("import"), copy, workbook});
        previews.push_back(result.values.at(0));
        imports.push_back(result.values.at(1));
        peaks.push_back(result.values.at(2));
        reads.push_back(result.values.at(3));
        entries = qint64(result.values.at(4));
        historyPerDevice.push_back(result.values.at(5));
        // Has to come after the import child, whose history entries it reads, and before the copy
        // is removed. One run suffices here, as the loop repeats it and the median is taken over
        // the loop.
        historyBounds.push_back(engineHistoryInsertMs(copy + QStringLiteral("/Data/Data.mdb"), scratch.path(), 1));
        QDir(copy).removeRecursively();
    }
    report.add({QStringLiteral("import_read_10000"), QStringLiteral("ms"), noBound(), median(reads),
                QStringLiteral("of which readXlsx alone")});
    // Includes the reading reported just above, so the two are not to be added up.
    report.add({QStringLiteral("import_preview_10000"), QStringLiteral("ms"), atMost(2000), median(previews),
                QStringLiteral("readXlsx of a workbook of %1 exported devices, mapByHeader, preview").arg(exported)});
    report.add({QStringLiteral("import_store_10000"), QStringLiteral("ms"), atMost(2000), median(imports),
                QStringLiteral("importRows of those %1 rows, one transaction").arg(exported)});
    report.add({QStringLiteral("history_insert_bound"), QStringLiteral("ms"), noBound(),
                median(historyBounds),
                QStringLiteral("the engine alone storing that import's %1 history entries (one per row) again: "
                               "one insert … select, one transaction")
                    .arg(entries)});
    report.add({QStringLiteral("history_bytes_per_imported_device"), QStringLiteral("B"), atMost(1024),
                median(historyPerDevice),
                QStringLiteral("the history's tables and indexes grown by that import (dbstat pages), per device")});
    report.add({QStringLiteral("peak_rss_import_10000"), QStringLiteral("MB"), atMost(300), median(peaks),
                QStringLiteral("that child's peak resident memory")});

    // The whole way of a large import once: a run takes some half a minute.
    const QString copy = scratch.filePath(QStringLiteral("large"));
    copyFolder(folder.path(), copy);
    const QString large = scratch.filePath(QStringLiteral("large.xlsx"));
    const qint64 rows =
        qint64(runChild({QStringLiteral("workbook"), copy, large, QString::number(largeImport)}).values.at(0));
    // Runs on the copy the workbook child has just emptied of the exported devices; a fresh copy
    // would still hold them and their keys.
    const ChildResult result = runChild({QStringLiteral("import"), copy, large});
    QDir(copy).removeRecursively();
    // The first value already contains the reading, so adding the import gives the whole way:
    // 9,000 and 7,000 ms make 16,000, within the limit of 20,000.
    report.add({QStringLiteral("import_100000"), QStringLiteral("ms"), atMost(20000), result.values.at(0) + result.values.at(1),
                QStringLiteral("a workbook of %1 exported devices read, previewed and stored, fresh process").arg(rows)});
    report.add({QStringLiteral("peak_rss_import_100000"), QStringLiteral("MB"), atMost(300), result.values.at(2),
                QStringLiteral("that child's peak resident memory")});
}

} // namespace bench

/*
 * Times a user's actions in the running device program, such as loading, searching, copying,
 * deleting and exporting, and sets the times beside their targets. programFigures and
 * serverProgramFigures build the tables, and measureProgramFigures walks a table in order, handing
 * the shared ProgramBench to each entry's function. Such a function typically picks its devices,
 * lets medianMs time the action, with an untimed step before each run where state must be
 * restored, and then throws if the work was not really done. The figures share one window and one
 * ledger, so each starts from what the earlier ones left behind.
 */
#include "program_figures.h"

#include "copy_form.h"
#include "data_module.h"
#include "device_figures.h"
#include "device_list_model.h"
#include "engine_bounds.h"
#include "file_figures.h"
#include "ledger.h"
#include "list_figures.h"
#include "list_shown.h"
#include "main_form.h"
#include "program_driving.h"
#include "safety_net_figures.h"
#include "search_form.h"
#include "sheet_figures.h"
#include "sqlite_handle.h"
#include "statement.h"
#include "synthetic_ledger.h"
#include "wide_texts_figure.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>

#include <stdexcept>

namespace bench {

namespace {

// An action that reported an error did not do its work: its time is no figure.
void requireNoError(const ProgramBench &bench, const QString &figure)
{
    // These are the errors of the figure at hand alone, because measureProgramFigures clears the
    // dialogs before it calls each figure.
    const QStringList errors = bench.dialogs.texts(QStringLiteral("error"));
    if (!errors.isEmpty())
        throw std::runtime_error(figure.toStdString() + ": the program reported: " +
                                 errors.join(QStringLiteral(" | ")).toStdString());
}

double loadDeviceList(ProgramBench &bench)
{
    // The wait for the repaint belongs inside the timed part: without it the figure would end
    // before the user sees the list.
    const double ms = medianMs(bench.runs, [&](int) {
        bench.window.LoadDeviceList();
        waitUntilListPainted(bench.window);
    });
    // Checked after the clock has stopped, so that a list that came back short cannot pass as a
    // fast load.
    requireFullList(bench, QStringLiteral("load_device_list"));
    return ms;
}

// Each run looks for another unit's code, taken from the list as shown,
// starting from the full list as the user would.
double searchBySydwdm(ProgramBench &bench)
{
    // The codes are collected before the first search, while the list is still full; once a search
    // has narrowed it, the rows to pick from would be others.
    QStringList codes;
    for (int run = 0; run < bench.runs; ++run)
        codes << spreadRow(bench, run).text("SYDWDM");
    int found = 0;
    const double ms = medianMs(
        bench.runs,
        [&](int run) {
            // The second of the four search fields is SYDWDM; the other three stay empty, so the
            // code alone narrows the list.
            bench.window.LoadDeviceList(ledger::searchStatement(bench.window.Query1.data(), {{}, codes.at(run), {}, {}}));
            waitUntilListPainted(bench.window);
            found = bench.window.listModel->rowCount();
        },
        [&](int run) {
            // Run 0 finds the full list already shown. Later runs find the previous run's result
            // and need the full list back, which happens here, outside the timed part.
            if (run > 0)
                showFullList(bench);
        });
    if (found == 0)
        throw std::runtime_error("search_sydwdm_list_shown: the search found nothing");
    // The next figure expects the full list, and the last run left a narrowed one.
    showFullList(bench);
    return ms;
}

// Through the search button and the real search window: the code typed into
// SYDWDM, "查询" pressed, the narrowed list shown.
double searchFormBySydwdm(ProgramBench &bench)
{
    QStringList codes;
    for (int run = 0; run < bench.runs; ++run)
        codes << spreadRow(bench, run).text("SYDWDM");
    QString code;
    // The handler takes code by reference and so types whatever the current run put there. It has
    // to be installed before the first button press, because the search window is modal and is
    // answered from within Button1Click.
    driveModal<TSearchForm>(bench, "search_form_sydwdm", [&](TSearchForm &form) {
        form.SYDWDM->setText(code);
        form.Button1Click();
    });
    bool everyRunFound = true;
    const double ms = medianMs(
        bench.runs,
        [&](int run) {
            code = codes.at(run);
            bench.window.Button1Click();
            waitUntilListPainted(bench.window);
            // A result counts only if it lies strictly between nothing and everything: with 1,000
            // devices, 1 to 999 rows pass, while 0 or 1,000 mean that the search did not narrow
            // the list. One failed run keeps the flag false for good.
            everyRunFound = everyRunFound && bench.window.listModel->rowCount() > 0
                            && bench.window.listModel->rowCount() < bench.folder.devices();
        },
        [&](int run) {
            // The search window of the run before is let go first, outside the time, so that each
            // press of the button starts without an old one.
            freeClosedWindows();
            if (run > 0)
                showFullList(bench);
        });
    // The handler refers to locals of this function and must not be called after it returns. It is
    // also taken away so that it does not answer the windows of later figures.
    bench.dialogs.onModal = {};
    freeClosedWindows();
    // A search window still known to the main window here was not closed by its own button, even
    // if the list was narrowed.
    if (!everyRunFound || bench.window.searchForm())
        throw std::runtime_error("search_form_sydwdm: the search window did not narrow the list and close");
    showFullList(bench);
    return ms;
}

double locateDevice(ProgramBench &bench)
{
    // Only the query is moved, so there is no repaint to wait for. The bounds-checked at() throws
    // if fewer devices were chosen than there are runs.
    return medianMs(bench.runs, [&](int run) { bench.window.Query1.locate(bench.spread.at(size_t(run))); });
}

// Every tenth row ticked, as the engine's bound copies them, exported
// through the export button into the prepared file.
double exportTicked(ProgramBench &bench)
{
    // The rows are ticked by their position, so the number of ticked devices matches the engine's
    // bound only on the full list.
    requireFullList(bench, QStringLiteral("export_ticked"));
    DeviceListModel &list = *bench.window.listModel;
    int ticked = 0;
    for (int row = 0; row < list.rowCount(); ++row) {
        if (isTickedRow(row)) {
            list.setTicked(row, true);
            ++ticked;
        }
    }
    // The export is expected to leave the query on the last device it wrote; its ID is noted now
    // to compare with afterwards. back() needs at least one ticked row.
    const qint64 lastTicked = bench.window.Query1.idAt(bench.window.tickedRows().back());
    const QString target = QDir(bench.folder.path()).filePath(QStringLiteral("export-ticked.mdb"));
    // One answer for each run, all naming the same file, since every press of the export button
    // asks where to save.
    bench.dialogs.saveAnswers = QStringList(bench.runs, target);
    // Each run writes a new file: one left by the run before would bring the
    // question whether to replace it.
    const double ms = medianMs(
        bench.runs, [&](int) { bench.window.Button6Click(); }, [&](int) { QFile::remove(target); });

    const QString reported = QStringLiteral("共有%1条数据导出！").arg(ticked);
    const QStringList messages = bench.dialogs.texts(QStringLiteral("message"));
    // Both counts are needed: with 5 runs, 5 equal messages pass, but 5 equal ones and a sixth of
    // another wording do not.
    const bool everyRunReported = messages.size() == bench.runs && messages.count(reported) == bench.runs;
    // The file of the last run is still there, because the target is removed before a run and not
    // after it. Opened read-only, it cannot be created empty by this check.
    const SqliteDatabase exported(target, SQLITE_OPEN_READONLY);
    // SQLite's type names sort as blob, integer, null, real, text, so the smallest is "text" only
    // if every SJDW is stored as text. A single NULL among the exported rows would turn the result
    // into "null".
    const SqliteStatement count(exported, "select count(*), min(typeof(SJDW)) from tz");
    count.step();
    const bool whole = sqlite3_column_int(count.handle(), 0) == ticked
                       && QByteArray(reinterpret_cast<const char *>(sqlite3_column_text(count.handle(), 1)))
                              == "text";
    // The message, the file and the query's position are three separate witnesses; the time is
    // thrown away if one of them disagrees.
    if (!everyRunReported || !whole || bench.window.Query1.current().text(QStringLiteral("ID")).toLongLong()
                                           != lastTicked)
        throw std::runtime_error("export_ticked: the export did not write the ticked devices as asked: "
                                 + messages.join(QStringLiteral(" | ")).toStdString() + " / "
                                 + bench.dialogs.texts(QStringLiteral("error")).join(QStringLiteral(" | ")).toStdString());
    showFullList(bench);
    return ms;
}

// The write alone, as the delete button runs it: what the ledger's journal
// and disk syncs cost, apart from the reload. The list is told afterwards,
// as the button tells it.
double ledgerDelete(ProgramBench &bench)
{
    // A device can be deleted once only, so each run gets one of its own, taken before the clock
    // starts.
    std::vector<qint64> ids;
    for (int run = 0; run < bench.runs; ++run)
        ids.push_back(takeSpareDevice(bench, "ledger_delete_statement"));
    int deleted = 0;
    const double ms = medianMs(bench.runs, [&](int run) {
        // The call returns how many rows it changed. Summed over the runs, this must come to one
        // for each, or some statement met a device that was not there and timed no real delete.
        deleted += bench.window.Query1.data().ExecLedgerSql(
            Statement(QStringLiteral("delete from tz where ID = ?"), {bind::id(ids[size_t(run)])}));
    });
    if (deleted != bench.runs)
        throw std::runtime_error("ledger_delete_statement: the devices were not deleted");
    for (const qint64 id : ids)
        bench.window.ShowDeletedDevice(id);
    // Telling the list about the deleted devices keeps it in step with the ledger; the full list
    // is then shown for the figure that follows.
    showFullList(bench);
    return ms;
}

// Through the copy button and the real copy window: the selected device
// copied under three new values, the list reloaded and its last row selected.
double copyWithReload(ProgramBench &bench)
{
    // Shared between the preparation, which sets it, and the window's handler, which builds the
    // new values from it.
    int run = 0;
    driveModal<TCopysbForm>(bench, "copy_with_reload", [&](TCopysbForm &form) {
        // The run is padded to ten digits: run 3 gives 51104401990000000003. The three values
        // differ from run to run, so no copy repeats those of an earlier run.
        form.SBZCDB1->setText(QStringLiteral("5110440199%1").arg(run, 10, 10, QLatin1Char('0')));
        form.CCPZBH1->setText(QStringLiteral("BENCH-%1").arg(run));
        form.CCBH1->setText(QStringLiteral("CC-BENCH-%1").arg(run));
        form.Button1Click();
    });
    int before = 0;
    bool everyRunCopied = true;
    const double ms = medianMs(
        bench.runs,
        [&](int) {
            bench.window.Button8Click();
            waitUntilListPainted(bench.window);
            const int count = bench.window.listModel->rowCount();
            // The copy must add exactly one row and select it as the last: from 1,000 rows the
            // count goes to 1,001 and the selected row is 1000, counted from zero.
            everyRunCopied = everyRunCopied && count == before + 1 && bench.window.selectedRow() == count - 1;
        },
        [&](int prepared) {
            freeClosedWindows();
            run = prepared;
            // Each run adds a device, so the count to compare with is taken anew before every run.
            before = bench.window.listModel->rowCount();
            selectSpreadRow(bench, prepared);
        });
    bench.dialogs.onModal = {};
    freeClosedWindows();
    // A copy that works shows no message here, so any message counts as a failure, as does a copy
    // window that is still open.
    if (!everyRunCopied || bench.window.copyForm() || !bench.dialogs.texts(QStringLiteral("message")).isEmpty())
        throw std::runtime_error("copy_with_reload: the devices were not copied as asked");
    return ms;
}

// Through the delete button with the question answered Yes: locate, the
// question, the delete on the ledger and the reload of the whole list.
double deleteWithReload(ProgramBench &bench)
{
    int before = 0;
    // One Yes for each run, since each press of the delete button asks once; the check at the end
    // counts the questions against the runs.
    bench.dialogs.questionAnswers = QList<bool>(bench.runs, true);
    const double ms = medianMs(
        bench.runs,
        [&](int) {
            bench.window.Button5Click();
            waitUntilListPainted(bench.window);
        },
        [&](int) {
            before = bench.window.listModel->rowCount();
            // The button acts on the selected device, so a fresh spare one is selected first,
            // outside the time. The count above is taken before it goes.
            selectDevice(bench, takeSpareDevice(bench, "delete_with_reload"), "delete_with_reload");
        });
    // The count before is that of the last run's preparation, so the list must now be shorter by
    // one, not by the number of runs.
    if (bench.dialogs.texts(QStringLiteral("question")).size() != bench.runs
        || bench.window.listModel->rowCount() != before - 1 || !bench.dialogs.texts(QStringLiteral("message")).isEmpty())
        throw std::runtime_error("delete_with_reload: the devices were not deleted as asked");
    return ms;
}

} // namespace

void measureProgramFigures(ProgramBench &bench, Report &report)
{
    // The targets follow the size of the ledger the folder was built with, not the number of rows
    // the list shows at the moment.
    measureProgramFigures(bench, report, programFigures(bench.folder.devices()));
}

void measureProgramFigures(ProgramBench &bench, Report &report, const std::vector<ProgramFigure> &figures)
{
    // Must come before the first figure: the figures index the chosen devices by run and take the
    // ones to delete from the spare list.
    chooseDevices(bench);
    for (const ProgramFigure &figure : figures) {
        // Stays empty for a figure without a function, which then reaches the report with its
        // target but no time.
        std::optional<double> value;
        if (figure.measure) {
            // Several figures compare the number of messages or questions with the number of runs,
            // so what earlier figures left in the dialogs has to go first.
            bench.dialogs.clear();
            value = figure.measure(bench);
            // Throws before the figure is added, which also ends the walk: later figures would
            // start from a state nobody checked.
            requireNoError(bench, figure.name);
        }
        report.add({figure.name, figure.unit, figure.bound, value, figure.note});
    }
}

std::vector<ProgramFigure> programFigures(int devices)
{
    // The targets at a million devices; at fewer, those of before where tighter.
    const bool million = devices >= 1000000;
    const Bound change = atMost(60);
    const Bound sortTime = atMost(million ? 3000 : 300);
    // The order matters beyond the deletions: backup_check reads the times that backup_ledger
    // collects, so it has to stay behind it. A target made with timesOf hangs on another figure by
    // name, so renaming one means changing both places: if save_without_history takes 10 ms,
    // save_with_history may take 11.
    return {
        {QStringLiteral("load_device_list"), timesOf(1.0, QStringLiteral("engine_select_all")), loadDeviceList,
         QStringLiteral("LoadDeviceList() with the list repainted")},
        {QStringLiteral("search_sydwdm_list_shown"), atMost(million ? 60 : 50), searchBySydwdm,
         QStringLiteral("LoadDeviceList(the combined search by SYDWDM) from the full list")},
        {QStringLiteral("search_form_sydwdm"), atMost(million ? 60 : 50), searchFormBySydwdm,
         QStringLiteral("Button1Click, SYDWDM typed into TSearchForm, its Button1Click, list shown")},
        {QStringLiteral("locate_device"), noBound(), locateDevice, QStringLiteral("Query1.locate(id)")},
        {QStringLiteral("filter_keystroke"), atMost(devices > 100000 ? 60 : 30), filterKeystroke,
         QStringLiteral("one character typed into FilterEdit on the full list, list repainted")},
        {QStringLiteral("sort_by_id"), timesOf(1.0, QStringLiteral("engine_select_ids")), sortById,
         QStringLiteral("header click on 序号 (each run reverses), list repainted")},
        {QStringLiteral("sort_by_date"), sortTime, sortByDate,
         QStringLiteral("header click on 录入日期 (each run reverses), busy cursor, list repainted")},
        {QStringLiteral("sort_by_unit_name"), sortTime, sortByChineseText,
         QStringLiteral("header click on 使用单位名称, Chinese order (each run reverses), list repainted")},
        {QStringLiteral("due_counts"), atMost(100), dueCounts,
         QStringLiteral("overdue and due-soon counts over the full list")},
        {QStringLiteral("startup_wide_list_texts"), atMost(1000), wideTextsStartupMs,
         QStringLiteral("fresh process, 1,000 devices with 65,536 characters in each list text column")},
        {QStringLiteral("peak_rss_wide_list_texts"), atMost(150), wideTextsPeakResidentMb,
         QStringLiteral("those start-ups' peak resident memory"), QStringLiteral("MB")},
        {QStringLiteral("open_form_on_device"), atMost(50), openFormOnDevice,
         QStringLiteral("Button3Click: locate, TEditForm built and loaded, form painted")},
        {QStringLiteral("sheet_to_pdf"), atMost(200), sheetToPdf,
         QStringLiteral("Button4Click, the preview's sheet printed into a PDF QPrinter")},
        {QStringLiteral("open_device_file"), atMost(100), openDeviceFile,
         QStringLiteral("设备档案: TDeviceFileForm with 200 records and 10 attachments of 1 MB, painted")},
        {QStringLiteral("device_file_to_pdf"), atMost(1000), deviceFileToPdf,
         QStringLiteral("打印档案: the registration sheet and those 200 records into one PDF")},
        {QStringLiteral("export_ticked"), timesOf(3.0, QStringLiteral("engine_export_ticked")), exportTicked,
         QStringLiteral("Button6Click, every tenth row ticked, the save answer prepared")},
        {QStringLiteral("save_new_with_reload"), change, saveNewWithReload,
         QStringLiteral("Button2Click, TEditForm filled, its Button1Click: insert, list updated, new row selected")},
        {QStringLiteral("copy_with_reload"), change, copyWithReload,
         QStringLiteral("Button8Click, TCopysbForm's Button1Click: insert … select, list updated, new row selected")},
        {QStringLiteral("ledger_delete_statement"), noBound(), ledgerDelete,
         QStringLiteral("ExecLedgerSql(delete by ID) alone, journal and disk syncs")},
        {QStringLiteral("delete_with_reload"), change, deleteWithReload,
         QStringLiteral("Button5Click answered Yes: locate, delete, list updated")},
        {QStringLiteral("save_without_history"), noBound(), saveWithoutHistory,
         QStringLiteral("the form's 75 columns, one changed: begin, update, commit")},
        {QStringLiteral("save_with_history"), timesOf(1.1, QStringLiteral("save_without_history")), saveWithHistory,
         QStringLiteral("ledger::updateDevice of the same: the row read, update, history entries, commit")},
        {QStringLiteral("engine_backup"), noBound(), engineBackup,
         QStringLiteral("SQLite alone: sqlite3_backup_step(-1) of the ledger into a new file")},
        {QStringLiteral("backup_ledger"), timesOf(1.3, QStringLiteral("engine_backup")), backupLedger,
         QStringLiteral("backup::writeUnchecked: online backup in steps, written behind, synced, in place")},
        {QStringLiteral("backup_check"), noBound(), backupCheck,
         QStringLiteral("then backup::check on the copy: integrity_check, SHA-256, record, prune")},
        {QStringLiteral("backup_longest_wait"), atMost(100), backupLongestWait,
         QStringLiteral("fresh session: longest event-loop gap while the day's copy runs, a change every 50 ms")},
        {QStringLiteral("history_window_1m"), atMost(300), historyWindowOpen,
         QStringLiteral("THistoryForm on 1,000,000 entries: first page, count, painted")},
        // Last: megabytes written into the ledger and back slow the reloads after them.
        {QStringLiteral("sheet_longest_values_to_pdf"), atMost(2000), sheetOfLongestValuesToPdf,
         QStringLiteral("Button4Click, 65536 characters in every form column, two pages into a PDF")},
        {QStringLiteral("sheet_tiny_boxes_to_pdf"), atMost(1000), sheetOfTinyBoxesToPdf,
         QStringLiteral("Button4Click, a template of 4700 boxes of 3.2 mm at 200 pt (0.1 mm refused)")},
    };
}

std::vector<ProgramFigure> serverProgramFigures()
{
    // These reuse the functions of the file's figures, which go through the window and its query
    // and so work on either ledger. The names differ so that both sets fit into one report, where
    // server_export_ticked is held against the file's export_ticked.
    return {
        {QStringLiteral("server_load_device_list"), atMost(300), loadDeviceList,
         QStringLiteral("LoadDeviceList() on the server ledger, list repainted")},
        {QStringLiteral("server_search_sydwdm_list_shown"), atMost(60), searchBySydwdm,
         QStringLiteral("LoadDeviceList(the combined search by SYDWDM) on the server")},
        {QStringLiteral("server_search_form_sydwdm"), atMost(60), searchFormBySydwdm,
         QStringLiteral("the search window on the server, list shown")},
        {QStringLiteral("server_export_ticked"), timesOf(3.0, QStringLiteral("export_ticked")), exportTicked,
         QStringLiteral("Button6Click on the server, 10,000 ticked, against the file's export_ticked")},
        {QStringLiteral("server_save_new_with_reload"), atMost(100), saveNewWithReload,
         QStringLiteral("the registration form's save on the server: insert, reload, last row")},
    };
}

} // namespace bench

#include "program_figures.h"

#include "bench_dialogs.h"
#include "data_module.h"
#include "device_list_model.h"
#include "list_shown.h"
#include "main_form.h"
#include "statement.h"
#include "synthetic_ledger.h"

#include <QItemSelectionModel>
#include <QTableView>

#include <stdexcept>

namespace bench {

namespace {

// An action that reported an error did not do its work: its time is no figure.
void requireNoError(const ProgramBench &bench, const QString &figure)
{
    if (!bench.dialogs.errors.isEmpty())
        throw std::runtime_error(figure.toStdString() + ": the program reported: " +
                                 bench.dialogs.errors.join(QStringLiteral(" | ")).toStdString());
}

// The list figures run before any device is added or removed.
void requireFullList(const ProgramBench &bench, const QString &figure)
{
    if (bench.window.listModel->rowCount() != bench.folder.devices())
        throw std::runtime_error(figure.toStdString() + ": the full list is not shown");
}

void selectRow(TMainForm &window, int row)
{
    window.ListView1->selectionModel()->select(window.listModel->index(row, 0),
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

double loadDeviceList(ProgramBench &bench)
{
    const double ms = medianMs(bench.runs, [&](int) {
        bench.window.LoadDeviceList();
        waitUntilListPainted(bench.window);
    });
    requireFullList(bench, QStringLiteral("load_device_list"));
    return ms;
}

// Each run looks for another unit's code, taken from the list as shown,
// starting from the full list as the user would.
double searchBySydwdm(ProgramBench &bench)
{
    const std::vector<DeviceQuery::Row> &rows = bench.window.Query1.rows();
    QStringList codes;
    for (int run = 0; run < bench.runs; ++run)
        codes << rows[rows.size() * size_t(run + 1) / size_t(bench.runs + 1)].sydwdm;
    int found = 0;
    const double ms = medianMs(
        bench.runs,
        [&](int run) {
            bench.window.LoadDeviceList(Statement(QStringLiteral("select * from tz where SYDWDM = ? order by id"),
                                                  {bind::text(codes.at(run))}));
            waitUntilListPainted(bench.window);
            found = bench.window.listModel->rowCount();
        },
        [&](int run) {
            if (run > 0) {
                bench.window.LoadDeviceList();
                waitUntilListPainted(bench.window);
            }
        });
    if (found == 0)
        throw std::runtime_error("search_sydwdm_list_shown: the search found nothing");
    bench.window.LoadDeviceList();
    waitUntilListPainted(bench.window);
    return ms;
}

double locateDevice(ProgramBench &bench)
{
    const std::vector<DeviceQuery::Row> &rows = bench.window.Query1.rows();
    return medianMs(bench.runs, [&](int run) {
        bench.window.Query1.locate(rows[rows.size() * size_t(run + 1) / size_t(bench.runs + 1)].id);
    });
}

// The write alone, as the delete button runs it: what the ledger's journal
// and disk syncs cost, apart from the reload.
double ledgerDelete(ProgramBench &bench)
{
    const std::vector<DeviceQuery::Row> rows = bench.window.Query1.rows();
    int deleted = 0;
    const double ms = medianMs(bench.runs, [&](int run) {
        const qint64 id = rows[rows.size() / 2 + size_t(run) * 11].id;
        deleted += Data->ExecLedgerSql(Statement(QStringLiteral("delete from tz where ID = ?"), {bind::id(id)}));
    });
    if (deleted != bench.runs)
        throw std::runtime_error("ledger_delete_statement: the devices were not deleted");
    bench.window.LoadDeviceList();
    waitUntilListPainted(bench.window);
    return ms;
}

// Through the delete button with the question answered Yes: locate, the
// question, the delete on the ledger and the reload of the whole list.
double deleteWithReload(ProgramBench &bench)
{
    int before = 0;
    const int questions = bench.dialogs.questions;
    const double ms = medianMs(
        bench.runs,
        [&](int) {
            bench.window.Button5Click();
            waitUntilListPainted(bench.window);
        },
        [&](int run) {
            before = bench.window.listModel->rowCount();
            selectRow(bench.window, before / 3 + run * 7);
        });
    if (bench.dialogs.questions != questions + bench.runs || bench.window.listModel->rowCount() != before - 1
        || !bench.dialogs.messages.isEmpty())
        throw std::runtime_error("delete_with_reload: the devices were not deleted as asked");
    return ms;
}

} // namespace

void measureProgramFigures(ProgramBench &bench, Report &report)
{
    for (const ProgramFigure &figure : programFigures()) {
        std::optional<double> value;
        if (figure.measure) {
            value = figure.measure(bench);
            requireNoError(bench, figure.name);
        }
        report.add({figure.name, QStringLiteral("ms"), figure.bound, value, figure.note});
    }
}

std::vector<ProgramFigure> programFigures()
{
    const Bound reload = timesOf(1.2, QStringLiteral("load_device_list"));
    return {
        {QStringLiteral("load_device_list"), timesOf(1.0, QStringLiteral("engine_select_all")), loadDeviceList,
         QStringLiteral("LoadDeviceList() with the list repainted")},
        {QStringLiteral("search_sydwdm_list_shown"), atMost(50), searchBySydwdm,
         QStringLiteral("LoadDeviceList(select … where SYDWDM = ?) from the full list")},
        {QStringLiteral("search_form_sydwdm"), atMost(50), {}, QStringLiteral("through TSearchForm")},
        {QStringLiteral("locate_device"), noBound(), locateDevice, QStringLiteral("Query1.locate(id)")},
        {QStringLiteral("open_form_on_device"), atMost(50), {}, QStringLiteral("Button3Click: locate and load")},
        {QStringLiteral("sheet_to_pdf"), atMost(200), {}, QStringLiteral("Button4Click, preview printed to PDF")},
        {QStringLiteral("export_ticked"), timesOf(3.0, QStringLiteral("engine_export_ticked")), {},
         QStringLiteral("Button6Click")},
        {QStringLiteral("save_new_with_reload"), reload, {}, QStringLiteral("TEditForm save of a new device")},
        {QStringLiteral("copy_with_reload"), reload, {}, QStringLiteral("TCopysbForm")},
        {QStringLiteral("ledger_delete_statement"), noBound(), ledgerDelete,
         QStringLiteral("ExecLedgerSql(delete by ID) alone, journal and disk syncs")},
        {QStringLiteral("delete_with_reload"), reload, deleteWithReload,
         QStringLiteral("Button5Click answered Yes")},
    };
}

} // namespace bench

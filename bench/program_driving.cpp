#include "program_driving.h"

#include "device_list_model.h"
#include "list_shown.h"
#include "main_form.h"
#include "synthetic_ledger.h"

#include <QCoreApplication>
#include <QEvent>
#include <QItemSelectionModel>
#include <QTableView>

namespace bench {

namespace {

size_t spreadIndex(const ProgramBench &bench, int run)
{
    return bench.window.Query1.ids().size() * size_t(run + 1) / size_t(bench.runs + 1);
}

} // namespace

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

void showFullList(ProgramBench &bench)
{
    bench.window.LoadDeviceList();
    waitUntilListPainted(bench.window);
}

const DeviceQuery::Row &spreadRow(const ProgramBench &bench, int run)
{
    return bench.window.Query1.row(int(spreadIndex(bench, run)));
}

const DeviceQuery::Row &selectSpreadRow(ProgramBench &bench, int run)
{
    const size_t row = spreadIndex(bench, run);
    selectRow(bench.window, int(row));
    return bench.window.Query1.row(int(row));
}

void freeClosedWindows()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace bench

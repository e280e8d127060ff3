/*
 * Moves the program's list to a known state and decides which devices the figures work on.
 * chooseDevices must run before spreadRow, selectSpreadRow and takeSpareDevice, which read the
 * lists it stores in the bench. Devices are remembered by ID and turned into a row number at each
 * use, because rows shift when devices are deleted or the list is reordered. A device that cannot
 * be found raises an error naming the figure or the run.
 */
#include "program_driving.h"

#include "device_list_model.h"
#include "file_figures.h"
#include "list_shown.h"
#include "main_form.h"
#include "synthetic_ledger.h"

#include <QCoreApplication>
#include <QEvent>
#include <QItemSelectionModel>
#include <QTableView>

#include <unordered_set>

namespace bench {

namespace {

int rowOfListed(const ProgramBench &bench, qint64 id, const char *figure)
{
    const int row = bench.window.Query1.rowOf(id);
    if (row < 0)
        throw std::runtime_error(std::string(figure) + ": device " + std::to_string(id) + " is not listed");
    return row;
}

} // namespace

void requireFullList(const ProgramBench &bench, const QString &figure)
{
    if (bench.window.listModel->rowCount() != bench.folder.devices())
        throw std::runtime_error(figure.toStdString() + ": the full list is not shown");
}

// ClearAndSelect drops the earlier selection, so this whole row is the only one selected
// afterwards.
void selectRow(TMainForm &window, int row)
{
    window.ListView1->selectionModel()->select(window.listModel->index(row, 0),
                                               QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

void selectDevice(ProgramBench &bench, qint64 id, const char *figure)
{
    selectRow(bench.window, rowOfListed(bench, id, figure));
}

void showFullList(ProgramBench &bench)
{
    bench.window.LoadDeviceList();
    waitUntilListPainted(bench.window);
}

void chooseDevices(ProgramBench &bench)
{
    const std::vector<qint64> ids = bench.window.Query1.ids();
    const size_t runs = size_t(bench.runs);
    bench.spread.clear();
    bench.spare.clear();
    bench.spareTaken = 0;
    // Starts with the device of the file figures, so that it is not handed out for deletion.
    std::unordered_set<qint64> used{fileDeviceId(bench.folder.ledger())};
    for (size_t run = 0; run < runs && !ids.empty(); ++run) {
        // Spaces the runs evenly without touching the first entry: 100 devices and 4 runs give the
        // positions 20, 40, 60 and 80.
        bench.spread.push_back(ids[ids.size() * (run + 1) / (runs + 1)]);
        used.insert(bench.spread.back());
    }
    // Two figures delete one device in each run.
    for (size_t i = 0; i < ids.size() && bench.spare.size() < 2 * runs; ++i) {
        // Starts a third of the way in and wraps round at the end. With 100 devices and 4 runs,
        // the 8 spares are positions 33 to 39 and 41, since 40 is already in the spread.
        const qint64 id = ids[(ids.size() / 3 + i) % ids.size()];
        if (used.count(id) == 0)
            bench.spare.push_back(id);
    }
    if (bench.spare.size() < 2 * runs)
        throw std::runtime_error("too few devices for " + std::to_string(runs) + " runs per figure");
}

const DeviceQuery::Row &spreadRow(const ProgramBench &bench, int run)
{
    return bench.window.Query1.row(rowOfListed(bench, bench.spread.at(size_t(run)), "the run's device"));
}

const DeviceQuery::Row &selectSpreadRow(ProgramBench &bench, int run)
{
    const int row = rowOfListed(bench, bench.spread.at(size_t(run)), "the run's device");
    selectRow(bench.window, row);
    return bench.window.Query1.row(row);
}

// The counter carries on from one figure to the next, so no spare is given out twice until
// chooseDevices starts over.
qint64 takeSpareDevice(ProgramBench &bench, const char *figure)
{
    if (bench.spareTaken >= bench.spare.size())
        throw std::runtime_error(std::string(figure) + ": no device is left to delete");
    return bench.spare[bench.spareTaken++];
}

// Deferred deletes normally wait until control returns to the event loop. Sending them here, for
// all receivers, frees the windows at once while the figure is still running.
void freeClosedWindows()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

} // namespace bench

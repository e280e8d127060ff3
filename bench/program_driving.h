#pragma once

#include "device_query.h"
#include "program_figures.h"
#include "test_support.h"

#include <QDialog>
#include <functional>
#include <stdexcept>
#include <string>

namespace bench {

// How the figures drive the running program, as a user would.

// The list figures run before any device is added or removed.
void requireFullList(const ProgramBench &bench, const QString &figure);
void selectRow(TMainForm &window, int row);
// Selects the listed device; throws when it is not listed.
void selectDevice(ProgramBench &bench, qint64 id, const char *figure);
// The full list reloaded and painted.
void showFullList(ProgramBench &bench);
// Fills bench.spread and bench.spare from the list as shown (the full list,
// in ID order). Throws when the ledger is too small for the runs.
void chooseDevices(ProgramBench &bench);
// The device a run works on: spread over the list, a different one each
// run, the same in every figure.
const DeviceQuery::Row &spreadRow(const ProgramBench &bench, int run);
// Selects the row of spreadRow(run); returns that row.
const DeviceQuery::Row &selectSpreadRow(ProgramBench &bench, int run);
// The next device no other figure works on, for a figure that deletes it.
qint64 takeSpareDevice(ProgramBench &bench, const char *figure);
// The windows that closed are freed as the event loop would free them.
void freeClosedWindows();

// Drives each window shown modally as a `Form` with `drive`; any other
// window is an error of the figure.
template <typename Form>
void driveModal(ProgramBench &bench, const char *figure, std::function<void(Form &)> drive)
{
    bench.dialogs.onModal = [figure, drive = std::move(drive)](QDialog *dialog) {
        auto *form = qobject_cast<Form *>(dialog);
        if (!form)
            throw std::runtime_error(std::string(figure) + ": another window was shown");
        drive(*form);
    };
}

} // namespace bench

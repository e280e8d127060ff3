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
// The full list reloaded and painted.
void showFullList(ProgramBench &bench);
// The device a run works on: spread over the list, a different one each run.
const DeviceQuery::Row &spreadRow(const ProgramBench &bench, int run);
// Selects the row of spreadRow(run); returns that row.
const DeviceQuery::Row &selectSpreadRow(ProgramBench &bench, int run);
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

/*
 * Times filtering, sorting and due counting on the device list of the running program. The filter
 * and sort figures go through the window's own widgets and end when the list has repainted,
 * whereas the due counts call the index directly and paint nothing. The filter and sort figures
 * start from the unfiltered list in ID order and put it back afterwards, so they can run one after
 * another. Each figure also checks its result, so that a list that did not react is not reported
 * as fast.
 */
#include "list_figures.h"

#include "data_module.h"
#include "date_text.h"
#include "device_list_model.h"
#include "list_shown.h"
#include "main_form.h"
#include "program_driving.h"
#include "program_figures.h"
#include "synthetic_ledger.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QTableView>

#include <stdexcept>

namespace bench {

namespace {

// What a user types, the last character timed: pinyin initials of the
// Guangzhou units, digits of plates and codes, a first letter alone.
const QStringList typed = {QStringLiteral("gzsby"), QStringLiteral("x"), QStringLiteral("9144"),
                           QStringLiteral("5110440"), QStringLiteral("gzs"), QStringLiteral("1"),
                           QStringLiteral("粤a·1"), QStringLiteral("gz")};

// Emits the header's signal directly instead of sending mouse events, then waits, so the measured
// time includes the redraw.
void clickHeader(ProgramBench &bench, int section)
{
    emit bench.window.ListView1->horizontalHeader()->sectionClicked(section);
    waitUntilListPainted(bench.window);
}

// The list back in ID order, the filter box empty.
void restoreIdOrder(ProgramBench &bench)
{
    bench.window.FilterEdit->clear();
    const QHeaderView *header = bench.window.ListView1->horizontalHeader();
    // Reads the indicator again after each click instead of assuming a number of clicks, and
    // clicks nothing if the order is already right.
    while (header->sortIndicatorSection() != 0 || header->sortIndicatorOrder() != Qt::AscendingOrder)
        clickHeader(bench, 0);
    requireFullList(bench, QStringLiteral("list order"));
}

// The order is not reset between runs, so from the second run on the click falls on the column
// that is already sorted.
double sortBy(ProgramBench &bench, int section, const char *figure)
{
    restoreIdOrder(bench);
    const double ms = medianMs(bench.runs, [&](int) { clickHeader(bench, section); });
    if (bench.window.listModel->rowCount() != bench.folder.devices())
        throw std::runtime_error(std::string(figure) + ": the sorted list lost devices");
    restoreIdOrder(bench);
    return ms;
}

} // namespace

// Times one keystroke: for gzsby the prepare step sets gzsb and the timed step adds the y. The
// eight texts are used in turn, so run 8 starts again with the first.
double filterKeystroke(ProgramBench &bench)
{
    restoreIdOrder(bench);
    bool narrowed = false;
    const double ms = medianMs(
        bench.runs,
        [&](int run) {
            const QString &text = typed.at(run % typed.size());
            bench.window.FilterEdit->insert(text.right(1));
            waitUntilListPainted(bench.window);
            narrowed = narrowed || bench.window.listModel->rowCount() < bench.folder.devices();
        },
        [&](int run) {
            const QString &text = typed.at(run % typed.size());
            bench.window.FilterEdit->setText(text.chopped(1));
            // The repaint for the shortened text must be over before the timer starts, or the
            // timed wait could end on that paint.
            waitUntilListPainted(bench.window);
        });
    if (!narrowed)
        throw std::runtime_error("filter_keystroke: no typed filter narrowed the list");
    restoreIdOrder(bench);
    return ms;
}

double sortById(ProgramBench &bench)
{
    return sortBy(bench, 0, "sort_by_id");
}

double sortByDate(ProgramBench &bench)
{
    return sortBy(bench, 4, "sort_by_date");
}

double sortByChineseText(ProgramBench &bench)
{
    return sortBy(bench, 2, "sort_by_unit_name");
}

// The index and the IDs are fetched once, outside the timing. Today's date, the warning days and
// the devices out of use are looked up again in each run and count towards the time.
double dueCounts(ProgramBench &bench)
{
    const DeviceIndex &index = bench.window.Query1.index();
    const std::vector<qint64> &ids = bench.window.Query1.ids();
    int counted = 0;
    const double ms = medianMs(bench.runs, [&](int) {
        const DeviceIndex::Counts counts = index.count(ids, dateText::todayDate(),
                                                       bench.window.Query1.view().warningDays, devicesOutOfUse(bench.window.Query1.data()));
        counted = counts.overdue + counts.dueSoon;
    });
    if (counted == 0)
        throw std::runtime_error("due_counts: no device of the synthetic ledger is due");
    return ms;
}

} // namespace bench

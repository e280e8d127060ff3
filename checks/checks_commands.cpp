/*
 * Adds the label, checklist and service commands to the main window's menus. Printing turns the
 * chosen devices and stored settings into labels and hands a drawing callback to the preview;
 * renewing replaces the token in one device's label address. One service process is created here
 * and shared by every opening of its settings window.
 */
#include "checks_commands.h"

#include "check_service_form.h"
#include "check_service_process.h"
#include "daily_checklist_form.h"
#include "daily_checks.h"
#include "dialogs.h"
#include "labels.h"
#include "main_window.h"
#include "program_settings.h"

#include <QAction>
#include <QPageLayout>
#include <QPrinter>
#include <QWidget>

namespace {

// The size is in millimetres; printLabels also uses it as the page size when there is one label
// per page.
labels::Layout layoutOf(const ProgramSettings::LabelLayout &settings)
{
    labels::Layout layout;
    layout.onePerPage = settings.onePerPage;
    layout.columns = settings.columns;
    layout.rows = settings.rows;
    layout.labelSize = QSizeF(settings.widthMm, settings.heightMm);
    return layout;
}

// The ticked devices, else the selected one.
std::vector<qint64> chosenDevices(MainWindow &window)
{
    // Ticks win over the selection: with devices 3 and 5 ticked and 8 selected, the result is 3
    // and 5. It is empty when nothing is ticked or selected.
    std::vector<qint64> ids = window.tickedIds();
    qint64 selected = 0;
    if (ids.empty() && window.selectedId(selected))
        ids.push_back(selected);
    return ids;
}

void printLabels(MainWindow &window, TData &data)
{
    QWidget *host = window.host();
    runAction(host, [&window, &data, host] {
        const std::vector<qint64> ids = chosenDevices(window);
        if (ids.empty()) {
            dialogs().message(host, QStringLiteral("请先在列表中勾选设备，或选择一台设备。"));
            return;
        }
        const ProgramSettings settings(data);
        const QString base = settings.checkBaseAddress();
        // Without a base address there is nothing for the codes to point to, so no preview is
        // opened.
        if (base.isEmpty()) {
            dialogs().message(host, QStringLiteral("请先在“台账 → 扫码点检服务”中设置标签的基础地址（司机的手机访问本机的地址）。"));
            return;
        }
        const labels::Layout layout = layoutOf(settings.labelLayout());
        // The drawing callback below holds this vector and the layout by reference, so both must
        // live until printPreview returns.
        std::vector<labels::Label> shown;
        for (const dailyChecks::LabelRow &row : dailyChecks::labelRows(data, ids))
            shown.push_back({labels::checkAddress(base, row.token), row.device});
        // One label per page makes the page the label itself, such as 60 by 40 mm; a grid goes on
        // A4. The margins are zero, which leaves the placing to labels::draw.
        const QPageLayout page(layout.onePerPage ? QPageSize(layout.labelSize, QPageSize::Millimeter) : QPageSize(QPageSize::A4),
                               QPageLayout::Portrait, QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
        dialogs().printPreview(host, QStringLiteral("扫码点检标签"), QStringLiteral("扫码点检标签.pdf"), page,
                               [&shown, &layout](QPrinter &printer) { labels::draw(printer, shown, layout); });
    });
}

void renewLabel(MainWindow &window, TData &data)
{
    // Works on the selected device alone; ticks are ignored here, unlike in printing.
    window.runDeviceAction([&window, &data] {
        qint64 id = 0;
        if (!window.selectedId(id)) {
            dialogs().message(window.host(), QStringLiteral("请先在列表中选择一台设备。"));
            return;
        }
        // Asked before anything changes, with No proposed, because going on makes a label already
        // on a vehicle useless.
        if (!dialogs().question(window.host(), QStringLiteral("重新生成标签"),
                                QStringLiteral("将为序号为 %1 的设备生成新的标签地址，已贴在车上的旧标签随即失效（扫码显示“标签无效”），"
                                               "须打印新标签贴上。是否继续？")
                                    .arg(id),
                                Dialogs::Proposed::No))
            return;
        // printLabels fetches the tokens afresh each time, so the next print of this device
        // carries the new address.
        dailyChecks::renewLabelToken(data, id);
        dialogs().message(window.host(), QStringLiteral("已生成新的标签地址，请打印新标签。"));
    });
}

} // namespace

void addChecksCommands(MainWindow &window, TData &data)
{
    using Place = MainWindow::Place;
    // Shared by the list menu and the more menu, which need separate action names. The commands
    // hold window and data by reference, so both must outlive them.
    const auto print = [&window, &data] { printLabels(window, data); };
    window.addCommand(Place::ListMenu, QStringLiteral("PrintLabelsAction"), QStringLiteral("打印标签"), print);
    window.addCommand(Place::ListMenu, QStringLiteral("RenewLabelAction"), QStringLiteral("重新生成标签"),
                      [&window, &data] { renewLabel(window, data); });
    window.addCommand(Place::MoreMenu, QStringLiteral("PrintLabelsMoreAction"), QStringLiteral("打印标签"), print);
    // A new form is made each time the command runs.
    window.addCommand(Place::MoreMenu, QStringLiteral("DailyChecklistAction"), QStringLiteral("日常检查项目"), [&window, &data] {
        runAction(window.host(), [&window, &data] { dialogs().showModal(new TDailyChecklistForm(data, window.host())); });
    });
    // The service runs on after its window closes, until it is stopped or the program ends.
    auto *service = new CheckServiceProcess(window.host());
    // The host widget owns the process object, so destroying the host also stops the service
    // through its destructor. The settings window gets only a reference, and reopening it shows
    // the service still running.
    service->setObjectName(QStringLiteral("CheckServiceProcess"));
    window.addCommand(Place::LedgerMenu, QStringLiteral("CheckServiceAction"), QStringLiteral("扫码点检服务..."),
                      [&window, &data, service] {
                          runAction(window.host(), [&window, &data, service] {
                              dialogs().showModal(new TCheckServiceForm(data, *service, window.host()));
                          });
                      });
    window.addSeparator(Place::LedgerMenu);
}

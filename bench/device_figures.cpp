/*
 * Times three actions of the main window, each started by calling its button handler. Each figure
 * hands medianMs a timed step and a preparing step. The preparing step puts the window into a
 * known state and sets the locals that the timed step reads, and the timed step notes in a flag
 * whether the action did its work. After the runs the dialog hook is cleared, and a run that
 * failed its check turns the whole figure into a std::runtime_error instead of a time.
 */
#include "device_figures.h"

#include "device_list_model.h"
#include "edit_form.h"
#include "edit_support.h"
#include "list_shown.h"
#include "main_form.h"
#include "program_driving.h"
#include "synthetic_ledger.h"
#include "typing.h"

#include <QDir>
#include <QFile>
#include <QLineEdit>

namespace bench {

namespace {

// Does nothing to the form when none is open, so it can also stand before the first run.
void closeEditForm(ProgramBench &bench)
{
    if (TEditForm *form = bench.window.editForm())
        form->Button2Click();
    freeClosedWindows();
}

// A PDF file written to its end: the header, and the end-of-file marker.
bool isCompletePdf(const QString &path)
{
    QFile file(path);
    // The size is tested before the seek below, which would go negative for a file under 32 bytes.
    if (!file.open(QIODevice::ReadOnly) || file.size() < 64 || !file.read(5).startsWith("%PDF-"))
        return false;
    // The marker need not be the very last bytes, since a line break may follow it, so the last 32
    // are searched.
    file.seek(file.size() - 32);
    return file.read(32).contains("%%EOF");
}

} // namespace

double openFormOnDevice(ProgramBench &bench)
{
    // The handler does nothing, so the form is still there to be examined when Button3Click
    // returns.
    driveModal<TEditForm>(bench, "open_form_on_device", [](TEditForm &) {});
    const DeviceQuery::Row *device = nullptr;
    bool everyRunLoaded = true;
    const double ms = medianMs(
        bench.runs,
        [&](int) {
            bench.window.Button3Click();
            if (!bench.window.editForm())
                throw std::runtime_error("open_form_on_device: the registration form did not open");
            waitUntilPainted(bench.window.editForm()->edit("SBSYDW"), "the registration form");
            // An empty unit would equal an edit that was never loaded, so the device's text must
            // not be empty. The && keeps one failed run from being hidden by later good ones.
            everyRunLoaded = everyRunLoaded && bench.window.editForm()->Tag == 2 && !device->text("SBSYDW").isEmpty()
                             && bench.window.editForm()->edit("SBSYDW")->text() == device->text("SBSYDW")
                             && bench.window.editForm()->ID->text() == QString::number(device->id);
        },
        [&](int run) {
            // The last run's form goes before another row is selected, and outside the timed step.
            closeEditForm(bench);
            device = &selectSpreadRow(bench, run);
        });
    bench.dialogs.onModal = {};
    closeEditForm(bench);
    if (!everyRunLoaded || bench.window.editForm())
        throw std::runtime_error("open_form_on_device: the form did not show the selected device");
    return ms;
}

double sheetToPdf(ProgramBench &bench)
{
    const QString pdf = QDir(bench.folder.path()).filePath(QStringLiteral("sheet.pdf"));
    bench.dialogs.previewPdf = pdf;
    const DeviceQuery::Row *device = nullptr;
    bool everyRunWritten = true;
    const double ms = medianMs(
        bench.runs,
        [&](int) {
            bench.window.Button4Click();
            everyRunWritten = everyRunWritten && isCompletePdf(pdf);
        },
        [&](int run) {
            // Without this a complete PDF of an earlier run would pass for the present one.
            QFile::remove(pdf);
            device = &selectSpreadRow(bench, run);
        });
    bench.dialogs.previewPdf.clear();
    // One preview per run is required, so a sheet sent elsewhere, or previewed twice, fails the
    // figure.
    if (!everyRunWritten || bench.dialogs.texts(QStringLiteral("preview")).size() != bench.runs)
        throw std::runtime_error("sheet_to_pdf: the sheet was not printed into the PDF file");
    // The last sheet is the last selected device's.
    if (!pdfText(pdf).contains(device->text("SBZCDB")))
        throw std::runtime_error("sheet_to_pdf: the sheet does not show the selected device");
    return ms;
}

double saveNewWithReload(ProgramBench &bench)
{
    QString unit;
    QString code;
    int run = 0;
    // The handler runs inside Button2Click and shares run, unit and code with the steps below by
    // reference.
    driveModal<TEditForm>(bench, "save_new_with_reload", [&](TEditForm &form) {
        if (form.Tag != 1)
            throw std::runtime_error("save_new_with_reload: the form was not opened for a new device");
        fillRequiredFields(form);
        // A serial, plate and frame number of each run's own, none of them
        // the synthetic ledger's or another run's.
        const QString serial = QStringLiteral("%1").arg(run, 4, 10, QLatin1Char('0'));
        // The edits may already hold text from fillRequiredFields, and typing alone would add to
        // it.
        const auto retype = [](QLineEdit *edit, const QString &text) {
            edit->clear();
            typeText(edit, text);
        };
        // Run 3 types 0003 here, B0003 as the plate and LC-BENCH-0003 as the frame number.
        retype(form.edit("SBZCDB4"), serial);
        retype(form.edit("CNCLEDZH"), QStringLiteral("B") + serial);
        retype(form.edit("ZXJL"), QStringLiteral("LC-BENCH-") + serial);
        // Read before the save, for comparison with the last row of the reloaded list; the code is
        // its four blocks joined.
        unit = form.edit("SBSYDW")->text();
        code = form.edit("SBZCDB1")->text() + form.edit("SBZCDB2")->text() + form.edit("SBZCDB3")->text()
               + form.edit("SBZCDB4")->text();
        form.Button1Click();
    });
    const QString saved = QStringLiteral("保存成功！");
    int before = 0;
    bool everyRunSaved = true;
    const double ms = medianMs(
        bench.runs,
        [&](int) {
            bench.window.Button2Click();
            // A refused save leaves the form open with its message; the list
            // would never repaint.
            if (bench.window.editForm() && bench.window.editForm()->isVisible())
                throw std::runtime_error("save_new_with_reload: the form was not saved: "
                                         + bench.dialogs.texts(QStringLiteral("message")).join(QStringLiteral(" | ")).toStdString());
            waitUntilListPainted(bench.window);
            const int count = bench.window.listModel->rowCount();
            const DeviceQuery::Row &last = bench.window.Query1.row(count - 1);
            everyRunSaved = everyRunSaved && count == before + 1 && bench.window.selectedRow() == count - 1
                            && last.text("SBSYDW") == unit && last.text("SBZCDB") == code;
        },
        [&](int prepared) {
            freeClosedWindows();
            // Set before the timed step, whose modal handler makes the serial from it.
            run = prepared;
            before = bench.window.listModel->rowCount();
        });
    bench.dialogs.onModal = {};
    freeClosedWindows();
    // The whole list is compared, so any message besides one success per run fails the figure.
    const bool everyRunTold = bench.dialogs.texts(QStringLiteral("message")) == QStringList(bench.runs, saved);
    if (!everyRunSaved || !everyRunTold || bench.window.editForm())
        throw std::runtime_error("save_new_with_reload: the devices were not saved as asked");
    return ms;
}

} // namespace bench

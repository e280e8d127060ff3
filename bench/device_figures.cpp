#include "device_figures.h"

#include "device_list_model.h"
#include "edit_form.h"
#include "list_shown.h"
#include "main_form.h"
#include "program_driving.h"
#include "synthetic_ledger.h"

#include <QComboBox>
#include <QDateEdit>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QPageLayout>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>

namespace bench {

namespace {

void closeEditForm()
{
    if (EditForm)
        EditForm->Button2Click();
    freeClosedWindows();
}

// A PDF file written to its end: the header, and the end-of-file marker.
bool isCompletePdf(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() < 64 || !file.read(5).startsWith("%PDF-"))
        return false;
    file.seek(file.size() - 32);
    return file.read(32).contains("%%EOF");
}

// The text of a PDF as another program reads it, without white space, so
// that a value the sheet wrapped still reads as one.
QString pdfText(const QString &path)
{
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), path, QStringLiteral("-")});
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error("sheet_to_pdf: pdftotext could not read the sheet");
    return QString::fromUtf8(process.readAllStandardOutput()).remove(QRegularExpression(QStringLiteral("\\s")));
}

// An item chosen by program: the handler the user's choice would run is
// called as the form connects it.
void choose(QComboBox *dropDown, int index, void (TEditForm::*handler)(), TEditForm &form)
{
    dropDown->setCurrentIndex(index);
    if (handler)
        (form.*handler)();
}

// Every field the save checks, with valid values; `run` makes the
// registration code and the plate the run's own.
void fillRequiredFields(TEditForm &form, const QString &unit, int run)
{
    form.SBSYDW->setText(unit);
    form.SYDWDM->setText(QStringLiteral("91440101MABENCH%1").arg(run, 3, 10, QLatin1Char('0')));
    choose(form.SMGZS, 0, &TEditForm::SMGZSChange, form);
    choose(form.SBBZ, 0, &TEditForm::SBBZChange, form);
    form.SBZCDB2->setText(QStringLiteral("440101"));
    form.SBZCDB3->setText(QStringLiteral("202499"));
    form.SBZCDB4->setText(QStringLiteral("%1").arg(run, 4, 10, QLatin1Char('0')));
    choose(form.GSGLDM, 3, nullptr, form);
    form.CNCLEDZH->setText(QStringLiteral("9%1").arg(run, 4, 10, QLatin1Char('0')));
    form.SBMC->setText(QStringLiteral("CPCD30"));
    form.QZJXZH->setText(QStringLiteral("36kW"));
    form.QZJXTSLJ->setText(QStringLiteral("3000kg"));
    form.GZJB->setText(QStringLiteral("1"));
    form.ZXJL->setText(QStringLiteral("LCBENCH%1").arg(run));
    form.ZZRQ->setDate(QDate(2020, 1, 5));
    form.JGYSRQ->setDate(QDate(2020, 5, 10));
    choose(form.JYDW, 0, &TEditForm::JYDWChange, form);
    form.BGSBH->setText(QStringLiteral("BG-2024-%1").arg(run));
    form.JYRQ->setDate(QDate(2024, 3, 1));
    form.XCJYRQ->setDate(QDate(2025, 3, 1));
    form.JYLB->setText(QStringLiteral("定期检验"));
    form.ZYWT->setText(QStringLiteral("无"));
    form.JYJL->setText(QStringLiteral("合格"));
}

} // namespace

double openFormOnDevice(ProgramBench &bench)
{
    driveModal<TEditForm>(bench, "open_form_on_device", [](TEditForm &) {});
    const DeviceQuery::Row *device = nullptr;
    bool everyRunLoaded = true;
    const double ms = medianMs(
        bench.runs,
        [&](int) {
            bench.window.Button3Click();
            if (!EditForm)
                throw std::runtime_error("open_form_on_device: the registration form did not open");
            waitUntilPainted(EditForm->SBSYDW, "the registration form");
            everyRunLoaded = everyRunLoaded && EditForm->Tag == 2 && !device->text("SBSYDW").isEmpty()
                             && EditForm->SBSYDW->text() == device->text("SBSYDW")
                             && EditForm->ID->text() == QString::number(device->id);
        },
        [&](int run) {
            closeEditForm();
            device = &selectSpreadRow(bench, run);
        });
    bench.dialogs.onModal = {};
    closeEditForm();
    if (!everyRunLoaded || EditForm)
        throw std::runtime_error("open_form_on_device: the form did not show the selected device");
    return ms;
}

double sheetToPdf(ProgramBench &bench)
{
    const QString pdf = QDir(bench.folder.path()).filePath(QStringLiteral("sheet.pdf"));
    int previews = 0;
    bench.dialogs.onPreview = [&](const QPageLayout &page, const std::function<void(QPrinter &)> &paint) {
        QPrinter printer(QPrinter::HighResolution);
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        printer.setPageLayout(page);
        paint(printer);
        ++previews;
    };
    const DeviceQuery::Row *device = nullptr;
    bool everyRunWritten = true;
    const double ms = medianMs(
        bench.runs,
        [&](int) {
            bench.window.Button4Click();
            everyRunWritten = everyRunWritten && isCompletePdf(pdf);
        },
        [&](int run) {
            QFile::remove(pdf);
            device = &selectSpreadRow(bench, run);
        });
    bench.dialogs.onPreview = {};
    if (!everyRunWritten || previews != bench.runs)
        throw std::runtime_error("sheet_to_pdf: the sheet was not printed into the PDF file");
    // The last sheet is the last selected device's.
    if (!pdfText(pdf).contains(device->text("SBZCDB")))
        throw std::runtime_error("sheet_to_pdf: the sheet does not show the selected device");
    return ms;
}

double saveNewWithReload(ProgramBench &bench)
{
    const QString unit = QStringLiteral("鹭汀基准测试机械有限公司");
    int run = 0;
    QString code;
    driveModal<TEditForm>(bench, "save_new_with_reload", [&](TEditForm &form) {
        if (form.Tag != 1)
            throw std::runtime_error("save_new_with_reload: the form was not opened for a new device");
        fillRequiredFields(form, unit, run);
        code = form.SBZCDB1->text() + form.SBZCDB2->text() + form.SBZCDB3->text() + form.SBZCDB4->text();
        form.Button1Click();
    });
    const QString saved = QStringLiteral("保存成功！");
    bench.dialogs.messages.clear();
    int before = 0;
    bool everyRunSaved = true;
    const double ms = medianMs(
        bench.runs,
        [&](int) {
            bench.window.Button2Click();
            // A refused save leaves the form open with its message; the list
            // would never repaint.
            if (EditForm && EditForm->isVisible())
                throw std::runtime_error("save_new_with_reload: the form was not saved: "
                                         + bench.dialogs.messages.join(QStringLiteral(" | ")).toStdString());
            waitUntilListPainted(bench.window);
            const int count = bench.window.listModel->rowCount();
            const DeviceQuery::Row &last = bench.window.Query1.rows().back();
            everyRunSaved = everyRunSaved && count == before + 1 && bench.window.selectedRow() == count - 1
                            && last.text("SBSYDW") == unit && last.text("SBZCDB") == code;
        },
        [&](int prepared) {
            freeClosedWindows();
            run = prepared;
            before = bench.window.listModel->rowCount();
        });
    bench.dialogs.onModal = {};
    freeClosedWindows();
    const bool everyRunTold = bench.dialogs.messages == QStringList(bench.runs, saved);
    bench.dialogs.messages.clear();
    if (!everyRunSaved || !everyRunTold || EditForm)
        throw std::runtime_error("save_new_with_reload: the devices were not saved as asked");
    return ms;
}

} // namespace bench

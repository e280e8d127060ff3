/*
 * Shows message boxes, file dialogs and the print preview through Qt, behind one answerer that can
 * be exchanged. The free functions ask dialogs() for the current answerer each time, so one
 * installed by setDialogs also receives the overwrite question and the errors that runAction
 * catches. A PDF export goes through the save dialog, the overwrite question, drawing into a work
 * file and handing that file in, and it stops early when no file is chosen.
 */
#include "dialogs.h"

#include "app_error.h"
#include "file_copy.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QFileDialog>
#include <QGraphicsView>
#include <QGuiApplication>
#include <QMessageBox>
#include <QPageLayout>
#include <QPrintPreviewDialog>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTimer>
#include <QToolBar>
#include <algorithm>

namespace {

class QtDialogs : public Dialogs
{
public:
    void message(QWidget *parent, const QString &text) override
    {
        QMessageBox box(QMessageBox::NoIcon, applicationTitle(), text, QMessageBox::Ok, parent);
        box.exec();
    }

    void error(QWidget *parent, const QString &text) override
    {
        QMessageBox box(QMessageBox::Critical, applicationTitle(), text, QMessageBox::Ok, parent);
        box.exec();
    }

    void notice(QWidget *parent, const QString &text) override
    {
        QMessageBox box(QMessageBox::Information, applicationTitle(), text, QMessageBox::Ok, parent);
        box.exec();
    }

    bool question(QWidget *parent, const QString &caption, const QString &text, Proposed proposed) override
    {
        QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, parent);
        // The default button is the one Enter presses, so Proposed::No makes a hasty Enter
        // harmless to a step warned against.
        box.setDefaultButton(proposed == Proposed::Yes ? QMessageBox::Yes : QMessageBox::No);
        // Whatever is not Yes counts as No, including leaving the box with Escape.
        return box.exec() == QMessageBox::Yes;
    }

    int choice(QWidget *parent, const QString &caption, const QString &text, const QStringList &answers) override
    {
        QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::NoButton, parent);
        QList<QAbstractButton *> buttons;
        // `buttons` keeps the order of `answers`, whatever order the platform lays the buttons out
        // in; the index returned below depends on that.
        for (const QString &answer : answers)
            buttons << box.addButton(answer, QMessageBox::AcceptRole);
        // first() must not be called on an empty list.
        if (!buttons.isEmpty())
            box.setDefaultButton(qobject_cast<QPushButton *>(buttons.first()));
        box.exec();
        // The result is found through clickedButton, because exec returns no usable index for
        // buttons added with their own text. A button that is not in the list gives -1.
        return int(buttons.indexOf(box.clickedButton()));
    }

    QString openFileName(QWidget *parent, const QString &filter) override
    {
        QFileDialog dialog(parent);
        dialog.setAcceptMode(QFileDialog::AcceptOpen);
        dialog.setFileMode(QFileDialog::ExistingFile);
        dialog.setNameFilter(filter);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return {};
        return dialog.selectedFiles().constFirst();
    }

    QString saveFileName(QWidget *parent, const QString &proposedName, const QString &filter,
                         const QString &defaultSuffix) override
    {
        QFileDialog dialog(parent);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilter(filter);
        // Added when the typed name has no suffix: with "pdf", a typed `report` comes back as
        // `report.pdf`, and that is the name saveFileNameAsking then looks for on disk.
        dialog.setDefaultSuffix(defaultSuffix);
        dialog.selectFile(proposedName);
        // The question about an existing file goes through the seam.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return {};
        return dialog.selectedFiles().constFirst();
    }

    void showModal(QDialog *dialog) override { dialog->exec(); }

    void printPreview(QWidget *parent, const QString &title, const QString &pdfName, const QPageLayout &page,
                      const std::function<void(QPrinter &)> &paint) override
    {
        // This one printer serves the preview and also supplies the PDF export with its page
        // layout, so paper or orientation changed in the preview carries over to the file.
        QPrinter printer(QPrinter::HighResolution);
        printer.setPageLayout(page);
        QPrintPreviewDialog preview(&printer, parent);
        preview.setWindowTitle(title);
        // A fault while drawing is shown here: it must not run through Qt's event loop.
        const auto draw = [&preview, &paint](QPrinter &target) { runAction(&preview, [&] { paint(target); }); };
        // The signal comes again whenever the preview has to be redrawn, for example after a
        // change of orientation, so `paint` must be able to draw the whole document repeatedly.
        QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                         [&draw](QPrinter *target) { draw(*target); });
        addPdfExport(preview, pdfName, printer, draw);
        // A zero timer fires only when exec below runs its event loop, so the zoom is set on the
        // opened dialog. With `preview` as context, the call is dropped if the dialog is already
        // gone.
        QTimer::singleShot(0, &preview, [&preview] { showActualSize(preview); });
        // Without a parent the primary screen is used; with no screen at all the dialog keeps its
        // own size.
        if (const QScreen *screen = parent ? parent->screen() : QGuiApplication::primaryScreen()) {
            const QRect available = screen->availableGeometry();
            // At most 960 wide and nine tenths of the free height: an available area of 1920 x
            // 1040 gives 960 x 936.
            preview.resize(std::min(available.width(), 960), available.height() * 9 / 10);
        }
        preview.exec();
    }

private:
    // The preview opens at 100 %, the top of the page in view. Its own zoom
    // box is set, so that its fit buttons and shown factor agree.
    static void showActualSize(QPrintPreviewDialog &preview)
    {
        auto *zoom = preview.findChild<QComboBox *>();
        // -1 covers both a missing zoom box and a box without this entry; either way the factor is
        // set on the preview widget directly.
        const int actualSize = zoom ? zoom->findText(QStringLiteral("100%")) : -1;
        if (actualSize >= 0)
            zoom->setCurrentIndex(actualSize);
        else if (auto *widget = preview.findChild<QPrintPreviewWidget *>())
            widget->setZoomFactor(1.0);
        // Done after the zoom, since a new factor changes the scroll range and can move the view
        // off the top.
        if (auto *view = preview.findChild<QGraphicsView *>())
            view->verticalScrollBar()->setValue(view->verticalScrollBar()->minimum());
    }

    // The preview has no button of its own for a PDF file.
    static void addPdfExport(QPrintPreviewDialog &preview, const QString &pdfName, const QPrinter &printer,
                             const std::function<void(QPrinter &)> &draw)
    {
        QToolBar *toolBar = preview.findChild<QToolBar *>();
        // The button depends on finding Qt's own toolbar; without one the preview still opens,
        // only without the export.
        if (!toolBar)
            return;
        toolBar->addSeparator();
        QAction *action = toolBar->addAction(QStringLiteral("导出PDF"));
        QObject::connect(action, &QAction::triggered, &preview, [&preview, &pdfName, &printer, &draw] {
            runAction(&preview, [&] { exportPdf(&preview, pdfName, printer.pageLayout(), draw); });
        });
    }
};

QtDialogs qtDialogs;
// Never null: it starts at the Qt dialogs, and setDialogs puts them back when given nullptr, so
// dialogs() needs no test.
Dialogs *current = &qtDialogs;

} // namespace

Dialogs &dialogs()
{
    return *current;
}

QString saveFileNameAsking(QWidget *parent, const QString &proposedPath, const QString &filter,
                           const QString &defaultSuffix)
{
    QString proposal = proposedPath;
    for (;;) {
        const QString chosen = dialogs().saveFileName(parent, proposal, filter, defaultSuffix);
        // Cancelling and choosing a new name leave by the same exit; callers tell them apart by
        // the empty string.
        if (chosen.isEmpty() || !QFileInfo::exists(chosen))
            return chosen;
        if (dialogs().question(parent, applicationTitle(),
                               QStringLiteral("文件“") + QDir::toNativeSeparators(chosen)
                                   + QStringLiteral("”已存在。\n要替换它吗？")))
            return chosen;
        // After a No the refused path becomes the proposal, so the dialog reopens in the same
        // folder with that name ready to be changed.
        proposal = chosen;
    }
}

QString exportPdf(QWidget *parent, const QString &proposedName, const QPageLayout &page,
                  const std::function<void(QPrinter &)> &paint)
{
    const QString file =
        saveFileNameAsking(parent, proposedName, QStringLiteral("PDF 文件 (*.pdf)"), QStringLiteral("pdf"));
    if (file.isEmpty())
        return {};
    // Written the guarded way, as every file the person chooses.
    fileCopy::Replacement target(file);
    fileCopy::refuseProgramFiles(target);
    target.createEmpty();
    {
        // The inner block destroys the printer before handIn, so the PDF is finished and its work
        // file released by the time it is handed in.
        QPrinter pdf(QPrinter::HighResolution);
        pdf.setOutputFormat(QPrinter::PdfFormat);
        pdf.setOutputFileName(target.workPath());
        pdf.setPageLayout(page);
        paint(pdf);
    }
    target.handIn(fileCopy::Replacement::Kind::Other);
    return file;
}

// The bare pointer is used by every later dialogs() call, so the caller keeps the answerer alive
// until another one or nullptr is installed.
void setDialogs(Dialogs *answerer)
{
    current = answerer ? answerer : &qtDialogs;
}

QString applicationTitle()
{
    return QCoreApplication::applicationName();
}

bool runAction(QWidget *parent, const std::function<void()> &action)
{
    // What the action changed before raising is not undone here. In nested calls the inner one
    // reports the error and returns false, and the outer action continues unless it tests that
    // result.
    try {
        action();
        return true;
    } catch (const AppError &error) {
        dialogs().error(parent, error.text());
    } catch (const std::exception &error) {
        dialogs().error(parent, QString::fromUtf8(error.what()));
    }
    return false;
}

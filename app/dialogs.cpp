/*
 * Shows the program's messages, questions, save dialogs and print previews through one replaceable
 * object. Callers reach it through dialogs(), which returns the Qt implementation until
 * setDialogs() puts another in its place. runAction() reports a failed action the same way, so a
 * replacement receives the errors as well.
 */
#include "dialogs.h"

#include "app_error.h"

#include <QCoreApplication>
#include <QDialog>
#include <QFileDialog>
#include <QMessageBox>
#include <QPrintPreviewDialog>
#include <QPrinter>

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

    bool question(QWidget *parent, const QString &caption, const QString &text) override
    {
        QMessageBox box(QMessageBox::Question, caption, text, QMessageBox::Yes | QMessageBox::No, parent);
        return box.exec() == QMessageBox::Yes;
    }

    QString saveFileName(QWidget *parent, const QString &proposedName, const QString &filter,
                         const QString &defaultSuffix) override
    {
        QFileDialog dialog(parent);
        dialog.setAcceptMode(QFileDialog::AcceptSave);
        dialog.setFileMode(QFileDialog::AnyFile);
        dialog.setNameFilter(filter);
        // A name typed without a suffix gets this one: "list" with the suffix "pdf" comes back as
        // "list.pdf".
        dialog.setDefaultSuffix(defaultSuffix);
        dialog.selectFile(proposedName);
        // An existing file is replaced without a question.
        dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
            return {};
        return dialog.selectedFiles().constFirst();
    }

    void showModal(QDialog *dialog) override { dialog->exec(); }

    void printPreview(QWidget *parent, const QString &title,
                      const std::function<void(QPrinter &)> &paint) override
    {
        QPrinter printer(QPrinter::HighResolution);
        QPrintPreviewDialog preview(&printer, parent);
        preview.setWindowTitle(title);
        // The preview may ask for its pages more than once, so paint must be able to draw them all
        // again each time. Capturing it by reference holds because exec() returns only once the
        // preview is closed.
        QObject::connect(&preview, &QPrintPreviewDialog::paintRequested, &preview,
                         [&paint](QPrinter *target) { paint(*target); });
        preview.exec();
    }
};

QtDialogs qtDialogs;
Dialogs *current = &qtDialogs;

} // namespace

Dialogs &dialogs()
{
    return *current;
}

// Takes no ownership: an answerer must be withdrawn with setDialogs(nullptr) before it is
// destroyed, or dialogs() would return a dangling reference.
void setDialogs(Dialogs *answerer)
{
    current = answerer ? answerer : &qtDialogs;
}

QString applicationTitle()
{
    return QCoreApplication::applicationName();
}

// True only when the action ran to its end. An empty function counts as a failure too, since
// calling it throws std::bad_function_call; an exception of neither caught type passes on to the
// caller.
bool runAction(QWidget *parent, const std::function<void()> &action)
{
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

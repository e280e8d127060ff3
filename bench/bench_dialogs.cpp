/*
 * Collects the texts shown, counts the questions, and passes windows and previews to callbacks
 * that may be left unset.
 */
#include "bench_dialogs.h"

#include <QDialog>

void BenchDialogs::message(QWidget *, const QString &text)
{
    messages << text;
}

void BenchDialogs::error(QWidget *, const QString &text)
{
    errors << text;
}

bool BenchDialogs::question(QWidget *, const QString &, const QString &)
{
    ++questions;
    return true;
}

QString BenchDialogs::saveFileName(QWidget *, const QString &, const QString &, const QString &)
{
    return savePath;
}

void BenchDialogs::showModal(QDialog *dialog)
{
    // show() returns at once where exec() would wait for the window to close, so onModal gets a
    // window that is already visible.
    dialog->show();
    if (onModal)
        onModal(dialog);
}

void BenchDialogs::printPreview(QWidget *, const QString &, const QString &, const QPageLayout &page,
                                const std::function<void(QPrinter &)> &paint)
{
    if (onPreview)
        onPreview(page, paint);
}

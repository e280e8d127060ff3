#pragma once

#include <QPageLayout>

#include "dialogs.h"

#include <QStringList>

// Answers every dialog the measured actions open, without a person: Yes to
// every question, the prepared path to a save dialog, a preview handed to
// the figure that asked for it. What the program showed is kept, so a
// figure whose action reported an error is not taken for a measurement.
class BenchDialogs : public Dialogs
{
public:
    BenchDialogs() { setDialogs(this); }
    ~BenchDialogs() override { setDialogs(nullptr); }
    BenchDialogs(const BenchDialogs &) = delete;
    BenchDialogs &operator=(const BenchDialogs &) = delete;

    void message(QWidget *parent, const QString &text) override;
    void error(QWidget *parent, const QString &text) override;
    bool question(QWidget *parent, const QString &caption, const QString &text) override;
    QString saveFileName(QWidget *parent, const QString &proposedName, const QString &filter,
                         const QString &defaultSuffix) override;
    void showModal(QDialog *dialog) override;
    void printPreview(QWidget *parent, const QString &title, const QString &pdfName, const QPageLayout &page,
                      const std::function<void(QPrinter &)> &paint) override;

    QStringList errors;
    QStringList messages;
    int questions = 0;
    QString savePath; // the answer to a save dialog
    // Called with each window shown modally, after it is shown, to drive it.
    std::function<void(QDialog *)> onModal;
    // Called with the pages of each preview, to print them where the figure wants.
    std::function<void(const QPageLayout &page, const std::function<void(QPrinter &)> &paint)> onPreview;
};

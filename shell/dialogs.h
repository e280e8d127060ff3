#pragma once

#include <QString>
#include <QStringList>
#include <functional>

class QDialog;
class QPageLayout;
class QPrinter;
class QWidget;

// Everything that waits for a person goes through here: the program shows
// real Qt dialogs, a test installs an answerer that records what was shown.
class Dialogs
{
public:
    virtual ~Dialogs() = default;

    // A plain message: OK button, no icon, the application title as caption.
    virtual void message(QWidget *parent, const QString &text) = 0;
    // An error: stop icon, OK button, the application title as caption.
    virtual void error(QWidget *parent, const QString &text) = 0;
    // A notice of something the user should know that went wrong nowhere:
    // information icon, OK button, the application title as caption.
    virtual void notice(QWidget *parent, const QString &text) = 0;
    // A Yes/No question with a question icon; true for Yes. The proposed
    // answer is the default button; No where Yes takes a step warned against.
    enum class Proposed { Yes, No };
    virtual bool question(QWidget *parent, const QString &caption, const QString &text, Proposed proposed) = 0;
    bool question(QWidget *parent, const QString &caption, const QString &text)
    {
        return question(parent, caption, text, Proposed::Yes);
    }
    // A question with its own answers, one button each, the first the
    // default; the index of the answer chosen, -1 when the box was closed.
    virtual int choice(QWidget *parent, const QString &caption, const QString &text, const QStringList &answers) = 0;
    // A file-save dialog; the chosen full path, or empty when cancelled.
    // A proposal with a folder opens the dialog in that folder. It asks
    // nothing about an existing file: saveFileNameAsking does that.
    virtual QString saveFileName(QWidget *parent, const QString &proposedName, const QString &filter,
                                 const QString &defaultSuffix) = 0;
    // A file-open dialog for an existing file; its path, or empty when cancelled.
    virtual QString openFileName(QWidget *parent, const QString &filter) = 0;
    // Shows a window modally; returns when it has closed (a test's answerer
    // only shows it and returns, so the test can drive it).
    virtual void showModal(QDialog *dialog) = 0;
    // A print preview on the default printer set to `page`, whose pages
    // `paint` draws on the printer it is given (a PDF file's too); its
    // "导出PDF" proposes `pdfName`.
    virtual void printPreview(QWidget *parent, const QString &title, const QString &pdfName,
                              const QPageLayout &page, const std::function<void(QPrinter &)> &paint) = 0;
};

Dialogs &dialogs();

// The save dialog of dialogs(), and a question before an existing file is
// replaced; No brings the dialog back. The chosen path, or empty.
QString saveFileNameAsking(QWidget *parent, const QString &proposedPath, const QString &filter,
                           const QString &defaultSuffix);
// The preview's "导出PDF": asks for a file, proposing `proposedName`, asks
// before replacing one that exists, and has `paint` draw into it. Returns
// the file written, or empty when the user gave none.
QString exportPdf(QWidget *parent, const QString &proposedName, const QPageLayout &page,
                  const std::function<void(QPrinter &)> &paint);

// Installs another answerer (not owned); nullptr restores the Qt dialogs.
void setDialogs(Dialogs *answerer);

// The application title, caption of every message box.
QString applicationTitle();

// The one handler at the top of each user action: runs it, and shows any
// AppError (or other exception) in the error box, abandoning the action.
// Returns false when the action failed.
bool runAction(QWidget *parent, const std::function<void()> &action);

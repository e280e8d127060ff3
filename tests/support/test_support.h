#pragma once

#include "core_support.h"
#include "data_module.h"
#include "dialogs.h"
#include "main_form.h"

#include <QApplication>
#include <QList>
#include <QStringList>
#include <memory>

// Answers every dialog without a screen and records what was shown.
class ScriptedDialogs : public Dialogs
{
public:
    struct Shown
    {
        QString kind; // "message", "error", "notice", "question", "choice", "save", "open", "preview"
        QString caption;
        QString text; // a preview's: the PDF name it proposes
    };

    ScriptedDialogs() { setDialogs(this); }
    ~ScriptedDialogs() override { setDialogs(nullptr); }

    void message(QWidget *parent, const QString &text) override;
    void error(QWidget *parent, const QString &text) override;
    void notice(QWidget *parent, const QString &text) override;
    bool question(QWidget *parent, const QString &caption, const QString &text, Proposed proposed) override;
    using Dialogs::question;
    int choice(QWidget *parent, const QString &caption, const QString &text, const QStringList &answers) override;
    QString saveFileName(QWidget *parent, const QString &proposedName, const QString &filter,
                         const QString &defaultSuffix) override;
    QString openFileName(QWidget *parent, const QString &filter) override;
    void showModal(QDialog *dialog) override;
    void printPreview(QWidget *parent, const QString &title, const QString &pdfName, const QPageLayout &page,
                      const std::function<void(QPrinter &)> &paint) override;

    QStringList texts(const QString &kind) const;
    void clear() { shown.clear(); }

    QList<Shown> shown;
    QList<bool> questionAnswers;  // taken in turn; No when none is left
    QList<int> choiceAnswers;     // indexes taken in turn; closed (-1) when none is left
    QStringList saveAnswers;      // taken in turn; cancelled when none is left
    QStringList openAnswers;      // taken in turn; cancelled when none is left
    QString lastSaveProposal, lastSaveFilter, lastSaveSuffix;
    QString previewPdf;           // when set, a preview is printed into this PDF
    // Called with each window shown modally, after it is shown.
    std::function<void(QDialog *)> onModal;
};

// The running program on a temporary program folder: data module, main
// window shown, dialogs answered by script.
class TestProgram
{
public:
    explicit TestProgram(bool connect = true);
    ~TestProgram();

    ProgramFolder folder;
    ScriptedDialogs dialogs;
    std::unique_ptr<TData> data;
    std::unique_ptr<TMainForm> mainForm;
    // Where the window lets a test step in, read when the window gets there.
    TMainForm::Seams seams;

    TMainForm &window() { return *mainForm; }
    // Selects the list row of this index, as a click would.
    void selectRow(int row);
    int rowOf(qint64 id) const;
    // A main window on this program's ledger, passing the seams on.
    std::unique_ptr<TMainForm> makeWindow();
    // The command of a feature by its name: a tool bar button or a menu's entry.
    void runCommand(const QString &name);
};

// Frees windows whose close asked for deletion.
void processDeferredDeletes();

void initialiseTestApplication(QApplication &application);

// A test main that sets up the application as the program does.
#define LUTING_TEST_MAIN(TestClass) LUTING_TEST_MAIN_WITH(QApplication, initialiseTestApplication, TestClass)

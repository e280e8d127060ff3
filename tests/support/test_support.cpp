/*
 * Runs the main window in a test, with its dialogs answered from lists the test fills beforehand.
 * A dialog that needs an answer is first recorded in `shown`, then takes the next entry of its
 * list, or declines when the list is empty, so it doesn't wait for a user. TestProgram builds the
 * window on its data module and takes the two down in reverse order. Tests drive the window
 * through runCommand() and selectRow().
 */
#include "test_support.h"

#include "startup.h"

#include <QAction>
#include <QDialog>
#include <QItemSelectionModel>
#include <QPageLayout>
#include <QPrinter>
#include <QPushButton>
#include <QTableView>
#include <QTest>

void initialiseTestApplication(QApplication &application)
{
    initialiseCoreTestApplication(application);
    initialiseApplication(application);
}

void ScriptedDialogs::message(QWidget *, const QString &text)
{
    shown.append({QStringLiteral("message"), applicationTitle(), text});
}

void ScriptedDialogs::error(QWidget *, const QString &text)
{
    shown.append({QStringLiteral("error"), applicationTitle(), text});
}

void ScriptedDialogs::notice(QWidget *, const QString &text)
{
    shown.append({QStringLiteral("notice"), applicationTitle(), text});
}

bool ScriptedDialogs::question(QWidget *, const QString &caption, const QString &text, Proposed)
{
    shown.append({QStringLiteral("question"), caption, text});
    return questionAnswers.isEmpty() ? false : questionAnswers.takeFirst();
}

int ScriptedDialogs::choice(QWidget *, const QString &caption, const QString &text, const QStringList &answers)
{
    // The answers offered are recorded with the text: "Keep?" with Yes and Later becomes "Keep?",
    // a line break, then "Yes|Later".
    shown.append({QStringLiteral("choice"), caption, text + QLatin1Char('\n') + answers.join(QLatin1Char('|'))});
    return choiceAnswers.isEmpty() ? -1 : choiceAnswers.takeFirst();
}

QString ScriptedDialogs::saveFileName(QWidget *, const QString &proposedName, const QString &filter,
                                      const QString &defaultSuffix)
{
    shown.append({QStringLiteral("save"), QString(), proposedName});
    lastSaveProposal = proposedName;
    lastSaveFilter = filter;
    lastSaveSuffix = defaultSuffix;
    return saveAnswers.isEmpty() ? QString() : saveAnswers.takeFirst();
}

QString ScriptedDialogs::openFileName(QWidget *, const QString &filter)
{
    shown.append({QStringLiteral("open"), QString(), filter});
    return openAnswers.isEmpty() ? QString() : openAnswers.takeFirst();
}

void ScriptedDialogs::showModal(QDialog *dialog)
{
    // show() returns at once, unlike exec(), so the caller goes on while the dialog may still be
    // open; onModal is the place to fill it in or close it.
    dialog->show();
    if (onModal)
        onModal(dialog);
}

void ScriptedDialogs::printPreview(QWidget *, const QString &title, const QString &pdfName, const QPageLayout &page,
                                   const std::function<void(QPrinter &)> &paint)
{
    shown.append({QStringLiteral("preview"), title, pdfName});
    // Without a PDF path only the proposal is recorded and `paint` is not called.
    if (previewPdf.isEmpty())
        return;
    QPrinter printer(QPrinter::HighResolution);
    printer.setOutputFormat(QPrinter::PdfFormat);
    printer.setOutputFileName(previewPdf);
    // The layout is set before painting starts, so `paint` meets the page size and margins it was
    // given.
    printer.setPageLayout(page);
    paint(printer);
}

QStringList ScriptedDialogs::texts(const QString &kind) const
{
    QStringList result;
    for (const Shown &item : shown) {
        if (item.kind == kind)
            result << item.text;
    }
    return result;
}

TestProgram::TestProgram(bool connect)
    : data(std::make_unique<TData>())
{
    // When `connect` is false, the window is built on a data module whose DataModuleCreate() has
    // not run.
    if (connect)
        data->DataModuleCreate();
    mainForm = makeWindow();
    mainForm->show();
}

TestProgram::~TestProgram()
{
    // The window was built on *data, so it goes first. Deletions still pending are carried out
    // next, while the data module is alive.
    mainForm.reset();
    processDeferredDeletes();
    data.reset();
}

std::unique_ptr<TMainForm> TestProgram::makeWindow()
{
    TMainForm::Seams passed;
    // The wrappers look into `seams` when they are called, so a test can set or change a seam
    // after the window is made. They hold `this`, so a window from here must not outlive the
    // TestProgram.
    passed.beforeShowingStored = [this](qint64 id) {
        if (seams.beforeShowingStored)
            seams.beforeShowingStored(id);
    };
    passed.beforeExportWrite = [this] {
        if (seams.beforeExportWrite)
            seams.beforeExportWrite();
    };
    return std::make_unique<TMainForm>(*data, std::move(passed));
}

void TestProgram::runCommand(const QString &name)
{
    // Buttons are looked up first, so a button wins over an action of the same name.
    if (auto *button = mainForm->findChild<QPushButton *>(name)) {
        QTest::mouseClick(button, Qt::LeftButton);
        return;
    }
    QAction *action = mainForm->findChild<QAction *>(name);
    // An unknown name fails the test with that name as its message, before the null action is
    // used.
    QVERIFY2(action, qPrintable(name));
    action->trigger();
}

void TestProgram::selectRow(int row)
{
    QTableView *view = mainForm->ListView1;
    // Replaces the whole selection with this row; select() leaves the current index as it was.
    view->selectionModel()->select(view->model()->index(row, 0),
                                   QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

int TestProgram::rowOf(qint64 id) const
{
    return mainForm->Query1.rowOf(id);
}

void processDeferredDeletes()
{
    // processEvents() alone does not deliver deferred deletions, so they are sent explicitly
    // first; the null receiver means those of all objects.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCoreApplication::processEvents();
}

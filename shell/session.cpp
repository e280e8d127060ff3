#include "session.h"

#include "backup.h"
#include "data_module.h"
#include "dialect.h"
#include "dialogs.h"
#include "ledger_connect.h"
#include "ledger_settings_form.h"
#include "ledger_startup.h"
#include "main_form.h"
#include "program_settings.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QProgressDialog>
#include <QThread>
#include <optional>

namespace {

// The value of `--ledger VALUE` or `--ledger=VALUE`; empty when not given.
QString ledgerArgument(const QStringList &arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--ledger") && i + 1 < arguments.size())
            return arguments.at(i + 1);
        if (argument.startsWith(QLatin1String("--ledger=")))
            return argument.mid(int(qstrlen("--ledger=")));
    }
    return QString();
}

// While an action waits for work on another thread, the window says why;
// clicks and keys wait too, so that no second action starts meanwhile.
void waitShowingWhy(const QString &text, const std::function<bool()> &finished)
{
    // A wait too short to read about shows nothing, but the window still
    // paints and its timers run meanwhile.
    QElapsedTimer waited;
    waited.start();
    while (!finished() && waited.elapsed() < 150) {
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 5);
        QThread::msleep(5);
    }
    if (finished())
        return;
    QProgressDialog progress(text, QString(), 0, 0, QApplication::activeWindow());
    progress.setWindowTitle(QStringLiteral("请稍候"));
    progress.setWindowModality(Qt::ApplicationModal);
    progress.setCancelButton(nullptr);
    progress.setMinimumDuration(0);
    progress.show();
    while (!finished()) {
        QApplication::processEvents(QEventLoop::ExcludeUserInputEvents, 50);
        QThread::msleep(10);
    }
}

} // namespace

int runSession(const QStringList &arguments)
{
    backgroundWork::setWaitHandler(waitShowingWhy);
    TData data;
    // Settings that cannot be read are reported; the ledger file is opened then.
    ledgerSettings::Choice choice;
    runAction(nullptr, [&] {
        choice = ledgerSettings::resolve(ledgerArgument(arguments), ProgramSettings().ledgerChoice(),
                                         ledgerSettings::administratorIni());
    });
    // A ledger that cannot be opened is reported; the window still opens.
    QStringList notices;
    runAction(nullptr, [&] { notices = ledgerConnect::connect(data, nullptr, choice, ledgerSettingsForm::edit); });

    int result = 0;
    {
        TMainForm mainForm(data);
        // The program's own backups are of the ledger file; a server's are the server's.
        std::optional<backup::AutoBackup> autoBackup;
        if (data.driver().keepsBackupFiles()) {
            autoBackup.emplace(data, [&mainForm](const QString &failure) { dialogs().message(&mainForm, failure); });
        }
        mainForm.show();
        for (const QString &notice : notices)
            dialogs().message(&mainForm, notice);
        if (autoBackup) {
            autoBackup->reportUnfinished();
            autoBackup->resumeChecks();
        }
        // The check of the ledger's pages answers while the list is shown;
        // a damaged ledger is offered its newest good backup then.
        data.whenIntactKnown([&](const QString &damage) {
            if (damage.isEmpty())
                return;
            runAction(&mainForm, [&] {
                QStringList restored;
                try {
                    restored = answerDamagedLedger(data, damage);
                } catch (const AppError &) {
                    mainForm.LoadDeviceList();
                    throw;
                }
                mainForm.LoadDeviceList();
                for (const QString &notice : restored)
                    dialogs().message(&mainForm, notice);
            });
        });
        mainForm.remindAtStart();
        result = QApplication::exec();
        data.whenIntactKnown({});
        if (autoBackup)
            runAction(&mainForm, [&] { autoBackup->finishSession(); });
    }
    backgroundWork::setWaitHandler({});
    return result;
}

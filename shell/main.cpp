#include "attachments.h"
#include "backup.h"
#include "data_module.h"
#include "dialogs.h"
#include "dialect.h"
#include "ledger.h"
#include "ledger_connect.h"
#include "ledger_settings_form.h"
#include "main_form.h"
#include "startup.h"

#include <QApplication>
#include <QSettings>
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

} // namespace

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    initialiseApplication(application);
    attachments::removeStaleCopies();

    TData data;
    Data = &data;
    // A ledger that cannot be opened is reported; the window still opens.
    QStringList notices;
    // Settings that cannot be read are reported; the ledger file is opened then.
    ledgerSettings::Choice choice;
    runAction(nullptr, [&] {
        const QSettings settings(ledgerSettingsForm::settingsName(), ledgerSettingsForm::settingsName());
        choice = ledgerSettings::resolve(ledgerArgument(QApplication::arguments()), settings,
                                         ledgerSettings::administratorIni());
    });
    runAction(nullptr, [&] { notices = ledgerConnect::connect(data, nullptr, choice, ledgerSettingsForm::edit); });

    int result = 0;
    {
        TMainForm mainForm;
        // The program's own backups are of the ledger file; a server's are the server's.
        std::optional<backup::AutoBackup> autoBackup;
        if (dialect::active() == dialect::Engine::SQLite) {
            autoBackup.emplace(data, [&mainForm](const QString &failure) { dialogs().message(&mainForm, failure); });
            ledger::setCommitObserver([&autoBackup] { autoBackup->noteChange(); });
        }
        mainForm.show();
        for (const QString &notice : notices)
            dialogs().message(&mainForm, notice);
        mainForm.remindOperatorCertificates();
        mainForm.ShowDueNotice();
        result = application.exec();
        ledger::setCommitObserver({});
        if (autoBackup)
            autoBackup->finishSession();
    }
    Data = nullptr;
    return result;
}

#include "data_module.h"
#include "dialogs.h"
#include "ledger_connect.h"
#include "ledger_settings_form.h"
#include "main_form.h"
#include "startup.h"

#include <QApplication>
#include <QSettings>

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
        mainForm.show();
        for (const QString &notice : notices)
            dialogs().message(&mainForm, notice);
        result = application.exec();
    }
    Data = nullptr;
    return result;
}

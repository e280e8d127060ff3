#include "ledger_connect.h"

#include "data_module.h"
#include "dialogs.h"
#include "ledger_settings_form.h"
#include "ledger_startup.h"
#include "program_settings.h"
#include "server_connection.h"

#include <QFileInfo>

namespace ledgerConnect {

namespace {

// The one password an earlier version kept was typed for the user's own choice.
void adoptLegacyPassword()
{
    if (!QFileInfo::exists(ledgerSettings::legacyPasswordFile()))
        return;
    const std::optional<ledgerSettings::Choice> mine = ProgramSettings().ledgerChoice();
    try {
        if (mine && mine->engine == ledgerSettings::Engine::Server)
            ledgerSettings::adoptLegacyPassword(mine->server);
    } catch (const AppError &) {
        // A file others could read is never used: the server asks for its password.
    }
}

// The reminder settings this computer kept before they moved into the ledger.
QStringList withEarlierSettings(TData &data, const QStringList &notices)
{
    if (!data.isLedgerConnected())
        return notices;
    try {
        ProgramSettings(data).moveEarlierValuesIntoLedger();
    } catch (const AppError &) {
        // A ledger that cannot be written now (read-only) takes them at a later start.
    }
    return notices;
}

} // namespace

QStringList connect(TData &data, QWidget *parent, ledgerSettings::Choice choice, const ChangeSettings &changeSettings)
{
    adoptLegacyPassword();
    while (true) {
        if (choice.engine == ledgerSettings::Engine::File) {
            data.useFile();
            // A damaged ledger file is offered its newest good backup.
            return withEarlierSettings(data, connectLedgerAtStartup(data));
        }
        try {
            // Only the password typed for this very server goes to it.
            data.useServer(choice.server, ledgerSettings::storedPassword(choice.server));
            return withEarlierSettings(data, data.DataModuleCreate());
        } catch (const ServerConnectionError &error) {
            const bool password = error.fault() == ServerConnectionError::Fault::WrongPassword
                                  || error.fault() == ServerConnectionError::Fault::NoPassword;
            const int answer = dialogs().choice(
                parent, applicationTitle(),
                error.text()
                    + (password ? QStringLiteral("\n\n请选择：输入这台服务器的密码，更改台账设置，或改为打开本机的台账文件。")
                                : QStringLiteral("\n\n请选择：重新连接，更改台账设置，或改为打开本机的台账文件。")),
                {password ? QStringLiteral("输入密码") : QStringLiteral("重试"), QStringLiteral("更改设置"),
                 QStringLiteral("打开台账文件")});
            if (answer == 0 && password) {
                if (const std::optional<QString> typed = ledgerSettingsForm::askPassword(parent, choice.server))
                    ledgerSettings::storePassword(choice.server, *typed);
            } else if (answer == 1) {
                if (const std::optional<ledgerSettings::Choice> changed = changeSettings(parent))
                    choice = *changed;
            } else if (answer == 2) {
                choice = ledgerSettings::Choice();
            } else if (answer != 0) {
                throw;
            }
        }
    }
}

} // namespace ledgerConnect

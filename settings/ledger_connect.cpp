#include "ledger_connect.h"

#include "data_module.h"
#include "dialogs.h"
#include "ledger_startup.h"
#include "server_connection.h"

namespace ledgerConnect {

QStringList connect(TData &data, QWidget *parent, ledgerSettings::Choice choice, const ChangeSettings &changeSettings)
{
    while (true) {
        if (choice.engine == ledgerSettings::Engine::File) {
            data.useFile();
            // A damaged ledger file is offered its newest good backup.
            return connectLedgerAtStartup(data);
        }
        try {
            data.useServer(choice.server, ledgerSettings::storedPassword());
            return data.DataModuleCreate();
        } catch (const ServerConnectionError &error) {
            const int answer = dialogs().choice(
                parent, applicationTitle(),
                error.text() + QStringLiteral("\n\n请选择：重新连接，更改台账设置，或改为打开本机的台账文件。"),
                {QStringLiteral("重试"), QStringLiteral("更改设置"), QStringLiteral("打开台账文件")});
            if (answer == 1) {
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

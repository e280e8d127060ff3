#include "main_form.h"

#include "app_error.h"
#include "data_module.h"
#include "dialogs.h"
#include "ledger_connect.h"
#include "ledger_settings_form.h"
#include "paths.h"
#include "program_settings.h"
#include "server_migration.h"

namespace {

// Connects the data module to `choice` (asking again while the server
// cannot be reached) and tells what the connection found.
void reconnect(TMainForm *window, const ledgerSettings::Choice &choice)
{
    const QStringList notices = ledgerConnect::connect(*Data, window, choice, ledgerSettingsForm::edit);
    for (const QString &notice : notices)
        dialogs().message(window, notice);
}

} // namespace

void TMainForm::LedgerSettingsClick()
{
    runAction(this, [this] {
        const std::optional<ledgerSettings::Choice> chosen = ledgerSettingsForm::edit(this);
        if (!chosen)
            return;
        reconnect(this, *chosen);
        LoadDeviceList();
    });
}

void TMainForm::MigrateToServerClick()
{
    runAction(this, [this] {
        if (!Data->driver().keepsBackupFiles())
            throw AppError(QStringLiteral("现在打开的已是台账服务器上的台账。迁移是把本机的台账文件复制到服务器："
                                          "请先在“台账设置”中改为本机的台账文件。"));
        const std::optional<ledgerSettings::Choice> target = ledgerSettingsForm::askMigrationTarget(this);
        if (!target)
            return;
        const ledgerSettings::Choice fileChoice;
        if (!dialogs().question(this, QStringLiteral("迁移到服务器"),
                                QStringLiteral("将把%1中的全部数据复制到%2。\n该数据库必须是空的；台账文件本身不会改动。\n"
                                               "迁移成功后本程序改用服务器上的台账。是否继续？")
                                    .arg(ledgerSettings::describe(fileChoice), ledgerSettings::describe(*target))))
            return;
        const QList<serverMigration::TableCheck> checks
            = serverMigration::migrate(paths::ledger(), target->server, ledgerSettings::storedPassword(target->server));
        QStringList lines;
        for (const serverMigration::TableCheck &check : checks)
            lines << QStringLiteral("  %1：%2 行，校验和一致").arg(check.caption).arg(check.rows);
        ProgramSettings().setLedgerChoice(*target);
        dialogs().message(this, QStringLiteral("迁移完成，服务器上的数据已与台账文件逐表核对（行数和校验和）：\n")
                                    + lines.join(QLatin1Char('\n'))
                                    + QStringLiteral("\n本程序现在改用台账服务器上的台账。"));
        reconnect(this, *target);
        LoadDeviceList();
    });
}

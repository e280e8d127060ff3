/*
 * Adds two commands to the ledger menu: one switches to another ledger, the other copies the local
 * ledger file into a server database and then switches to that. Both run inside runAction, so an
 * AppError raised at any step is shown and the steps after it are abandoned. Both finish with
 * reconnect and then LoadDeviceList, in that order, because the list has to be read from the
 * ledger just connected.
 */
#include "settings_commands.h"

#include "app_error.h"
#include "data_module.h"
#include "dialogs.h"
#include "ledger_connect.h"
#include "ledger_settings_form.h"
#include "main_window.h"
#include "paths.h"
#include "program_settings.h"
#include "server_migration.h"

#include <QAction>

namespace {

// Connects the data module to `choice` (asking again while the server
// cannot be reached) and tells what the connection found.
void reconnect(QWidget *window, TData &data, const ledgerSettings::Choice &choice)
{
    // The notices are collected first and shown after connect has returned; if it raises, none are
    // shown and the caller's runAction reports the error.
    const QStringList notices = ledgerConnect::connect(data, window, choice, ledgerSettingsForm::edit);
    for (const QString &notice : notices)
        dialogs().message(window, notice);
}

void changeLedgerSettings(MainWindow &window, TData &data)
{
    QWidget *parent = window.host();
    runAction(parent, [&window, &data, parent] {
        const std::optional<ledgerSettings::Choice> chosen = ledgerSettingsForm::edit(parent);
        if (!chosen)
            return;
        reconnect(parent, data, *chosen);
        window.LoadDeviceList();
    });
}

void migrateToServer(MainWindow &window, TData &data)
{
    QWidget *parent = window.host();
    runAction(parent, [&window, &data, parent] {
        // Tested before the target is asked for, because migrate reads from paths::ledger(), the
        // local file, whichever ledger is open.
        if (!data.driver().keepsBackupFiles())
            throw AppError(QStringLiteral("现在打开的已是台账服务器上的台账。迁移是把本机的台账文件复制到服务器："
                                          "请先在“台账设置”中改为本机的台账文件。"));
        const std::optional<ledgerSettings::Choice> target = ledgerSettingsForm::askMigrationTarget(parent);
        if (!target)
            return;
        // A default Choice stands for the local ledger file; it is used here only to word the
        // question.
        const ledgerSettings::Choice fileChoice;
        if (!dialogs().question(parent, QStringLiteral("迁移到服务器"),
                                QStringLiteral("将把%1中的全部数据复制到%2。\n该数据库必须是空的；台账文件本身不会改动。\n"
                                               "迁移成功后本程序改用服务器上的台账。是否继续？")
                                    .arg(ledgerSettings::describe(fileChoice), ledgerSettings::describe(*target))))
            return;
        const QList<serverMigration::TableCheck> checks = serverMigration::migrate(
            paths::ledger(), target->server, ledgerSettings::storedPassword(target->server));
        QStringList lines;
        for (const serverMigration::TableCheck &check : checks)
            lines << QStringLiteral("  %1：%2 行，校验和一致").arg(check.caption).arg(check.rows);
        // Stored only once migrate has returned, so a migration that raises leaves the earlier
        // choice in force. It is stored before reconnect, so a failing reconnect does not undo it.
        ProgramSettings().setLedgerChoice(*target);
        dialogs().message(parent, QStringLiteral("迁移完成，服务器上的数据已与台账文件逐表核对（行数和校验和）：\n")
                                    + lines.join(QLatin1Char('\n'))
                                    + QStringLiteral("\n本程序现在改用台账服务器上的台账。"));
        reconnect(parent, data, *target);
        window.LoadDeviceList();
    });
}

} // namespace

void addSettingsCommands(MainWindow &window, TData &data)
{
    using Place = MainWindow::Place;
    // The lambdas keep references to `window` and `data` after this function returns, so both must
    // outlive the menu commands.
    window.addCommand(Place::LedgerMenu, QStringLiteral("LedgerSettingsAction"), QStringLiteral("台账设置..."),
                      [&window, &data] { changeLedgerSettings(window, data); });
    window.addCommand(Place::LedgerMenu, QStringLiteral("MigrateToServerAction"), QStringLiteral("迁移到服务器..."),
                      [&window, &data] { migrateToServer(window, data); });
}

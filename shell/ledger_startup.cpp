/*
 * Connects the ledger at start-up and offers the newest good backup when the ledger is found
 * damaged. Both entry points lead to the same offer, which either returns notices after a restore
 * or raises an AppError joining the damage text with the outcome.
 */
#include "ledger_startup.h"

#include "backup.h"
#include "data_module.h"
#include "dialogs.h"

#include <QDir>
#include <QFileInfo>

namespace {

QStringList offerNewestGoodBackup(TData &data, const QString &damage)
{
    const std::optional<backup::Copy> newest = backup::newestGood();
    if (!newest)
        throw AppError(damage + QStringLiteral("\n\n备份文件夹“%1”中没有完好的备份；台账没有打开，文件保持原样。")
                                    .arg(QDir::toNativeSeparators(backup::folder())));
    // The time and the devices the copy holds, so that the user sees what he would get.
    const QString name = QFileInfo(newest->path).fileName();
    // `damage` is joined with + and stays outside the arg calls, which bind to the literal alone,
    // so a percent sign in the engine's text is not taken for a placeholder.
    QString question = damage
                       + QStringLiteral("\n\n是否用最新的完好备份“%1”（%2 的备份，其中有 %3 台设备）恢复台账？")
                             .arg(name, newest->time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")))
                             .arg(newest->devices);
    if (newest->kind == backup::Kind::Unrecorded)
        question += QStringLiteral("\n注意：这个文件%1。").arg(backup::describe(newest->kind));
    question += QStringLiteral("\n损坏的台账会先另存到备份文件夹。");
    if (!dialogs().question(nullptr, QStringLiteral("台账已损坏"), question))
        throw AppError(damage + QStringLiteral("\n\n台账没有打开，文件保持原样。"));
    QStringList notices = backup::restore(data, newest->path, true);
    notices << QStringLiteral("台账已从备份“%1”恢复。").arg(name);
    return notices;
}

} // namespace

QStringList connectLedgerAtStartup(TData &data)
{
    // Only reported damage leads to the offer; other errors pass straight to the caller.
    try {
        return data.DataModuleCreate();
    } catch (const LedgerDamagedError &damage) {
        return offerNewestGoodBackup(data, damage.text());
    }
}

QStringList answerDamagedLedger(TData &data, const QString &damage)
{
    try {
        return offerNewestGoodBackup(data, damage);
    } catch (const AppError &) {
        // Reached after a No, a missing backup or a restore that raised an AppError; the ledger is
        // closed before the same error goes on.
        data.closeLedger();
        throw;
    }
}

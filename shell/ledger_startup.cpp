#include "ledger_startup.h"

#include "backup.h"
#include "data_module.h"
#include "dialogs.h"

#include <QDir>
#include <QFileInfo>

QStringList connectLedgerAtStartup(TData &data)
{
    try {
        return data.DataModuleCreate();
    } catch (const LedgerDamagedError &damage) {
        const QString newest = backup::newestGood();
        if (newest.isEmpty())
            throw AppError(damage.text() + QStringLiteral("\n\n备份文件夹“%1”中没有完好的备份；台账没有打开，文件保持原样。")
                                               .arg(QDir::toNativeSeparators(backup::folder())));
        const QString question = damage.text()
                                 + QStringLiteral("\n\n是否用最新的完好备份“%1”（%2）恢复台账？损坏的台账会先另存到备份文件夹。")
                                       .arg(QFileInfo(newest).fileName(),
                                            QFileInfo(newest).lastModified().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        if (!dialogs().question(nullptr, QStringLiteral("台账已损坏"), question))
            throw AppError(damage.text() + QStringLiteral("\n\n台账没有打开，文件保持原样。"));
        QStringList notices = backup::restore(data, newest, true);
        notices << QStringLiteral("台账已从备份“%1”恢复。").arg(QFileInfo(newest).fileName());
        return notices;
    }
}

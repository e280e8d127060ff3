// The program's backups as the fault tests stop and kill them:
//   backup_child --write-backup ORDER   finishes a session's copies, as the
//                                       program does after its window has gone
//   backup_child FOLDER session TIME    opens the ledger at TIME (ISO), which
//                                       begins the day's copy, and waits to be
//                                       killed
// While the file LUTING_BACKUP_HOLD names is there, a copy stops after its
// first page and "copying" is printed.
#include "backup.h"
#include "clock.h"
#include "data_module.h"
#include "paths.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QThread>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    const QString hold = qEnvironmentVariable("LUTING_BACKUP_HOLD");
    if (!hold.isEmpty()) {
        backup::setStepObserver(1, [hold] {
            static bool told = false;
            if (!told && QFileInfo::exists(hold)) {
                told = true;
                std::puts("copying");
                std::fflush(stdout);
            }
            while (QFileInfo::exists(hold))
                QThread::msleep(20);
        });
    }
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 2 && arguments.at(1) == QLatin1String("--write-backup"))
        return backup::runFinisher(arguments.mid(2));
    if (arguments.size() < 4 || arguments.at(2) != QLatin1String("session"))
        return 2;
    paths::setProgramFolder(arguments.at(1));
    appClock::setFixedNow(QDateTime::fromString(arguments.at(3), Qt::ISODate));
    TData data;
    data.DataModuleCreate();
    backup::AutoBackup autoBackup(data, {});
    return QCoreApplication::exec();
}

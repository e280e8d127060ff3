// Writes the ledger through the ledger layer in a loop until it is killed:
// the fault tests kill it at a random moment and check what is left.
//   ledger_writer FOLDER update ID   rewrites the 75 saved columns of one row
//   ledger_writer FOLDER insert      adds complete rows
#include "data_module.h"
#include "ledger.h"
#include "paths.h"
#include "schema.h"

#include <QCoreApplication>
#include <QStringList>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc < 3)
        return 2;
    paths::setProgramFolder(QString::fromLocal8Bit(argv[1]));
    const bool update = qstrcmp(argv[2], "update") == 0;
    const qint64 id = argc > 3 ? QByteArray(argv[3]).toLongLong() : 0;

    TData data;
    data.DataModuleCreate();
    const QStringList columns = schema::formColumnNames();
    // Long values spread a row over several pages, so a torn write would show.
    const QString padding(1500, QLatin1Char('x'));
    for (qint64 round = 1;; ++round) {
        ledger::DeviceValues values;
        for (const QString &column : columns)
            values.insert(column, QStringLiteral("round-%1-").arg(round) + padding);
        if (update)
            ledger::updateDevice(data, id, values);
        else
            ledger::insertDevice(data, values);
        if (round == 1) {
            std::puts("ready");
            std::fflush(stdout);
        }
    }
}

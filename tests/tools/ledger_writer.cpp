// Writes the ledger through the data module in a loop until it is killed:
// the fault tests kill it at a random moment and check what is left.
//   ledger_writer FOLDER update ID   rewrites the 75 saved columns of one row
//   ledger_writer FOLDER insert      adds complete rows
#include "data_module.h"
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
    QString sql;
    if (update) {
        sql = QStringLiteral("update tz set ") + columns.join(QStringLiteral(" = ?, ")) + QStringLiteral(" = ? where ID = ?");
    } else {
        QStringList marks;
        for (int i = 0; i < columns.size(); ++i)
            marks << QStringLiteral("?");
        sql = QStringLiteral("insert into tz (") + columns.join(QStringLiteral(", ")) + QStringLiteral(") values (")
              + marks.join(QStringLiteral(", ")) + QStringLiteral(")");
    }
    // Long values spread a row over several pages, so a torn write would show.
    const QString padding(1500, QLatin1Char('x'));
    for (qint64 round = 1;; ++round) {
        QVariantList values;
        for (int i = 0; i < columns.size(); ++i)
            values << bind::text(QStringLiteral("round-%1-").arg(round) + padding);
        if (update)
            values << bind::id(id);
        data.ExecLedgerSql(Statement(sql, values));
        if (round == 1) {
            std::puts("ready");
            std::fflush(stdout);
        }
    }
}

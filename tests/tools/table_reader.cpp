// Reads a table file as the import does, in a process of its own held to
// limits of memory and time, so that a test of a hostile file cannot take
// the machine: prints "rows N" (all tables' rows) or "error TEXT".
//   table_reader FILE [SECONDS [CELLS]]   the time an Access file's reader is
//                                         given, the cells a table may hold
#include "app_error.h"
#include "reader_process.h"
#include "table.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc < 2)
        return 2;
    exchange::ChildLimits limits;
    limits.memoryBytes = 3LL << 30;
    limits.seconds = 60;
    exchange::limitThisProcess(limits);
    const QString path = QString::fromLocal8Bit(argv[1]);
    const QString suffix = QFileInfo(path).suffix().toLower();
    try {
        std::vector<exchange::Table> tables;
        exchange::Limits tableLimits;
        if (argc > 2)
            tableLimits.reader.seconds = QByteArray(argv[2]).toInt();
        if (argc > 3)
            tableLimits.cells = QByteArray(argv[3]).toLongLong();
        if (suffix == QLatin1String("csv"))
            tables.push_back(exchange::readCsv(path).table);
        else if (suffix == QLatin1String("mdb"))
            tables = exchange::readMdb(path, tableLimits);
        else
            tables = exchange::readXlsx(path, tableLimits);
        size_t rows = 0;
        for (const exchange::Table &table : tables)
            rows += table.rows.size();
        std::printf("rows %zu\n", rows);
    } catch (const AppError &error) {
        std::printf("error %s\n", error.text().toUtf8().constData());
    }
    return 0;
}

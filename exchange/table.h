#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <vector>

// Tables read from files other programs wrote, for importing devices.
namespace exchange {

// Limits that keep a hostile or broken file from taking all memory.
struct Limits
{
    // Uncompressed, one member of a workbook and all members read. A
    // workbook of 100,000 devices holds a sheet of about 220 MB; sheets are
    // parsed as they are decompressed, so only the table takes memory.
    qint64 entryBytes = 1024LL * 1024 * 1024;
    qint64 totalBytes = 1024LL * 1024 * 1024;
    qint64 csvBytes = 512LL * 1024 * 1024; // a CSV file is read whole
    int rows = 1000000;
    int cellChars = 100000; // a longer cell is cut, with a warning
};

// One sheet, CSV file or database table: the first row as the header, the
// others as texts; a cell that was not there is empty text.
struct Table
{
    QString name;
    QStringList header;
    std::vector<QStringList> rows;
    // Cells a workbook stores as dates (a number shown in a date format),
    // by row index in `rows` and column; their text is yyyy-MM-dd, with the
    // time of day when there is one. Kept as UTC: a workbook knows no zone.
    QHash<QPair<int, int>, QDateTime> dates;
    // Cells cut to the limit and other things the reader changed, in Chinese.
    QStringList warnings;
    // Cells whose text is not all the file holds (cut to the limit, a
    // formula without its computed value), by row index in `rows` and column:
    // why, in Chinese. A row holding one is not imported.
    QHash<QPair<int, int>, QString> cellProblems;

    bool isDate(int row, int column) const { return dates.contains({row, column}); }
    QDateTime date(int row, int column) const { return dates.value({row, column}); }
};

enum class Encoding { Utf8, Utf8WithBom, Gbk };

struct CsvTable
{
    Table table;
    Encoding encoding = Encoding::Utf8;
};

// The name of an encoding as the user is told it.
QString encodingName(Encoding encoding);

// Each raises an AppError naming the file (and the row and column where
// that applies) when the file cannot be read as what its name says.
CsvTable readCsv(const QString &path, const Limits &limits = {});
std::vector<Table> readXlsx(const QString &path, const Limits &limits = {});
std::vector<Table> readMdb(const QString &path, const Limits &limits = {});

// Shared by the readers: the text cut to the limit with a warning.
QString limitCell(QString text, int row, int column, const Limits &limits, Table &table);
// Header and rows from the first row on; empty trailing cells filled in so
// every row is as wide as the widest.
void splitHeader(Table &table, std::vector<QStringList> rows);
QString shownPath(const QString &path);

} // namespace exchange

#pragma once

#include "app_error.h"
#include "reader_process.h"

#include <QDataStream>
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
    // A ledger has 83 columns and an Access table at most 255: a wider table
    // is no device list, and each column costs a row of the mapping.
    int columns = 500;
    int cellChars = 100000; // a longer cell is cut, with a warning
    // What a workbook becomes in memory, checked as it is read: the shared
    // strings (a device list of 100,000 rows holds about 3 million, of about
    // 50 million characters), how deep its elements nest (a sheet needs 7),
    // and the longest run of text or markup the XML reader would hold whole.
    int sharedStrings = 5000000;
    qint64 sharedChars = 128LL * 1024 * 1024;
    int depth = 64;
    qint64 tokenBytes = 32LL * 1024 * 1024;
    // Members of a workbook's lists: relationships, sheets, cell styles and
    // number formats (a workbook holds tens of them, Excel at most 64,000 styles).
    int entries = 100000;
    // Cells with text in one table, each about 80 bytes in memory: a list of
    // 100,000 devices holds 9 million.
    qint64 cells = 10000000;
    // The process that reads an Access file.
    ChildLimits reader;
};

// One sheet, CSV file or database table: the first row as the header, the
// others as texts. A row holds its cells up to its last one with text (read
// them with value(), a cell past the end is empty); the header is as wide as
// the widest row.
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
    // Cells with text read so far, held to the limit.
    qint64 cellCount = 0;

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

// Where a text holds a character that the ledger's texts, the workbook and
// the CSV the program writes cannot carry (NUL and the other controls but
// tab and line ends, U+FFFE, U+FFFF and the other noncharacters, a lone
// surrogate); -1 when there is none.
qsizetype firstUncarried(QStringView text);
// Shared by the readers, for each cell with text: the text cut to the limit
// with a warning; a cell holding a character no ledger text may hold marked,
// with a warning; a table of more cells than the limit refused, `where`
// naming the file (and the sheet or table).
QString limitCell(QString text, int row, int column, const Limits &limits, Table &table, const QString &where);
// Header and rows from the first row on; the header filled in with empty
// cells to the widest row, the rows left as they are.
void splitHeader(Table &table, std::vector<QStringList> rows);
// The refusal of a table wider than the limit; `where` names the file (and
// the sheet or table), as the reader's other messages do.
AppError tooWide(const QString &where, const Limits &limits);
QString shownPath(const QString &path);

// A table as the Access reader's process sends it back.
QDataStream &operator<<(QDataStream &stream, const Table &table);
QDataStream &operator>>(QDataStream &stream, Table &table);

} // namespace exchange

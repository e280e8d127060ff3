#pragma once

#include "table.h"

#include <QString>
#include <QStringList>
#include <array>
#include <memory>
#include <vector>

class TData;

// Devices read from a table of another program, checked as the registration
// form checks them, and stored in one transaction.
namespace exchange {

// Whether the file is an SQLite database, as every ledger of this program
// is (another program folder's Data.mdb, a backup), whatever its name says.
bool isLedgerFile(const QString &path);
// Such a ledger's devices, of any schema version, checked as the ledger is:
// table tz with every column under its name. Raises an AppError naming the
// file when it is refused.
Table readLedger(const QString &path, const Limits &limits = {});

// The `tz` column a header names: the column's own name, the form's label
// (with its colon or without) or the device list's header, in either case of
// letters, full-width parentheses as half-width ones, blanks ignored. Empty
// when it names none, and for ID, which the ledger assigns.
QString columnForHeader(const QString &header);
// The row that holds the headers, 0 for the table's first (`header`), k for
// `rows[k - 1]`: of the first ten, the first with the most headers that name
// a column, since a title often stands above them.
int guessHeaderRow(const Table &table);
// The texts of that row.
QStringList headerAt(const Table &table, int headerRow);
// columnForHeader of each header.
QStringList mapByHeader(const QStringList &header);

// The columns that flag a device stored twice: registration code, plate
// and frame number.
const QStringList &duplicateColumns();

struct PreviewRow
{
    int line = 0;       // the row's place in the file: the header is row 1
    // Texts to store, in the order of Preview::columns, when the row holds
    // them; a preview of a table holds none: Preview::values makes them.
    QStringList values;
    QString problem;    // why the row cannot be imported; empty when it can
    // What the form could not have written (deviceChecks::entryNotices),
    // for a row without a problem: imported only when the user says so.
    QString notice;
    // Its values of duplicateColumns(), when it holds no values and has no problem.
    std::array<QString, 3> keys = {};
};

class RowMaker;

struct Preview
{
    QString source;      // the file and sheet, as the report names them
    QStringList columns; // the `tz` columns the rows fill
    std::vector<PreviewRow> rows;
    int failed = 0;
    int noticed = 0;
    // Makes the values of the rows from the table they were read from,
    // sharing its rows; none when the rows hold their values.
    std::shared_ptr<RowMaker> maker = nullptr;

    // The texts the row stores, in the order of columns. Made again from
    // the table each time: read from one thread at a time.
    QStringList values(size_t row) const;
    // Its value of the `k`th duplicate column, as stored.
    QString key(size_t row, int k) const;
};

// Every row as the form would store it: dates as the program's date text
// (a workbook's date cells, every date form dateText::parse reads, and date
// serial numbers), names of the area, category, variety and inspection body
// turned into their codes (and back for the body), every other text exactly
// as read. `mapping` holds for each column of the table the `tz` column it
// fills, or empty text; the rows are those below `headerRow`. Raises an
// AppError when nothing is mapped, two columns of the table fill the same
// one, or a field the form requires is filled by none.
Preview preview(TData &data, const Table &table, const QStringList &mapping, const QString &source,
                int headerRow = 0);

struct ReportLine
{
    int line = 0;
    qint64 id = 0; // the new device's ID; 0 when skipped
    QString reason;
};

struct ImportReport
{
    QString source;
    int imported = 0;
    int skipped = 0;
    std::vector<ReportLine> lines;
};

// Stores the rows without a problem, in one transaction: every write of an
// import is made here; rows with a notice only `withNoticed`. A device
// stored meanwhile under one of the duplicate columns' values is skipped.
// With `allOrNothing`, a single row skipped stores nothing.
ImportReport importRows(TData &data, const Preview &preview, bool allOrNothing, bool withNoticed = true);

// The report's columns and a line's texts in them, as the window shows the
// report and its CSV file holds it; and the one-line summary.
QStringList reportHeaders();
QStringList reportTexts(const ReportLine &line);
QString reportSummary(const ImportReport &report);

// The report as CSV: UTF-8 with a byte order mark, fields quoted as RFC 4180.
void saveReport(const ImportReport &report, const QString &path);

} // namespace exchange

#pragma once

#include "app_error.h"
#include "reader_process.h"

#include <QDataStream>
#include <QDateTime>
#include <QHash>
#include <QString>
#include <QStringList>
#include <iterator>
#include <memory>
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
    // Cells with text in one table: a list of 100,000 devices holds 7 million.
    qint64 cells = 10000000;
    // The process that reads an Access file.
    ChildLimits reader;
};

// The rows of a table, each one UTF-8 byte array: the byte length of each
// cell up to its last one with text, then their bytes one after another. A
// table of 100,000 devices takes some 100 MB so, against 860 MB as lists of
// texts. Copies share the rows until one of them is changed.
class Rows
{
public:
    Rows();

    size_t size() const { return m_data->rows.size(); }
    bool empty() const { return m_data->rows.empty(); }
    // A row's cells up to its last one with text.
    QStringList at(size_t row) const;
    QStringList operator[](size_t row) const { return at(row); }
    QStringList front() const { return at(0); }
    QStringList back() const { return at(size() - 1); }
    // How many cells the widest row holds.
    int widest() const { return m_data->widest; }

    void push_back(const QStringList &cells);
    // A row encoded by RowBuilder, at `row`; rows between stay empty.
    void put(size_t row, const QByteArray &encoded);
    const QByteArray &encoded(size_t row) const { return m_data->rows[row]; }
    void reserve(size_t rows) { detach().rows.reserve(rows); }
    void removeFirst();

    class const_iterator
    {
    public:
        using iterator_category = std::input_iterator_tag;
        using value_type = QStringList;
        using difference_type = std::ptrdiff_t;
        using pointer = const QStringList *;
        using reference = QStringList;
        const_iterator(const Rows *rows, size_t at) : m_rows(rows), m_at(at) {}
        QStringList operator*() const { return m_rows->at(m_at); }
        const_iterator &operator++()
        {
            ++m_at;
            return *this;
        }
        bool operator==(const const_iterator &other) const { return m_at == other.m_at; }
        bool operator!=(const const_iterator &other) const { return m_at != other.m_at; }

    private:
        const Rows *m_rows;
        size_t m_at;
    };
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, size()}; }

private:
    struct Data
    {
        std::vector<QByteArray> rows;
        int widest = 0;
    };
    Data &detach();
    std::shared_ptr<Data> m_data;
};

// One row of Rows read cell by cell without making texts of the others.
class RowView
{
public:
    void load(const QByteArray &encoded);
    int width() const { return int(m_ends.size()); }
    QByteArrayView bytes(int column) const;
    QString text(int column) const { return QString::fromUtf8(bytes(column)); }

private:
    const char *m_text = nullptr;
    std::vector<quint32> m_ends;
};

// A row made cell by cell, in any order, a later cell replacing an earlier
// one of its column; encoded as Rows holds it.
class RowBuilder
{
public:
    void set(int column, QByteArrayView utf8);
    void load(const QByteArray &encoded);
    QByteArray encoded() const;
    bool isEmpty() const { return m_spans.empty(); }
    void clear();

private:
    QByteArray m_bytes;
    std::vector<std::pair<qsizetype, qsizetype>> m_spans; // start and length by column
};

// The cells a workbook stores as dates, looked up by row and column.
class CellDates
{
public:
    struct Cell
    {
        quint64 key; // row << 32 | column
        qint64 msecs; // since the epoch, UTC
    };
    CellDates();
    static quint64 keyOf(int row, int column) { return quint64(quint32(row)) << 32 | quint32(column); }
    // The cells in any order.
    void assign(std::vector<Cell> cells);
    const std::vector<Cell> &cells() const { return *m_cells; }
    bool contains(int row, int column) const { return find(row, column) != nullptr; }
    QDateTime value(int row, int column) const;
    bool isEmpty() const { return m_cells->empty(); }
    // Those of row 0 dropped, the others a row higher: the header split off.
    void shiftUp();

private:
    const Cell *find(int row, int column) const;
    std::shared_ptr<const std::vector<Cell>> m_cells;
};

// One sheet, CSV file or database table: the first row as the header, the
// others as texts. A row holds its cells up to its last one with text (read
// them with value(), a cell past the end is empty); the header is as wide as
// the widest row. Copies share their rows.
struct Table
{
    QString name;
    QStringList header;
    Rows rows;
    // Cells a workbook stores as dates (a number shown in a date format),
    // by row index in `rows` and column; their text is yyyy-MM-dd, with the
    // time of day when there is one. Kept as UTC: a workbook knows no zone.
    CellDates dates;
    // Cells cut to the limit and other things the reader changed, in Chinese.
    QStringList warnings;
    // Cells whose text is not all the file holds (cut to the limit, a
    // formula without its computed value), by row index in `rows` and column:
    // why, in Chinese. A row holding one is not imported.
    QHash<QPair<int, int>, QString> cellProblems;
    // Cells with text read so far, held to the limit.
    qint64 cellCount = 0;

    bool isDate(int row, int column) const { return dates.contains(row, column); }
    QDateTime date(int row, int column) const { return dates.value(row, column); }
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
// The same for a cell read as UTF-8, into `row`: most cells need no text of
// their own for it.
void limitCell(QByteArrayView utf8, int row, int column, const Limits &limits, Table &table, const QString &where,
               RowBuilder &into);
// The first of the rows read made the header, filled in with empty cells to
// the widest row; the others stay as they are.
void splitHeader(Table &table);
// The refusal of a table wider than the limit; `where` names the file (and
// the sheet or table), as the reader's other messages do.
AppError tooWide(const QString &where, const Limits &limits);
QString shownPath(const QString &path);

// A table as the Access reader's process sends it back.
QDataStream &operator<<(QDataStream &stream, const Table &table);
QDataStream &operator>>(QDataStream &stream, Table &table);

} // namespace exchange

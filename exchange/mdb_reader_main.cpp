// luting-mdb-reader FILE ROWS COLUMNS CELLCHARS MEMORYBYTES SECONDS
// Reads the tables of an Access file with libmdb and writes them to standard
// output as a QDataStream (see mdb_reader.cpp, which starts it). A process
// of its own: a file someone prepared can make the library crash, loop or
// take all memory, and then only this process is lost.
#include "app_error.h"
#include "mdb_stream.h"
#include "reader_process.h"
#include "table.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <mdbtools.h>

#include <cmath>
#include <fcntl.h>
#include <unistd.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace {

using exchange::Limits;
using exchange::shownPath;
using exchange::Table;

struct MdbCloser
{
    void operator()(MdbHandle *mdb) const { mdb_close(mdb); }
};
struct TableCloser
{
    void operator()(MdbTableDef *table) const { mdb_free_tabledef(table); }
};

// Texts of a memo column up to this many bytes; longer ones are cut by the
// cell limit anyway.
constexpr size_t bindSize = 400000;

// An Access date is days from 1899-12-30, the fraction the time of day; an
// earlier date counts its days down but its time up. Read from the value
// itself, since the library's text is wrong for dates before 1900.
QString dateText(double value)
{
    if (!std::isfinite(value) || value < -700000 || value > 3000000)
        return QString();
    const double days = std::trunc(value);
    const qint64 ms = std::llround(std::fabs(value - days) * 86400000.0);
    const QDateTime at = QDateTime(QDate(1899, 12, 30).addDays(qint64(days)), QTime(0, 0), Qt::UTC).addMSecs(ms);
    const QString date = at.date().toString(Qt::ISODate);
    return at.time() == QTime(0, 0) ? date : date + at.time().toString(QStringLiteral(" HH:mm:ss"));
}

Table readTable(MdbHandle *mdb, MdbCatalogEntry *entry, const QString &path, const Limits &limits)
{
    Table result;
    result.name = QString::fromUtf8(entry->object_name, qsizetype(strnlen(entry->object_name, sizeof entry->object_name)));
    const QString where = QStringLiteral("Access 数据库“%1”中的表“%2”").arg(shownPath(path), result.name);
    const auto damaged = [&] { return AppError(where + QStringLiteral("无法读取，文件可能已损坏。")); };
    std::unique_ptr<MdbTableDef, TableCloser> table(mdb_read_table(entry));
    if (!table)
        throw damaged();
    const GPtrArray *read = mdb_read_columns(table.get());
    if (!read || !table->columns || table->columns->len != table->num_cols)
        throw damaged();
    const unsigned count = table->num_cols;
    if (count > unsigned(limits.columns))
        throw exchange::tooWide(where, limits);
    if (mdb_rewind_table(table.get()) != 0)
        throw damaged();
    std::vector<QByteArray> buffers(count, QByteArray(int(bindSize), '\0'));
    std::vector<int> lengths(count, 0);
    std::vector<bool> binary(count, false);
    std::vector<MdbColumn *> columns(count, nullptr);
    for (unsigned c = 0; c < count; ++c) {
        auto *column = static_cast<MdbColumn *>(g_ptr_array_index(table->columns, c));
        // A type the library does not know it reads without end.
        if (!column || column->col_type < MDB_BOOL || column->col_type > MDB_COMPLEX)
            throw damaged();
        columns[c] = column;
        result.header << QString::fromUtf8(column->name, qsizetype(strnlen(column->name, sizeof column->name)));
        binary[c] = column->col_type == MDB_OLE || column->col_type == MDB_BINARY;
        if (mdb_bind_column(table.get(), int(c + 1), buffers[c].data(), &lengths[c]) == -1)
            throw damaged();
    }
    const ssize_t pageSize = mdb->fmt->pg_size;
    while (mdb_fetch_row(table.get())) {
        if (int(result.rows.size()) >= limits.rows)
            throw AppError(QStringLiteral("Access 数据库“%1”中的表“%2”超过 %3 行，不能读入。")
                               .arg(shownPath(path), result.name)
                               .arg(limits.rows));
        QStringList row;
        row.reserve(int(count));
        for (unsigned c = 0; c < count; ++c) {
            // Pictures and other binary data are no text to import.
            if (binary[c] || lengths[c] <= 0) {
                row << QString();
                continue;
            }
            if (columns[c]->col_type == MDB_DATETIME && columns[c]->cur_value_len == 8) {
                if (columns[c]->cur_value_start < 0 || columns[c]->cur_value_start > pageSize - 8)
                    throw damaged();
                row << dateText(mdb_get_double(mdb->pg_buf, columns[c]->cur_value_start));
                continue;
            }
            const QString text = QString::fromUtf8(buffers[c].constData(), qsizetype(strnlen(buffers[c].constData(), bindSize)));
            row << exchange::limitCell(text, int(result.rows.size()), int(c), limits, result, where);
        }
        while (!row.isEmpty() && row.back().isEmpty())
            row.removeLast();
        result.rows.push_back(std::move(row));
    }
    // The library ends a table at the first page it cannot read, as at its end.
    if (result.rows.size() < table->num_rows)
        throw AppError(QStringLiteral("Access 数据库“%1”中的表“%2”只读到 %3 行，表中记着 %4 行：文件不完整或已损坏。")
                           .arg(shownPath(path), result.name)
                           .arg(result.rows.size())
                           .arg(table->num_rows));
    return result;
}

std::vector<Table> readTables(const QString &path, const Limits &limits)
{
    const QFileInfo info(path);
    if (!info.isFile())
        throw AppError(QStringLiteral("无法打开文件“%1”：文件不存在。").arg(shownPath(path)));
    std::unique_ptr<MdbHandle, MdbCloser> mdb(mdb_open(QFile::encodeName(path).constData(), MDB_NOFLAGS));
    if (!mdb || !mdb->fmt || mdb->fmt->pg_size <= 0)
        throw AppError(QStringLiteral("文件“%1”不是 Access 数据库（.mdb），或已损坏。").arg(shownPath(path)));
    // An Access file is whole pages; any other size is a file cut short.
    if (info.size() % mdb->fmt->pg_size != 0)
        throw AppError(QStringLiteral("Access 数据库“%1”的大小不是整页（每页 %2 字节），文件不完整或已损坏。")
                           .arg(shownPath(path))
                           .arg(mdb->fmt->pg_size));
    mdb_set_bind_size(mdb.get(), bindSize);
    mdb_set_date_fmt(mdb.get(), "%Y-%m-%d %H:%M:%S");
    const auto damaged = [&] {
        return AppError(QStringLiteral("Access 数据库“%1”的表目录无法读取，文件可能已损坏。").arg(shownPath(path)));
    };
    if (!mdb_read_catalog(mdb.get(), MDB_ANY) || !mdb->catalog)
        throw damaged();
    // The catalogue is a table itself, read as the others are: all its rows.
    std::vector<MdbCatalogEntry *> entries;
    unsigned catalogueRows = 0;
    for (unsigned i = 0; i < mdb->num_catalog && i < mdb->catalog->len; ++i) {
        auto *entry = static_cast<MdbCatalogEntry *>(g_ptr_array_index(mdb->catalog, i));
        if (!entry)
            throw damaged();
        if (entry->object_type != MDB_TABLE)
            continue;
        if (!mdb_is_system_table(entry))
            entries.push_back(entry);
        else if (qstrncmp(entry->object_name, "MSysObjects", sizeof entry->object_name) == 0) {
            std::unique_ptr<MdbTableDef, TableCloser> catalogue(mdb_read_table(entry));
            if (!catalogue)
                throw damaged();
            catalogueRows = catalogue->num_rows;
        }
    }
    if (catalogueRows == 0)
        throw damaged();
    if (mdb->num_catalog < catalogueRows)
        throw AppError(QStringLiteral("Access 数据库“%1”的表目录只读到 %2 项，目录中记着 %3 项：文件不完整或已损坏。")
                           .arg(shownPath(path))
                           .arg(mdb->num_catalog)
                           .arg(catalogueRows));
    std::vector<Table> tables;
    for (MdbCatalogEntry *entry : entries)
        tables.push_back(readTable(mdb.get(), entry, path, limits));
    return tables;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication application(argc, argv);
    if (argc != 7)
        return 2;
    Limits limits;
    limits.rows = QByteArray(argv[2]).toInt();
    limits.columns = QByteArray(argv[3]).toInt();
    limits.cellChars = QByteArray(argv[4]).toInt();
    limits.reader.memoryBytes = QByteArray(argv[5]).toLongLong();
    limits.reader.seconds = QByteArray(argv[6]).toInt();
    exchange::limitThisProcess(limits.reader);
    // The library prints to standard output too: the tables go out on a
    // copy of it, and what the library prints goes nowhere.
    const int channel = dup(STDOUT_FILENO);
    const int nowhere = open("/dev/null", O_WRONLY);
    if (channel < 0 || nowhere < 0 || dup2(nowhere, STDOUT_FILENO) < 0)
        return 3;
    close(nowhere);
    QFile out;
    if (!out.open(channel, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle))
        return 3;
    QDataStream stream(&out);
    exchange::mdbStream::prepare(stream);
    stream << exchange::mdbStream::marker;
    try {
        const std::vector<Table> tables = readTables(QString::fromLocal8Bit(argv[1]), limits);
        stream << qint8(exchange::mdbStream::tables) << quint32(tables.size());
        for (const Table &table : tables)
            stream << table;
    } catch (const AppError &error) {
        stream << qint8(exchange::mdbStream::refused) << error.text();
    }
    const int code = stream.status() == QDataStream::Ok && out.flush() ? 0 : 3;
    out.close();
    // Ended at once: what the library left allocated on a damaged file goes
    // with the process, unfreed and unchecked.
    std::_Exit(code);
}

#include "table.h"

#include "app_error.h"

#include <QFile>
#include <QFileInfo>
#include <mdbtools.h>

#include <QDateTime>

#include <cmath>
#include <cstring>
#include <memory>

namespace exchange {

namespace {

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

Table readTable(MdbCatalogEntry *entry, const QString &path, const Limits &limits)
{
    Table result;
    result.name = QString::fromUtf8(entry->object_name);
    std::unique_ptr<MdbTableDef, TableCloser> table(mdb_read_table(entry));
    if (!table)
        throw AppError(QStringLiteral("Access 数据库“%1”中的表“%2”无法读取，文件可能已损坏。").arg(shownPath(path), result.name));
    mdb_read_columns(table.get());
    mdb_rewind_table(table.get());
    const unsigned count = table->num_cols;
    if (count > unsigned(limits.columns))
        throw tooWide(QStringLiteral("Access 数据库“%1”中的表“%2”").arg(shownPath(path), result.name), limits);
    std::vector<QByteArray> buffers(count, QByteArray(int(bindSize), '\0'));
    std::vector<int> lengths(count, 0);
    std::vector<bool> binary(count, false);
    std::vector<MdbColumn *> columns(count, nullptr);
    for (unsigned c = 0; c < count; ++c) {
        auto *column = static_cast<MdbColumn *>(g_ptr_array_index(table->columns, c));
        columns[c] = column;
        result.header << QString::fromUtf8(column->name);
        binary[c] = column->col_type == MDB_OLE || column->col_type == MDB_BINARY;
        mdb_bind_column(table.get(), int(c + 1), buffers[c].data(), &lengths[c]);
    }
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
                row << dateText(mdb_get_double(table->entry->mdb->pg_buf, columns[c]->cur_value_start));
                continue;
            }
            const QString text = QString::fromUtf8(buffers[c].constData(), qsizetype(strnlen(buffers[c].constData(), bindSize)));
            row << limitCell(text, int(result.rows.size()), int(c), limits, result);
        }
        result.rows.push_back(std::move(row));
    }
    return result;
}

} // namespace

std::vector<Table> readMdb(const QString &path, const Limits &limits)
{
    if (!QFileInfo(path).isFile())
        throw AppError(QStringLiteral("无法打开文件“%1”：文件不存在。").arg(shownPath(path)));
    std::unique_ptr<MdbHandle, MdbCloser> mdb(mdb_open(QFile::encodeName(path).constData(), MDB_NOFLAGS));
    if (!mdb)
        throw AppError(QStringLiteral("文件“%1”不是 Access 数据库（.mdb），或已损坏。").arg(shownPath(path)));
    mdb_set_bind_size(mdb.get(), bindSize);
    mdb_set_date_fmt(mdb.get(), "%Y-%m-%d %H:%M:%S");
    if (!mdb_read_catalog(mdb.get(), MDB_TABLE))
        throw AppError(QStringLiteral("Access 数据库“%1”的表目录无法读取，文件可能已损坏。").arg(shownPath(path)));
    std::vector<Table> tables;
    for (unsigned i = 0; i < mdb->num_catalog; ++i) {
        auto *entry = static_cast<MdbCatalogEntry *>(g_ptr_array_index(mdb->catalog, i));
        if (entry->object_type != MDB_TABLE || mdb_is_system_table(entry))
            continue;
        tables.push_back(readTable(entry, path, limits));
    }
    return tables;
}

} // namespace exchange

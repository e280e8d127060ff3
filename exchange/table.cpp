/*
 * Holds the imported tables in a compact byte form, checks cells as they are read, and carries a
 * finished table over a data stream. The cell checks count each cell against the table's limit,
 * note unusable or cut text in the table, and hand the text back or put it into a row builder. A
 * builder turns cells into one encoded row, the row store keeps these encodings, and a view
 * decodes one again. The row store and the date list are shared between copies and replaced rather
 * than edited while shared. Splitting off the header moves rows, dates and cell problems together,
 * so that their row indices keep matching.
 */
#include "table.h"

#include "text_chars.h"

#include <QDir>

#include <algorithm>
#include <cstring>

namespace exchange {

QString encodingName(Encoding encoding)
{
    switch (encoding) {
    case Encoding::Utf8WithBom:
        return QStringLiteral("UTF-8（带 BOM）");
    case Encoding::Gbk:
        return QStringLiteral("GBK");
    case Encoding::Utf8:
        break;
    }
    return QStringLiteral("UTF-8");
}

QString shownPath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// The result is an index in UTF-16 units. A valid surrogate pair is judged as one code point and
// both its halves are stepped over, so that the low half is not taken for a lone surrogate.
qsizetype firstUncarried(QStringView text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c) && i + 1 < text.size() && QChar::isLowSurrogate(text[i + 1].unicode())) {
            if (textChars::isNoncharacter(QChar::surrogateToUcs4(c, text[i + 1].unicode())))
                return i;
            ++i;
            continue;
        }
        if (textChars::isStrayControl(c) || QChar::isSurrogate(c) || textChars::isNoncharacter(c))
            return i;
    }
    return -1;
}

namespace {

void countCell(Table &table, const Limits &limits, const QString &where)
{
    // The count is raised before it is compared: with a limit of 10, the tenth cell is accepted
    // and the eleventh throws.
    if (++table.cellCount > limits.cells)
        throw AppError(QStringLiteral("%1有内容的单元格超过 %2 个，不能读入。").arg(where).arg(limits.cells));
}

} // namespace

QString limitCell(QString text, int row, int column, const Limits &limits, Table &table, const QString &where)
{
    countCell(table, limits, where);
    // The whole text is searched before any cutting, so a bad character beyond the limit marks the
    // cell too.
    if (const qsizetype bad = firstUncarried(text); bad >= 0) {
        const QString code = QStringLiteral("U+%1").arg(text.at(bad).unicode(), 4, 16, QLatin1Char('0')).toUpper();
        table.warnings << QStringLiteral("“%1”第 %2 行第 %3 列含有不能保存的字符 %4，该行不能导入。")
                              .arg(table.name)
                              .arg(row + 1)
                              .arg(column + 1)
                              .arg(code);
        table.cellProblems.insert({row, column}, QStringLiteral("含有不能保存的字符 %1").arg(code));
    }
    if (text.size() <= limits.cellChars)
        return text;
    table.warnings << QStringLiteral("“%1”第 %2 行第 %3 列的内容超过 %4 个字符，只读入了前 %4 个字符。")
                          .arg(table.name)
                          .arg(row + 1)
                          .arg(column + 1)
                          .arg(limits.cellChars);
    text.truncate(limits.cellChars);
    // For a cell that is both unusable and too long, this replaces the reason stored above, while
    // both warnings stay.
    table.cellProblems.insert({row, column}, QStringLiteral("内容超过 %1 个字符，只读入了一部分").arg(limits.cellChars));
    return text;
}

void limitCell(QByteArrayView utf8, int row, int column, const Limits &limits, Table &table, const QString &where,
               RowBuilder &into)
{
    // Of UTF-8, only controls, a few three-byte forms (U+FDD0 to U+FDEF,
    // U+FFFE, U+FFFF) and the four-byte ones can be a character no ledger
    // text holds; a text of no more bytes than the limit is within it.
    bool plain = utf8.size() <= limits.cellChars;
    for (qsizetype i = 0; plain && i < utf8.size(); ++i) {
        const auto byte = quint8(utf8[i]);
        // Tab and line ends also leave the quick path here; that costs only a conversion, as the
        // other overload decides on the text itself.
        if (byte < 0x20 || byte >= 0xF0)
            plain = false;
        else if (byte == 0xEF && i + 2 < utf8.size()) {
            const auto second = quint8(utf8[i + 1]), third = quint8(utf8[i + 2]);
            // U+FDD0 to U+FDEF are the bytes EF B7 90 to EF B7 AF, and U+FFFE and U+FFFF are EF BF
            // BE and EF BF BF. Other characters starting with EF, such as U+FF01 (EF BC 81), stay
            // plain.
            plain = !((second == 0xB7 && third >= 0x90 && third <= 0xAF) || (second == 0xBF && third >= 0xBE));
        }
    }
    if (!plain) {
        // The other overload counts the cell itself, so this path must return before countCell
        // below or the cell would count twice.
        into.set(column, limitCell(QString::fromUtf8(utf8), row, column, limits, table, where).toUtf8());
        return;
    }
    countCell(table, limits, where);
    into.set(column, utf8);
}

AppError tooWide(const QString &where, const Limits &limits)
{
    return AppError(QStringLiteral("%1超过 %2 列，不能读入；请只留下要导入的列后再试。").arg(where).arg(limits.columns));
}

namespace {

// Writes seven bits a byte, lowest first, the top bit saying that more follow: 300 becomes AC 02,
// and 0 is a single zero byte.
void putLength(QByteArray &into, quint64 length)
{
    while (length >= 0x80) {
        into.append(char((length & 0x7f) | 0x80));
        length >>= 7;
    }
    into.append(char(length));
}

// A length as putLength wrote it; rows are made by this program alone, yet
// a row streamed from the Access reader's process is checked as it is read.
quint64 takeLength(const char *&at, const char *end)
{
    quint64 length = 0;
    for (int shift = 0; at < end && shift < 64; shift += 7) {
        const auto byte = quint8(*at++);
        length |= quint64(byte & 0x7f) << shift;
        if (!(byte & 0x80))
            return length;
    }
    // Reached when the bytes run out within a length or ten bytes in a row all say that more
    // follow; the length then counts as zero.
    return 0;
}

} // namespace

Rows::Rows() : m_data(std::make_shared<Data>()) {}

Rows::Data &Rows::detach()
{
    // Every change to the rows must come through here, or it would show in the other copies.
    // Copying Data duplicates the list, but the byte arrays in it stay shared by Qt.
    if (m_data.use_count() > 1)
        m_data = std::make_shared<Data>(*m_data);
    return *m_data;
}

QStringList Rows::at(size_t row) const
{
    RowView view;
    // The checked at() throws std::out_of_range for a row past the end, which front() on an empty
    // table relies on.
    view.load(m_data->rows.at(row));
    QStringList cells;
    cells.reserve(view.width());
    for (int c = 0; c < view.width(); ++c)
        cells << view.text(c);
    return cells;
}

void Rows::push_back(const QStringList &cells)
{
    RowBuilder row;
    for (int c = 0; c < cells.size(); ++c) {
        if (!cells.at(c).isEmpty())
            row.set(c, cells.at(c).toUtf8());
    }
    put(size(), row.encoded());
}

void Rows::put(size_t row, const QByteArray &encoded)
{
    Data &data = detach();
    if (row >= data.rows.size())
        data.rows.resize(row + 1);
    data.rows[row] = encoded;
    const char *at = encoded.constData();
    // Each cell takes at least one length byte, so a row cannot have more cells than bytes; the
    // bound keeps a false count from inflating the width. The widest value only grows, even when a
    // row is replaced or removed.
    data.widest = std::max(data.widest, int(std::min<quint64>(takeLength(at, at + encoded.size()), quint64(encoded.size()))));
}

void Rows::removeFirst()
{
    Data &data = detach();
    if (!data.rows.empty())
        data.rows.erase(data.rows.begin());
}

// Turns lengths into running ends: 3, 0, 2 become 3, 3, 5, so cell 1 is empty and cell 2 is bytes
// 3 to 5. The view points into `encoded`, which must outlive it unchanged.
void RowView::load(const QByteArray &encoded)
{
    const char *at = encoded.constData();
    const char *const end = at + encoded.size();
    const quint64 cells = std::min<quint64>(takeLength(at, end), quint64(end - at));
    m_ends.resize(size_t(cells));
    quint64 sum = 0;
    for (size_t c = 0; c < m_ends.size(); ++c) {
        sum += takeLength(at, end);
        m_ends[c] = quint32(std::min<quint64>(sum, 0xffffffffu));
    }
    m_text = at;
    // A row that says more than it holds (from a damaged stream) ends where its bytes do.
    const auto held = quint32(end - at);
    for (quint32 &cellEnd : m_ends)
        cellEnd = std::min(cellEnd, held);
}

QByteArrayView RowView::bytes(int column) const
{
    if (column < 0 || size_t(column) >= m_ends.size())
        return {};
    const quint32 from = column == 0 ? 0 : m_ends[size_t(column) - 1];
    return QByteArrayView(m_text + from, qsizetype(std::max(from, m_ends[size_t(column)]) - from));
}

void RowBuilder::set(int column, QByteArrayView utf8)
{
    if (size_t(column) >= m_spans.size())
        m_spans.resize(size_t(column) + 1, {0, 0});
    // The start is noted before the bytes are appended. Replacing a cell leaves its old bytes
    // behind unreferenced, and encoded() copies only what the spans name.
    m_spans[size_t(column)] = {m_bytes.size(), utf8.size()};
    m_bytes.append(utf8);
}

void RowBuilder::load(const QByteArray &encoded)
{
    clear();
    RowView view;
    view.load(encoded);
    for (int c = 0; c < view.width(); ++c)
        set(c, view.bytes(c));
}

QByteArray RowBuilder::encoded() const
{
    // Trailing empty cells are dropped: "ab", "", "c", "" gives width 3 and the bytes 3, 2, 0, 1,
    // then "abc".
    size_t width = m_spans.size();
    while (width > 0 && m_spans[width - 1].second == 0)
        --width;
    qsizetype bytes = 0;
    for (size_t c = 0; c < width; ++c)
        bytes += m_spans[c].second;
    QByteArray lengths;
    putLength(lengths, width);
    for (size_t c = 0; c < width; ++c)
        putLength(lengths, quint64(m_spans[c].second));
    // Of its exact size: a row is kept as long as the table.
    QByteArray row(lengths.size() + bytes, Qt::Uninitialized);
    char *at = row.data();
    std::memcpy(at, lengths.constData(), size_t(lengths.size()));
    at += lengths.size();
    for (size_t c = 0; c < width; ++c) {
        std::memcpy(at, m_bytes.constData() + m_spans[c].first, size_t(m_spans[c].second));
        at += m_spans[c].second;
    }
    return row;
}

void RowBuilder::clear()
{
    m_bytes.clear();
    m_spans.clear();
}

// Starts with an empty list, not a null pointer, since the lookups dereference it unchecked.
CellDates::CellDates() : m_cells(std::make_shared<const std::vector<Cell>>()) {}

void CellDates::assign(std::vector<Cell> cells)
{
    // A reader gives them in order, nearly always: then they need no sort.
    const auto byKey = [](const Cell &a, const Cell &b) { return a.key < b.key; };
    // The sort has to be stable: the loop below takes the later of two equal keys as the one given
    // last.
    if (!std::is_sorted(cells.begin(), cells.end(), byKey))
        std::stable_sort(cells.begin(), cells.end(), byKey);
    // A cell given twice holds its last date.
    size_t kept = 0;
    for (size_t i = 0; i < cells.size(); ++i) {
        if (kept > 0 && cells[kept - 1].key == cells[i].key)
            cells[kept - 1] = cells[i];
        else
            cells[kept++] = cells[i];
    }
    cells.resize(kept);
    cells.shrink_to_fit();
    m_cells = std::make_shared<const std::vector<Cell>>(std::move(cells));
}

// The binary search needs the ascending, unique keys that assign() leaves. The pointer returned is
// good only while this list is held.
const CellDates::Cell *CellDates::find(int row, int column) const
{
    const quint64 key = keyOf(row, column);
    const auto at = std::lower_bound(m_cells->begin(), m_cells->end(), key,
                                     [](const Cell &cell, quint64 wanted) { return cell.key < wanted; });
    return at != m_cells->end() && at->key == key ? &*at : nullptr;
}

QDateTime CellDates::value(int row, int column) const
{
    const Cell *cell = find(row, column);
    return cell ? QDateTime::fromMSecsSinceEpoch(cell->msecs, Qt::UTC) : QDateTime();
}

void CellDates::shiftUp()
{
    std::vector<Cell> shifted;
    shifted.reserve(m_cells->size());
    for (const Cell &cell : *m_cells) {
        // The row is the upper half of the key, so taking away 1 << 32 lowers it by one and leaves
        // the column. Row 0 is skipped because it would wrap round; the order is kept, so no new
        // sort is needed.
        if (cell.key >> 32 > 0)
            shifted.push_back({cell.key - (quint64(1) << 32), cell.msecs});
    }
    m_cells = std::make_shared<const std::vector<Cell>>(std::move(shifted));
}

void splitHeader(Table &table)
{
    if (table.rows.empty())
        return;
    table.header = table.rows.front();
    // Done before the row is removed; the widest row is at least as wide as this one, so the
    // header is only ever padded, not cut.
    table.header.resize(table.rows.widest());
    table.rows.removeFirst();
    table.dates.shiftUp();
    // Problems of the header row are dropped. The warnings are left alone and still give row
    // numbers counted with the header.
    QHash<QPair<int, int>, QString> problems;
    for (auto it = table.cellProblems.constBegin(); it != table.cellProblems.constEnd(); ++it) {
        if (it.key().first > 0)
            problems.insert({it.key().first - 1, it.key().second}, it.value());
    }
    table.cellProblems = problems;
}

// The order and integer widths here must match operator>> exactly. The cell count is not sent.
QDataStream &operator<<(QDataStream &stream, const Table &table)
{
    stream << table.name << table.header << quint32(table.rows.size());
    for (size_t r = 0; r < table.rows.size(); ++r)
        stream << table.rows.encoded(r);
    stream << quint32(table.dates.cells().size());
    for (const CellDates::Cell &cell : table.dates.cells())
        stream << cell.key << cell.msecs;
    return stream << table.warnings << table.cellProblems;
}

QDataStream &operator>>(QDataStream &stream, Table &table)
{
    quint32 rows = 0;
    stream >> table.name >> table.header >> rows;
    table.rows = Rows();
    // The stated count is not used to reserve memory, and the loop ends at the first read error,
    // so a false count costs no more than the data that arrives.
    for (quint32 r = 0; r < rows && stream.status() == QDataStream::Ok; ++r) {
        QByteArray row;
        stream >> row;
        table.rows.put(r, row);
    }
    quint32 count = 0;
    stream >> count;
    std::vector<CellDates::Cell> dates;
    for (quint32 i = 0; i < count && stream.status() == QDataStream::Ok; ++i) {
        CellDates::Cell cell{};
        stream >> cell.key >> cell.msecs;
        dates.push_back(cell);
    }
    // Going through assign() restores the order that lookups need, whatever order the stream had.
    table.dates.assign(std::move(dates));
    return stream >> table.warnings >> table.cellProblems;
}

} // namespace exchange

#include "history.h"

#include "app_error.h"
#include "history_labels.h"
#include "clock.h"
#include "csv_writer.h"
#include "data_module.h"
#include "dialect.h"
#include "statement.h"

#include <QCborArray>
#include <QCborStreamWriter>
#include <QCborValue>
#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSysInfo>
#include <QThread>
#include <algorithm>
#include <functional>
#include <future>
#include <memory>
#include <zlib.h>

namespace history {

namespace {

const QString writeFailed = QStringLiteral("写入修改记录失败，本次操作没有保存。");
const QString readFailed = QStringLiteral("读取修改记录失败。");

struct ActionName
{
    Action action;
    const char *code;
    const char *caption;
};

const ActionName actionNames[] = {
    {Action::Insert, "insert", "录入"},  {Action::Update, "update", "修改"},   {Action::Copy, "copy", "复制"},
    {Action::Delete, "delete", "删除"},  {Action::Restore, "restore", "恢复"}, {Action::Purge, "purge", "彻底删除"},
    {Action::Import, "import", "导入"},
};

// Table and key names come from the program, never from the user; they are
// still checked, as they go into the statement's text.
QString identifier(const TData &data, const QString &name)
{
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z_][A-Za-z0-9_]*$"));
    if (!plain.match(name).hasMatch())
        throw AppError(QStringLiteral("修改记录：表名或字段名“%1”无效，没有保存。").arg(name));
    return data.driver().identifier(name);
}

// A statement of the history on the ledger connection, its values counted
// from 1 as the entry's columns are: a row of a table of 83 columns is read
// and an entry written on the ledger's reader, without the per-column
// bookkeeping of a result set, which would cost more than the change itself.
class LogStatement
{
public:
    LogStatement(TData &data, const QString &sql)
        : m_rows(data.prepare(sql, writeFailed)), m_valuesAsText(data.driver().keepsAnyValueAsText())
    {
    }

    void bind(int index, const QVariant &value)
    {
        if (m_valuesAsText && value.metaType().id() == QMetaType::QByteArray)
            m_rows->bind(index - 1, QString::fromUtf8(value.toByteArray()));
        else
            m_rows->bind(index - 1, value);
    }

    // Into a column of bytes on either engine.
    void bindBytes(int index, const QByteArray &bytes) { m_rows->bind(index - 1, bytes); }

    // True while a row is there.
    bool step() { return m_rows->next(); }

    // Ready to run again; values bound stay bound unless cleared.
    void reset(bool clearBindings = true) { m_rows->reset(clearBindings); }

    // The current row's column as the engine stores it (type and bytes),
    // without a round trip through Qt's types.
    void appendTo(QCborStreamWriter &writer, int column) const
    {
        const dialect::Cell cell = m_rows->cell(column);
        switch (cell.type) {
        case dialect::Cell::Type::Integer:
            writer.append(cell.integer);
            break;
        case dialect::Cell::Type::Real:
            writer.append(cell.real);
            break;
        case dialect::Cell::Type::Blob:
            writer.appendByteString(cell.bytes.data(), cell.bytes.size());
            break;
        case dialect::Cell::Type::Text:
            writer.appendTextString(cell.bytes.data(), cell.bytes.size());
            break;
        default:
            writer.appendNull();
        }
    }

    // Neither null nor empty text.
    bool holdsValue(int column) const { return m_rows->holdsValue(column); }
    int columns() const { return m_rows->columns(); }
    QString name(int column) const { return m_rows->name(column); }
    QVariant value(int column) const { return m_rows->value(column); }

private:
    std::unique_ptr<dialect::Rows> m_rows;
    bool m_valuesAsText;
};

// The `col` of an entry holding a whole row. Its values are a CBOR array,
// which keeps each value's type and bytes (text, integer, real, blob, null),
// in the order of the columns of its column set. The program writes it
// compressed as a zlib stream into the bytes of `new_row` (an insert) or
// `old_row` (a removal); before those columns it wrote the array as Base64
// text into `new_value` or `old_value`, and such entries read as before.
const QString rowColumn = QStringLiteral("*");

// Rows of 83 columns take about a kilobyte; a stream that inflates to more
// than this was not written by the program.
constexpr qsizetype largestRow = 64 * 1024 * 1024;

// One stream for every row of a change: a stream's set-up costs more than
// compressing a row.
class Deflater
{
public:
    Deflater()
    {
        if (deflateInit(&m_stream, Z_BEST_SPEED) != Z_OK)
            throw AppError(writeFailed);
    }
    ~Deflater() { deflateEnd(&m_stream); }
    Deflater(const Deflater &) = delete;
    Deflater &operator=(const Deflater &) = delete;

    QByteArray compressed(const QByteArray &bytes, const QByteArray &dictionary)
    {
        if (deflateReset(&m_stream) != Z_OK
            || (!dictionary.isEmpty()
                && deflateSetDictionary(&m_stream, reinterpret_cast<const Bytef *>(dictionary.constData()),
                                        uInt(dictionary.size()))
                       != Z_OK))
            throw AppError(writeFailed);
        QByteArray out(qsizetype(deflateBound(&m_stream, uLong(bytes.size()))), Qt::Uninitialized);
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
        m_stream.avail_in = uInt(bytes.size());
        m_stream.next_out = reinterpret_cast<Bytef *>(out.data());
        m_stream.avail_out = uInt(out.size());
        if (deflate(&m_stream, Z_FINISH) != Z_STREAM_END)
            throw AppError(writeFailed);
        out.truncate(qsizetype(m_stream.total_out));
        return out;
    }

private:
    z_stream m_stream{};
};

class Inflater
{
public:
    Inflater() { m_ready = inflateInit(&m_stream) == Z_OK; }
    ~Inflater()
    {
        if (m_ready)
            inflateEnd(&m_stream);
    }
    Inflater(const Inflater &) = delete;
    Inflater &operator=(const Inflater &) = delete;

    // Empty when the bytes are no whole zlib stream (of this dictionary
    // when it names one), or too long a one.
    std::optional<QByteArray> inflated(const QByteArray &bytes, const QByteArray &dictionary)
    {
        if (!m_ready || inflateReset(&m_stream) != Z_OK)
            return std::nullopt;
        QByteArray out(qMax(qsizetype(1024), bytes.size() * 4), Qt::Uninitialized);
        m_stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(bytes.constData()));
        m_stream.avail_in = uInt(bytes.size());
        for (;;) {
            m_stream.next_out = reinterpret_cast<Bytef *>(out.data() + m_stream.total_out);
            m_stream.avail_out = uInt(out.size() - qsizetype(m_stream.total_out));
            int result = inflate(&m_stream, Z_FINISH);
            if (result == Z_NEED_DICT) {
                if (dictionary.isEmpty()
                    || inflateSetDictionary(&m_stream, reinterpret_cast<const Bytef *>(dictionary.constData()),
                                            uInt(dictionary.size()))
                           != Z_OK)
                    return std::nullopt;
                continue;
            }
            if (result == Z_STREAM_END) {
                if (m_stream.avail_in != 0)
                    return std::nullopt;
                out.truncate(qsizetype(m_stream.total_out));
                return out;
            }
            // Room left unfilled: the bytes ended before their stream did.
            if ((result != Z_BUF_ERROR && result != Z_OK) || m_stream.avail_out != 0 || out.size() >= largestRow)
                return std::nullopt;
            out.resize(qMin(out.size() * 2, largestRow));
        }
    }

private:
    z_stream m_stream{};
    bool m_ready = false;
};

// A dictionary holds what a stream may refer back to: zlib's window.
QByteArray dictionaryOf(const QByteArray &values)
{
    return values.first(qMin(values.size(), qsizetype(32768)));
}

QByteArray rowBytes(const QVariant &stored)
{
    return QByteArray::fromBase64(stored.toString().toLatin1());
}

QVariant valueOf(const QCborValue &value)
{
    switch (value.type()) {
    case QCborValue::Integer:
        return qlonglong(value.toInteger());
    case QCborValue::Double:
        return value.toDouble();
    case QCborValue::ByteArray:
        return value.toByteArray();
    case QCborValue::String:
        return value.toString();
    default:
        return QVariant();
    }
}

// The names of a column set, kept as a JSON array of strings.
QString namesText(const QStringList &names)
{
    return QString::fromUtf8(QJsonDocument(QJsonArray::fromStringList(names)).toJson(QJsonDocument::Compact));
}

QStringList namesOf(const QString &text)
{
    QStringList names;
    for (const QJsonValue &name : QJsonDocument::fromJson(text.toUtf8()).array())
        names << name.toString();
    return names;
}

bool sameStored(const QVariant &a, const QVariant &b)
{
    if (a.isNull() || b.isNull())
        return a.isNull() == b.isNull();
    return a.metaType() == b.metaType() && a == b;
}

// Entries of one action, by one user on one computer at one moment; the
// statement is prepared once however many entries follow.
class EntryWriter
{
public:
    EntryWriter(TData &data, Action action)
        : m_insert(data, QStringLiteral("insert into history (at, action, tbl, record_id, device_id, col, "
                                        "old_value, new_value, os_user, host, column_set, old_row, new_row) "
                                        "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"))
    {
        m_insert.bind(1, appClock::now().toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        m_insert.bind(2, code(action));
        m_insert.bind(9, orEmpty(userName()));
        m_insert.bind(10, orEmpty(hostName()));
    }

    void setSubject(const Subject &subject)
    {
        m_insert.bind(3, orEmpty(subject.table));
        m_insert.bind(4, qlonglong(subject.recordId));
        m_insert.bind(5, qlonglong(subject.deviceId));
    }

    void write(const QString &column, const QVariant &oldValue, const QVariant &newValue)
    {
        m_insert.bind(6, orEmpty(column));
        m_insert.bind(7, oldValue);
        m_insert.bind(8, newValue);
        m_insert.bind(11, QVariant());
        m_insert.bind(12, QVariant());
        m_insert.bind(13, QVariant());
        run();
    }

    // A row as one entry: its values (a CBOR array) as the new values of an
    // insert or the old values of a delete, under the column set naming
    // their columns.
    void writeRow(const QByteArray &compressed, qint64 columnSet, bool asNew)
    {
        m_insert.bind(6, rowColumn);
        m_insert.bind(7, QVariant());
        m_insert.bind(8, QVariant());
        m_insert.bind(11, qlonglong(columnSet));
        m_insert.bind(asNew ? 12 : 13, QVariant());
        m_insert.bindBytes(asNew ? 13 : 12, compressed);
        run();
    }

private:
    // The entry's own columns may not be null.
    static QString orEmpty(const QString &text) { return text.isNull() ? QStringLiteral("") : text; }

    void run()
    {
        m_insert.step();
        m_insert.reset(false);
    }

    LogStatement m_insert;
};

// The statement reading one row of a table by its key, prepared once per table.
QString rowStatement(const TData &data, const Subject &subject)
{
    return QStringLiteral("select * from ") + identifier(data, subject.table) + QStringLiteral(" where ")
           + identifier(data, subject.key) + QStringLiteral(" = ?");
}

QString conditions(const TData &data, const Filter &filter, QVariantList &bound)
{
    QStringList parts;
    if (filter.from.isValid()) {
        parts << QStringLiteral("at >= ?");
        bound << bind::text(filter.from.toString(QStringLiteral("yyyy-MM-dd")));
    }
    if (filter.to.isValid()) {
        parts << QStringLiteral("at < ?");
        bound << bind::text(filter.to.addDays(1).toString(QStringLiteral("yyyy-MM-dd")));
    }
    if (filter.deviceId) {
        parts << QStringLiteral("device_id = ?");
        bound << bind::id(*filter.deviceId);
    }
    if (!filter.column.isEmpty()) {
        // An entry of the column, or a row entry whose columns include it:
        // the column sets are few, their names JSON strings in quotes.
        QString quotedName = QLatin1Char('"') + filter.column.toLower() + QLatin1Char('"');
        quotedName.replace(QLatin1Char('!'), QStringLiteral("!!"))
            .replace(QLatin1Char('%'), QStringLiteral("!%"))
            .replace(QLatin1Char('_'), QStringLiteral("!_"));
        parts << QStringLiteral("(") + data.driver().equalsIgnoringAsciiCase(QStringLiteral("col"))
                     + QStringLiteral(" or column_set in (select set_id from history_column_sets "
                                      "where lower(columns) like ? escape '!'))");
        bound << bind::text(filter.column) << bind::text(QLatin1Char('%') + quotedName + QLatin1Char('%'));
    }
    if (!filter.action.isEmpty()) {
        parts << QStringLiteral("action = ?");
        bound << bind::text(filter.action);
    }
    return parts.join(QStringLiteral(" and "));
}


const QString entryColumns =
    QStringLiteral("seq, at, action, tbl, record_id, device_id, col, old_value, new_value, os_user, host, column_set, "
                   "old_row, new_row");

Entry entryOf(const dialect::Rows &query)
{
    return {query.integer(0),        query.text(1),    query.text(2), query.text(3),
            query.integer(4),        query.value(5),   query.text(6), query.value(7),
            query.value(8),          query.text(9),    query.text(10)};
}

// Stored entries as the lines people read: a row entry gives one line per
// column it holds (only the filter's column when there is one), as the
// entries of its columns once did. The column sets are read once each, never
// while the entries' statement is open: the server's driver would drop its rows.
struct Stored
{
    Entry entry;
    QVariant columnSet;
    QVariant oldRow;
    QVariant newRow;
};

Stored storedOf(const dialect::Rows &query)
{
    return {entryOf(query), query.value(11), query.value(12), query.value(13)};
}

// A column set: its names, and the values its rows are compressed against
// (none in a set made before).
struct ColumnSet
{
    qint64 id = 0;
    QStringList names;
    QByteArray dictionary;
};

class Expansion
{
public:
    Expansion(TData &data, const QString &column) : m_data(data), m_column(column) {}

    void add(const Stored &stored, const std::function<void(const Entry &)> &line)
    {
        Entry entry = stored.entry;
        const QVariant &columnSet = stored.columnSet;
        if (columnSet.isNull()) {
            line(entry);
            return;
        }
        const bool compressed = !stored.oldRow.isNull() || !stored.newRow.isNull();
        const bool asNew = compressed ? !stored.newRow.isNull() : !entry.newValue.isNull();
        const ColumnSet &set = setOf(columnSet.toLongLong());
        const QStringList &names = set.names;
        const std::optional<QByteArray> bytes =
            compressed ? m_inflater.inflated((asNew ? stored.newRow : stored.oldRow).toByteArray(), set.dictionary)
                       : std::optional(rowBytes(asNew ? entry.newValue : entry.oldValue));
        QCborParserError error{};
        const QCborValue document = bytes ? QCborValue::fromCbor(*bytes, &error) : QCborValue();
        // An entry the program did not write is shown as it is stored.
        if (!bytes || error.error != QCborError::NoError || !document.isArray() || names.isEmpty()
            || document.toArray().size() != names.size()) {
            if (compressed) {
                entry.oldValue = stored.oldRow;
                entry.newValue = stored.newRow;
            }
            line(entry);
            return;
        }
        const QCborArray values = document.toArray();
        for (int i = 0; i < names.size(); ++i) {
            if (!m_column.isEmpty() && names.at(i).compare(m_column, Qt::CaseInsensitive) != 0)
                continue;
            entry.column = names.at(i);
            (asNew ? entry.newValue : entry.oldValue) = valueOf(values.at(i));
            (asNew ? entry.oldValue : entry.newValue) = QVariant();
            line(entry);
        }
    }

    const ColumnSet &setOf(qint64 columnSet)
    {
        auto found = m_sets.find(columnSet);
        if (found != m_sets.end())
            return *found;
        const auto query = m_data.read(Statement(QStringLiteral("select columns, dictionary from history_column_sets "
                                                                "where set_id = ?"),
                                                 {bind::id(columnSet)}),
                                       readFailed);
        ColumnSet set{columnSet, {}, {}};
        if (query->next())
            set = {columnSet, namesOf(query->text(0)), query->value(1).toByteArray()};
        return *m_sets.insert(columnSet, set);
    }

    // Every set at once, before a statement that reads many entries.
    void readAll()
    {
        const auto query = m_data.read(
            Statement(QStringLiteral("select set_id, columns, dictionary from history_column_sets")), readFailed);
        while (query->next())
            m_sets.insert(query->integer(0), {query->integer(0), namesOf(query->text(1)), query->value(2).toByteArray()});
    }

private:
    TData &m_data;
    QString m_column;
    QHash<qint64, ColumnSet> m_sets;
    Inflater m_inflater;
};

} // namespace

QString code(Action action)
{
    for (const ActionName &name : actionNames) {
        if (name.action == action)
            return QLatin1String(name.code);
    }
    return {};
}

QString caption(Action action)
{
    for (const ActionName &name : actionNames) {
        if (name.action == action)
            return QString::fromUtf8(name.caption);
    }
    return {};
}

QString captionOf(const QString &stored)
{
    for (const ActionName &name : actionNames) {
        if (stored == QLatin1String(name.code))
            return QString::fromUtf8(name.caption);
    }
    return stored;
}

const std::vector<Action> &allActions()
{
    static const std::vector<Action> actions = {Action::Insert,  Action::Update, Action::Copy,  Action::Delete,
                                                Action::Restore, Action::Purge,  Action::Import};
    return actions;
}

Subject device(qint64 id)
{
    return {QStringLiteral("tz"), QStringLiteral("ID"), id, id};
}

Record snapshot(TData &data, const Subject &subject)
{
    LogStatement query(data, rowStatement(data, subject));
    query.bind(1, qlonglong(subject.recordId));
    if (!query.step())
        return {};
    QStringList names;
    QVariantList values;
    for (int i = 0; i < query.columns(); ++i) {
        names << query.name(i);
        values << query.value(i);
    }
    return Record(names, values);
}

struct RowLog::Statements
{
    Statements(TData &data, Action action) : data(data), writer(data, action) {}

    // The column set of the names, made the first time the list is logged,
    // with `values` as its dictionary; a set made before dictionaries gets
    // them as its own.
    ColumnSet columnSet(const QStringList &names, const QByteArray &values)
    {
        const QString key = namesText(names);
        if (!findSet)
            findSet = std::make_unique<LogStatement>(data, QStringLiteral("select set_id, dictionary "
                                                                          "from history_column_sets where columns = ?"));
        const auto find = [&](ColumnSet &set) {
            findSet->bind(1, key);
            const bool found = findSet->step();
            set.id = found ? findSet->value(0).toLongLong() : 0;
            set.dictionary = found ? findSet->value(1).toByteArray() : QByteArray();
            findSet->reset(false);
            return found;
        };
        ColumnSet set;
        if (!find(set)) {
            // Another writer on the server may be making the same set.
            LogStatement add(data, QStringLiteral("insert into history_column_sets (columns, dictionary) values (?, ?) "
                                                  "on conflict (columns) do nothing returning set_id"));
            add.bind(1, key);
            add.bindBytes(2, dictionaryOf(values));
            if (add.step())
                return {add.value(0).toLongLong(), {}, dictionaryOf(values)};
            if (!find(set))
                throw AppError(writeFailed);
        }
        if (set.dictionary.isEmpty()) {
            LogStatement give(data, QStringLiteral("update history_column_sets set dictionary = ? "
                                                   "where set_id = ? and dictionary is null"));
            give.bindBytes(1, dictionaryOf(values));
            give.bind(2, qlonglong(set.id));
            give.step();
            if (!find(set))
                throw AppError(writeFailed);
        }
        return set;
    }

    // A row's values read for its entry, to be compressed.
    struct Read
    {
        Subject subject;
        QByteArray values;
        ColumnSet set;
    };

    // Each row's values compressed against its set's dictionary; a zlib
    // stream for each of a few threads when there are many.
    std::vector<QByteArray> compressed(const std::vector<Read> &rows)
    {
        std::vector<QByteArray> result(rows.size());
        const auto part = [&rows, &result](Deflater &deflater, size_t first, size_t step) {
            for (size_t i = first; i < rows.size(); i += step)
                result[i] = deflater.compressed(rows[i].values, rows[i].set.dictionary);
        };
        const size_t threads = rows.size() < 64 ? 1 : size_t(std::clamp(QThread::idealThreadCount(), 1, 4));
        if (!deflater)
            deflater = std::make_unique<Deflater>();
        std::vector<std::future<void>> others;
        for (size_t t = 1; t < threads; ++t)
            others.push_back(std::async(std::launch::async, [&part, t, threads] {
                Deflater own;
                part(own, t, threads);
            }));
        part(*deflater, 0, threads);
        for (std::future<void> &other : others)
            other.get();
        return result;
    }

    TData &data;
    EntryWriter writer;
    std::unique_ptr<Deflater> deflater;
    QString table;
    std::unique_ptr<LogStatement> row;
    std::unique_ptr<LogStatement> findSet;
    // Table and the columns holding a value (one byte each) → column set.
    QHash<QByteArray, ColumnSet> sets;
};

RowLog::RowLog(TData &data, Action action) : m(std::make_unique<Statements>(data, action)) {}

RowLog::~RowLog() = default;

void RowLog::record(const std::vector<Subject> &subjects, bool asNew)
{
    std::vector<Statements::Read> rows;
    rows.reserve(subjects.size());
    for (const Subject &subject : subjects) {
        if (!m->row || m->table != subject.table) {
            m->row = std::make_unique<LogStatement>(m->data, rowStatement(m->data, subject));
            m->table = subject.table;
        }
        LogStatement &row = *m->row;
        row.bind(1, qlonglong(subject.recordId));
        if (!row.step()) {
            row.reset();
            continue;
        }
        // Only the columns holding a value: an empty field tells nothing.
        const int columns = row.columns();
        QByteArray held = subject.table.toUtf8() + '\0';
        QByteArray values;
        {
            QCborStreamWriter writer(&values);
            writer.startArray();
            for (int i = 0; i < columns; ++i) {
                const bool holds = row.holdsValue(i);
                held += holds ? '1' : '0';
                if (holds)
                    row.appendTo(writer, i);
            }
            writer.endArray();
        }
        auto known = m->sets.constFind(held);
        if (known == m->sets.constEnd()) {
            QStringList names;
            for (int i = 0; i < columns; ++i) {
                if (row.holdsValue(i))
                    names << row.name(i);
            }
            row.reset();
            known = m->sets.insert(held, m->columnSet(names, values));
        }
        row.reset();
        rows.push_back({subject, values, *known});
    }
    const std::vector<QByteArray> compressed = m->compressed(rows);
    for (size_t i = 0; i < rows.size(); ++i) {
        m->writer.setSubject(rows[i].subject);
        m->writer.writeRow(compressed[i], rows[i].set.id, asNew);
    }
}

void RowLog::recordInsert(const Subject &subject)
{
    record({subject}, true);
}

void RowLog::recordInserts(const std::vector<Subject> &subjects)
{
    record(subjects, true);
}

void RowLog::recordDelete(const Subject &subject)
{
    record({subject}, false);
}

void recordInsert(TData &data, const Subject &subject, Action action)
{
    RowLog(data, action).recordInsert(subject);
}

void recordUpdate(TData &data, const Subject &subject, const Record &before, Action action)
{
    const Record after = snapshot(data, subject);
    EntryWriter writer(data, action);
    writer.setSubject(subject);
    for (const QString &column : after.names()) {
        const QVariant old = before.isEmpty() ? QVariant() : before.value(column);
        if (!sameStored(old, after.value(column)))
            writer.write(column, old, after.value(column));
    }
}

void recordUpdate(TData &data, const Subject &subject, const Record &before, const QVariantMap &written, Action action)
{
    QHash<QString, QVariant> stored;
    for (int i = 0; i < before.names().size(); ++i)
        stored.insert(before.names().at(i).toUpper(), before.values().at(i));
    EntryWriter writer(data, action);
    writer.setSubject(subject);
    for (auto it = written.constBegin(); it != written.constEnd(); ++it) {
        const QVariant old = stored.value(it.key().toUpper());
        if (!sameStored(old, it.value()))
            writer.write(it.key(), old, it.value());
    }
}

void recordDelete(TData &data, const Subject &subject, Action action)
{
    RowLog(data, action).recordDelete(subject);
}

void recordEntry(TData &data, const Subject &subject, Action action, const QString &column, const QVariant &oldValue,
                 const QVariant &newValue)
{
    EntryWriter writer(data, action);
    writer.setSubject(subject);
    writer.write(column, oldValue, newValue);
}

QString userName()
{
    QString name = qEnvironmentVariable("USER");
    if (name.isEmpty())
        name = qEnvironmentVariable("USERNAME");
    return name;
}

QString hostName()
{
    return QSysInfo::machineHostName();
}

std::vector<Entry> entries(TData &data, const Filter &filter, qint64 beforeSeq, int limit)
{
    QVariantList bound;
    QString where = conditions(data, filter, bound);
    if (beforeSeq > 0) {
        where += (where.isEmpty() ? QString() : QStringLiteral(" and ")) + QStringLiteral("seq < ?");
        bound << bind::id(beforeSeq);
    }
    bound << limit;
    // The page's keys first: under the filter by column the engine gathers
    // the entries from two indexes and orders them, keys alone are cheap to order.
    std::vector<Stored> page;
    {
        const auto query = data.read(
            Statement(QStringLiteral("select ") + entryColumns
                          + QStringLiteral(" from history where seq in (select seq from history")
                          + (where.isEmpty() ? QString() : QStringLiteral(" where ") + where)
                          + QStringLiteral(" order by seq desc limit ?) order by seq desc"),
                      bound),
            readFailed);
        while (query->next())
            page.push_back(storedOf(*query));
    }
    std::vector<Entry> result;
    Expansion expansion(data, filter.column);
    for (const Stored &stored : page)
        expansion.add(stored, [&result](const Entry &entry) { result.push_back(entry); });
    return result;
}

qint64 count(TData &data, const Filter &filter)
{
    QVariantList bound;
    const QString where = conditions(data, filter, bound);
    // A row entry the filter by column lets through is that column's line;
    // otherwise it is as many lines as its set has columns.
    std::vector<std::pair<QVariant, qint64>> groups;
    {
        const auto query = data.read(
            Statement(QStringLiteral("select column_set, count(*) from history")
                          + (where.isEmpty() ? QString() : QStringLiteral(" where ") + where)
                          + QStringLiteral(" group by column_set"),
                      bound),
            readFailed);
        while (query->next())
            groups.emplace_back(query->value(0), query->integer(1));
    }
    Expansion expansion(data, filter.column);
    qint64 lines = 0;
    for (const auto &[columnSet, entries] : groups) {
        if (columnSet.isNull() || !filter.column.isEmpty())
            lines += entries;
        else
            lines += entries * qMax(qsizetype(1), expansion.setOf(columnSet.toLongLong()).names.size());
    }
    return lines;
}

QString valueText(const QVariant &value)
{
    if (value.isNull())
        return {};
    if (value.metaType().id() == QMetaType::QByteArray)
        return QStringLiteral("X'") + QString::fromLatin1(value.toByteArray().toHex().toUpper()) + QLatin1Char('\'');
    return value.toString();
}

namespace {

// Each field once: its header and how an entry shows it.
struct FieldShown
{
    Field field;
    const char *header;
    QString (*text)(const Wording &wording, const Entry &entry);
};
constexpr FieldShown fieldsShown[] = {
    {Field::At, "时间", [](const Wording &, const Entry &entry) { return entry.at; }},
    {Field::Action, "操作", [](const Wording &, const Entry &entry) { return captionOf(entry.action); }},
    {Field::Table, "表", [](const Wording &wording, const Entry &entry) { return wording.table(entry); }},
    {Field::RecordId, "记录序号", [](const Wording &, const Entry &entry) { return QString::number(entry.recordId); }},
    {Field::DeviceId, "设备序号", [](const Wording &, const Entry &entry) { return valueText(entry.deviceId); }},
    {Field::Column, "字段", [](const Wording &wording, const Entry &entry) { return wording.column(entry); }},
    {Field::OldValue, "原值",
     [](const Wording &wording, const Entry &entry) { return wording.value(entry, entry.oldValue); }},
    {Field::NewValue, "新值",
     [](const Wording &wording, const Entry &entry) { return wording.value(entry, entry.newValue); }},
    {Field::User, "用户", [](const Wording &, const Entry &entry) { return entry.user; }},
    {Field::Host, "计算机", [](const Wording &, const Entry &entry) { return entry.host; }},
};

constexpr bool inTheFieldsOrder()
{
    for (size_t i = 0; i < std::size(fieldsShown); ++i) {
        if (size_t(fieldsShown[i].field) != i)
            return false;
    }
    return true;
}
static_assert(inTheFieldsOrder() && std::size(fieldsShown) == std::size(csvFields));

const FieldShown &shown(Field field)
{
    return fieldsShown[size_t(field)];
}

} // namespace

QString header(Field field)
{
    return QString::fromUtf8(shown(field).header);
}

QString text(const Wording &wording, const Entry &entry, Field field)
{
    return shown(field).text(wording, entry);
}

qint64 exportCsv(TData &data, const Filter &filter, const QString &path)
{
    csv::Writer file(path);
    for (const Field field : csvFields)
        file.field(header(field));
    file.endLine();
    QVariantList bound;
    const QString where = conditions(data, filter, bound);
    const Wording wording(data);
    Expansion expansion(data, filter.column);
    expansion.readAll();
    const auto query = data.read(Statement(QStringLiteral("select ") + entryColumns + QStringLiteral(" from history")
                                               + (where.isEmpty() ? QString() : QStringLiteral(" where ") + where)
                                               + QStringLiteral(" order by seq"),
                                           bound),
                                 readFailed);
    qint64 written = 0;
    while (query->next()) {
        expansion.add(storedOf(*query), [&](const Entry &entry) {
            for (const Field field : csvFields)
                file.field(text(wording, entry, field));
            file.endLine();
            ++written;
        });
    }
    file.commit();
    return written;
}

} // namespace history

/*
 * Gives the rest of the program one way to talk to the ledger on two engines, SQLite and
 * PostgreSQL. A Driver supplies the SQL that differs between them and prepares a statement as a
 * Rows; driverOf picks it from the connection's Qt driver name. Rows is used the same way on both:
 * bind the values, call next() until it returns false, then reset() before running again. SQLite
 * statements go straight to the engine through the handle taken from the Qt connection, PostgreSQL
 * statements through QSqlQuery. Failures in preparing, binding on SQLite or stepping are thrown as
 * an AppError carrying the caller's description of the task.
 */
#include "dialect.h"

#include "app_error.h"
#include "ledger_changes.h"
#include "ledger_sql.h"
#include "schema.h"
#include "statement.h"
#include "table_statements.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStringList>
#include <sqlite3.h>

namespace dialect {

namespace {

// Writes the IDs between first and last, last not included, as one text: 3 and 7 with square
// brackets give [3,7]. An empty range gives just the two brackets, which is still a valid empty
// array for either engine.
QByteArray idListText(const qint64 *first, const qint64 *last, char open, char close)
{
    QByteArray list;
    // Room for about seven digits and a comma per ID plus the brackets; longer IDs merely make the
    // list grow.
    list.reserve(qsizetype(last - first) * 8 + 2);
    list += open;
    for (const qint64 *id = first; id != last; ++id) {
        if (id != first)
            list += ',';
        list += QByteArray::number(*id);
    }
    list += close;
    return list;
}

// The type a value is kept under.
Cell::Type storedType(const QVariant &value)
{
    // Must come before the switch: a null variant may still carry a type, such as the null of
    // string type that value() returns, and would otherwise be kept as empty text.
    if (value.isNull())
        return Cell::Type::Null;
    switch (value.metaType().id()) {
    case QMetaType::LongLong:
    case QMetaType::Int:
    case QMetaType::ULongLong:
    case QMetaType::UInt:
    case QMetaType::Bool:
        return Cell::Type::Integer;
    case QMetaType::Double:
        return Cell::Type::Real;
    case QMetaType::QByteArray:
        return Cell::Type::Blob;
    // Whatever else comes, dates for example, is stored as the text QVariant::toString() makes of
    // it.
    default:
        return Cell::Type::Text;
    }
}

// The engine's own statement: at ledger scale the Qt driver's values cost
// more than the reading itself.
class SqliteRows final : public Rows
{
public:
    SqliteRows(sqlite3 *db, const QString &sql, QString what)
        : m_db(db), m_what(std::move(what))
    {
        // engineHandle() returns null for a connection that is not open or not SQLite, so this is
        // where such a connection is reported, before the engine is called with it.
        if (!m_db)
            throw AppError(m_what + QStringLiteral("\n台账没有打开。"));
        const QByteArray text = sql.toUtf8();
        // The length is in UTF-8 bytes, not characters. On failure the engine leaves m_statement
        // null, so throwing from the constructor, which skips the destructor, leaks nothing.
        const int rc = sqlite3_prepare_v2(m_db, text.constData(), int(text.size()), &m_statement, nullptr);
        if (rc != SQLITE_OK)
            fail(rc);
    }
    ~SqliteRows() override { sqlite3_finalize(m_statement); }
    SqliteRows(const SqliteRows &) = delete;
    SqliteRows &operator=(const SqliteRows &) = delete;

    void bind(int index, const QVariant &value) override
    {
        // Callers count parameters from 0 as Qt does, the engine from 1. Binding is accepted only
        // before the first next() or after a reset(); on a running statement the engine returns an
        // error, which is thrown.
        const int at = index + 1;
        int rc = SQLITE_OK;
        switch (storedType(value)) {
        case Cell::Type::Null:
            rc = sqlite3_bind_null(m_statement, at);
            break;
        case Cell::Type::Integer:
            rc = sqlite3_bind_int64(m_statement, at, value.toLongLong());
            break;
        case Cell::Type::Real:
            rc = sqlite3_bind_double(m_statement, at, value.toDouble());
            break;
        case Cell::Type::Blob: {
            const QByteArray bytes = value.toByteArray();
            // SQLITE_TRANSIENT makes the engine copy the bytes at once; the local array is gone by
            // the time the statement runs. The text case below needs it for the same reason.
            rc = sqlite3_bind_blob64(m_statement, at, bytes.constData(), sqlite3_uint64(bytes.size()), SQLITE_TRANSIENT);
            break;
        }
        default: {
            const QByteArray text = value.toString().toUtf8();
            rc = sqlite3_bind_text64(m_statement, at, text.constData(), sqlite3_uint64(text.size()), SQLITE_TRANSIENT,
                                     SQLITE_UTF8);
        }
        }
        if (rc != SQLITE_OK)
            fail(rc);
    }

    // Binds without copying: the caller's bytes must stay in place and unchanged until the
    // parameter is bound anew or cleared, or the statement is destroyed. A plain reset() keeps the
    // binding and so the need for the bytes.
    void bindText(int index, QByteArrayView utf8) override
    {
        // An empty view may have no data: bound as empty text, not null.
        const int rc = sqlite3_bind_text64(m_statement, index + 1, utf8.data() ? utf8.data() : "",
                                           sqlite3_uint64(utf8.size()), SQLITE_STATIC, SQLITE_UTF8);
        if (rc != SQLITE_OK)
            fail(rc);
    }

    bool next() override
    {
        // Also runs statements that return no rows: their first step does the whole work and ends
        // in SQLITE_DONE, so next() returns false without an error.
        const int rc = sqlite3_step(m_statement);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            fail(rc);
        return false;
    }

    void reset(bool clearBindings) override
    {
        // The result can be ignored: it only repeats the error of the last step, which next() has
        // already thrown. Bound values outlive the reset unless clearing is asked for.
        sqlite3_reset(m_statement);
        if (clearBindings)
            sqlite3_clear_bindings(m_statement);
    }

    // The count belongs to the connection, not to this statement, so it has to be read before
    // another statement on the connection changes rows.
    int changes() const override { return sqlite3_changes(m_db); }
    qint64 insert() override
    {
        next();
        // The engine remembers the last row ID of the connection. Without the check, an insert
        // that added nothing, such as one told to ignore conflicts, would return the ID of an
        // earlier insert; it returns 0 instead.
        const qint64 id = sqlite3_changes(m_db) > 0 ? sqlite3_last_insert_rowid(m_db) : 0;
        sqlite3_reset(m_statement);
        return id;
    }
    int columns() const override { return sqlite3_column_count(m_statement); }
    QString name(int column) const override { return QString::fromUtf8(sqlite3_column_name(m_statement, column)); }

    QVariant value(int column) const override
    {
        switch (sqlite3_column_type(m_statement, column)) {
        case SQLITE_INTEGER:
            return qlonglong(sqlite3_column_int64(m_statement, column));
        case SQLITE_FLOAT:
            return sqlite3_column_double(m_statement, column);
        case SQLITE_BLOB: {
            const void *bytes = sqlite3_column_blob(m_statement, column);
            return QByteArray(static_cast<const char *>(bytes), sqlite3_column_bytes(m_statement, column));
        }
        case SQLITE_TEXT:
            return QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column)),
                                     sqlite3_column_bytes(m_statement, column));
        default:
            // As Qt's own driver gives it.
            return QVariant(QMetaType::fromType<QString>());
        }
    }

    qint64 integer(int column) const override { return sqlite3_column_int64(m_statement, column); }

    QString text(int column) const override
    {
        // The pointer is fetched before the size because this call may convert the value to
        // UTF-16. The size is in bytes and a QChar has two: 台账 gives 4 bytes, hence 2 characters.
        // The conversion can invalidate a view that utf8() or cell() gave for the same column.
        const auto *text = static_cast<const QChar *>(sqlite3_column_text16(m_statement, column));
        return QString(text, sqlite3_column_bytes16(m_statement, column) / 2);
    }

    // The view points into the engine's memory and copies nothing. It holds until the next step or
    // reset, or until the column is read in another form; keep a copy for longer use. A null
    // column gives an empty view.
    QByteArrayView utf8(int column) const override
    {
        const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(m_statement, column));
        return QByteArrayView(text, sqlite3_column_bytes(m_statement, column));
    }

    Cell cell(int column) const override
    {
        Cell cell;
        // The type is asked before the value is read, since reading may convert it and the type is
        // then no longer defined. Text and blob cells borrow the engine's memory, with the same
        // limits as utf8().
        switch (sqlite3_column_type(m_statement, column)) {
        case SQLITE_INTEGER:
            cell.type = Cell::Type::Integer;
            cell.integer = sqlite3_column_int64(m_statement, column);
            break;
        case SQLITE_FLOAT:
            cell.type = Cell::Type::Real;
            cell.real = sqlite3_column_double(m_statement, column);
            break;
        case SQLITE_BLOB: {
            cell.type = Cell::Type::Blob;
            // An empty blob has no bytes to point at.
            const auto *bytes = static_cast<const char *>(sqlite3_column_blob(m_statement, column));
            cell.bytes = bytes ? QByteArrayView(bytes, sqlite3_column_bytes(m_statement, column)) : QByteArrayView("", 0);
            break;
        }
        case SQLITE_TEXT:
            cell.type = Cell::Type::Text;
            cell.bytes = utf8(column);
            break;
        default:
            break;
        }
        return cell;
    }

    bool holdsValue(int column) const override
    {
        const int type = sqlite3_column_type(m_statement, column);
        // Empty text counts as no value, just like null; the number 0 and an empty blob count as
        // values.
        return type != SQLITE_NULL && (type != SQLITE_TEXT || sqlite3_column_bytes(m_statement, column) > 0);
    }

private:
    [[noreturn]] void fail(int code) const
    {
        // The message is that of the connection's latest call, so fail() has to follow the failing
        // call directly, with no other engine call between.
        throw AppError::fromSql(m_what, QSqlError(QString(), QString::fromUtf8(sqlite3_errmsg(m_db)),
                                                  QSqlError::StatementError, QString::number(code)));
    }

    // Borrowed: the connection stays with its owner and must remain open as long as this object
    // lives. Only m_statement is owned here.
    sqlite3 *m_db = nullptr;
    sqlite3_stmt *m_statement = nullptr;
    QString m_what;
};

// The driver's statement, where the engine is no library of ours.
class QueryRows final : public Rows
{
public:
    QueryRows(const QSqlDatabase &db, const QString &sql, QString what)
        : m_query(db), m_what(std::move(what))
    {
        // Rows are read once from first to last, so the driver need not keep those already passed.
        m_query.setForwardOnly(true);
        if (!m_query.prepare(sql))
            fail();
    }

    void bind(int index, const QVariant &value) override
    {
        const int type = value.metaType().id();
        // An invalid variant has no type to send, so it goes out as a null of text type. A null
        // that has a type falls through to the last branch and keeps it.
        if (!value.isValid())
            m_query.bindValue(index, QVariant(QMetaType::fromType<QString>()));
        else if (type == QMetaType::QString)
            m_query.bindValue(index, bind::text(value.toString()));
        else
            m_query.bindValue(index, value);
    }

    bool next() override
    {
        // The statement is executed by the first next(), not by the constructor, so that the
        // values can be bound in between. The flag keeps later calls moving through the same
        // result until reset() clears it.
        if (!m_executed) {
            if (!m_query.exec())
                fail();
            m_executed = true;
            m_header = m_query.record();
            // One buffer per column for the views of utf8() and cell(), so neither may be called
            // before the first next().
            m_utf8.assign(size_t(m_header.count()), QByteArray());
        }
        if (m_query.next())
            return true;
        // QSqlQuery::next() returns false both at the end and on failure; only the error tells
        // them apart. Without this check a broken read would look like a complete, shorter list.
        if (m_query.lastError().isValid())
            fail();
        return false;
    }

    void reset(bool) override
    {
        // Releases the result but keeps the bound values, so the next call of next() executes the
        // statement again with them.
        m_query.finish();
        m_executed = false;
    }

    int changes() const override { return m_query.numRowsAffected(); }
    qint64 insert() override
    {
        // Expects the insert to return the new ID as its first column, as returningId() of the
        // PostgreSQL driver arranges. No row returned means nothing was inserted and gives 0.
        const qint64 id = next() ? integer(0) : 0;
        reset(false);
        return id;
    }
    int columns() const override { return m_executed ? m_header.count() : m_query.record().count(); }
    QString name(int column) const override
    {
        // Once executed, the names come from the record kept by next(), which spares building a
        // new record for each column asked.
        return m_executed ? m_header.fieldName(column) : m_query.record().fieldName(column);
    }
    QVariant value(int column) const override { return m_query.value(column); }
    qint64 integer(int column) const override { return m_query.value(column).toLongLong(); }
    QString text(int column) const override { return m_query.value(column).toString(); }

    QByteArrayView utf8(int column) const override
    {
        // The driver returns a value, not memory to point into, so the bytes are kept here for the
        // view. Reading the same column again, through utf8() or cell(), replaces them and ends
        // the earlier view.
        QByteArray &kept = m_utf8[size_t(column)];
        kept = m_query.value(column).toString().toUtf8();
        return kept;
    }

    Cell cell(int column) const override
    {
        const QVariant value = m_query.value(column);
        Cell cell;
        cell.type = storedType(value);
        switch (cell.type) {
        case Cell::Type::Integer:
            cell.integer = value.toLongLong();
            break;
        case Cell::Type::Real:
            cell.real = value.toDouble();
            break;
        case Cell::Type::Blob:
            m_utf8[size_t(column)] = value.toByteArray();
            cell.bytes = m_utf8[size_t(column)];
            break;
        case Cell::Type::Text:
            cell.bytes = utf8(column);
            break;
        default:
            break;
        }
        return cell;
    }

    bool holdsValue(int column) const override
    {
        return !m_query.isNull(column) && !m_query.value(column).toString().isEmpty();
    }

private:
    [[noreturn]] void fail() const { throw AppError::fromSql(m_what, m_query.lastError()); }

    QSqlQuery m_query;
    QString m_what;
    bool m_executed = false;
    QSqlRecord m_header;
    mutable std::vector<QByteArray> m_utf8;
};

// Takes the engine's own handle out of the Qt connection, or null when there is none. The type
// name is compared first because the variant is then read as a raw sqlite3 pointer, and another
// driver's handle would be misread.
sqlite3 *engineHandle(const QSqlDatabase &db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

// Holds no data: its methods only build SQL or state what the engine can do, so driver() shares a
// single constant object. Methods that belong together must change together, such as
// devicesInOrderSql() with idList().
class SqliteDriver final : public Driver
{
public:
    Engine engine() const override { return Engine::SQLite; }
    // Takes the write lock at the start, so a transaction that reads first cannot fail later on
    // changing its read lock into a write lock.
    QString beginTransaction() const override { return QStringLiteral("begin immediate"); }
    QString equalsIgnoringAsciiCase(const QString &column) const override
    {
        // The nocase collation folds only the 26 ASCII letters, which asciiFolded() reproduces for
        // PostgreSQL.
        return column + QStringLiteral(" = ? collate nocase");
    }
    QString contains(const QString &text, const QString &part) const override
    {
        // Searches for the part literally and with regard to case; with "like", a % or _ in it
        // would act as a wildcard.
        return QStringLiteral("instr(%1, %2) > 0").arg(text, part);
    }
    // Nothing to add: SqliteRows::insert() asks the connection for the new ID.
    QString returningId(const QString &insertSql) const override { return insertSql; }
    bool insertReturnsId() const override { return false; }
    QString subqueryAlias() const override { return {}; }
    QString locateSql() const override { return QStringLiteral("select * from tz where ID = ?"); }
    QString rowVersionCondition() const override { return {}; }
    QString notifyChange() const override { return {}; }
    // Lowers the counter of tz to the highest ID, live or deleted, within the bounds, but only if
    // it stands above the third value. With 1000 bound three times, highest such IDs 12 in tz and
    // 20 in tz_deleted, and a counter of 5000, it becomes 20. The coalesce is needed because max()
    // of two arguments is null as soon as one of them is.
    QString idSequenceIntoRangeSql() const override
    {
        return QStringLiteral("update sqlite_sequence set seq = max("
                              "(select coalesce(max(ID), 0) from tz where ID <= ?), "
                              "(select coalesce(max(ID), 0) from tz_deleted where ID <= ?)) "
                              "where name = 'tz' and seq > ?");
    }
    QString identifier(const QString &name) const override { return QLatin1Char('"') + name + QLatin1Char('"'); }
    QString dateSortKey(const QString &s) const override
    {
        const QString rest = QStringLiteral("substr(%1, 6)").arg(s);
        // Turns 2024/3/5 into 2024-03-05, so that comparing text compares dates: the year is the
        // first four characters, the rest, 3/5, is split at its slash. Text of another form gives
        // an empty key. The place markers are filled by replace(), since arg() would take the
        // printf widths for markers too.
        return QStringLiteral("case when %1 glob '[0-9][0-9][0-9][0-9]/[0-9]*/[0-9]*' then "
                              "printf('%04d-%02d-%02d', cast(substr(%1, 1, 4) as integer), "
                              "cast(substr(%2, 1, instr(%2, '/') - 1) as integer), "
                              "cast(substr(%2, instr(%2, '/') + 1) as integer)) else '' end")
            .replace(QLatin1String("%1"), s)
            .replace(QLatin1String("%2"), rest);
    }
    // The number changes when another connection commits to the file, not through this
    // connection's own writes.
    QString dataVersionSql() const override { return QStringLiteral("pragma data_version"); }
    QString cacheSizeSql() const override { return QStringLiteral("pragma cache_size"); }
    bool attachesFiles() const override { return true; }
    bool keepsBackupFiles() const override { return true; }
    bool preparesStatementsWithoutValues() const override { return true; }
    QString createTz() const override { return table::createStatement(table::tz, Engine::SQLite); }
    QString devicesInOrderSql(const QString &columns) const override
    {
        // The engine walks the JSON array in order (the cross join keeps it
        // the outer loop, so no sort is needed) and fetches each record by its key.
        return QStringLiteral("select ") + columns
               + QStringLiteral(" from json_each(?) as chosen cross join tz on tz.ID = chosen.value");
    }
    QByteArray idList(const qint64 *first, const qint64 *last) const override
    {
        // A JSON array, the form json_each() in devicesInOrderSql() reads. The whole list is one
        // bound value, so the SQL stays the same for any number of IDs.
        return idListText(first, last, '[', ']');
    }
    bool keepsAnyValueAsText() const override { return false; }
    std::unique_ptr<Rows> prepare(const QSqlDatabase &db, const QString &sql, const QString &what) const override
    {
        return std::make_unique<SqliteRows>(engineHandle(db), sql, what);
    }
};

// Lowers only A to Z. The server's lower() follows the locale and would change other letters too,
// so matches would differ from those on SQLite.
QString asciiFolded(const QString &operand)
{
    return QStringLiteral("translate(%1, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')").arg(operand);
}

// The server's counterpart of SqliteDriver. Its statements run through QueryRows, so inserts have
// to return their ID as a row.
class PostgresDriver final : public Driver
{
public:
    Engine engine() const override { return Engine::PostgreSQL; }
    // Naming the level makes the transaction independent of the server's default: each statement
    // sees what was committed when that statement began.
    QString beginTransaction() const override { return QStringLiteral("begin isolation level read committed"); }
    QString equalsIgnoringAsciiCase(const QString &column) const override
    {
        return asciiFolded(column) + QStringLiteral(" = ") + asciiFolded(QStringLiteral("cast(? as text)"));
    }
    QString contains(const QString &text, const QString &part) const override
    {
        return QStringLiteral("strpos(%1, %2) > 0").arg(text, part);
    }
    QString returningId(const QString &insertSql) const override { return insertSql + QStringLiteral(" returning ID"); }
    bool insertReturnsId() const override { return true; }
    QString subqueryAlias() const override { return QStringLiteral(" as list"); }
    QString locateSql() const override
    {
        // xmin names the transaction that wrote this version of the row, so it differs after
        // another transaction updates it. The star leaves system columns out, so it is selected by
        // name. Given back through rowVersionCondition(), it makes a statement match only the
        // version that was read.
        return QStringLiteral("select tz.*, xmin::text as %1 from tz where ID = ?").arg(QLatin1String(rowVersionColumn));
    }
    QString rowVersionCondition() const override { return QStringLiteral(" and xmin::text = ?"); }
    QString notifyChange() const override
    {
        // Takes the payload as its one bound value; the channel is part of the text. Inside a
        // transaction the server sends the notice only on commit, so listeners never hear of a
        // change that was rolled back.
        return QStringLiteral("select pg_notify('%1', cast(? as text))").arg(QLatin1String(ledgerChanges::channel));
    }
    QString idSequenceIntoRangeSql() const override { return {}; }
    // Left unquoted so that the server folds it to lower case, as it does the ID and tz written in
    // the statements here. In quotes the case would have to match exactly.
    QString identifier(const QString &name) const override { return name; }
    QString dateSortKey(const QString &s) const override
    {
        // Gives the same key form as on SQLite: lpad() fills month and day to two digits, so
        // 2024/3/5 becomes 2024-03-05.
        return QStringLiteral("case when %1 ~ '^[0-9]{4}/[0-9]+/[0-9]+$' then "
                              "split_part(%1, '/', 1) || '-' || lpad(split_part(%1, '/', 2), 2, '0') || '-' || "
                              "lpad(split_part(%1, '/', 3), 2, '0') else '' end")
            .replace(QLatin1String("%1"), s);
    }
    QString dataVersionSql() const override { return {}; }
    QString cacheSizeSql() const override { return {}; }
    bool attachesFiles() const override { return false; }
    bool keepsBackupFiles() const override { return false; }
    bool preparesStatementsWithoutValues() const override { return false; }
    QString createTz() const override { return table::createStatement(table::tz, Engine::PostgreSQL); }
    QString devicesInOrderSql(const QString &columns) const override
    {
        // A join promises no order, so each ID is numbered by its place in the array and the rows
        // are sorted by that number. IDs that tz does not hold yield no row, so the result can be
        // shorter than the list.
        return QStringLiteral("select ") + columns
               + QStringLiteral(" from unnest(cast(? as bigint[])) with ordinality as chosen(id, n) "
                                "join tz on tz.ID = chosen.id order by chosen.n");
    }
    QByteArray idList(const qint64 *first, const qint64 *last) const override
    {
        // The braces make it a PostgreSQL array literal, such as {3,7}, which the cast to bigint[]
        // reads.
        return idListText(first, last, '{', '}');
    }
    bool keepsAnyValueAsText() const override { return true; }
    std::unique_ptr<Rows> prepare(const QSqlDatabase &db, const QString &sql, const QString &what) const override
    {
        return std::make_unique<QueryRows>(db, sql, what);
    }
};

} // namespace

const Driver &driver(Engine engine)
{
    // Each is built on the first call and lives until the program ends, so callers may keep the
    // reference.
    static const SqliteDriver sqlite;
    static const PostgresDriver postgres;
    if (engine == Engine::PostgreSQL)
        return postgres;
    return sqlite;
}

Engine of(const QSqlDatabase &db)
{
    // Every name but QPSQL counts as SQLite, even that of a connection without a driver; preparing
    // a statement on such a connection then raises the error of SqliteRows.
    return db.driverName() == QLatin1String("QPSQL") ? Engine::PostgreSQL : Engine::SQLite;
}

const Driver &driverOf(const QSqlDatabase &db)
{
    return driver(of(db));
}

// For callers that hold an engine handle without a Qt connection. The handle is only borrowed and
// must stay open until the returned Rows is destroyed.
std::unique_ptr<Rows> prepareOnHandle(sqlite3 *db, const QString &sql, const QString &what)
{
    return std::make_unique<SqliteRows>(db, sql, what);
}

sqlite3 *handleOf(const QSqlDatabase &db)
{
    return engineHandle(db);
}

QString shippedLedgerSql()
{
    return QString::fromUtf8(generated::ledgerSql);
}

} // namespace dialect

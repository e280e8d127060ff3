/*
 * Ties a SQLite connection and its prepared statements to C++ lifetimes and turns failing result
 * codes into exceptions that carry the library's message. A statement keeps a reference to its
 * database, so the database must outlive it.
 */
#include "sqlite_handle.h"

namespace bench {

SqliteDatabase::SqliteDatabase(const QString &path, int flags)
{
    const int result = sqlite3_open_v2(path.toUtf8().constData(), &m_db, flags, nullptr);
    if (result != SQLITE_OK) {
        // A failed open usually still yields a handle, which holds the message and must be closed
        // here, as the destructor does not run when the constructor throws.
        const std::string message = m_db ? sqlite3_errmsg(m_db) : sqlite3_errstr(result);
        sqlite3_close(m_db);
        throw std::runtime_error("cannot open " + path.toStdString() + ": " + message);
    }
}

SqliteDatabase::~SqliteDatabase()
{
    sqlite3_close(m_db);
}

void SqliteDatabase::exec(const std::string &sql) const
{
    char *message = nullptr;
    if (sqlite3_exec(m_db, sql.c_str(), nullptr, nullptr, &message) != SQLITE_OK) {
        const std::string text = message ? message : "error";
        // The message belongs to SQLite's allocator, so it is copied first and freed before the
        // throw.
        sqlite3_free(message);
        throw std::runtime_error(sql.substr(0, 60) + ": " + text);
    }
}

void SqliteDatabase::fail(const std::string &what) const
{
    throw std::runtime_error(what + ": " + sqlite3_errmsg(m_db));
}

SqliteStatement::SqliteStatement(const SqliteDatabase &db, const std::string &sql)
    : m_db(db)
{
    if (sqlite3_prepare_v2(db.handle(), sql.c_str(), int(sql.size()), &m_statement, nullptr) != SQLITE_OK)
        db.fail(sql.substr(0, 60));
}

SqliteStatement::~SqliteStatement()
{
    sqlite3_finalize(m_statement);
}

bool SqliteStatement::step() const
{
    const int result = sqlite3_step(m_statement);
    if (result == SQLITE_ROW)
        return true;
    if (result != SQLITE_DONE)
        m_db.fail("step");
    return false;
}

void SqliteStatement::reset() const
{
    sqlite3_reset(m_statement);
    // A reset alone keeps the old bindings; once cleared, parameters not bound again read as NULL.
    sqlite3_clear_bindings(m_statement);
}

} // namespace bench

#pragma once

#include <QString>
#include <sqlite3.h>

#include <stdexcept>
#include <string>

namespace bench {

// The SQLite C library directly, for the engine's own bounds and for laying
// out the synthetic ledger. Every failure throws std::runtime_error.
class SqliteDatabase
{
public:
    explicit SqliteDatabase(const QString &path, int flags = SQLITE_OPEN_READWRITE);
    ~SqliteDatabase();
    SqliteDatabase(const SqliteDatabase &) = delete;
    SqliteDatabase &operator=(const SqliteDatabase &) = delete;

    sqlite3 *handle() const { return m_db; }
    void exec(const std::string &sql) const;
    [[noreturn]] void fail(const std::string &what) const;

private:
    sqlite3 *m_db = nullptr;
};

class SqliteStatement
{
public:
    SqliteStatement(const SqliteDatabase &db, const std::string &sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement &) = delete;
    SqliteStatement &operator=(const SqliteStatement &) = delete;

    sqlite3_stmt *handle() const { return m_statement; }
    // True while a row is there; throws on an error.
    bool step() const;
    void reset() const;

private:
    const SqliteDatabase &m_db;
    sqlite3_stmt *m_statement = nullptr;
};

} // namespace bench

/*
 * Builds, recognises and upgrades the ledger's tables on the PostgreSQL server. A new ledger gets
 * the base tables, a version row of 0 and then the migrations, each of which moves the version on.
 * An existing one is brought forward by migrations::upgrade, which works through the ServerSchema
 * adapter. Both ways share the local migrate function, which relies on its caller for the
 * transaction.
 */
#include "server_schema.h"

#include "app_error.h"
#include "dialect.h"
#include "migrations.h"
#include "server_connection.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

namespace serverSchema {

namespace {

// For queries that must give a row: no row at all raises an error, just as a failed query does.
QVariant scalar(QSqlDatabase db, const QString &sql, const QString &what)
{
    QSqlQuery query(db);
    if (!query.exec(sql) || !query.next())
        throw AppError::fromSql(what, query.lastError());
    return query.value(0);
}

const QString checkFailed = QStringLiteral("无法检查台账服务器上的数据库。");

// Uses the server's own SQL where the migration has one, otherwise the common SQL. The version is
// updated in the same transaction, so neither is kept without the other; the update needs the row
// that createInTransaction inserts.
void migrate(QSqlDatabase db, const migrations::Migration &migration, const QString &what)
{
    exec(db, migration.postgresSql.isEmpty() ? migration.sql : migration.postgresSql, what);
    exec(db, QStringLiteral("update %1 set version = %2").arg(QLatin1String(dialect::versionTable)).arg(migration.version), what);
}

} // namespace

void exec(QSqlDatabase db, const QString &sql, const QString &what)
{
    QSqlQuery query(db);
    if (!query.exec(sql))
        throw AppError::fromSql(what, query.lastError());
}

// Views, sequences and foreign tables count as well as ordinary tables, so a schema holding only a
// view is not empty.
bool isEmpty(QSqlDatabase db)
{
    return scalar(db, QStringLiteral("select count(*) from pg_catalog.pg_class c join pg_catalog.pg_namespace n "
                                     "on n.oid = c.relnamespace where n.nspname = current_schema() "
                                     "and c.relkind in ('r', 'v', 'm', 'p', 'f', 'S')"),
                  checkFailed)
               .toLongLong()
           == 0;
}

bool hasLedger(QSqlDatabase db)
{
    return scalar(db, QStringLiteral("select count(*) from pg_catalog.pg_tables where schemaname = current_schema() "
                                     "and tablename = 'tz'"),
                  checkFailed)
               .toLongLong()
           > 0;
}

int version(QSqlDatabase db)
{
    QSqlQuery query(db);
    const bool found = scalar(db, QStringLiteral("select count(*) from pg_catalog.pg_tables where schemaname = current_schema() "
                                                 "and tablename = '%1'").arg(QLatin1String(dialect::versionTable)),
                              checkFailed)
                           .toLongLong()
                       > 0;
    // Tested first so that a missing table gives this message and not a plain SQL error. The text
    // takes tz to be there without looking, which is what hasLedger is for.
    if (!found)
        throw AppError(QStringLiteral("台账服务器上的数据库中有设备表 tz，却没有本程序的结构版本表 %1，不是本程序建立的台账；"
                                      "本程序没有读写它。").arg(QLatin1String(dialect::versionTable)));
    // A version table without rows gives a null, which is read as 0.
    return scalar(db, QStringLiteral("select max(version) from %1").arg(QLatin1String(dialect::versionTable)), checkFailed)
        .toInt();
}

void createInTransaction(QSqlDatabase db, int version)
{
    const QString what = QStringLiteral("无法在台账服务器上建立台账。");
    exec(db, serverConnection::driver().createTz(), what);
    exec(db, dialect::shippedLedgerSql(), what);
    // The row must exist before the loop, because each migration updates it and inserts none.
    exec(db, QStringLiteral("create table %1 (version integer not null); insert into %1 (version) values (0)")
                 .arg(QLatin1String(dialect::versionTable)),
         what);
    for (const migrations::Migration &migration : migrations::list()) {
        // Relies on the list being in ascending order: a `version` of 3 applies the migrations up
        // to 3 and stops at the first above it. A negative one applies them all.
        if (version >= 0 && migration.version > version)
            break;
        migrate(db, migration, what + QStringLiteral("（%1）").arg(migration.title));
    }
}

void create(QSqlDatabase db, int version)
{
    const QString what = QStringLiteral("无法在台账服务器上建立台账。");
    // Outside the try block: if this fails, there is no transaction to roll back.
    exec(db, QStringLiteral("begin"), what);
    try {
        createInTransaction(db, version);
        exec(db, QStringLiteral("commit"), what);
    } catch (const AppError &) {
        QSqlQuery(db).exec(QStringLiteral("rollback"));
        throw;
    }
}

namespace {

// Gives migrations::upgrade the transaction steps for one server connection, each step running on
// the same handle.
class ServerSchema final : public migrations::Schema
{
public:
    explicit ServerSchema(QSqlDatabase db) : m_db(std::move(db)) {}
    int version() override { return serverSchema::version(m_db); }
    QString failed(int, const migrations::Migration &migration) const override
    {
        return QStringLiteral("台账服务器上的台账升级到第 %1 版（%2）失败，台账保持原来的版本。")
            .arg(migration.version)
            .arg(migration.title);
    }
    void begin(const QString &what) override
    {
        exec(m_db, QStringLiteral("begin"), what);
        try {
            // Others can still read the version but not change it or take this lock; a second
            // computer waits here until the transaction ends.
            exec(m_db, QStringLiteral("lock table %1 in exclusive mode").arg(QLatin1String(dialect::versionTable)), what);
        } catch (const AppError &) {
            // The transaction is already open when the lock fails, so it is ended before the error
            // goes on.
            rollback();
            throw;
        }
    }
    void apply(const migrations::Migration &migration, const QString &what) override { migrate(m_db, migration, what); }
    void commit(const QString &what) override { exec(m_db, QStringLiteral("commit"), what); }
    void rollback() override { QSqlQuery(m_db).exec(QStringLiteral("rollback")); }

private:
    QSqlDatabase m_db;
};

} // namespace

int upgrade(QSqlDatabase db, int target)
{
    // Read before any migration runs, since it is the value returned; a database without a version
    // table raises its error here.
    const int found = version(db);
    ServerSchema schema(db);
    migrations::upgrade(schema, target);
    return found;
}

} // namespace serverSchema

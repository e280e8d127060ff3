#include "dialect.h"

#include "ledger_changes.h"
#include "ledger_sql.h"
#include "schema.h"
#include "table_statements.h"

#include <QSqlDatabase>
#include <QStringList>
#include <atomic>

namespace dialect {

namespace {

std::atomic<Engine> activeEngine{Engine::SQLite};

bool onServer()
{
    return active() == Engine::PostgreSQL;
}

QString asciiFolded(const QString &operand)
{
    return QStringLiteral("translate(%1, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')").arg(operand);
}

} // namespace

Engine active()
{
    return activeEngine.load();
}

void setActive(Engine engine)
{
    activeEngine = engine;
}

Engine of(const QSqlDatabase &db)
{
    return db.driverName() == QLatin1String("QPSQL") ? Engine::PostgreSQL : Engine::SQLite;
}

QString beginTransaction()
{
    return onServer() ? QStringLiteral("begin isolation level read committed") : QStringLiteral("begin immediate");
}

QString equalsIgnoringAsciiCase(const QString &column)
{
    if (!onServer())
        return column + QStringLiteral(" = ? collate nocase");
    return asciiFolded(column) + QStringLiteral(" = ") + asciiFolded(QStringLiteral("cast(? as text)"));
}

QString returningId(const QString &insertSql)
{
    return onServer() ? insertSql + QStringLiteral(" returning ID") : insertSql;
}

bool insertReturnsId()
{
    return onServer();
}

QString subqueryAlias()
{
    return onServer() ? QStringLiteral(" as list") : QString();
}

QString locateSql()
{
    if (!onServer())
        return QStringLiteral("select * from tz where ID = ?");
    return QStringLiteral("select tz.*, xmin::text as %1 from tz where ID = ?").arg(QLatin1String(rowVersionColumn));
}

QString rowVersionCondition()
{
    return onServer() ? QStringLiteral(" and xmin::text = ?") : QString();
}

QString notifyChange()
{
    if (!onServer())
        return QString();
    return QStringLiteral("select pg_notify('%1', cast(? as text))").arg(QLatin1String(ledgerChanges::channel));
}

QString createTz(Engine engine)
{
    return table::createStatement(table::tz, engine);
}

QString shippedLedgerSql()
{
    return QString::fromUtf8(generated::ledgerSql);
}

QString contains(const QString &text, const QString &part)
{
    return (active() == Engine::PostgreSQL ? QStringLiteral("strpos(%1, %2) > 0") : QStringLiteral("instr(%1, %2) > 0"))
        .arg(text, part);
}

} // namespace dialect

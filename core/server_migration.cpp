/*
 * Copies a ledger file into an empty server database and commits only after both sides have been
 * compared. The overload taking server settings opens a connection and hands it to the other,
 * which holds one transaction on the target and one on the file. Inside them the schema is made,
 * every table is copied with its values passed through storable, the identities are moved on, and
 * check runs on both sides. That order matters: the identities are worked out from the copied
 * keys. An AppError on the way rolls both transactions back.
 */
#include "server_migration.h"

#include "app_error.h"
#include "data_module.h"
#include "schema.h"
#include "migrations.h"
#include "server_connection.h"
#include "server_schema.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>
#include <QUuid>
#include <algorithm>
#include <vector>

namespace serverMigration {

namespace {

// Ends the messages of a refused migration. It holds because tables and rows are made in one
// transaction that is rolled back before the error leaves migrate.
const QString nothingMoved = QStringLiteral("没有迁移任何数据，服务器上的数据库保持原样。");

// Both engines take a name in double quotes literally; a quote inside it is doubled, so a"b
// becomes "a""b".
QString quoted(const QString &name)
{
    QString text = name;
    text.replace(QLatin1Char('"'), QStringLiteral("\"\""));
    return QLatin1Char('"') + text + QLatin1Char('"');
}

// The server folds unquoted names to lower case: the file's tables and
// columns are found there under their lower-case names.
QString serverName(const QString &name)
{
    return quoted(name.toLower());
}

// The underscore is a wildcard in LIKE, so it is escaped: only names that begin with sqlite_, the
// engine's own tables, are left out. The order found here is the order of copying and of the
// returned checks.
QStringList sourceTables(QSqlDatabase source)
{
    QSqlQuery query(source);
    if (!query.exec(QStringLiteral("select name from sqlite_master where type = 'table' "
                                   "and name not like 'sqlite\\_%' escape '\\' order by rowid")))
        throw AppError::fromSql(QStringLiteral("无法读取台账文件的表。"), query.lastError());
    QStringList tables;
    while (query.next())
        tables << query.value(0).toString();
    return tables;
}

QStringList sourceColumns(QSqlDatabase source, const QString &table)
{
    QSqlQuery query(source);
    if (!query.prepare(QStringLiteral("select name from pragma_table_info(?) order by cid")))
        throw AppError::fromSql(QStringLiteral("无法读取台账文件的表。"), query.lastError());
    query.addBindValue(table);
    if (!query.exec())
        throw AppError::fromSql(QStringLiteral("无法读取台账文件的表。"), query.lastError());
    QStringList columns;
    while (query.next())
        columns << query.value(0).toString();
    return columns;
}

// The server's columns of `table`, lower-case name → data type.
QHash<QString, QString> targetColumns(QSqlDatabase target, const QString &table)
{
    QSqlQuery query(target);
    if (!query.prepare(QStringLiteral("select column_name, data_type from information_schema.columns "
                                      "where table_schema = current_schema() and table_name = ?")))
        throw AppError::fromSql(QStringLiteral("无法读取服务器上的表。"), query.lastError());
    query.addBindValue(table.toLower());
    if (!query.exec())
        throw AppError::fromSql(QStringLiteral("无法读取服务器上的表。"), query.lastError());
    QHash<QString, QString> columns;
    while (query.next())
        columns.insert(query.value(0).toString(), query.value(1).toString());
    return columns;
}

// A table as the windows name it.
QString caption(const QString &table)
{
    const QString label = table::tableLabel(table);
    return label.isEmpty() ? table : QStringLiteral("“%1”").arg(label);
}

// Where a value is in the file, in the windows' words; the row alone when
// `column` is empty.
QString whereInFile(const QString &table, const QVariant &id, qint64 row, const QString &column)
{
    const QString label = table::columnLabel(table, column);
    const QString field = column.isEmpty() ? QString() : QStringLiteral("的字段“%1”").arg(label.isEmpty() ? column : label);
    // A row of tz is named by its ID, a row of another table by its place in the reading order,
    // counted from 1.
    if (table.compare(QLatin1String("tz"), Qt::CaseInsensitive) == 0)
        return QStringLiteral("设备（序号 %1）").arg(id.toString()) + field;
    return QStringLiteral("%1第 %2 行").arg(caption(table)).arg(row) + field;
}

// The columns each index and constraint of the server's `table` names: the
// server names only the index or constraint a refused row broke.
QHash<QString, QString> constrainedColumns(QSqlDatabase target, const QString &table, const QStringList &columns)
{
    const QString what = QStringLiteral("无法读取服务器上的表。");
    QSqlQuery query(target);
    if (!query.prepare(QStringLiteral("select indexname, indexdef from pg_catalog.pg_indexes "
                                      "where schemaname = current_schema() and tablename = ? "
                                      "union all select c.conname, pg_catalog.pg_get_constraintdef(c.oid) "
                                      "from pg_catalog.pg_constraint c join pg_catalog.pg_class t on t.oid = c.conrelid "
                                      "join pg_catalog.pg_namespace n on n.oid = t.relnamespace "
                                      "where n.nspname = current_schema() and t.relname = ?")))
        throw AppError::fromSql(what, query.lastError());
    // The name is bound twice, once for each half of the union, in lower case as the catalog holds
    // it.
    query.addBindValue(table.toLower());
    query.addBindValue(table.toLower());
    if (!query.exec())
        throw AppError::fromSql(what, query.lastError());
    QHash<QString, QString> found;
    while (query.next()) {
        // Lower case on both sides, since the columns are lowered below before they are looked
        // for.
        const QString definition = query.value(1).toString().toLower();
        // The columns stand in the parentheses, after the table's name.
        const QString inParentheses = definition.mid(definition.indexOf(QLatin1Char('(')));
        // Only one column is kept for each index or constraint: the first in the table's own
        // order, not in the index's. With columns ID, B, A and an index on (a, b), the index is
        // entered under B.
        for (const QString &column : columns) {
            // Whole words only, so that a column id is not found inside a longer name such as
            // tzid.
            const QRegularExpression word(QStringLiteral("\\b%1\\b").arg(QRegularExpression::escape(column.toLower())));
            if (word.match(inParentheses).hasMatch()) {
                found.insert(query.value(0).toString(), column);
                break;
            }
        }
    }
    return found;
}

// The field of a row the server refused, from its text: the column it
// names, or the column of the index or constraint it names.
QString refusedField(const QString &engine, const QStringList &columns, const QHash<QString, QString> &constrained)
{
    // These patterns fit the English wording of the server's messages. A text worded otherwise
    // matches neither, the result is empty, and whereInFile then names the row alone.
    static const QRegularExpression namedColumn(QStringLiteral("column \"([^\"]+)\""));
    static const QRegularExpression namedIndex(QStringLiteral("(?:index|constraint) \"([^\"]+)\""));
    const QRegularExpressionMatch column = namedColumn.match(engine);
    if (column.hasMatch()) {
        // The server gives the name in lower case; the file's spelling is returned, because the
        // message speaks of the file. A column not in the list falls through to the index search.
        for (const QString &name : columns) {
            if (name.compare(column.captured(1), Qt::CaseInsensitive) == 0)
                return name;
        }
    }
    const QRegularExpressionMatch index = namedIndex.match(engine);
    return index.hasMatch() ? constrained.value(index.captured(1)) : QString();
}

// A value as the server will hold it in a column of `type`: bytes as they
// are in a bytea column; the server's text has no NUL and no bytes that are
// not text.
QVariant storable(const QVariant &value, const QString &type, const QString &table, const QVariant &id, qint64 row,
                  const QString &column)
{
    // Where it is, worked out only for a value refused.
    const auto where = [&] { return whereInFile(table, id, row, column); };
    // A null goes to a column of any type, so it passes before the type is looked at; a column
    // that forbids it is left to the server's own refusal.
    if (value.isNull())
        return value;
    // Text or a number in such a column is stored as its UTF-8 bytes. check encodes the file's
    // value the same way, so the text abc in the file and the three bytes on the server give the
    // same checksum.
    if (type == QLatin1String("bytea"))
        return value.metaType().id() == QMetaType::QByteArray ? value : QVariant(value.toString().toUtf8());
    // SQLite keeps a value of any type in an ordinary integer column, so the type of each value is
    // tested here. Integers pass, as does text that parses whole as a 64-bit number: "12" passes,
    // "12a" and an empty text do not. A real number is refused even when it has no fraction. The
    // range of the narrower types is left to the server.
    if (type == QLatin1String("bigint") || type == QLatin1String("integer") || type == QLatin1String("smallint")) {
        const int kind = value.metaType().id();
        bool whole = kind == QMetaType::LongLong || kind == QMetaType::Int;
        if (kind == QMetaType::QString)
            value.toString().toLongLong(&whole);
        if (!whole)
            throw AppError(QStringLiteral("台账文件中%1存的“%2”不是整数，服务器上的这个字段只能存整数。\n")
                               .arg(where(), value.toString().left(40))
                           + nothingMoved);
        return value;
    }
    // From here on the column takes neither bytes nor integers, so a blob has no faithful form in
    // it and stops the migration instead of being converted.
    if (value.metaType().id() == QMetaType::QByteArray)
        throw AppError(QStringLiteral("台账文件中%1存的是二进制数据而不是文字，服务器不能把它存为文字。"
                                      "请先在本程序中修改这台设备，再迁移。\n")
                           .arg(where())
                       + nothingMoved);
    // PostgreSQL text cannot hold the character zero. Finding it here lets the message name the
    // device or row and the field.
    if (value.metaType().id() == QMetaType::QString && value.toString().contains(QChar(0)))
        throw AppError(QStringLiteral("台账文件中%1含有空字符（\\0），服务器的数据库不能保存它。"
                                      "请先在本程序中修改这台设备，再迁移。\n")
                           .arg(where())
                       + nothingMoved);
    return value;
}

// Replaces the rows of one server table with those of the file, read in rowid order and inserted
// through one prepared statement. It needs the open transaction of migrate, and `types` keyed by
// lower-case column name as targetColumns returns it.
void copyTable(QSqlDatabase source, QSqlDatabase target, const QString &table, const QStringList &columns,
               const QHash<QString, QString> &types)
{
    const QString what = QStringLiteral("迁移%1失败。").arg(caption(table));
    QStringList sourceList;
    QStringList targetList;
    for (const QString &column : columns) {
        sourceList << quoted(column);
        targetList << serverName(column);
    }
    // The new schema already holds the shipped lookup rows. They are removed first, or the file's
    // rows would be added to them, clash with their keys and fail the check.
    serverSchema::exec(target, QStringLiteral("delete from %1").arg(serverName(table)), what);
    QSqlQuery insert(target);
    if (!insert.prepare(QStringLiteral("insert into %1 (%2) values (%3)")
                            .arg(serverName(table), targetList.join(QStringLiteral(", ")),
                                 QStringList(columns.size(), QStringLiteral("?")).join(QStringLiteral(", ")))))
        throw AppError::fromSql(what, insert.lastError());
    // Read before the first insert: once the server refuses a row, it answers no further query in
    // that transaction, and the names would be needed just then.
    const QHash<QString, QString> constrained = constrainedColumns(target, table, columns);
    // Runs parallel to `columns`, so that one index serves the value, its type and its bound
    // position in the loop below.
    QStringList columnTypes;
    for (const QString &column : columns)
        columnTypes << types.value(column.toLower());
    QSqlQuery read(source);
    // Rows are passed on one by one instead of being kept in memory, which matters for tables with
    // attachments.
    read.setForwardOnly(true);
    if (!read.exec(QStringLiteral("select %1 from %2 order by rowid").arg(sourceList.join(QStringLiteral(", ")), quoted(table))))
        throw AppError::fromSql(what, read.lastError());
    // A table without a column spelled exactly ID gives -1, and the row number then stands in for
    // the ID in messages.
    const int idColumn = int(columns.indexOf(QStringLiteral("ID")));
    qint64 row = 0;
    while (read.next()) {
        ++row;
        const QVariant id = idColumn >= 0 ? read.value(idColumn) : QVariant(row);
        for (int i = 0; i < columns.size(); ++i)
            insert.bindValue(i, storable(read.value(i), columnTypes.at(i), table, id, row, columns.at(i)));
        // The message is put together from the insert's error before the rollback below. It gives
        // the table, the row and, where refusedField finds one, the field.
        if (!insert.exec()) {
            const AppError error = AppError::fromSql(
                what + QStringLiteral("（%1）\n").arg(whereInFile(table, id, row,
                                                                refusedField(insert.lastError().databaseText(), columns, constrained)))
                    + nothingMoved,
                insert.lastError());
            // Undone before the statement is freed, which an aborted transaction
            // refuses; the caller's rollback then ends an empty one.
            QSqlQuery(target).exec(QStringLiteral("rollback; begin"));
            throw error;
        }
    }
    // next() returns false at the end of the rows and also on a read error; only the error tells a
    // complete copy from one cut short.
    if (read.lastError().isValid())
        throw AppError::fromSql(what, read.lastError());
}

// Every identity of the server's tables set past the highest key copied,
// so that the next new row takes a number no row has.
void setIdentities(QSqlDatabase target)
{
    const QString what = QStringLiteral("无法设置服务器上的序号。");
    QSqlQuery identities(target);
    // The rows were inserted with their own keys, which does not advance an identity's sequence;
    // each one is therefore set by hand.
    if (!identities.exec(QStringLiteral("select table_name, column_name from information_schema.columns "
                                        "where table_schema = current_schema() and is_identity = 'YES'")))
        throw AppError::fromSql(what, identities.lastError());
    while (identities.next()) {
        const QString table = identities.value(0).toString();
        const QString column = identities.value(1).toString();
        QSqlQuery set(target);
        // With false as the last argument the next key is the number given, not the one after it.
        // A highest key of 41 gives 42, and an empty table gives 1.
        if (!set.prepare(QStringLiteral("select setval(pg_get_serial_sequence(?, ?), coalesce(max(%2), 0) + 1, false) from %1")
                             .arg(quoted(table), quoted(column))))
            throw AppError::fromSql(what, set.lastError());
        // The function reads its first argument as an SQL identifier, which needs quotes to keep
        // its case, but takes the second as the plain column name.
        set.addBindValue(quoted(table));
        set.addBindValue(column);
        if (!set.exec())
            throw AppError::fromSql(what, set.lastError());
    }
}

} // namespace

// Writes each row as a byte string, sorts the strings and hashes them, so neither the engine's row
// order nor its column types affect the result. All rows are held in memory until the hash is
// done. An empty table gives 0 rows and the md5 of no data.
TableCheck check(QSqlDatabase db, const QString &table, const QStringList &columns)
{
    // One function serves both sides: names are lowered for the server and kept as they are for
    // the file.
    const bool server = db.driverName() == QLatin1String("QPSQL");
    QStringList list;
    for (const QString &column : columns)
        list << (server ? serverName(column) : quoted(column));
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (!query.exec(QStringLiteral("select %1 from %2").arg(list.join(QStringLiteral(", ")), server ? serverName(table) : quoted(table))))
        throw AppError::fromSql(QStringLiteral("无法核对%1。").arg(caption(table)), query.lastError());
    std::vector<QByteArray> rows;
    while (query.next()) {
        QByteArray row;
        for (int i = 0; i < columns.size(); ++i) {
            const QVariant value = query.value(i);
            if (value.isNull()) {
                row += "N;";
                continue;
            }
            // Bytes as they are: an attachment is checked byte for byte.
            const QByteArray text = value.metaType().id() == QMetaType::QByteArray ? value.toByteArray()
                                                                                   : value.toString().toUtf8();
            // The length before each value keeps neighbouring values apart whatever they contain.
            // A row of "ab" and a null becomes T2:ab;N; while an empty text is T0:; and so differs
            // from a null.
            row += 'T' + QByteArray::number(text.size()) + ':' + text + ';';
        }
        rows.push_back(row);
    }
    // Without an order by, the two engines may return the rows in different orders; sorting the
    // bytes here also avoids their differing collations.
    std::sort(rows.begin(), rows.end());
    QCryptographicHash md5(QCryptographicHash::Md5);
    for (const QByteArray &row : rows) {
        // The row's length goes in first, so the bounds between rows count too: the 8 bytes of
        // T2:ab;N; are preceded by 8 and a line break.
        md5.addData(QByteArray::number(row.size()) + '\n');
        md5.addData(row);
    }
    const QString label = table::tableLabel(table);
    return {table, label.isEmpty() ? table : label, qint64(rows.size()), md5.result().toHex()};
}

QList<TableCheck> migrate(const QString &ledgerPath, QSqlDatabase target)
{
    // A fresh name each time, because adding a connection under a name in use replaces the earlier
    // one. The block below ends the life of `source` before the name is removed.
    const QString sourceName = QStringLiteral("migration-source-") + QUuid::createUuid().toString(QUuid::Id128);
    QList<TableCheck> checks;
    {
        QSqlDatabase source = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), sourceName);
        const QString cannotRead = QStringLiteral("无法读取台账文件“%1”。").arg(QDir::toNativeSeparators(ledgerPath));
        try {
            // The whole ledger is copied in one read: no time limit.
            ledgerFile::open(source, ledgerPath, ledgerFile::Mode::ReadOnly, ledgerFile::Role::Ledger,
                             ledgerFile::Limit::None);
            QSqlQuery version(source);
            if (!version.exec(QStringLiteral("pragma user_version")) || !version.next())
                throw AppError::fromSql(cannotRead, version.lastError());
            // createInTransaction builds the latest version, so only a file of that same version
            // has matching tables and columns. An older or newer file is refused before the server
            // is touched.
            if (version.value(0).toInt() != migrations::latestVersion())
                throw AppError(QStringLiteral("台账文件的结构是第 %1 版，不是本程序的第 %2 版；请先用本程序打开它一次（升级），再迁移。\n")
                                   .arg(version.value(0).toInt())
                                   .arg(migrations::latestVersion())
                               + nothingMoved);
            // Ends the version query, which would otherwise stay active on the file during the
            // copy.
            version.finish();
            if (!serverSchema::isEmpty(target))
                throw AppError(QStringLiteral("服务器上的目标数据库不是空的（其中已有数据表）；迁移只能迁入空数据库。\n") + nothingMoved);
            // One read transaction: the copy and its check see the same file.
            serverSchema::exec(target, QStringLiteral("begin"), cannotRead);
            QSqlQuery(source).exec(QStringLiteral("begin"));
            try {
                // Tables made in a PostgreSQL transaction vanish with its rollback, so a failed
                // copy leaves the database empty again.
                serverSchema::createInTransaction(target);
                const QStringList tables = sourceTables(source);
                for (const QString &table : tables) {
                    const QStringList columns = sourceColumns(source, table);
                    const QHash<QString, QString> onServer = targetColumns(target, table);
                    if (onServer.isEmpty())
                        throw AppError(QStringLiteral("台账文件中的表 %1 不是本程序的表，服务器上的台账没有它。\n").arg(table) + nothingMoved);
                    // Looked up before any row of this table is copied, so that an unknown column
                    // is reported by name and not as a failed insert.
                    for (const QString &column : columns) {
                        if (!onServer.contains(column.toLower()))
                            throw AppError(QStringLiteral("台账文件中%1的字段 %2 在服务器上的台账中没有。\n").arg(caption(table), column)
                                           + nothingMoved);
                    }
                    copyTable(source, target, table, columns, onServer);
                }
                // Must follow the last copyTable, since it takes the highest key of each table.
                setIdentities(target);
                // A second pass, once all tables are in, compares what the server really holds.
                // The same column list goes to both calls, because the order of the columns is
                // part of the checksum.
                for (const QString &table : tables) {
                    const QStringList columns = sourceColumns(source, table);
                    const TableCheck fromFile = check(source, table, columns);
                    const TableCheck onServer = check(target, table, columns);
                    if (fromFile.rows != onServer.rows || fromFile.checksum != onServer.checksum)
                        throw AppError(QStringLiteral("迁移后核对%1不一致（台账文件 %2 行，服务器 %3 行）。\n")
                                           .arg(caption(table))
                                           .arg(fromFile.rows)
                                           .arg(onServer.rows)
                                       + nothingMoved);
                    checks << fromFile;
                }
                // A failed commit also raises an AppError and goes through the rollback below.
                serverSchema::exec(target, QStringLiteral("commit"), QStringLiteral("迁移提交失败。\n") + nothingMoved);
            } catch (const AppError &) {
                // The results are ignored so that the error being handled is the one passed on.
                QSqlQuery(target).exec(QStringLiteral("rollback"));
                QSqlQuery(source).exec(QStringLiteral("rollback"));
                throw;
            }
            // Nothing was written to the file; this only ends the read transaction.
            QSqlQuery(source).exec(QStringLiteral("rollback"));
        } catch (const AppError &) {
            // `source` is still in scope here, so it is closed and emptied by hand: Qt expects no
            // handle to be left when a connection is removed.
            source.close();
            source = QSqlDatabase();
            QSqlDatabase::removeDatabase(sourceName);
            throw;
        }
        source.close();
    }
    QSqlDatabase::removeDatabase(sourceName);
    return checks;
}

// The connection lives only as long as this call. Its handle is declared inside the try block and
// is gone when the name is removed, on success and on failure alike.
QList<TableCheck> migrate(const QString &ledgerPath, const ledgerSettings::Server &server, const QString &password)
{
    const QString name = QStringLiteral("migration-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    QList<TableCheck> checks;
    try {
        QSqlDatabase db = serverConnection::open(name, server, password);
        checks = migrate(ledgerPath, db);
        db.close();
    } catch (...) {
        // The false keeps Qt from opening the connection again just to close it.
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
        throw;
    }
    QSqlDatabase::removeDatabase(name);
    return checks;
}

} // namespace serverMigration

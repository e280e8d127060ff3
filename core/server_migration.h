#pragma once

#include "ledger_settings.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

class QSqlDatabase;

// "迁移到服务器": a ledger file copied into an empty database on the ledger
// server, every table with its IDs, in one transaction that is committed
// only when every table holds the same rows on both sides.
namespace serverMigration {

struct TableCheck
{
    QString table;      // as the file names it
    QString caption;    // as the windows name it
    qint64 rows = 0;
    QByteArray checksum; // md5, hex
};

// Copies the ledger file at `ledgerPath` (of the program's schema version)
// into `target`, which must hold no table at all; the identity of each key
// is set past its highest value. Returns the check of each table, in the
// file's order. Attachments arrive byte for byte in the server's bytea
// columns. Raises an AppError (nothing is then left on the server) for
// a target that is not empty, a value the server cannot store, or a check
// that does not match.
QList<TableCheck> migrate(const QString &ledgerPath, QSqlDatabase target);
// The same into the database of `server`, on a connection of its own for as
// long as the copy takes.
QList<TableCheck> migrate(const QString &ledgerPath, const ledgerSettings::Server &server, const QString &password);

// The row count and checksum of `table`, its `columns` in that order: each
// row's values as text, bytes as they are (a null apart from any text), the rows' texts
// sorted, the md5 of them all. The same on either engine for the same rows.
TableCheck check(QSqlDatabase db, const QString &table, const QStringList &columns);

} // namespace serverMigration

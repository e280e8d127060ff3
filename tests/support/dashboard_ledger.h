#pragma once

#include <QFile>
#include <QProcess>
#include <QString>

// The overview's tests: the fixture ledger with the records of
// tests/fixtures/dashboard_records.sql, and the stock sqlite3 client that
// computes their figures independently.
inline QString sqliteClient(const QString &path, const QString &sql)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {QStringLiteral("-bail"), path});
    process.write(sql.toUtf8());
    process.closeWriteChannel();
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        return QStringLiteral("sqlite3 failed: ") + QString::fromUtf8(process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Empty when the records went in, else the client's complaint.
inline QString addDashboardRecords(const QString &ledger)
{
    QFile records(QStringLiteral(LUTING_SOURCE_DIR "/tests/fixtures/dashboard_records.sql"));
    if (!records.open(QIODevice::ReadOnly))
        return records.errorString();
    return sqliteClient(ledger, QString::fromUtf8(records.readAll()));
}

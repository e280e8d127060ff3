#pragma once

#include "core_support.h"
#include "dashboard_figures.h"
#include "date_text.h"
#include "device_index.h"

#include <QDate>
#include <QFile>
#include <QProcess>
#include <QString>
#include <memory>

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

// Empty when the records went in, else the client's complaint. They go in
// as into a ledger of before the overview's counts, which the program's
// upgrade then counts.
inline QString addDashboardRecords(const QString &ledger)
{
    QFile records(QStringLiteral(LUTING_SOURCE_DIR "/tests/fixtures/dashboard_records.sql"));
    if (!records.open(QIODevice::ReadOnly))
        return records.errorString();
    return sqliteClient(ledger, QString::fromUtf8(records.readAll())
                                    + QStringLiteral("drop table dashboard_counts; drop table dashboard_totals; pragma user_version = 12;"));
}

// A temporary copy of that ledger, open, with the figures read as of `today`
// (a warning window of 30 days, 90 for the certificates).
struct FiguresLedger
{
    explicit FiguresLedger(const QDate &today) : today(today)
    {
        dateText::setFixedToday(today);
        recordsAdded = addDashboardRecords(folder.ledger());
        open();
    }
    ~FiguresLedger() { dateText::setFixedToday({}); }

    // Opened anew: every figure read again from the ledger.
    void open()
    {
        data = std::make_unique<TData>();
        data->DataModuleCreate();
        keys.load(*data);
        figures = dashboard::Figures();
        figures.read(*data, keys, {today, 30, 90});
    }
    void narrowTo(const QString &unitName)
    {
        for (size_t i = 0; i < figures.units().size(); ++i) {
            if (figures.units()[i].name == unitName)
                figures.narrowTo(int(i));
        }
    }

    QDate today;
    ProgramFolder folder;
    QString recordsAdded; // empty when the records went in
    std::unique_ptr<TData> data;
    DeviceIndex keys;
    dashboard::Figures figures;
};

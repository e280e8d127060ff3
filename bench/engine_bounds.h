#pragma once

#include <QString>
#include <QtGlobal>
#include <vector>

namespace bench {

// The export figures tick every tenth row of the full list: 10,000 of 100,000.
constexpr int tickEvery = 10;
inline bool isTickedRow(int row)
{
    return row % tickEvery == 0;
}

// The bounds the engine itself sets for the program's work, measured with
// the SQLite library directly on the same files.

// Median time of stepping every column of every row of the list's default
// statement, each read as text as the list reads it.
double engineSelectAllMs(const QString &ledger, int runs);

// Median time of stepping `select id from tz order by id`.
double engineSelectIdsMs(const QString &ledger, int runs);

// The IDs of the ticked rows of the full list, in list order.
std::vector<qint64> tickedIds(const QString &ledger);

// Median time of an export done by the engine alone: a fresh copy of the
// export template, attached, filled with one insert … select of the ticked rows.
double engineExportMs(const QString &ledger, const QString &exportTemplate, const std::vector<qint64> &ids,
                      const QString &scratchFolder, int runs);

// Median time of the engine alone storing the history entries an import
// wrote into `importedLedger` again, into an empty copy of the history table
// (its indexes included) in `scratchFolder`: one insert … select, one
// transaction, so no statement of the program's own per entry.
double engineHistoryInsertMs(const QString &importedLedger, const QString &scratchFolder, int runs);

// Median time of the engine's own online backup of `ledger` into a new file
// in `scratchFolder`: sqlite3_backup_init, one sqlite3_backup_step(-1), finish.
double engineBackupMs(const QString &ledger, const QString &scratchFolder, int runs);

} // namespace bench

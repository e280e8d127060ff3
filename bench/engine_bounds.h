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

// Median time of the engine alone adding `entries` entries to an empty copy
// of the ledger's history table (its indexes included) in `scratchFolder`:
// one prepared insert, ten values bound per entry, one transaction.
double engineHistoryInsertMs(const QString &ledger, qint64 entries, const QString &scratchFolder, int runs);

} // namespace bench

#pragma once

#include "statement.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class TData;

// Whole device records read in bulk, for writing many devices out at once.
namespace ledger {

// One record: the texts of all 83 columns in catalogue order (ID as its
// digits, an unset column as empty text). Returning false stops the reading.
using RecordSink = std::function<bool(const QStringList &values)>;

// The records of these IDs, in this order; an ID the ledger no longer holds
// is left out. Returns the number of records handed on.
int readRecords(TData &data, const std::vector<qint64> &ids, const RecordSink &sink);
// The records a list statement selects, in its order.
int readRecords(TData &data, const Statement &list, const RecordSink &sink);

// The names behind the codes a record holds.
struct CodeNames
{
    QHash<QString, QString> areas;     // bumen: xzqh → bmmc
    QHash<QString, QString> catalogue; // tzsbmlgl: dm → mc (categories and varieties)
};
CodeNames readCodeNames(TData &data);

} // namespace ledger

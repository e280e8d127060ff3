#pragma once

#include "record.h"
#include "statement.h"

#include <QByteArrayView>
#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

class TData;

// Whole device records read in bulk, for writing many devices out at once;
// and the rows of any statement as records.
namespace ledger {

// Every row of the statement, read at once, each by its column names.
std::vector<Record> select(TData &data, const Statement &statement);

// One record: the texts of all 83 columns in catalogue order (ID as its
// digits, an unset column as empty text). Returning false stops the reading.
using RecordSink = std::function<bool(const QStringList &values)>;

// The records of these IDs, in this order; an ID the ledger no longer holds
// is left out. Returns the number of records handed on.
int readRecords(TData &data, const std::vector<qint64> &ids, const RecordSink &sink);
// The same records as UTF-8 texts, valid only during the call: for writers
// of bytes, which then need no conversion of each cell.
using Utf8Sink = std::function<bool(const std::vector<QByteArrayView> &values)>;
int readRecordsUtf8(TData &data, const std::vector<qint64> &ids, const Utf8Sink &sink);
// The records a list statement selects, in its order.
int readRecords(TData &data, const Statement &list, const RecordSink &sink);

// The names behind the codes a record holds.
struct CodeNames
{
    QHash<QString, QString> areas;     // bumen: xzqh → bmmc
    QHash<QString, QString> catalogue; // tzsbmlgl: dm → mc (categories and varieties)
    QHash<QString, QString> inspectionBodies; // JYDWDM → JYDW
};
CodeNames readCodeNames(TData &data);

// These columns of every record (as text, an unset one as empty text), in
// ID order; raises an AppError for a name that is not a column of `tz`.
void readColumns(TData &data, const QStringList &columns, const RecordSink &sink);

// The whole device catalogue `tzsbmlgl`: categories and varieties.
struct CatalogueEntry
{
    QString sbm; // hierarchical: catalogue.h tells categories and varieties apart
    QString name;
    QString code;
};
struct Lookups
{
    std::vector<std::pair<QString, QString>> areas; // bumen: code xzqh, name bmmc
    std::vector<CatalogueEntry> catalogue;
};
Lookups readLookups(TData &data);
// The catalogue alone, in sbm order.
std::vector<CatalogueEntry> readCatalogue(TData &data);

} // namespace ledger

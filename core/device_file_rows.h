#pragma once

#include "ledger_rows.h"
#include "record.h"
#include "statement.h"

#include <QString>
#include <QStringList>
#include <QVariantMap>
#include <vector>

class TData;

// The rows of the device's file as the records' statements read and write
// them; used by device_file.cpp only.
namespace deviceFile::rows {

using ledger::select;

// A list kept as numbered rows XH (a self-check's items, the checklist): its
// table, the columns compared, and what ties a new row to its owner.
struct List
{
    QString table;
    QStringList columns; // the first one names the row
    QString ownerColumn; // empty: the table is one list
    qint64 owner = 0;
    qint64 deviceId = 0;
    QVariantMap added; // columns every new row gets besides its values
};

// Writes the wanted rows over the stored ones inside the caller's
// transaction, each change logged: rows that stay as they were are neither
// written nor logged, a renamed row is one change.
void write(TData &data, const List &list, const std::vector<QStringList> &wanted);

} // namespace deviceFile::rows

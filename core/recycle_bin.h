#pragma once

#include <QString>
#include <vector>

class TData;

// The recycle bin (table `tz_deleted`): a deleted device's row, every column
// with its stored type and bytes, with when and by whom it was deleted. The
// list, the search, the export and the counts read tz only, so they no
// longer see it; a restore puts the row back under its own ID.
//
// Records of other tables keyed by the device's ID stay where they are while
// the device is in the bin (nothing reads them without the device), and are
// erased with it when it is erased for good: the tables described as
// following their device (table::deviceTables).
namespace recycleBin {

struct Item
{
    qint64 binId = 0;
    qint64 id = 0;
    QString code;  // SBZCDB
    QString unit;  // SBSYDW
    QString plant; // CCBH
    QString deletedAt;
    QString deletedBy;
};

// Inside an open ledger::Transaction: logs the delete and moves the row out
// of tz. Returns the rows moved (0 when the device had gone).
int moveToBinInTransaction(TData &data, qint64 id);

std::vector<Item> items(TData &data);
// Each its own transaction. Restoring a device whose ID tz holds again is
// refused with a message. Return whether the bin still held the item.
bool restore(TData &data, qint64 binId);
bool purge(TData &data, qint64 binId);
// Returns the devices erased.
int empty(TData &data);

} // namespace recycleBin

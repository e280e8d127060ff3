#pragma once

#include <QString>
#include <vector>

class DeviceQuery;

namespace output {

// Replaces `target` with a fresh copy of the export template and copies the
// devices with these IDs into it, in this order, as the ledger holds them
// now. Returns the number exported. Raises an AppError that says what the
// file holds when it fails part-way; `query` is used to tell a device that
// has left the ledger.
int exportDevices(DeviceQuery &query, const std::vector<qint64> &ids, const QString &target);

} // namespace output

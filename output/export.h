#pragma once

#include <QString>
#include <functional>
#include <vector>

class DeviceQuery;

namespace output {

// Builds the export in a new file beside `target` from the export template,
// copies the devices with these IDs into it, in this order, as the ledger
// holds them now, and puts it in the target's place once it is on disk and
// reads back whole. Returns the number exported. Raises an AppError that
// says what the file holds when it fails part-way; `query` is used to tell a
// device that has left the ledger. `beforeWrite`, when given, runs once the
// target has been checked and before anything is written: a test changes
// the disk there.
int exportDevices(DeviceQuery &query, const std::vector<qint64> &ids, const QString &target,
                  const std::function<void()> &beforeWrite = {});

// The path the save dialog proposes for an export: the last export folder
// (or the user's documents folder) and a file name made from the using unit
// code, with no folder, no ".." and no control characters in it.
QString proposedExportPath(const QString &unitCode);
// The file-name part alone.
QString proposedExportName(const QString &unitCode);
// The next export starts in the folder of this one.
void rememberExportFolder(const QString &target);

} // namespace output

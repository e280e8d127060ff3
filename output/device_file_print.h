#pragma once

#include "attachments.h"
#include "daily_checks.h"
#include "device_file.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <vector>

class Record;
class TData;

namespace report {
struct Sheet;
struct Target;
}

// The printed forms of the device's file: the sheet of a status change and
// the whole file as one document.
namespace deviceFilePrint {

// Reports/Report_TYBF.fr3 beside the executable.
QString statusSheetTemplate();
// The fields the status sheet may show beyond the columns of tz.
QStringList statusSheetFields();
// The device's row with the change's fields added.
Record statusSheetRecord(const Record &device, const deviceFile::Entry &change, const QString &printedOn);

struct Contents
{
    // Every kind in the order of deviceFile::kinds(), its records newest first.
    std::vector<std::vector<deviceFile::Entry>> records;
    QHash<qint64, std::vector<deviceFile::CheckItem>> checkItems;
    // The drivers' daily checks, newest first.
    std::vector<dailyChecks::Check> dailyChecks;
    std::vector<attachments::Attachment> attachments;
};
Contents readContents(TData &data, qint64 deviceId);

// The registration sheet followed by every record, each page numbered and
// marked with the device's registration code. Raises an AppError when the
// printer or file cannot be opened.
void printFile(const report::Target &target, const report::Sheet &registration, const Record &device,
               const Contents &contents);

} // namespace deviceFilePrint

#pragma once

#include "due_status.h"
#include "operators.h"
#include "record.h"
#include "statement.h"

#include <QByteArray>
#include <QSet>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class TData;

// Drivers' daily checks before a shift: each device's label token (the
// address its QR code holds), the checklists per variety, the checks with
// their items, the defects they open, and the drivers' PIN hashes.
namespace dailyChecks {

// What the list, the device's file and the plan say of a device with an
// open defect on a 停用项.
extern const QString stoppedForRepair;

// The pre-use items every variety starts from, for the migration that
// creates the tables.
QString checklistSeedSql();

// The device's label token, made (random, 144 bits) when it has none yet.
QString labelToken(TData &data, qint64 deviceId);
// A new token for the device: a label printed with the old one says it is
// no longer valid.
QString renewLabelToken(TData &data, qint64 deviceId);
// What a label of each device shows, in the order given: its token (made
// for a device without one) and its plate, registration code, internal
// number and next inspection. A device that has gone is left out.
struct LabelRow
{
    qint64 deviceId = 0;
    QString token;
    Record device;
};
std::vector<LabelRow> labelRows(TData &data, const std::vector<qint64> &deviceIds);
// The device whose current token this is.
std::optional<qint64> deviceOfToken(TData &data, const QString &token);

// The hash is made by the caller (a slow salted hash); empty removes it.
void setPinHash(TData &data, qint64 operatorId, const QByteArray &hash);
QByteArray pinHash(TData &data, qint64 operatorId);
std::optional<operators::Operator> operatorByCertificate(TData &data, const QString &certificateNumber);

struct ChecklistItem
{
    int position = 0;
    QString item;
    bool stops = false; // 停用项: a defect on it stops the vehicle until repaired
};
// The variety's own checklist, else the one every variety starts from.
std::vector<ChecklistItem> checklist(TData &data, const QString &varietyCode);

// Replaces the variety's own checklist (empty: the variety uses the one
// every variety starts from, which is variety ''), in the given order.
void setChecklist(TData &data, const QString &varietyCode, const std::vector<ChecklistItem> &items);

// What the device's page shows.
struct DevicePage
{
    qint64 id = 0;
    QString plate;
    QString registrationCode;
    QString unit;
    QString variety;
    QString useStatus;
    InspectionStatus inspection;
    // Why it must not be used (已超期, 停用, 报废, an open defect on a 停用项); empty when it may.
    QStringList stopReasons;
};
DevicePage devicePage(TData &data, qint64 deviceId, const QDate &today, int warningDays);

// Why this driver may not record a check of the device: an expired
// certificate, not in service, not linked to the vehicle, an item that does
// not fit its variety. Empty when the driver may.
QString signInRefusal(TData &data, const operators::Operator &driver, qint64 deviceId, const QDate &today);
// A refused sign-in kept with the phone's address, and in the history.
void logRefusal(TData &data, qint64 deviceId, const QString &certificateNumber, const QString &reason,
                const QString &address, const QDateTime &at);

constexpr qint64 maxPhotoBytes = 2 * 1024 * 1024;
struct Answer
{
    int position = 0;
    bool abnormal = false;
    QString note;
    QByteArray photo; // JPEG or PNG, optional
};
// One transaction: the check, its items, each photo as an attachment of the
// check, a defect for each abnormal item; all in the history. The answers
// must cover the checklist's items exactly. Returns the check's ID.
qint64 recordCheck(TData &data, qint64 deviceId, qint64 operatorId, const QString &address, const QDateTime &at,
                   const std::vector<Answer> &answers);

// The device's checks, newest first, each with its items, its driver's
// name and its photos (attachments of the check), for its file.
struct CheckItem
{
    QString item;
    bool stops = false;
    QString result; // 正常 or 异常
    QString note;
};
struct Check
{
    qint64 id = 0;
    QString checkedAt; // ISO date and time
    QString driver;
    QString address;
    std::vector<CheckItem> items;
    std::vector<qint64> photos;
};
std::vector<Check> checks(TData &data, qint64 deviceId);

struct Defect
{
    qint64 id = 0;
    QString item;
    bool stops = false;
    QString note;
    QString opened;
};
std::vector<Defect> openDefects(TData &data, qint64 deviceId);
// Closes the device's open defects by a repair record of its file (table
// wbjl), in one transaction; the count closed: a defect that is not the
// device's or is closed already is passed over.
int closeDefects(TData &data, qint64 deviceId, const std::vector<qint64> &defectIds, qint64 repairRecordId, const QDateTime &at);
// The devices with an open defect on a 停用项: 停用待修, counted out as a stopped device is.
QSet<qint64> devicesStoppedForRepair(TData &data);
// The device list's flags, rows of device ID and flag: stoppedFlag for an
// open defect on a 停用项, checkedFlag for a check on `checksOn` (none when
// it is null); with a `deviceId` that device's alone.
inline constexpr int stoppedFlag = 1;
inline constexpr int checkedFlag = 2;
Statement listFlagsStatement(const QDate &checksOn, qint64 deviceId = 0);

} // namespace dailyChecks

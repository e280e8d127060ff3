#pragma once

#include "dialect.h"
#include "history.h"
#include "ledger.h"
#include "table_description.h"

#include <QDate>
#include <QHash>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class TData;

// The device's safety technical file: its records of each kind, kept in
// tables of their own keyed by the device's ID. Each change is one
// transaction; the newest inspection and the device's inspection columns
// are kept equal.
namespace deviceFile {

enum class Kind { Inspection, SelfCheck, Maintenance, Fault, Status };

// Date: a date text, as the registration form writes it; Choice: one of
// `choices`; Money: a non-negative amount, empty allowed; Time: hh:mm.
using FieldType = table::Input;

struct Field
{
    QString column;
    QString label;
    FieldType type = FieldType::Text;
    bool required = false;
    QStringList choices;
};

struct KindInfo
{
    Kind kind;
    QString table;
    QString caption;
    QString dateColumn; // orders the records: newest first
    std::vector<Field> fields;
};

const std::vector<KindInfo> &kinds();
const KindInfo &info(Kind kind);

using Values = QHash<QString, QString>;

struct Entry
{
    qint64 id = 0;
    Values values;
};

struct Problem
{
    QString column;
    QString message;
};

// The first problem of the values, in the order of the fields.
std::optional<Problem> check(Kind kind, const Values &values);

// An amount as stored and shown, with two decimals (1250.5 as 1250.50); any
// text that is no amount as it is.
QString moneyText(const QString &amount);

// The text that orders a date text: yyyy-MM-dd, empty when none is readable.
QString sortKey(const QString &dateText);

// The device's records of one kind, newest first.
std::vector<Entry> records(TData &data, Kind kind, qint64 deviceId);

struct CheckItem
{
    QString item;
    QString state; // 正常 or 异常
    QString note;
};
extern const QString itemNormal;
extern const QString itemAbnormal;

// Adds a record (a self-check with its items); returns its ID. Raises an
// AppError for values that fail check() and for a device that has gone.
qint64 addRecord(TData &data, Kind kind, qint64 deviceId, const Values &values,
                 const std::vector<CheckItem> &items = {});
// Returns false when the record has gone meanwhile.
bool modifyRecord(TData &data, Kind kind, qint64 deviceId, qint64 recordId, const Values &values,
                  const std::vector<CheckItem> &items = {});
// The record with its items and attachments.
bool deleteRecord(TData &data, Kind kind, qint64 deviceId, qint64 recordId);

std::vector<CheckItem> checkItems(TData &data, qint64 selfCheckId);
// The checklist every new self-check starts from, in its order.
QStringList checklistTemplate(TData &data);
void setChecklistTemplate(TData &data, const QStringList &items);
// The first days of the twelve full months before today's month that have
// no monthly self-check, oldest first.
std::vector<QDate> monthsWithoutMonthlyCheck(TData &data, qint64 deviceId, const QDate &today);
extern const QString monthlyCheck;
// The kind of a fault record that is an accident.
extern const QString accident;

// The use status: 在用 when the device has no status record.
extern const QString inUse;
extern const QString stopped;
extern const QString scrapped;
extern const QString cancelled;
QString currentStatus(TData &data, qint64 deviceId);
// Every device whose current status is other than 在用, with that status.
// Waits for the set being read beside, when one is.
QHash<qint64, QString> statusesOutOfUse(TData &data);
// The status of one device when other than 在用, else empty: from that set
// when it is known, else from the device's own records, while the set is
// read beside on a connection of its own (the list paints its rows without
// waiting for every device's records to be read).
QString statusOutOfUse(TData &data, qint64 deviceId);
// Whether that set is being read beside for the records as they are now
// (statusesOutOfUse would wait for it).
bool statusesBeingRead(TData &data);

// The device's inspection columns, in the order of the inspection record's fields.
QStringList inspectionColumns();
// Inside the transaction of the registration form's save: the form's
// inspection columns, when they differ from the newest inspection record,
// are written to it; a device without records gets its first one.
void keepInspectionInTransaction(TData &data, qint64 deviceId, const ledger::DeviceValues &formValues);
// Inside the transaction that brought devices into tz (the form, a copy, an
// import, a restore): each device with an ID from `firstId` to `lastId` that
// has no inspection record gets its first one from its inspection columns
// (none when they are all empty), logged as `action`. Every way in goes here.
void adoptInspectionsInTransaction(TData &data, qint64 firstId, qint64 lastId, history::Action action);
// The same for every device of a ledger, as one statement of a migration,
// for the engine given.
QString adoptAllInspectionsSql(const dialect::Driver &driver);

// The statements of the schema version that brings the file's tables, and
// the first inspection record of each device from its inspection columns,
// for the engine given.
QString migrationSql(const dialect::Driver &driver);

} // namespace deviceFile

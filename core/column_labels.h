#pragma once

#include <QString>
#include <utility>
#include <vector>

// The Chinese name of every column of `tz`, as the registration form labels
// it, for tables read by people (spreadsheets) rather than by the program.
namespace schema {

// The label of a column (case-insensitive name); empty for a name that is
// not a column of `tz`. Labels are unique, so a header row can be mapped back.
QString label(const QString &column);

// The name the windows give a table of the ledger ("设备台账", "检验记录",
// "作业人员" …); empty for a table the program does not keep.
QString tableLabel(const QString &table);
// The label of a column of `table` as its window shows it: the form's for
// `tz`, the record window's for a device's records; empty where none has one.
QString fieldLabel(const QString &table, const QString &column);

// The inspection bodies the form offers: name and code, in the form's order.
const std::vector<std::pair<QString, QString>> &inspectionUnits();

} // namespace schema

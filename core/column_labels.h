#pragma once

#include <QString>
#include <array>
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

// The columns of an operator the roster shows, in its order, under its headers.
struct ColumnLabel {
    const char *column;
    const char *label;
};
inline constexpr std::array<ColumnLabel, 11> operatorColumns = {{
    {"name", "姓名"},
    {"id_number", "身份证号"},
    {"item", "作业项目"},
    {"certificate_number", "证书编号"},
    {"authority", "发证机关"},
    {"issued", "发证日期"},
    {"expires", "有效期至"},
    {"renewed", "复审日期"},
    {"employer", "工作单位"},
    {"phone", "联系电话"},
    {"status", "状态"},
}};

} // namespace schema

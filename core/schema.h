#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <vector>

// The catalogue of table `tz`: every column once, in the order that every
// whole-row statement uses, with what the registration form does with it.
namespace schema {

enum class Role {
    Key,              // ID: assigned by the ledger, never written by the form
    Text,             // an edit's text, saved and loaded as text
    FixedText,        // a disabled control with a fixed text: saved, not loaded
    TodayDate,        // today's date text at every save and copy, not loaded
    PickerDate,       // a date picker: saved as date text, loaded as a date
    TrailerFlag,      // "是"/"否" from the radio pair SBXH1/SBXH2
    InspectionUnit,   // JYDW: the chosen unit's name, loaded by name
    Category,         // SMGZS: code `dm` of the chosen category
    Variety,          // SBBZ: code `dm` of the chosen variety
    Region,           // GSGLDM: code `xzqh` of the chosen management area
    RegistrationCode, // SBZCDB: four code blocks joined
    Plate,            // CNCLEDZH: plate prefix joined with the typed number
    NotEdited,        // no control; carried by copy and export only
};

struct Column {
    const char *name;
    Role role;
};

// The device list: the columns it shows, in order, with their headers and
// opening widths. ID comes first; the others are texts.
struct ListColumn {
    const char *name;
    const char *header;
    int width;
};
inline constexpr std::array<ListColumn, 6> listColumns = {{
    {"ID", "序号", 60},
    {"SYDWDM", "使用单位代码", 100},
    {"SBSYDW", "使用单位名称", 200},
    {"SBLB", "设备类型", 150},
    {"GXRQ", "录入日期", 90},
    {"SBZCDB", "设备注册代码", 160},
}};

// All 83 columns, ID first.
const std::vector<Column> &columns();

// Names of all 83 columns in order.
QStringList allColumnNames();
// The 82 columns after ID (the copy's column list).
QStringList dataColumnNames();
// The 75 columns the registration form saves, in order.
QStringList formColumnNames();

// Case-insensitive lookup; nullptr when the name is not a column of `tz`.
const Column *find(const QString &name);

bool isSavedByForm(const Column &column);

// Statement that creates table `tz` (the ledger and the export template share it).
QString createTzStatement();

} // namespace schema

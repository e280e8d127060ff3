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

// The texts every device holds in the columns of role FixedText, whichever
// way it enters the ledger (the form's two disabled fields show them), and
// the plate prefix the form puts before every typed plate number.
inline constexpr const char *deviceKindText = "场(厂)内专用机动车辆";
inline constexpr const char *registrationBodyText = "朔原登记署";
inline constexpr const char *platePrefix = "厂内-粤A·";
// The fixed text of a column of role FixedText; empty text for any other.
QString fixedText(const QString &column);

// The device list: the columns it shows, in order, with their headers and
// the widest text each is expected to hold, from which the list sizes its
// columns at the font it is shown in. ID comes first; the others are texts.
struct ListColumn {
    const char *name;
    const char *header;
    const char *widestText;
};
inline constexpr std::array<ListColumn, 7> listColumns = {{
    {"ID", "序号", "000000"},
    {"SYDWDM", "使用单位代码", "91440101MA59A6UX7Q"},
    {"SBSYDW", "使用单位名称", "广州某某机械设备有限公司"},
    {"SBLB", "设备类型", deviceKindText},
    {"GXRQ", "录入日期", "2024/12/31"},
    {"SBZCDB", "设备注册代码", "51104401202400100001"},
    {"XCJYRQ", "下次检验日期", "2024/12/31"},
}};
// After the stored columns the list shows the inspection status, worked out
// from XCJYRQ.
inline constexpr ListColumn statusListColumn = {"", "检验状态", "未填写/无法识别"};

// The list reads at most this many characters of each text column; the
// whole record is read when a device is opened, copied, printed or exported.
inline constexpr int listTextPrefix = 256;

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

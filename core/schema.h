#pragma once

#include <QString>
#include <QStringList>
#include <array>
#include <utility>
#include <vector>

#include "table_tz.h"

// Table `tz` as the registration form, the list, the copy and the export
// use it; its description is in table_tz.h.
namespace schema {

using Role = table::Role;
using Column = table::Column;

using table::deviceKindText;
using table::platePrefix;
using table::registrationBodyText;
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
namespace detail {
constexpr std::size_t listedCount()
{
    std::size_t count = 0;
    for (const table::Column &column : table::tzColumns)
        count += column.list.order > 0 ? 1 : 0;
    return count;
}
constexpr std::array<ListColumn, listedCount()> listed()
{
    std::array<ListColumn, listedCount()> result{};
    for (const table::Column &column : table::tzColumns) {
        if (column.list.order > 0)
            result[std::size_t(column.list.order - 1)] = {column.name, column.list.header, column.list.widestText};
    }
    return result;
}
} // namespace detail
inline constexpr std::array<ListColumn, detail::listedCount()> listColumns = detail::listed();
// After the stored columns the list shows the inspection status, worked out
// from XCJYRQ.
inline constexpr ListColumn statusListColumn = {"", "检验状态", "未填写/无法识别"};

// The list reads at most this many characters of each text column; the
// whole record is read when a device is opened, copied, printed or exported.
inline constexpr int listTextPrefix = 256;

// All 83 columns, ID first.
inline const table::Table &columns()
{
    return table::tz;
}

// Names of all 83 columns in order.
QStringList allColumnNames();
// The 82 columns after ID (the copy's column list).
QStringList dataColumnNames();
// The 75 columns the registration form saves, in order.
QStringList formColumnNames();

// Case-insensitive lookup; nullptr when the name is not a column of `tz`.
const Column *find(const QString &name);

bool isSavedByForm(const Column &column);

// The label of a column (case-insensitive name); empty for a name that is
// not a column of `tz`. Labels are unique, so a header row can be mapped back.
QString label(const QString &column);

// Statement that creates table `tz` (the ledger and the export template share it).
QString createTzStatement();

} // namespace schema

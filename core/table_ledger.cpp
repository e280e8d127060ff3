/*
 * Describes, as compile-time constants, the tables that stand beside tz, and hands them out as one
 * ordered list. Column arrays and index arrays are joined into Table values by described(),
 * indexed() and record(), and all() gathers pointers to these together with tz. Everything else
 * reads that list: find() searches it by name, deviceTables() filters it, and the label lookups
 * build a hash from it on first use. The tables keep pointers to their arrays, so the arrays must
 * live as long as the program. A table missing from all() is unknown to all of these lookups.
 */
#include "table_tz.h"

#include <QHash>
#include <array>

// The tables besides tz, as the migrations create them.
namespace table {

namespace {

// Without a label the column gets "", which labels() skips, so columnLabel() returns an empty
// string for it.
constexpr Column integer(const char *name, const char *label = "")
{
    return column(name, Type::Integer, label);
}
constexpr Column id(const char *name, const char *label)
{
    return column(name, Type::Id, label);
}
// The value is written as SQL text, so a text default carries its own quotes: "''" is the empty
// string, "0" the number zero. Column is taken by value, so calls can be chained on the result
// without touching a shared constant.
constexpr Column notNull(Column c, const char *value = nullptr)
{
    return c.notNullDefault(value);
}

// The change history and the recycle bin.
constexpr Column historyColumns[] = {
    id("seq", "").fromVersion(2),
    notNull(text("at")),
    notNull(text("action")),
    notNull(text("tbl")),
    notNull(integer("record_id")),
    integer("device_id"),
    notNull(text("col")),
    column("old_value", Type::Untyped),
    column("new_value", Type::Untyped),
    notNull(text("os_user")),
    notNull(text("host")),
    integer("column_set").fromVersion(7),
    // A row entry's values, compressed: bytes on either engine.
    column("old_row", Type::Blob).fromVersion(12),
    column("new_row", Type::Blob).fromVersion(12),
};
// history.column_set names a row here by set_id. The unique columns text keeps each combination of
// columns stored once, however many history rows share it. The dictionary may be null, as it is
// for sets written between versions 7 and 12, before the column existed.
constexpr Column historyColumnSetColumns[] = {
    id("set_id", ""),
    notNull(text("columns")).uniqueValue(),
    // The values of the first row logged under the set, against which the
    // rows of the set are compressed.
    column("dictionary", Type::Blob).fromVersion(12),
};

// The bin's device columns carry no declared type, so that the engine
// keeps each value as tz held it.
constexpr std::array<Column, 87> binColumns = [] {
    // Slot 0 is the bin's own key, slots 1 to 83 mirror tz, and 84 to 86 say when and by whom the
    // row was deleted: 1 + 83 + 3 = 87. When tz gains a column, the size and the three fixed
    // positions must move with it, or deleted_at would overwrite the last copied column.
    std::array<Column, 87> all{{id("bin_id", "回收站序号")}};
    for (std::size_t i = 0; i < tzColumns.size(); ++i) {
        Column c = tzColumns[i];
        // Name and label stay as in tz, so columnLabel() answers for the bin too: SBMC gives
        // 设备名称(型号) under either table name.
        c.type = Type::Untyped;
        // Only the key role survives. The other roles, the uses and the places in list and form
        // belong to a live device and would otherwise be carried over to the bin's copy.
        c.role = c.role == Role::Key ? Role::Key : Role::NotEdited;
        c.uses = 0;
        c.list = {};
        c.form = {};
        all[i + 1] = c;
    }
    all[84] = notNull(text("deleted_at", "删除时间"));
    all[85] = notNull(text("deleted_by", "删除用户"));
    all[86] = notNull(text("deleted_host", "删除计算机"));
    return all;
}();

// Every record of the device's file is keyed and ordered alike.
constexpr Column recordId = id("ID", "记录序号");
// Each record table that includes this column also names SBID as its device column in described();
// the two spellings must agree.
constexpr Column recordDevice = notNull(integer("SBID", "设备序号"));
// A sort key kept apart from the dates the user enters, which have a different column name in each
// table. The default of '' means a row without a date is still ordered, ahead of every dated one.
constexpr Column recordOrder = notNull(text("RQPX", "排序日期"), "''");

// For columns that the user fills in through a record's form. The choices are one string with the
// entries parted by 、, so an entry can't contain that character itself.
constexpr Column entered(const char *name, const char *label, Input input, bool filled = false,
                         const char *choices = nullptr)
{
    return text(name, label).field(input, filled, choices);
}

constexpr Column inspectionColumns[] = {
    recordId,
    recordDevice,
    recordOrder,
    entered("JYRQ", "检验日期", Input::Date, true),
    entered("JYLB", "检验类别", Input::Choice, true, "首次检验、定期检验、监督检验、委托检验"),
    entered("JYDW", "检验单位", Input::Text, true).offering(Items::InspectionUnitNames),
    entered("JYDWDM", "检验单位代码", Input::Text, true),
    entered("JYJL", "检验结论", Input::Choice, true, "合格、复检合格、不合格"),
    entered("ZYWT", "主要问题", Input::LongText),
    entered("BGSBH", "检验报告编号", Input::Text),
    entered("XCJYRQ", "下次检验日期", Input::Date, true),
};
constexpr Column selfCheckColumns[] = {
    recordId,
    recordDevice,
    recordOrder,
    entered("JCRQ", "检查日期", Input::Date, true),
    entered("JCLX", "检查类型", Input::Choice, true, "月度检查、日常检查"),
    entered("JCR", "检查人", Input::Text, true),
    entered("JCJG", "检查结论", Input::Text),
    entered("BZ", "备注", Input::LongText),
};
// Items belong to a self-check through JCID but repeat its SBID, so they can be found by device
// without a join through zxjc. Both must be written consistently. The columns use plain text() and
// integer(), not entered(), and so have no input field of their own.
constexpr Column checkItemColumns[] = {
    recordId,
    notNull(integer("JCID", "自行检查记录序号")),
    recordDevice,
    integer("XH", "顺序"),
    text("XM", "检查项目"),
    text("ZT", "结果"),
    text("SM", "说明"),
};
constexpr Column checklistColumns[] = {
    recordId,
    integer("XH", "顺序"),
    notNull(text("XM", "检查项目")),
};
constexpr Column maintenanceColumns[] = {
    recordId,
    recordDevice,
    recordOrder,
    entered("RQ", "日期", Input::Date, true),
    entered("LB", "类别", Input::Choice, true, "维护保养、维修"),
    entered("NR", "工作内容", Input::LongText, true),
    entered("DW", "维护单位", Input::Text, true),
    entered("FY", "费用（元）", Input::Money),
    entered("XCRQ", "下次维护日期", Input::Date),
};
constexpr Column faultColumns[] = {
    recordId,
    recordDevice,
    recordOrder,
    entered("RQ", "发生日期", Input::Date, true),
    entered("SJ", "发生时间", Input::Time),
    entered("LB", "类别", Input::Choice, true, "故障、事故"),
    entered("MS", "经过描述", Input::LongText, true),
    entered("SW", "人员伤亡", Input::Text),
    entered("CL", "处理情况", Input::LongText),
    entered("SB", "上报主管部门", Input::Choice, true, "否、是"),
    entered("SBRQ", "上报日期", Input::Date),
};
constexpr Column statusColumns[] = {
    recordId,
    recordDevice,
    recordOrder,
    entered("ZT", "使用状态", Input::Choice, true, "在用、停用、报废、注销"),
    entered("RQ", "变更日期", Input::Date, true),
    entered("YY", "变更原因", Input::LongText, true),
};
// An attachment's owner is the pair JLLX and JLID. JLID alone is ambiguous, because each record
// table numbers its own rows: an inspection and a fault can both have ID 5.
constexpr Column attachmentColumns[] = {
    recordId,
    recordDevice,
    notNull(text("JLLX", "所属"), "''"),
    notNull(integer("JLID", "所属记录序号"), "0"),
    text("MC", "文件名"),
    text("LX", "类型"),
    integer("DX", "大小"),
    text("TJRQ", "添加日期"),
    column("NR", Type::Blob, "附件"),
};

// The operators' roster. Dates as yyyy-MM-dd, so that text order is date
// order. The links and attachments name rows by ID; the program removes
// them with their operator (the ledger runs no triggers).
constexpr Column operatorItemColumns[] = {
    text("code"),
    notNull(text("name")),
};
// The catalogue codes (variety in SBBZ or category in SMGZS) each item fits.
constexpr Column operatorItemFitColumns[] = {
    notNull(text("item")),
    notNull(text("code")),
};
// The roster shows the columns after id, in this order, under their labels.
constexpr Column operatorColumns[] = {
    id("id", "序号"),
    notNull(text("name", "姓名")).asRow(Control::Edit, "Name", 30),
    notNull(text("id_number", "身份证号")).asRow(Control::Edit, "IdNumber", 18),
    notNull(text("item", "作业项目")).asRow(Control::ChoiceList, "Item"),
    notNull(text("certificate_number", "证书编号")).asRow(Control::Edit, "CertificateNumber", 40),
    notNull(text("authority", "发证机关"), "''").asRow(Control::Edit, "Authority", 60),
    notNull(text("issued", "发证日期")).asRow(Control::Date, "Issued"),
    notNull(text("expires", "有效期至")).asRow(Control::Date, "Expires"),
    notNull(text("renewed", "复审日期"), "''").asRow(Control::Date, "Renewed"),
    notNull(text("employer", "工作单位"), "''").asRow(Control::Edit, "Employer", 60),
    notNull(text("phone", "联系电话"), "''").asRow(Control::Edit, "Phone", 30),
    notNull(text("status", "状态"), "'在职'").asRow(Control::ChoiceList, "Status"),
};
// The limit is 20 × 1024 × 1024 = 20971520 bytes, 20 MiB, with exactly that size still accepted. A
// check constraint lets null pass, so notNull is what rules out a row without content.
constexpr Column operatorAttachmentColumns[] = {
    id("id", "序号"),
    notNull(integer("operator_id", "作业人员序号")),
    notNull(text("file_name", "文件名")),
    notNull(text("kind", "类型")),
    notNull(column("content", Type::Blob, "附件")).checked("length(content) <= 20971520"),
};
// The role values in the check are repeated in the partial index vehicle_operators_safety;
// renaming a role means changing both, and the rows already stored.
constexpr Column vehicleOperatorColumns[] = {
    notNull(integer("device_id")),
    notNull(integer("operator_id")),
    notNull(text("role")).checked("role in ('操作人员', '安全员')"),
};
constexpr Column operatorSettingColumns[] = {
    text("key"),
    notNull(text("value")),
};

// The drivers' daily checks: each device's label token, the checklists per
// variety (variety '' the one every variety starts from), the checks with
// their items, the defects they open, refused sign-ins and the drivers' PIN
// hashes (a slow salted hash, never shown).
constexpr Column deviceLabelColumns[] = {
    integer("device_id", "设备序号"),
    notNull(text("token", "标签")).uniqueValue(),
    notNull(text("made", "生成时间")),
};
// Position orders the items within one variety, which is why the index covers variety and position
// together.
constexpr Column dailyChecklistColumns[] = {
    id("id", "序号"),
    notNull(text("variety", "设备品种"), "''"),
    notNull(integer("position", "顺序")),
    notNull(text("item", "检查项目")),
    notNull(integer("stops", "停用项"), "0"),
};
constexpr Column dailyCheckColumns[] = {
    id("id", "序号"),
    notNull(integer("device_id", "设备序号")),
    notNull(integer("operator_id", "点检人")),
    notNull(text("checked_at", "点检时间")),
    notNull(text("address", "手机地址"), "''"),
};
// Item text and the stops flag are held here in their own right, with no reference to a
// daily_checklist row. Later edits to the checklist therefore leave the results of past checks as
// they were.
constexpr Column dailyCheckItemColumns[] = {
    id("id", "序号"),
    notNull(integer("check_id", "点检序号")),
    notNull(integer("device_id", "设备序号")),
    notNull(integer("position", "顺序")),
    notNull(text("item", "检查项目")),
    notNull(integer("stops", "停用项"), "0"),
    notNull(text("result", "结果")).checked("result in ('正常', '异常')"),
    notNull(text("note", "说明"), "''"),
};
// Only closed_at and closed_by, besides the key, may be null, so an open defect is one without a
// closing time. The index on device_id and closed_at fits the search for a device's open defects.
constexpr Column defectColumns[] = {
    id("id", "序号"),
    notNull(integer("device_id", "设备序号")),
    notNull(integer("check_item_id", "检查结果序号")),
    notNull(text("item", "检查项目")),
    notNull(integer("stops", "停用项"), "0"),
    notNull(text("note", "说明"), "''"),
    notNull(integer("operator_id", "发现人")),
    notNull(text("opened_at", "发现时间")),
    text("closed_at", "关闭时间"),
    integer("closed_by", "维修记录序号"),
};
// The certificate number is kept as text and there is no operator_id, so a refusal can be recorded
// even when the number matches no operator.
constexpr Column signInRefusalColumns[] = {
    id("id", "序号"),
    notNull(integer("device_id", "设备序号")),
    notNull(text("at", "时间")),
    notNull(text("certificate_number", "证书编号")),
    notNull(text("reason", "原因")),
    notNull(text("address", "手机地址"), "''"),
};
// operator_id is the table's key, so an operator has at most one PIN row, and setting a new PIN
// has to replace it. The value comes from the roster and isn't assigned by the engine.
constexpr Column operatorPinColumns[] = {
    integer("operator_id", "作业人员序号"),
    notNull(text("pin_hash", "点检密码")),
    notNull(text("set_at", "设置时间")),
};

// The overview's counts per using unit, use (1 in use) and month (yyyy-MM):
// the devices with a monthly self-check, the faults and the accidents; and
// the same of the whole ledger.
constexpr Column dashboardCountColumns[] = {
    id("id", ""),
    notNull(text("unit"), "''"),
    notNull(text("unit_code"), "''"),
    notNull(integer("in_use"), "1"),
    notNull(text("month")),
    notNull(integer("self_checked"), "0"),
    notNull(integer("faults"), "0"),
    notNull(integer("accidents"), "0"),
};
// The columns of dashboard_counts without unit and unit_code, so the whole ledger's figures can be
// read by month without adding up the units.
constexpr Column dashboardTotalColumns[] = {
    id("id", ""),
    notNull(integer("in_use"), "1"),
    notNull(text("month")),
    notNull(integer("self_checked"), "0"),
    notNull(integer("faults"), "0"),
    notNull(integer("accidents"), "0"),
};

// The lookups the shipped ledger brings.
constexpr Column areaColumns[] = {text("bmmc"), text("xzqh")};
constexpr Column catalogueColumns[] = {text("sbm"), text("mc"), text("dm")};

// An entry reads: name, columns, a different spelling for the server, unique, condition, and the
// schema version that adds it. history_col ignores case on either engine, by collation on one and
// by lower() on the other. history_column_set needs its 7, because the column it covers only
// arrives with that version.
constexpr Index historyIndexes[] = {
    {"history_at", "at"},
    {"history_device", "device_id"},
    {"history_col", "col collate nocase", "lower(col)"},
    {"history_action", "action"},
    {"history_column_set", "column_set", nullptr, false, nullptr, 7},
};
// Not unique: the bin's key is bin_id, so the same device ID may lie in the bin several times.
constexpr Index binIndexes[] = {{"tz_deleted_id", "ID"}};
// The figures and reports read a period's records by their dates; on the
// server a prefix of each text, so that a field of any length fits.
constexpr Index inspectionIndexes[] = {{"jyjl_sbid", "SBID, RQPX"},
                                       {"jyjl_date", "RQPX, SBID", "left(RQPX, 64), SBID", false, nullptr, 11}};
// The first index gives one device's checks in date order. The second leads with the check type,
// so the monthly checks of a period can be read across all devices without passing over the daily
// ones.
constexpr Index selfCheckIndexes[] = {{"zxjc_sbid", "SBID, RQPX"},
                                      {"zxjc_month", "JCLX, RQPX, SBID", "left(JCLX, 64), left(RQPX, 64), SBID", false,
                                       nullptr, 11}};
// JCID finds the items of one check, SBID those of a device.
constexpr Index checkItemIndexes[] = {{"zxjcxm_jcid", "JCID"}, {"zxjcxm_sbid", "SBID"}};
constexpr Index maintenanceIndexes[] = {{"wbjl_sbid", "SBID, RQPX"}};
// The two orders serve different questions: SBID first for one device's history, RQPX first for a
// period over all devices. The date index came in version 11, long after the table's 3, and so
// carries its own version.
constexpr Index faultIndexes[] = {{"gzsg_sbid", "SBID, RQPX"},
                                  {"gzsg_date", "RQPX, SBID", "left(RQPX, 64), SBID", false, nullptr, 11}};
constexpr Index statusIndexes[] = {{"syzt_sbid", "SBID, RQPX"},
                                   {"syzt_date", "RQPX, SBID", "left(RQPX, 64), SBID", false, nullptr, 11}};
constexpr Index attachmentIndexes[] = {{"fj_sbid", "SBID"}, {"fj_jl", "JLLX, JLID"}};
constexpr Index operatorIndexes[] = {{"operators_expires", "expires"}};
constexpr Index operatorAttachmentIndexes[] = {{"operator_attachments_operator", "operator_id"}};
// The composite key starts with device_id and is no help in finding the devices of an operator,
// hence the first index. The second is unique only over rows that meet its condition, so a device
// may still have many rows with the role 操作人员.
constexpr Index vehicleOperatorIndexes[] = {
    {"vehicle_operators_operator", "operator_id"},
    // One safety officer per vehicle.
    {"vehicle_operators_safety", "device_id", nullptr, true, "role = '安全员'"},
};

constexpr Index dailyChecklistIndexes[] = {{"daily_checklist_variety", "variety, position"}};
// The first index can't serve a period over all devices, since it starts with the device; the
// second does that.
constexpr Index dailyCheckIndexes[] = {{"daily_checks_device", "device_id, checked_at"}, {"daily_checks_at", "checked_at"}};
constexpr Index dailyCheckItemIndexes[] = {{"daily_check_items_check", "check_id"}, {"daily_check_items_device", "device_id"}};
constexpr Index defectIndexes[] = {{"defects_device", "device_id, closed_at"}};
constexpr Index signInRefusalIndexes[] = {{"sign_in_refusals_device", "device_id"}};
constexpr Index dashboardCountIndexes[] = {{"dashboard_counts_unit", "unit_code, month", "left(unit_code, 64), month"}};
constexpr Index dashboardTotalIndexes[] = {{"dashboard_totals_month", "month"}};

// N is deduced from the array, so the count can't drift from the entries. The table keeps the
// array's address, not a copy, so only arrays of static lifetime may be passed. It works on a copy
// of t and returns it, which lets the calls nest as record(indexed(described(…))).
template <std::size_t N>
constexpr Table indexed(Table t, const Index (&indexes)[N])
{
    t.indexData = indexes;
    t.indexCount = N;
    return t;
}

// The records of the device's file take keys never given before.
constexpr Table record(Table t)
{
    // Other rows name records by number, as JCID and JLID do. If a deleted record's number were
    // given out again, leftover rows would seem to belong to the new record.
    t.autoincrement = true;
    return t;
}

// An empty key means there is no single key column; such a table may set compositeKey afterwards.
// An empty deviceColumn means its rows belong to no device. since is the schema version that
// creates the table, with 0 for those the ledger starts with.
template <std::size_t N>
constexpr Table described(const char *name, const char *label, const char *key, const char *deviceColumn,
                          const Column (&columns)[N], int since, bool followsDevice = false)
{
    return {name, label, key, deviceColumn, columns, N, since, followsDevice};
}

// It has a device column, yet followsDevice stays false, so deviceTables() leaves it out and a
// device's history isn't handled along with its records. The bin is treated the same way.
constexpr Table history = indexed(described("history", "修改记录", "seq", "device_id", historyColumns, 2), historyIndexes);
constexpr Table historyColumnSets =
    described("history_column_sets", "修改记录的字段组", "set_id", "", historyColumnSetColumns, 7);
// Written out as braces because binColumns is a std::array, which the array reference in
// described() can't bind to.
constexpr Table bin = indexed({"tz_deleted", "回收站", "bin_id", "ID", binColumns.data(), binColumns.size(), 2}, binIndexes);
constexpr Table inspections = record(indexed(described("jyjl", "检验记录", "ID", "SBID", inspectionColumns, 3, true), inspectionIndexes));
constexpr Table selfChecks = record(indexed(described("zxjc", "自行检查", "ID", "SBID", selfCheckColumns, 3, true), selfCheckIndexes));
constexpr Table checkItems = record(indexed(described("zxjcxm", "检查项目", "ID", "SBID", checkItemColumns, 3, true), checkItemIndexes));
constexpr Table checklist = record(described("zxjcmb", "自行检查项目", "ID", "", checklistColumns, 3));
constexpr Table maintenance = record(indexed(described("wbjl", "维护保养/维修", "ID", "SBID", maintenanceColumns, 3, true), maintenanceIndexes));
constexpr Table faults = record(indexed(described("gzsg", "故障/事故", "ID", "SBID", faultColumns, 3, true), faultIndexes));
constexpr Table statuses = record(indexed(described("syzt", "使用状态", "ID", "SBID", statusColumns, 3, true), statusIndexes));
constexpr Table attachments = record(indexed(described("fj", "附件", "ID", "SBID", attachmentColumns, 3, true), attachmentIndexes));
constexpr Table operatorItems = described("operator_items", "作业项目", "code", "", operatorItemColumns, 4);
constexpr Table operatorItemFits = [] {
    Table t = described("operator_item_fits", "作业项目适用的设备", "", "", operatorItemFitColumns, 4);
    t.compositeKey = "item, code";
    return t;
}();
constexpr Table operatorRoster = indexed(described("operators", "作业人员台账", "id", "", operatorColumns, 4), operatorIndexes);
constexpr Table operatorAttachments = indexed(
    described("operator_attachments", "作业人员附件", "id", "", operatorAttachmentColumns, 4), operatorAttachmentIndexes);
// A device's operators; the link has no key of its own and is erased by its device.
constexpr Table vehicleOperators = [] {
    Table t = described("vehicle_operators", "设备作业人员", "", "device_id", vehicleOperatorColumns, 4, true);
    // Role is part of the key, so one operator can be both driver and safety officer of a device,
    // but not twice in the same role.
    t.compositeKey = "device_id, operator_id, role";
    return indexed(t, vehicleOperatorIndexes);
}();
// Until its keys joined the ledger's settings.
constexpr Table operatorSettings = [] {
    Table t = described("operator_settings", "到期提醒", "key", "", operatorSettingColumns, 4);
    // The description stays although the table is gone: a ledger older than version 4 still has to
    // create it on the way up, and version 8 then drops it once its data has moved to
    // ledger_settings.
    t.dropped = 8;
    return t;
}();
// The settings every computer of the ledger shares, one row per key; the
// history names a key as its column (ProgramSettings::label).
constexpr Column ledgerSettingColumns[] = {
    text("key"),
    notNull(text("value")),
};
constexpr Table ledgerSettings = described("ledger_settings", "提醒设置", "key", "", ledgerSettingColumns, 8);
// The device number is both the key and the device column, so a device has at most one label, and
// a new token replaces the old one.
constexpr Table deviceLabels = described("device_labels", "扫码点检标签", "device_id", "device_id", deviceLabelColumns, 9, true);
constexpr Table dailyChecklist =
    record(indexed(described("daily_checklist", "日常检查项目", "id", "", dailyChecklistColumns, 9), dailyChecklistIndexes));
constexpr Table dailyChecks =
    record(indexed(described("daily_checks", "日常检查", "id", "device_id", dailyCheckColumns, 9, true), dailyCheckIndexes));
constexpr Table dailyCheckItems = record(
    indexed(described("daily_check_items", "日常检查结果", "id", "device_id", dailyCheckItemColumns, 9, true), dailyCheckItemIndexes));
constexpr Table defects = record(indexed(described("defects", "缺陷", "id", "device_id", defectColumns, 9, true), defectIndexes));
constexpr Table signInRefusals = record(
    indexed(described("sign_in_refusals", "点检登录拒绝", "id", "device_id", signInRefusalColumns, 9, true), signInRefusalIndexes));
constexpr Table operatorPins = described("operator_pins", "点检密码", "operator_id", "", operatorPinColumns, 9);
// No device column and not followsDevice: the rows are sums over devices, so none of them can be
// removed along with a single device.
constexpr Table dashboardCounts =
    indexed(described("dashboard_counts", "统计汇总", "id", "", dashboardCountColumns, 13), dashboardCountIndexes);
constexpr Table dashboardTotals =
    indexed(described("dashboard_totals", "统计合计", "id", "", dashboardTotalColumns, 13), dashboardTotalIndexes);
constexpr Table areas = described("bumen", "归属管理区", "", "", areaColumns, 0);
constexpr Table catalogue = described("tzsbmlgl", "设备类别和品种", "", "", catalogueColumns, 0);

} // namespace

// operatorRoster is local to this source, so this is how other code reaches it without a search by
// name. It is the same object that find("operators") returns.
const Table &operators()
{
    return operatorRoster;
}

// The order matters, as the schema statements of a version follow it; a table that others refer to
// stands ahead of them, as zxjc does before zxjcxm. The pointers refer to constants and stay valid
// for the whole run.
const std::vector<const Table *> &all()
{
    static const std::vector<const Table *> tables = {
        &tz, &areas, &catalogue, &history, &bin, &inspections, &selfChecks, &checkItems, &checklist, &maintenance,
        &faults, &statuses, &attachments, &operatorItems, &operatorItemFits, &operatorRoster, &operatorAttachments,
        &vehicleOperators, &operatorSettings, &historyColumnSets, &ledgerSettings, &deviceLabels, &dailyChecklist,
        &dailyChecks, &dailyCheckItems, &defects, &signInRefusals, &operatorPins, &dashboardCounts,
        &dashboardTotals,
    };
    return tables;
}

// Ignores case, so "JYJL" and "jyjl" find the same table. An unknown or empty name gives nullptr,
// which the caller has to check. Dropped tables are still found.
const Table *find(const QString &name)
{
    for (const Table *t : all()) {
        if (name.compare(QLatin1String(t->name), Qt::CaseInsensitive) == 0)
            return t;
    }
    return nullptr;
}

// Returns the tables whose rows go with their device, in the order of all(). tz itself isn't among
// them, so a caller that handles a whole device must deal with its tz row separately. The vector
// is built anew on each call.
std::vector<const Table *> deviceTables()
{
    std::vector<const Table *> tables;
    for (const Table *t : all()) {
        if (t->followsDevice)
            tables.push_back(t);
    }
    return tables;
}

namespace {

// The line break can't occur in a table or column name here, so a joined key never equals a bare
// table name, and "ab" with "c" stays distinct from "a" with "bc". Lower case on both parts makes
// the lookup ignore case.
QString labelKey(const QString &tableName, const QString &column)
{
    return tableName.toLower() + QLatin1Char('\n') + column.toLower();
}

// Asked once per history line: looked up, not searched.
const QHash<QString, QString> &labels()
{
    // Filled once, on the first call, and only read after that. Table labels are stored under the
    // lower-case table name and column labels under labelKey(), both in the same hash.
    static const QHash<QString, QString> all = [] {
        QHash<QString, QString> result;
        // The qualifier is needed: inside this initializer a bare all means the hash being built,
        // not the function.
        for (const Table *t : table::all()) {
            result.insert(t->tableName().toLower(), QString::fromUtf8(t->label));
            for (const Column &c : *t) {
                // Tests for an empty label, not a null one, so each column must have a label
                // pointer, even if only to "".
                if (*c.label)
                    result.insert(labelKey(t->tableName(), c.columnName()), c.labelText());
            }
        }
        return result;
    }();
    return all;
}

} // namespace

// An unknown table gives an empty string, so the caller can fall back to the name itself.
QString tableLabel(const QString &name)
{
    return labels().value(name.toLower());
}

// For example, "JYJL" and "jydw" become the key "jyjl\njydw" and give 检验单位. An unknown column and
// one without a label both give an empty string and can't be told apart.
QString columnLabel(const QString &tableName, const QString &column)
{
    return labels().value(labelKey(tableName, column));
}

} // namespace table

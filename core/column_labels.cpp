/*
 * Finds the Chinese names of tables and columns for display. Columns of `tz` are named from a hash
 * in this file, after schema::find has settled their spelling; columns of other tables come from
 * the fields that deviceFile::kinds() describes. Table names are sought among those kinds first
 * and then in a second hash. A name found nowhere gives an empty text, not an error, so callers
 * have to allow for one.
 */
#include "column_labels.h"

#include "device_file.h"
#include "schema.h"

#include <QHash>

namespace schema {

namespace {

// From the registration form's labels without their colon. Columns without a
// label of their own there take the list's header, the label of their first
// control, or the name of what they hold; the second "联系电话" says whose.
const QHash<QString, QString> &labels()
{
    // QHash compares keys case-sensitively, so each key must be spelled exactly as the schema's
    // column name; a column without an entry gets an empty label. Labels must stay distinct for a
    // header row to be mapped back, which is why CQDWYZBM and SYDWYZBM differ in their last
    // character (邮政编码, 邮政编号).
    static const QHash<QString, QString> table = {
        {"ID", "序号"},
        {"ZCDJJG", "注册登记机构"},
        {"GXRQ", "录入日期"},
        {"ZCDJRQ", "注册登记日期"},
        {"CCPZBH", "检验合格标志编号"},
        {"SBCQDW", "产权单位名称"},
        {"CQDWDM", "产权单位代码"},
        {"CQFRDBR", "单位法人代表"},
        {"CQDWGLR", "管理负责人"},
        {"CQDWDH", "产权单位联系电话"},
        {"SBSYDD", "使用场所"},
        {"SBCZRY", "操作人员"},
        {"SBMC", "设备名称(型号)"},
        {"SBLB", "设备种类"},
        {"SBXH", "是否拖车"},
        {"SJDW", "设计单位"},
        {"SJDWDM", "设计单位代码"},
        {"ZZDW", "制造单位"},
        {"ZZDWDM", "制造单位代码"},
        {"ZZDWDH", "制造单位电话"},
        {"ZZZGZS", "制造资格证书"},
        {"CCBH", "出厂编号"},
        {"AZDW", "安装单位"},
        {"AZDWDM", "安装单位代码"},
        {"JGYSRQ", "竣工验收日期"},
        {"AZYSJYJG", "验收检验机构"},
        {"WXBYDW", "维修保养单位"},
        {"WBZGZSH", "维保资格证书号"},
        {"WBDWDM", "维修保养单位代码"},
        {"WBZRR", "维保责任人"},
        {"WBDH", "维保单位电话"},
        {"DXZQ", "大修周期"},
        {"QZJXZH", "排量功率"},
        {"QZJXTSLJ", "核定载重"},
        {"JYDW", "检验单位"},
        {"JYDWDM", "检验单位代码"},
        {"JYRQ", "检验日期"},
        {"JYLB", "检验类别"},
        {"ZYWT", "主要问题"},
        {"JYJL", "检验结论"},
        {"BGSBH", "检验报告编号"},
        {"XCJYRQ", "下次检验日期"},
        {"SBSYDW", "使用单位名称"},
        {"SYDWDM", "使用单位代码"},
        {"SYDWDZ", "使用单位地址"},
        {"AQGLLXDH", "联系电话"},
        {"SBZCDB", "注册代码"},
        {"DWNBBH", "单位内部编号"},
        {"TJYSBKBH", "验收报告编号"},
        {"TYRQ", "投用日期"},
        {"WBZQ", "维保周期"},
        {"SJFW", "发动机号"},
        {"SJYXQZ", "外部尺寸"},
        {"FTYSNL", "最高车速"},
        {"ZXJL", "车架号"},
        {"KDFD", "空车总重"},
        {"GZJB", "准乘人数"},
        {"SMGZS", "设备类别"},
        {"SBBZ", "设备品种"},
        {"SGLB", "事故类别"},
        {"SGFSRQ", "事故发生时间"},
        {"SGCL", "事故处理"},
        {"CQDWZC", "产权单位地址"},
        {"CQDWYZBM", "邮政编码"},
        {"SYDWYZBM", "邮政编号"},
        {"AQGLBM", "安全管理部门"},
        {"AQGLRY", "安全管理人员"},
        {"ZZZGZSH", "制造资格证书号"},
        {"ZZRQ", "制造日期"},
        {"SYCH", "适用场合"},
        {"QZJTSGD", "车辆驱动方式"},
        {"TJYSDW", "设备使用地点"},
        {"QZJGZBJ", "燃料种类"},
        {"CNCLYXSD", "颜色"},
        {"CNCLEDZH", "车辆牌照"},
        {"CNCLDLFS", "系统名称"},
        {"TJDW", "设备存放地点"},
        {"SBBDFS", "设备变动方式"},
        {"BDZYXM", "变动主要项目"},
        {"SBBDRQ", "设备变动日期"},
        {"BDCDDW", "变动承担单位"},
        {"CDDWDM", "承担单位代码"},
        {"GSGLDM", "归属管理区"},
    };
    return table;
}

} // namespace

QString label(const QString &column)
{
    // The lookup uses the schema's spelling and not the caller's: "sbmc" is found as column SBMC
    // and then gives 设备名称(型号).
    const Column *found = find(column);
    return found ? labels().value(QLatin1String(found->name)) : QString();
}

QString tableLabel(const QString &table)
{
    // A table that a record kind describes takes its caption from there; an entry for the same
    // table in the hash below would not be reached.
    for (const deviceFile::KindInfo &kind : deviceFile::kinds()) {
        if (kind.table.compare(table, Qt::CaseInsensitive) == 0)
            return kind.caption;
    }
    static const QHash<QString, QString> tables = {
        {"tz", "设备台账"},
        {"bumen", "归属管理区"},
        {"tzsbmlgl", "设备类别和品种"},
        {"history", "修改记录"},
        {"tz_deleted", "回收站"},
        {"zxjcxm", "自行检查的检查项"},
        {"zxjcmb", "自行检查项目"},
        {"fj", "设备档案的附件"},
        {"operators", "作业人员台账"},
        {"operator_items", "作业项目"},
        {"operator_item_fits", "作业项目适用的设备"},
        {"operator_attachments", "作业人员的证书附件"},
        {"vehicle_operators", "设备作业人员"},
        {"operator_settings", "作业人员提醒设置"},
        {"ledger_settings", "提醒设置"},
    };
    // The name is lowered to meet the keys, so "TZ_Deleted" gives 回收站; a key written with a
    // capital would never match.
    return tables.value(table.toLower());
}

QString fieldLabel(const QString &table, const QString &column)
{
    if (table.compare(QLatin1String("tz"), Qt::CaseInsensitive) == 0)
        return label(column);
    // A matching table without the column does not end the search: should two kinds share a table,
    // the fields of the later one are still tried.
    for (const deviceFile::KindInfo &kind : deviceFile::kinds()) {
        if (kind.table.compare(table, Qt::CaseInsensitive) != 0)
            continue;
        for (const deviceFile::Field &field : kind.fields) {
            if (field.column.compare(column, Qt::CaseInsensitive) == 0)
                return field.label;
        }
    }
    return {};
}

} // namespace schema

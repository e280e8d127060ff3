#pragma once

#include "table_description.h"

#include <array>

// Table `tz`, the ledger of devices: every column once, in the order that
// every whole-row statement uses and the hand-in file keeps, with its label,
// its role, its place in the list and on the registration form's pages.
namespace table {

// The texts every device holds in the columns of role FixedText, whichever
// way it enters the ledger (the form's two disabled fields show them), and
// the plate prefix the form puts before every typed plate number.
inline constexpr const char *deviceKindText = "场(厂)内专用机动车辆";
inline constexpr const char *registrationBodyText = "朔原登记署";
inline constexpr const char *platePrefix = "厂内-粤A·";

inline constexpr Page tzPages[] = {
    {"TabSheet1", "单位基本信息"},
    {"TabSheet2", "设备基本信息", 6, "Bevel1"},
    {"TabSheet3", "检验信息"},
};

namespace tzColumn {

constexpr unsigned device = Copied | Exported;

constexpr Column t(const char *name, const char *label)
{
    return text(name, label).used(device);
}
constexpr Column edit(const char *name, const char *label, int page, int row, Place place, int tab,
                      unsigned settings = Plain)
{
    return t(name, label).on(page, row, place, Control::Edit, tab, settings);
}
constexpr Column date(const char *name, const char *label, int page, int row, Place place, int tab,
                      unsigned settings = SkyBlue)
{
    return t(name, label).withRole(Role::PickerDate).on(page, row, place, Control::Date, tab, settings);
}
constexpr Column notEdited(const char *name, const char *label)
{
    return t(name, label).withRole(Role::NotEdited);
}

} // namespace tzColumn

// Labels are unique, so that a header row can be mapped back; columns
// without a label of their own on the form take the list's header, the
// label of their first control, or the name of what they hold.
inline constexpr std::array<Column, 83> tzColumns = [] {
    using namespace tzColumn;
    constexpr Place L = Place::Left, W = Place::Wide, M = Place::Middle, R = Place::Right;
    return std::array<Column, 83>{{
        column("ID", Type::Id, "序号").used(Exported).listed(1, "序号", "000000"),
        t("ZCDJJG", "注册登记机构").fixed(registrationBodyText).on(1, 9, R, Control::Edit, 12, Disabled),
        t("GXRQ", "录入日期").withRole(Role::TodayDate).listed(5, "录入日期", "2024/12/31"),
        t("ZCDJRQ", "注册登记日期").withRole(Role::TodayDate),
        edit("CCPZBH", "检验合格标志编号", 2, 7, R, 14),
        edit("SBCQDW", "产权单位名称", 1, 4, W, 2),
        edit("CQDWDM", "产权单位代码", 1, 4, R, 3, WideCode).sized(0, 18),
        edit("CQFRDBR", "单位法人代表", 1, 6, L, 21),
        edit("CQDWGLR", "管理负责人", 1, 6, M, 22),
        // The second "联系电话" of the form says whose.
        edit("CQDWDH", "产权单位联系电话", 1, 6, R, 23).captioned("联系电话"),
        edit("SBSYDD", "使用场所", 2, 3, W, 1),
        edit("SBCZRY", "操作人员", 1, 7, R, 25),
        edit("SBMC", "设备名称(型号)", 2, 1, R, 0, SkyBlue),
        t("SBLB", "设备种类")
            .fixed(deviceKindText)
            .listed(4, "设备类型", deviceKindText)
            .on(1, 8, L, Control::ComboEdit, 13, Disabled | FitText),
        t("SBXH", "是否拖车").withRole(Role::TrailerFlag).on(2, 3, R, Control::RadioPair, 2),
        notEdited("SJDW", "设计单位"),
        notEdited("SJDWDM", "设计单位代码"),
        edit("ZZDW", "制造单位", 2, 8, W, 15),
        edit("ZZDWDM", "制造单位代码", 2, 8, R, 16),
        notEdited("ZZDWDH", "制造单位电话"),
        notEdited("ZZZGZS", "制造资格证书"),
        edit("CCBH", "出厂编号", 2, 4, M, 5).used(Searched),
        notEdited("AZDW", "安装单位"),
        notEdited("AZDWDM", "安装单位代码"),
        date("JGYSRQ", "竣工验收日期", 2, 11, L, 19),
        edit("AZYSJYJG", "验收检验机构", 2, 10, W, 17),
        edit("WXBYDW", "维修保养单位", 2, 12, W, 22),
        edit("WBZGZSH", "维保资格证书号", 2, 11, R, 21),
        edit("WBDWDM", "维修保养单位代码", 2, 12, R, 23),
        edit("WBZRR", "维保责任人", 2, 13, L, 24),
        edit("WBDH", "维保单位电话", 2, 14, L, 27),
        edit("DXZQ", "大修周期", 2, 13, R, 26),
        edit("QZJXZH", "排量功率", 2, 4, L, 4, SkyBlue),
        edit("QZJXTSLJ", "核定载重", 2, 4, R, 6, SkyBlue),
        t("JYDW", "检验单位")
            .withRole(Role::InspectionUnit)
            .on(3, 1, W, Control::ChoiceList, 0, SkyBlue)
            .offering(Items::InspectionUnitNames),
        t("JYDWDM", "检验单位代码")
            .on(3, 1, R, Control::ComboEdit, 1, SkyBlue | Disabled)
            .offering(Items::InspectionUnitCodes),
        date("JYRQ", "检验日期", 3, 2, L, 13),
        edit("JYLB", "检验类别", 3, 2, M, 2, SkyBlue),
        edit("ZYWT", "主要问题", 3, 2, R, 3, SkyBlue),
        edit("JYJL", "检验结论", 3, 3, L, 4, SkyBlue),
        edit("BGSBH", "检验报告编号", 3, 3, M, 5, SkyBlue),
        date("XCJYRQ", "下次检验日期", 3, 3, R, 14).listed(7, "下次检验日期", "2024/12/31"),
        edit("SBSYDW", "使用单位名称", 1, 1, W, 0, SkyBlue)
            .used(Searched)
            .listed(3, "使用单位名称", "广州某某机械设备有限公司"),
        // A unified social credit code has 18 characters.
        edit("SYDWDM", "使用单位代码", 1, 1, R, 1, SkyBlue | WideCode)
            .sized(0, 18)
            .used(Searched)
            .listed(2, "使用单位代码", "91440101MA59A6UX7Q"),
        edit("SYDWDZ", "使用单位地址", 1, 2, W, 4),
        edit("AQGLLXDH", "联系电话", 1, 3, R, 24),
        t("SBZCDB", "注册代码")
            .withRole(Role::RegistrationCode)
            .used(Searched)
            .listed(6, "设备注册代码", "51104401202400100001")
            .on(1, 9, W, Control::CodeBlocks, 8, SkyBlue),
        edit("DWNBBH", "单位内部编号", 2, 7, L, 13),
        edit("TJYSBKBH", "验收报告编号", 2, 10, R, 18),
        date("TYRQ", "投用日期", 2, 11, M, 20),
        edit("WBZQ", "维保周期", 2, 13, M, 25),
        edit("SJFW", "发动机号", 2, 5, L, 7),
        edit("SJYXQZ", "外部尺寸", 2, 5, M, 8),
        edit("FTYSNL", "最高车速", 2, 6, M, 11),
        edit("ZXJL", "车架号", 2, 6, R, 12, SkyBlue),
        edit("KDFD", "空车总重", 2, 5, R, 9),
        edit("GZJB", "准乘人数", 2, 6, L, 10, SkyBlue),
        t("SMGZS", "设备类别").withRole(Role::Category).on(1, 8, M, Control::ChoiceList, 6, SkyBlue),
        t("SBBZ", "设备品种").withRole(Role::Variety).on(1, 8, R, Control::ChoiceList, 7, SkyBlue),
        edit("SGLB", "事故类别", 3, 4, L, 6),
        edit("SGFSRQ", "事故发生时间", 3, 4, M, 7),
        edit("SGCL", "事故处理", 3, 4, R, 8),
        edit("CQDWZC", "产权单位地址", 1, 5, W, 14),
        edit("CQDWYZBM", "邮政编码", 1, 5, R, 15),
        edit("SYDWYZBM", "邮政编号", 1, 2, R, 16),
        edit("AQGLBM", "安全管理部门", 1, 3, L, 17),
        edit("AQGLRY", "安全管理人员", 1, 3, M, 19),
        notEdited("ZZZGZSH", "制造资格证书号"),
        date("ZZRQ", "制造日期", 2, 9, L, 35),
        edit("SYCH", "适用场合", 2, 9, R, 34),
        edit("QZJTSGD", "车辆驱动方式", 2, 2, L, 28),
        edit("TJYSDW", "设备使用地点", 1, 7, W, 18),
        edit("QZJGZBJ", "燃料种类", 2, 2, M, 29),
        edit("CNCLYXSD", "颜色", 2, 2, R, 30),
        t("CNCLEDZH", "车辆牌照").withRole(Role::Plate).on(2, 1, L, Control::PrefixedEdit, 31, SkyBlue).opening(platePrefix),
        edit("CNCLDLFS", "系统名称", 2, 1, M, 33),
        edit("TJDW", "设备存放地点", 1, 10, W, 20),
        edit("SBBDFS", "设备变动方式", 3, 5, L, 9),
        edit("BDZYXM", "变动主要项目", 3, 5, M, 10),
        // The one picker the creation leaves alone: it keeps this opening date.
        date("SBBDRQ", "设备变动日期", 3, 5, R, 15, Plain).opening("2012-08-07"),
        edit("BDCDDW", "变动承担单位", 3, 6, W, 11),
        edit("CDDWDM", "承担单位代码", 3, 6, R, 12),
        t("GSGLDM", "归属管理区").withRole(Role::Region).on(1, 10, R, Control::ChoiceList, 5, SkyBlue),
    }};
}();

inline constexpr Table tz = {"tz", "设备台账", "ID", "ID", tzColumns.data(), tzColumns.size(), 0, false, true};

} // namespace table

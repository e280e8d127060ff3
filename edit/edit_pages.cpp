/*
 * Describes the controls of the registration form as tables, one function for each page, which
 * pages() gathers into a single list on its first call. An entry ties a cell position and label to
 * the control's name, its member pointer in TEditForm, its kind and its place in the keyboard
 * order. The order of entries matters as well as their row and place: a control shares a cell with
 * the one before it, and a WideCode field takes room from the Wide cell before it. Names are also
 * lookup keys, since the form's handlers find controls by strings such as "SMGZS", which the
 * compiler does not check against these tables.
 */
#include "edit_pages.h"

#include "catalogue.h"
#include "column_labels.h"
#include "schema.h"

namespace editPages {

namespace {

// The inspection bodies' names, or their codes, in the order the core keeps them.
QStringList inspectionUnitTexts(bool codes)
{
    // Names and codes come from the same sequence, so entry i of one list belongs to entry i of
    // the other. JYDWChange relies on this when it copies the index of JYDW to JYDWDM.
    QStringList texts;
    for (const catalogue::InspectionBody &body : catalogue::inspectionBodies())
        texts << (codes ? body.code : body.name);
    return texts;
}

// The digits in each of the four blocks of a registration code. A whole code has 20 and the three
// typed blocks together 16, which leaves 4 for the first, the block SBBZChange fills with the
// variety's code.
constexpr const std::array<int, 4> &codeBlocks = catalogue::registrationCodeBlocks;

// The name once, for both the control's name and its member.
#define CONTROL(name) #name, &TEditForm::name

// The tab numbers run from 0 to 25, each used once, and do not follow the rows: after the using
// unit's name and code (0, 1) the keyboard goes to the owner's name and code in row 4 (2, 3), then
// back to row 2 (4). A control added in between needs the later numbers moved up.
std::vector<ControlEntry> unitPage()
{
    // The values after the tab number are positional: settings, text, maxLength, widthInDigits. An
    // empty text therefore stands before any length. For CQDWDM, "0, 18" means no limit on the
    // input but room for 18 characters; blocks 2 to 4 of the registration code give the same
    // number twice, as limit and as width.
    return {
        {1, Place::Wide, "使用单位名称：", CONTROL(SBSYDW), Kind::Edit, 0, SkyBlue},
        // A unified social credit code has 18 characters.
        {1, Place::Right, "使用单位代码：", CONTROL(SYDWDM), Kind::Edit, 1, SkyBlue | WideCode, "", 0, 18},
        {2, Place::Wide, "使用单位地址：", CONTROL(SYDWDZ), Kind::Edit, 4},
        {2, Place::Right, "邮政编号：", CONTROL(SYDWYZBM), Kind::Edit, 16},
        {3, Place::Left, "安全管理部门：", CONTROL(AQGLBM), Kind::Edit, 17},
        {3, Place::Middle, "安全管理人员：", CONTROL(AQGLRY), Kind::Edit, 19},
        {3, Place::Right, "联系电话：", CONTROL(AQGLLXDH), Kind::Edit, 24},
        {4, Place::Wide, "产权单位名称：", CONTROL(SBCQDW), Kind::Edit, 2},
        {4, Place::Right, "产权单位代码：", CONTROL(CQDWDM), Kind::Edit, 3, WideCode, "", 0, 18},
        {5, Place::Wide, "产权单位地址：", CONTROL(CQDWZC), Kind::Edit, 14},
        {5, Place::Right, "邮政编码：", CONTROL(CQDWYZBM), Kind::Edit, 15},
        {6, Place::Left, "单位法人代表：", CONTROL(CQFRDBR), Kind::Edit, 21},
        {6, Place::Middle, "管理负责人：", CONTROL(CQDWGLR), Kind::Edit, 22},
        {6, Place::Right, "联系电话：", CONTROL(CQDWDH), Kind::Edit, 23},
        {7, Place::Wide, "设备使用地点：", CONTROL(TJYSDW), Kind::Edit, 18},
        {7, Place::Right, "操作人员：", CONTROL(SBCZRY), Kind::Edit, 25},
        {8, Place::Left, "设备种类：", CONTROL(SBLB), Kind::ComboEdit, 13, Disabled | FitText, schema::deviceKindText},
        {8, Place::Middle, "设备类别：", CONTROL(SMGZS), Kind::ChoiceList, 6, SkyBlue},
        {8, Place::Right, "设备品种：", CONTROL(SBBZ), Kind::ChoiceList, 7, SkyBlue},
        // The four narrow blocks stand from the left column into the empty middle one.
        {9, Place::Wide, "注册代码：", CONTROL(SBZCDB1), Kind::Edit, 8, SkyBlue | Disabled, "", 0, codeBlocks[0]},
        {9, Place::Wide, "-", CONTROL(SBZCDB2), Kind::Edit, 9, SkyBlue, "", codeBlocks[1], codeBlocks[1]},
        {9, Place::Wide, "-", CONTROL(SBZCDB3), Kind::Edit, 10, SkyBlue, "", codeBlocks[2], codeBlocks[2]},
        {9, Place::Wide, "-", CONTROL(SBZCDB4), Kind::Edit, 11, SkyBlue, "", codeBlocks[3], codeBlocks[3]},
        {9, Place::Right, "注册登记机构：", CONTROL(ZCDJJG), Kind::Edit, 12, Disabled, schema::registrationBodyText},
        {10, Place::Wide, "设备存放地点：", CONTROL(TJDW), Kind::Edit, 20},
        {10, Place::Right, "归属管理区：", CONTROL(GSGLDM), Kind::ChoiceList, 5, SkyBlue},
    };
}

// The keyboard starts at SBMC (0) in row 1, while the rest of that row comes late (31 to 33). Two
// cells hold a pair of controls: the fixed plate prefix with the editable remainder, and the two
// trailer buttons. The captions of those buttons are data too: valueOf() saves the text of the
// checked one, so rewording "是" or "否" changes what is stored.
std::vector<ControlEntry> devicePage()
{
    // Bevel1 is a line and not an input, hence its tab number of -1. SBXH2 spells out Plain only
    // because its caption comes after the settings.
    return {
        {1, Place::Left, "车辆牌照：", CONTROL(CNCLEDZH1), Kind::Edit, 31, Disabled | FitText, schema::platePrefix},
        {1, Place::Left, "", CONTROL(CNCLEDZH), Kind::Edit, 32, SkyBlue},
        {1, Place::Middle, "系统名称：", CONTROL(CNCLDLFS), Kind::Edit, 33},
        {1, Place::Right, "设备名称(型号)：", CONTROL(SBMC), Kind::Edit, 0, SkyBlue},
        {2, Place::Left, "车辆驱动方式：", CONTROL(QZJTSGD), Kind::Edit, 28},
        {2, Place::Middle, "燃料种类：", CONTROL(QZJGZBJ), Kind::Edit, 29},
        {2, Place::Right, "颜色：", CONTROL(CNCLYXSD), Kind::Edit, 30},
        {3, Place::Wide, "使用场所：", CONTROL(SBSYDD), Kind::Edit, 1},
        {3, Place::Right, "是否拖车：", CONTROL(SBXH1), Kind::Radio, 2, Checked, "是"},
        {3, Place::Right, "", CONTROL(SBXH2), Kind::Radio, 3, Plain, "否"},
        {4, Place::Left, "排量功率：", CONTROL(QZJXZH), Kind::Edit, 4, SkyBlue},
        {4, Place::Middle, "出厂编号：", CONTROL(CCBH), Kind::Edit, 5},
        {4, Place::Right, "核定载重：", CONTROL(QZJXTSLJ), Kind::Edit, 6, SkyBlue},
        {5, Place::Left, "发动机号：", CONTROL(SJFW), Kind::Edit, 7},
        {5, Place::Middle, "外部尺寸：", CONTROL(SJYXQZ), Kind::Edit, 8},
        {5, Place::Right, "空车总重：", CONTROL(KDFD), Kind::Edit, 9},
        {6, Place::Left, "准乘人数：", CONTROL(GZJB), Kind::Edit, 10, SkyBlue},
        {6, Place::Middle, "最高车速：", CONTROL(FTYSNL), Kind::Edit, 11},
        {6, Place::Right, "车架号：", CONTROL(ZXJL), Kind::Edit, 12, SkyBlue},
        {6, Place::Right, "", CONTROL(Bevel1), Kind::Rule, -1},
        {7, Place::Left, "单位内部编号：", CONTROL(DWNBBH), Kind::Edit, 13},
        {7, Place::Right, "检验合格标志编号：", CONTROL(CCPZBH), Kind::Edit, 14},
        {8, Place::Wide, "制造单位：", CONTROL(ZZDW), Kind::Edit, 15},
        {8, Place::Right, "制造单位代码：", CONTROL(ZZDWDM), Kind::Edit, 16},
        {9, Place::Left, "制造日期：", CONTROL(ZZRQ), Kind::Date, 35, SkyBlue},
        {9, Place::Right, "适用场合：", CONTROL(SYCH), Kind::Edit, 34},
        {10, Place::Wide, "验收检验机构：", CONTROL(AZYSJYJG), Kind::Edit, 17},
        {10, Place::Right, "验收报告编号：", CONTROL(TJYSBKBH), Kind::Edit, 18},
        {11, Place::Left, "竣工验收日期：", CONTROL(JGYSRQ), Kind::Date, 19, SkyBlue},
        {11, Place::Middle, "投用日期：", CONTROL(TYRQ), Kind::Date, 20, SkyBlue},
        {11, Place::Right, "维保资格证书号：", CONTROL(WBZGZSH), Kind::Edit, 21},
        {12, Place::Wide, "维修保养单位：", CONTROL(WXBYDW), Kind::Edit, 22},
        {12, Place::Right, "维修保养单位代码：", CONTROL(WBDWDM), Kind::Edit, 23},
        {13, Place::Left, "维保责任人：", CONTROL(WBZRR), Kind::Edit, 24},
        {13, Place::Middle, "维保周期：", CONTROL(WBZQ), Kind::Edit, 25},
        {13, Place::Right, "大修周期：", CONTROL(DXZQ), Kind::Edit, 26},
        {14, Place::Left, "维保单位电话：", CONTROL(WBDH), Kind::Edit, 27},
    };
}

// The unit is chosen by name in JYDW; the disabled JYDWDM shows the matching code, so both must be
// filled from the same list. In the keyboard order the three date pickers (13 to 15) come after
// all other fields.
std::vector<ControlEntry> inspectionPage()
{
    // The items are the last member of an entry, so "", 0, 0 fill the text and the two lengths
    // before them.
    return {
        {1, Place::Wide, "检验单位：", CONTROL(JYDW), Kind::ChoiceList, 0, SkyBlue, "", 0, 0,
         inspectionUnitTexts(false)},
        {1, Place::Right, "检验单位代码：", CONTROL(JYDWDM), Kind::ComboEdit, 1, SkyBlue | Disabled, "", 0, 0,
         inspectionUnitTexts(true)},
        {2, Place::Left, "检验日期：", CONTROL(JYRQ), Kind::Date, 13, SkyBlue},
        {2, Place::Middle, "检验类别：", CONTROL(JYLB), Kind::Edit, 2, SkyBlue},
        {2, Place::Right, "主要问题：", CONTROL(ZYWT), Kind::Edit, 3, SkyBlue},
        {3, Place::Left, "检验结论：", CONTROL(JYJL), Kind::Edit, 4, SkyBlue},
        {3, Place::Middle, "检验报告编号：", CONTROL(BGSBH), Kind::Edit, 5, SkyBlue},
        {3, Place::Right, "下次检验日期：", CONTROL(XCJYRQ), Kind::Date, 14, SkyBlue},
        {4, Place::Left, "事故类别：", CONTROL(SGLB), Kind::Edit, 6},
        {4, Place::Middle, "事故发生时间：", CONTROL(SGFSRQ), Kind::Edit, 7},
        {4, Place::Right, "事故处理：", CONTROL(SGCL), Kind::Edit, 8},
        {5, Place::Left, "设备变动方式：", CONTROL(SBBDFS), Kind::Edit, 9},
        {5, Place::Middle, "变动主要项目：", CONTROL(BDZYXM), Kind::Edit, 10},
        // The one picker the creation leaves alone: it keeps this opening date.
        {5, Place::Right, "设备变动日期：", CONTROL(SBBDRQ), Kind::Date, 15, Plain, "2012-08-07"},
        {6, Place::Wide, "变动承担单位：", CONTROL(BDCDDW), Kind::Edit, 11},
        {6, Place::Right, "承担单位代码：", CONTROL(CDDWDM), Kind::Edit, 12},
    };
}

#undef CONTROL

} // namespace

// Callers may keep the reference, or pointers to entries, for as long as the program runs: the
// list is const and static.
const std::vector<PageEntry> &pages()
{
    // Built once, on the first call, so the inspection units offered are those the catalogue held
    // at that moment.
    static const std::vector<PageEntry> all = {
        {"TabSheet1", "单位基本信息", &TEditForm::TabSheet1, unitPage()},
        {"TabSheet2", "设备基本信息", &TEditForm::TabSheet2, devicePage()},
        {"TabSheet3", "检验信息", &TEditForm::TabSheet3, inspectionPage()},
    };
    return all;
}

} // namespace editPages

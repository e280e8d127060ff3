/*
 * Makes the rows of the synthetic ledger from nothing but a device's index and the number of
 * devices. The constructor lays out one cell maker for each schema column except the key, in
 * schema order; fill then draws the device's unit, owner, variety and days and runs the makers
 * over them. Chance comes from hashing the index or unit number, not from a running generator, so
 * a device comes out the same whatever was made before it. Columns that must agree with each other
 * draw with the same salt.
 */
#include "device_values.h"

#include "date_text.h"
#include "schema.h"

#include <algorithm>
#include <map>

namespace bench {

namespace {

using Strings = std::vector<std::string>;

// The two district lists are read at the same position and must keep the same length and order.
// The area codes below also count on there being 11.
const Strings districts = {"荔湾", "越秀", "海珠", "天河", "白云", "黄埔", "番禺", "花都", "南沙", "从化", "增城"};
const Strings districtCodes = {"440103", "440104", "440105", "440106", "440111", "440112",
                               "440113", "440114", "440115", "440117", "440118"};
const Strings tradeNames = {"穗港", "珠江", "羊城", "南粤", "华骏", "丰达", "宏图", "鸿运", "顺通", "恒信", "骏马", "新联",
                            "华南", "粤海", "东圃", "五羊", "中联", "嘉禾", "金穗", "东方", "广源", "利达", "永丰", "兴业"};
const Strings businesses = {"物流有限公司", "港务集团有限公司", "仓储有限公司", "机械制造有限公司", "汽车码头有限公司",
                            "景区管理处", "湿地公园管理处", "食品有限公司", "纸业有限公司", "建材市场",
                            "钢铁有限公司", "电子有限公司", "家具厂", "医药有限公司", "饮料有限公司", "塑料制品厂"};
const Strings roads = {"天河路", "中山大道", "黄埔大道", "广园路", "工业大道", "港前路", "环市路", "新港西路",
                       "科学大道", "沙太路", "市桥街", "迎宾大道"};
const Strings surnames = {"王", "李", "张", "刘", "陈", "杨", "黄", "赵", "吴", "周",
                          "徐", "孙", "马", "朱", "胡", "郭", "何", "林", "罗", "梁"};
const Strings givenNames = {"伟", "芳", "娜", "敏", "静", "强", "磊", "军", "洋", "勇",
                            "艳", "杰", "涛", "明", "超", "秀英", "华", "平", "刚", "志强"};
// Makers and their codes are paired by position: ZZDW and ZZDWDM both draw with salt 62, which
// only matches them up while the lists are equally long.
const Strings makers = {"杭叉集团股份有限公司", "安徽合力股份有限公司", "龙工（上海）叉车有限公司",
                        "广东绿通新能源电动车科技股份有限公司", "林德（中国）叉车有限公司", "诺力智能装备股份有限公司"};
const Strings makerCodes = {"91330000704202954L", "91340000148941608M", "91310000767224305D",
                            "91440300MA5F2BQ61X", "91350200612006321F", "91330500704791568T"};
const Strings maintainers = {"广州市穗安叉车维修有限公司", "广州恒力机械设备维修中心", "广东粤通车辆服务有限公司"};
const Strings places = {"一号仓库", "二号仓库", "装卸区", "成品仓", "码头堆场", "景区环线", "生产车间", "停车场"};
const Strings colours = {"黄色", "橙色", "红色", "白色", "蓝色", "绿色"};
// The first four of the eight entries mean no problem, and JYJL counts on that split when it words
// the result from the same draw.
const Strings problems = {"无", "无", "无", "无", "刹车片磨损", "喇叭失灵", "转向灯不亮", "链条松弛"};

struct Variety
{
    const char *code;     // tz.SBBZ, the registration code's first block
    const char *category; // tz.SMGZS
    // The weights add up to 100, and draw subtracts them in turn from a number between 0 and 99.
    int weight;           // in hundredths of the ledger
    Strings models;
    bool carriesPeople;
};

const std::vector<Variety> varieties = {
    {"5110", "5100", 80, {"CPCD30", "CPCD50", "CPD15", "CPD35", "CPQD25", "CPCD100"}, false},
    {"5210", "5200", 9, {"LQY-14", "LQY-11", "GLC-8"}, true},
    {"5220", "5200", 5, {"GL-40", "GL-72"}, true},
    {"5120", "5100", 3, {"CBD20", "CBY30"}, false},
    {"5130", "5100", 3, {"QYC-6", "QD25"}, false},
};

// splitmix64: a small, well-mixed generator, the same on every machine.
uint64_t mix(uint64_t x)
{
    // Unsigned arithmetic wraps on overflow, which the multiplications rely on.
    x += 0x9E3779B97F4A7C15ULL;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ULL;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBULL;
    return x ^ (x >> 31);
}

// The shift leaves the low 16 bits to the salt, so salts below 65,536 give each pair of device and
// salt an input of its own. Device 3 with salt 31 hashes 196,608 ^ 31 = 196,639. Two fields given
// the same salt get the same draw.
uint64_t random(const SyntheticDevice &device, uint64_t salt)
{
    return mix((uint64_t(device.index) << 16) ^ salt);
}

// Returns a reference into the list, which must outlive its use and must not be empty, as the
// remainder would divide by zero.
template <typename List>
const auto &pick(const List &list, uint64_t draw)
{
    return list[size_t(draw % list.size())];
}

// Exactly width digits: short numbers are padded and long ones lose their leading digits. With
// width 4, 42 gives 0042 and 12345 gives 2345, so values can repeat.
std::string digits(uint64_t value, int width)
{
    std::string text = std::to_string(value);
    if (int(text.size()) < width)
        text.insert(0, size_t(width - int(text.size())), '0');
    return text.substr(text.size() - size_t(width));
}

// Pads like digits but cuts nothing: with width 5, 42 gives 00042 and 123456 stays whole.
std::string atLeastDigits(uint64_t value, int width)
{
    const std::string text = std::to_string(value);
    return std::string(size_t(std::max(0, width - int(text.size()))), '0') + text;
}

// Day numbers count from 2000-01-01; their texts are made once, by the
// program's own date text helper.
const QDate firstDay(2000, 1, 1);

// Built on the first call and kept, so a day number is simply an index: 0 is the first of January
// 2000, and the last entry is the end of 2035.
const Strings &dateTexts()
{
    static const Strings texts = [] {
        Strings list;
        for (QDate day = firstDay; day.year() < 2036; day = day.addDays(1))
            list.push_back(dateText::format(day).toStdString());
        return list;
    }();
    return texts;
}

// A day outside the table gets the text of its nearest end rather than reading past it.
const std::string &dateOf(int day)
{
    const Strings &texts = dateTexts();
    return texts[size_t(std::clamp(day, 0, int(texts.size()) - 1))];
}

// The inverse of the table's numbering: 2000-01-01 gives 0 and 2001-01-01 gives 366.
int dayOf(int year, int month, int day)
{
    return int(firstDay.daysTo(QDate(year, month, day)));
}

// Reads the unit number as digits of a mixed base, the district changing fastest, so no two units
// share a name. Unit 11 is back at the first district with the second trade name. The lists give
// 11 × 24 × 16 = 4,224 names; unit 4,224 repeats the name of unit 0 with 第2分公司 added.
std::string unitName(int unit)
{
    const size_t combinations = districts.size() * tradeNames.size() * businesses.size();
    std::string name = "广州市" + districts[size_t(unit) % districts.size()] +
                       tradeNames[(size_t(unit) / districts.size()) % tradeNames.size()] +
                       businesses[(size_t(unit) / (districts.size() * tradeNames.size())) % businesses.size()];
    if (size_t(unit) >= combinations)
        name += "第" + std::to_string(size_t(unit) / combinations + 1) + "分公司";
    return name;
}

// A unified social credit code: 18 characters.
std::string unitCode(int unit)
{
    // The lengths are 2 + 6 + 2 + 7 + 1. The district code sits at the same position as the
    // district in unitName, so code and name agree.
    return "91" + districtCodes[size_t(unit) % districtCodes.size()] + "MA" + digits(mix(uint64_t(unit)) % 10000000, 7) +
           "X";
}

// The offsets 7 and 11 give road and house number separate draws; the number runs from 1 to 900.
std::string unitAddress(int unit)
{
    return "广州市" + districts[size_t(unit) % districts.size()] + "区" + pick(roads, mix(uint64_t(unit) + 7)) +
           std::to_string(mix(uint64_t(unit) + 11) % 900 + 1) + "号";
}

std::string person(const SyntheticDevice &device, uint64_t salt)
{
    const uint64_t draw = random(device, salt);
    // Both lists hold 20 names, so the same bits would tie each surname to one given name. The
    // shift takes the second choice from higher bits.
    return pick(surnames, draw) + pick(givenNames, draw >> 20);
}

std::string phone(const SyntheticDevice &device, uint64_t salt)
{
    const uint64_t draw = random(device, salt);
    // The lowest bit chooses landline or mobile, and the digits come from bits above it.
    return draw % 2 ? "020-8" + digits(draw >> 8, 7) : "13" + digits(draw >> 8, 9);
}

// Most optional fields stay empty text, as the form leaves an edit nobody typed in.
std::string sometimes(const SyntheticDevice &device, uint64_t salt, int percent, const std::string &text)
{
    // Calls with the same salt and percentage are filled for the same devices, which keeps related
    // fields together.
    return int(random(device, salt) % 100) < percent ? text : std::string();
}

const Variety &varietyOf(const SyntheticDevice &device)
{
    return varieties[size_t(device.variety)];
}

using Cell = std::function<void(const SyntheticDevice &, CellValue &)>;

Cell text(std::function<std::string(const SyntheticDevice &)> make)
{
    // Null is reset as well as the text, because the row handed to fill may still hold another
    // device's cells.
    return [make = std::move(make)](const SyntheticDevice &device, CellValue &cell) {
        cell.null = false;
        cell.text = make(device);
    };
}

Cell fixed(const std::string &value)
{
    // The value is captured by copy, as the argument is often a temporary.
    return text([value](const SyntheticDevice &) { return value; });
}

// The fields whose content a clerk would type or pick, by column.
std::map<std::string, Cell> cellsByColumn()
{
    using D = const SyntheticDevice &;
    // The keys are schema column names. An entry here takes precedence over the column's role in
    // the constructor.
    std::map<std::string, Cell> cells;
    cells["ZCDJJG"] = fixed("朔原登记署");
    cells["SBLB"] = fixed("场(厂)内专用机动车辆");
    cells["GXRQ"] = cells["ZCDJRQ"] = text([](D d) { return dateOf(d.registered); });
    cells["ZZRQ"] = text([](D d) { return dateOf(d.manufactured); });
    // Falls 20 to 199 days after manufacture, and TYRQ 210 to 239 days after it. Registration is
    // at least 400 days after manufacture, so the three dates stay in order.
    cells["JGYSRQ"] = text([](D d) { return dateOf(d.manufactured + 20 + int(random(d, 21) % 180)); });
    cells["TYRQ"] = text([](D d) { return dateOf(d.manufactured + 210 + int(random(d, 22) % 30)); });
    cells["JYRQ"] = text([](D d) { return dateOf(d.inspected); });
    cells["XCJYRQ"] = text([](D d) { return dateOf(d.inspected + 365); });
    cells["SBBDRQ"] = text([](D d) { return dateOf(d.registered); });
    cells["CCPZBH"] = text([](D d) { return "JY-" + digits(uint64_t(d.index) + 1, 6); });
    cells["SBCQDW"] = text([](D d) { return unitName(d.owner); });
    cells["CQDWDM"] = text([](D d) { return unitCode(d.owner); });
    cells["CQDWZC"] = text([](D d) { return unitAddress(d.owner); });
    cells["CQFRDBR"] = text([](D d) { return person(d, 31); });
    cells["CQDWGLR"] = text([](D d) { return person(d, 32); });
    cells["SBCZRY"] = text([](D d) { return person(d, 33); });
    cells["WBZRR"] = text([](D d) { return person(d, 34); });
    cells["AQGLRY"] = text([](D d) { return person(d, 35); });
    cells["CQDWDH"] = text([](D d) { return phone(d, 41); });
    cells["AQGLLXDH"] = text([](D d) { return phone(d, 42); });
    cells["WBDH"] = text([](D d) { return phone(d, 43); });
    cells["SBSYDW"] = text([](D d) { return unitName(d.unit); });
    cells["SYDWDM"] = text([](D d) { return unitCode(d.unit); });
    cells["SYDWDZ"] = text([](D d) { return unitAddress(d.unit); });
    cells["CQDWYZBM"] = cells["SYDWYZBM"] = text([](D d) { return "510" + digits(mix(uint64_t(d.unit)) % 1000, 3); });
    cells["SBSYDD"] = text([](D d) { return pick(places, random(d, 51)); });
    cells["TJYSDW"] = text([](D d) { return pick(places, random(d, 52)); });
    cells["TJDW"] = text([](D d) { return pick(places, random(d, 53)); });
    cells["AQGLBM"] = text([](D d) { return sometimes(d, 54, 70, "安全生产部"); });
    cells["SBMC"] = text([](D d) { return pick(varietyOf(d).models, random(d, 61)); });
    cells["SBXH"] = text([](D d) { return varietyOf(d).code == std::string("5220") ? "是" : "否"; });
    cells["ZZDW"] = text([](D d) { return pick(makers, random(d, 62)); });
    cells["ZZDWDM"] = text([](D d) { return pick(makerCodes, random(d, 62)); });
    cells["CCBH"] = text([](D d) { return "F" + digits(random(d, 63), 8); });
    cells["AZYSJYJG"] = text([](D d) { return sometimes(d, 64, 60, "蔚屿鉴定所"); });
    // There are three maintainers, so the two numbers below, made from the same draw % 3, belong
    // to the one picked here: the first always gets WB-0001.
    cells["WXBYDW"] = text([](D d) { return pick(maintainers, random(d, 65)); });
    cells["WBZGZSH"] = text([](D d) { return "WB-" + digits(random(d, 65) % 3 + 1, 4); });
    cells["WBDWDM"] = text([](D d) { return "91440101MA" + digits(random(d, 65) % 3 + 1, 7) + "K"; });
    cells["DXZQ"] = text([](D d) { return sometimes(d, 66, 50, "3年"); });
    cells["WBZQ"] = text([](D d) { return sometimes(d, 67, 70, "1个月"); });
    cells["QZJXZH"] = text([](D d) { return std::to_string(15 + random(d, 71) % 70) + "kW"; });
    cells["QZJXTSLJ"] = text([](D d) {
        // People carriers get 8 to 72 persons, the others 1,000 to 9,900 kg in steps of 100.
        return varietyOf(d).carriesPeople ? std::to_string(8 + random(d, 72) % 65) + "人"
                                          : std::to_string((10 + random(d, 72) % 90) * 100) + "kg";
    });
    // The same draw as QZJXTSLJ, so a people carrier shows the same number of persons in both
    // columns.
    cells["GZJB"] = text([](D d) { return varietyOf(d).carriesPeople ? std::to_string(8 + random(d, 72) % 65) : "1"; });
    // The body and its code on the next line are chosen by the same remainder and must change
    // together.
    cells["JYDW"] = text([](D d) { return d.inspected % 3 ? "蔚屿鉴定所" : "青澄评价站"; });
    cells["JYDWDM"] = text([](D d) { return d.inspected % 3 ? "731906258" : "620471393"; });
    // The inspection is never before the registration, so the difference is not negative.
    cells["JYLB"] = text([](D d) { return d.inspected - d.registered < 365 ? "首次检验" : "定期检验"; });
    cells["ZYWT"] = text([](D d) { return pick(problems, random(d, 73)); });
    // Uses the draw of ZYWT: remainders 0 to 3 are the entries without a problem and pass at once,
    // 4 to 7 pass on a second inspection.
    cells["JYJL"] = text([](D d) { return random(d, 73) % 8 < 4 ? "合格" : "复检合格"; });
    // The year is the first four characters of the date text, so this depends on dateText putting
    // the year first.
    cells["BGSBH"] = text([](D d) { return "BG-" + dateOf(d.inspected).substr(0, 4) + "-" + digits(uint64_t(d.index), 6); });
    cells["DWNBBH"] = text([](D d) { return sometimes(d, 74, 60, "CC-" + digits(uint64_t(d.index) % 1000, 3)); });
    // The remainder of the draw decides whether the field is filled, and higher bits of the same
    // draw give its digits.
    cells["TJYSBKBH"] = text([](D d) { return sometimes(d, 75, 40, "YS-" + digits(random(d, 75) >> 8, 6)); });
    cells["SJFW"] = text([](D d) { return "E" + digits(random(d, 76), 9); });
    cells["SJYXQZ"] = text([](D d) { return std::to_string(3000 + random(d, 77) % 2000) + "×1200×2100"; });
    cells["FTYSNL"] = text([](D d) { return std::to_string(15 + random(d, 78) % 15) + "km/h"; });
    cells["ZXJL"] = text([](D d) { return "LC" + digits(random(d, 79), 10); });
    cells["KDFD"] = text([](D d) { return std::to_string((25 + random(d, 80) % 80) * 100) + "kg"; });
    cells["SYCH"] = text([](D d) { return varietyOf(d).carriesPeople ? "景区" : "厂内"; });
    // Shares its draw with QZJGZBJ, so 内燃 goes with 柴油 and 电动 with 电.
    cells["QZJTSGD"] = text([](D d) { return random(d, 81) % 2 ? "内燃" : "电动"; });
    cells["QZJGZBJ"] = text([](D d) { return random(d, 81) % 2 ? "柴油" : "电"; });
    cells["CNCLYXSD"] = text([](D d) { return pick(colours, random(d, 82)); });
    // A few devices have had an accident or a change on record.
    cells["SGLB"] = text([](D d) { return sometimes(d, 83, 2, "碰撞"); });
    // The same salt and percentage as SGLB and SGCL: a device has all three accident fields or
    // none.
    cells["SGFSRQ"] = text([](D d) { return sometimes(d, 83, 2, "2023年5月"); });
    cells["SGCL"] = text([](D d) { return sometimes(d, 83, 2, "已修复"); });
    // Paired in the same way with BDZYXM.
    cells["SBBDFS"] = text([](D d) { return sometimes(d, 84, 3, "过户"); });
    cells["BDZYXM"] = text([](D d) { return sometimes(d, 84, 3, "使用单位"); });
    return cells;
}

} // namespace

// At least one device and one unit, since draw divides by both counts. 1,000 devices share 20
// units, and fewer than 100 share one.
DeviceGenerator::DeviceGenerator(int devices)
    : m_devices(std::max(devices, 1)), m_units(std::max(devices / 50, 1))
{
    const std::map<std::string, Cell> byColumn = cellsByColumn();
    for (const schema::Column &column : schema::columns()) {
        // The key gets no cell, so positions in m_cells count the remaining columns only, and a
        // reader of the row must skip the key too.
        if (column.role == schema::Role::Key)
            continue;
        if (const auto found = byColumn.find(column.name); found != byColumn.end()) {
            m_cells.push_back(found->second);
            continue;
        }
        switch (column.role) {
        case schema::Role::Category:
            m_cells.push_back(text([](const SyntheticDevice &d) { return varietyOf(d).category; }));
            break;
        case schema::Role::Variety:
            m_cells.push_back(text([](const SyntheticDevice &d) { return varietyOf(d).code; }));
            break;
        case schema::Role::Region:
            // The remainder must match the length of districtCodes; it gives the same district as
            // the unit's name and code.
            m_cells.push_back(text([](const SyntheticDevice &d) { return districtCodes[size_t(d.unit) % 11]; }));
            break;
        case schema::Role::RegistrationCode:
            // Blocks of 4, 6, 6 and 4: variety, area, year with a batch, serial.
            m_cells.push_back(text([](const SyntheticDevice &d) {
                // Device 12345, of variety 5110 in unit 3 and registered in 2018, gets 5110,
                // 440106, 201801 and 2345. The batch is the index divided by 10,000, so batch and
                // serial together tell apart a million devices.
                return std::string(varietyOf(d).code) + districtCodes[size_t(d.unit) % 11] +
                       dateOf(d.registered).substr(0, 4) + digits(uint64_t(d.index) / 10000, 2) +
                       digits(uint64_t(d.index) % 10000, 4);
            }));
            break;
        case schema::Role::Plate:
            // Five digits, more from the 100,000th device on: no two devices share a plate.
            m_cells.push_back(text([](const SyntheticDevice &d) { return "厂内-粤A·" + atLeastDigits(uint64_t(d.index) + 1, 5); }));
            break;
        case schema::Role::NotEdited:
            // Not made with text, which would mark the cell as not null.
            m_cells.push_back([](const SyntheticDevice &, CellValue &cell) {
                cell.null = true;
                cell.text.clear();
            });
            break;
        default:
            // An edit nobody typed in is saved as empty text.
            m_cells.push_back(fixed(std::string()));
            break;
        }
    }
}

DeviceGenerator::~DeviceGenerator() = default;

SyntheticDevice DeviceGenerator::draw(int index) const
{
    SyntheticDevice device;
    device.index = index;
    device.unit = int(random(device, 1) % uint64_t(m_units));
    // 85 in 100 devices belong to the unit that uses them; the others draw an owner from all
    // units, which may turn out to be the same one.
    device.owner = random(device, 2) % 100 < 85 ? device.unit : int(random(device, 3) % uint64_t(m_units));
    int share = int(random(device, 4) % 100);
    for (size_t i = 0; i < varieties.size(); ++i) {
        share -= varieties[i].weight;
        // A share of 85 falls to 5 after the first weight of 80 and to -4 after the next of 9, so
        // the second variety is taken. The last one is taken in any case, so a variety is always
        // set.
        if (share < 0 || i + 1 == varieties.size()) {
            device.variety = int(i);
            break;
        }
    }
    // Devices are registered in the order of their IDs, 2015 to mid-2025.
    const int first = dayOf(2015, 1, 5);
    const int last = dayOf(2025, 6, 30);
    // Spreads the indexes evenly over the 3,829 days: index 500 of 1,000 lands 1,914 days after
    // the first. The product is 64 bits wide because it would overflow an int at somewhat over
    // 560,000 devices.
    device.registered = first + int(int64_t(last - first) * index / m_devices);
    // 400 to 1,899 days before registration. Even for the first device this stays well after day
    // 0, within the table of date texts.
    device.manufactured = device.registered - 400 - int(random(device, 5) % 1500);
    // The inspection is drawn from 900 days beginning in January 2023, and moved up to the
    // registration day for a device registered later than that draw.
    device.inspected = std::max(device.registered, dayOf(2023, 1, 3) + int(random(device, 6) % 900));
    return device;
}

// The row can be reused from one call to the next: it is resized to the number of cells, and each
// maker sets both the null mark and the text, so nothing of the previous device remains.
void DeviceGenerator::fill(int index, std::vector<CellValue> &row) const
{
    const SyntheticDevice device = draw(index);
    row.resize(m_cells.size());
    for (size_t i = 0; i < m_cells.size(); ++i)
        m_cells[i](device, row[i]);
}

} // namespace bench

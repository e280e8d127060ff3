#include "dashboard_figures.h"

#include "daily_checks.h"
#include "data_module.h"
#include "dialect.h"
#include "statement.h"
#include "device_file.h"
#include "device_index.h"
#include "device_index_text.h"
#include "ledger_rows.h"
#include "operators.h"

#include <QCollator>
#include <algorithm>
#include <cmath>
#include <map>

namespace dashboard {

namespace {

const QString readFailed = QStringLiteral("读取统计数据失败。");
const QString isoDate = QStringLiteral("yyyy-MM-dd");
const QString monthlyCheck = QStringLiteral("月度检查");
const QString accident = QStringLiteral("事故");
constexpr int months = 12;
// The stacked chart names this many units; the rest share one series.
constexpr int stackedUnits = 8;
constexpr int topUnits = 20;
constexpr int otherKey = -2;


int monthNumber(const QDate &date)
{
    return date.year() * 12 + date.month() - 1;
}

quint8 statusNumber(const QString &text)
{
    for (quint8 i = 1; i < 4; ++i) {
        if (text == Figures::statusTexts().at(i))
            return i;
    }
    // Anything else not 在用 counts as stopped: it is out of use.
    return 1;
}

QString monthLabel(const QDate &month)
{
    return QStringLiteral("%1年%2月").arg(month.year()).arg(month.month());
}

} // namespace

Statement devicesStatement(const TData &data, const std::vector<qint64> &ids)
{
    std::vector<qint64> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    const dialect::Driver &driver = data.driver();
    return Statement(driver.devicesInOrderSql(QStringLiteral("tz.*")),
                     {bind::text(QString::fromLatin1(driver.idList(sorted.data(), sorted.data() + sorted.size())))});
}

QString tileCaption(Tile tile, int warningDays)
{
    switch (tile) {
    case Tile::Total:
        return QStringLiteral("设备总数");
    case Tile::InUse:
        return QStringLiteral("在用");
    case Tile::Stopped:
        return QStringLiteral("停用");
    case Tile::Scrapped:
        return QStringLiteral("报废");
    case Tile::Cancelled:
        return QStringLiteral("注销");
    case Tile::Overdue:
        return QStringLiteral("已超期");
    case Tile::DueSoon:
        return QStringLiteral("%1天内到期").arg(warningDays);
    case Tile::SelfCheckMissing:
        return QStringLiteral("本月未自检");
    case Tile::CertificatesExpired:
        return QStringLiteral("作业人员证书已过期");
    case Tile::CertificatesExpiring:
        return QStringLiteral("作业人员证书即将到期");
    case Tile::NotCheckedToday:
        return QStringLiteral("今日未点检");
    case Tile::StoppedForRepair:
        return QStringLiteral("停用待修");
    }
    return {};
}

QDate Figures::monthStart(int offset) const
{
    const QDate today = m_settings.today;
    return QDate(today.year(), today.month(), 1).addMonths(offset);
}

void Figures::read(TData &data, const DeviceIndex &keys, const Settings &settings)
{
    m_settings = settings;
    m_codeNames = ledger::readCodeNames(data).catalogue;
    m_classOfDevice.clear();
    m_classCodes.clear();
    m_classLabels.clear();
    readClasses(data, 0);
    readSelfChecks(data, 0);
    readFaults(data, 0);
    readOthers(data);
    rebuild(keys);
}

void Figures::deviceChanged(TData &data, const DeviceIndex &keys, qint64 id)
{
    if (id == 0) {
        read(data, keys, m_settings);
        return;
    }
    readClasses(data, id);
    readSelfChecks(data, id);
    readFaults(data, id);
    readOthers(data);
    rebuild(keys);
}

void Figures::keysChanged(const DeviceIndex &keys)
{
    rebuild(keys);
}

int Figures::classOf(const QString &category, const QString &variety)
{
    for (size_t i = 0; i < m_classCodes.size(); ++i) {
        if (m_classCodes[i].first == category && m_classCodes[i].second == variety)
            return int(i);
    }
    m_classCodes.emplace_back(category, variety);
    const auto name = [&](const QString &code) {
        return code.isEmpty() ? QStringLiteral("未填写") : m_codeNames.value(code, code);
    };
    m_classLabels << name(category) + QStringLiteral(" / ") + name(variety);
    return int(m_classCodes.size() - 1);
}

void Figures::readClasses(TData &data, qint64 id)
{
    Statement statement(QStringLiteral("select ID, SMGZS, SBBZ from tz"));
    if (id != 0)
        statement = Statement(statement.sql + QStringLiteral(" where ID = ?"), {bind::id(id)});
    const auto rows = data.read(statement, readFailed);
    std::vector<std::pair<qint64, quint16>> read;
    // A handful of classes: the last one found is most likely the next.
    QString lastCategory, lastVariety;
    int last = -1;
    while (rows->next()) {
        const QString category = rows->text(1);
        const QString variety = rows->text(2);
        if (last < 0 || category != lastCategory || variety != lastVariety) {
            last = classOf(category, variety);
            lastCategory = category;
            lastVariety = variety;
        }
        read.emplace_back(rows->integer(0), quint16(last));
    }
    if (id == 0) {
        std::sort(read.begin(), read.end());
        m_classOfDevice = std::move(read);
        return;
    }
    const auto at = std::lower_bound(m_classOfDevice.begin(), m_classOfDevice.end(), std::make_pair(id, quint16(0)));
    const bool held = at != m_classOfDevice.end() && at->first == id;
    if (read.empty()) {
        if (held)
            m_classOfDevice.erase(at);
    } else if (held) {
        at->second = read.front().second;
    } else {
        m_classOfDevice.insert(at, read.front());
    }
}

void Figures::readSelfChecks(TData &data, qint64 id)
{
    const QString first = monthStart(1 - months).toString(isoDate);
    const QString end = monthStart(1).toString(isoDate);
    QString sql = QStringLiteral("select SBID, RQPX from zxjc where JCLX = ? and RQPX >= ? and RQPX < ?");
    QVariantList values{bind::text(monthlyCheck), bind::text(first), bind::text(end)};
    if (id != 0) {
        sql += QStringLiteral(" and SBID = ?");
        values << bind::id(id);
        m_checkedMonths.remove(id);
    } else {
        m_checkedMonths.clear();
    }
    const auto rows = data.read(Statement(sql, values), readFailed);
    const int thisMonth = monthNumber(m_settings.today);
    while (rows->next()) {
        const QDate date = QDate::fromString(rows->text(1).left(10), isoDate);
        const int back = thisMonth - monthNumber(date);
        if (!date.isValid() || back < 0 || back >= months)
            continue;
        m_checkedMonths[rows->integer(0)] |= quint16(1u << back);
    }
}

void Figures::readFaults(TData &data, qint64 id)
{
    QString sql = QStringLiteral("select SBID, RQPX, LB from gzsg where RQPX >= ? and RQPX < ?");
    QVariantList values{bind::text(monthStart(1 - months).toString(isoDate)), bind::text(monthStart(1).toString(isoDate))};
    if (id != 0) {
        sql += QStringLiteral(" and SBID = ?");
        values << bind::id(id);
        m_events.erase(std::remove_if(m_events.begin(), m_events.end(), [id](const Event &e) { return e.id == id; }),
                       m_events.end());
    } else {
        m_events.clear();
    }
    const auto rows = data.read(Statement(sql, values), readFailed);
    const int thisMonth = monthNumber(m_settings.today);
    while (rows->next()) {
        const QDate date = QDate::fromString(rows->text(1).left(10), isoDate);
        const int back = thisMonth - monthNumber(date);
        if (!date.isValid() || back < 0 || back >= months)
            continue;
        m_events.push_back({rows->integer(0), back, rows->text(2) == accident});
    }
}

void Figures::readOthers(TData &data)
{
    m_outOfUse = deviceFile::statusesOutOfUse(data);
    m_notCheckedToday = dailyChecks::devicesNotCheckedOn(data, m_settings.today);
    m_stoppedForRepair = dailyChecks::devicesStoppedForRepair(data);
    m_operators.clear();
    QHash<qint64, int> placeOf;
    for (const operators::Operator &person :
         operators::dueOperators(data, m_settings.today, m_settings.certificateDays)) {
        placeOf.insert(person.id, int(m_operators.size()));
        m_operators.push_back({person.employer, operators::expiryOf(person.expires, m_settings.today,
                                                                    m_settings.certificateDays)
                                                    == operators::Expiry::Expired});
    }
    m_operatorsOfDevice.clear();
    if (placeOf.isEmpty())
        return;
    const auto rows = data.read(Statement(QStringLiteral("select device_id, operator_id from vehicle_operators")),
                                readFailed);
    while (rows->next()) {
        const auto place = placeOf.constFind(rows->integer(1));
        if (place != placeOf.constEnd())
            m_operatorsOfDevice[rows->integer(0)].push_back(*place);
    }
}

void Figures::rebuild(const DeviceIndex &keys)
{
    const QString narrowed = m_narrowedTo >= 0 && m_narrowedTo < int(m_units.size())
                                 ? m_units[size_t(m_narrowedTo)].name + QChar(1) + m_units[size_t(m_narrowedTo)].code
                                 : QString();
    // The keys' unit numbers become places in the units by name.
    std::vector<qint32> placeOfKey;
    std::vector<quint32> keyUnits;
    m_facts.clear();
    m_facts.reserve(size_t(keys.size()));
    auto classAt = m_classOfDevice.begin();
    keys.forEachKey([&](qint64 id, quint32 unit, qint32 next) {
        if (unit >= placeOfKey.size())
            placeOfKey.resize(unit + 1, -1);
        if (placeOfKey[unit] < 0) {
            placeOfKey[unit] = qint32(keyUnits.size());
            keyUnits.push_back(unit);
        }
        Fact fact;
        fact.id = id;
        fact.next = next;
        fact.unit = placeOfKey[unit];
        while (classAt != m_classOfDevice.end() && classAt->first < id)
            ++classAt;
        fact.variety = classAt != m_classOfDevice.end() && classAt->first == id ? classAt->second : 0;
        m_facts.push_back(fact);
    });
    for (const auto &[id, text] : m_outOfUse.asKeyValueRange()) {
        const auto at = std::lower_bound(m_facts.begin(), m_facts.end(), id,
                                         [](const Fact &f, qint64 key) { return f.id < key; });
        if (at != m_facts.end() && at->id == id)
            at->status = statusNumber(text);
    }
    const auto mark = [&](qint64 id, const std::function<void(Fact &)> &set) {
        const auto at = std::lower_bound(m_facts.begin(), m_facts.end(), id,
                                         [](const Fact &f, qint64 key) { return f.id < key; });
        if (at != m_facts.end() && at->id == id)
            set(*at);
    };
    for (const auto &[id, bits] : m_checkedMonths.asKeyValueRange())
        mark(id, [bits = bits](Fact &f) { f.checkedMonths = bits; });
    for (const qint64 id : m_notCheckedToday)
        mark(id, [](Fact &f) { f.notCheckedToday = true; });
    for (const qint64 id : m_stoppedForRepair)
        mark(id, [](Fact &f) { f.stoppedForRepair = true; });
    for (const auto &[id, places] : m_operatorsOfDevice.asKeyValueRange()) {
        for (const int place : places) {
            const bool expired = m_operators[size_t(place)].expired;
            mark(id, [expired](Fact &f) { (expired ? f.operatorExpired : f.operatorExpiring) = true; });
        }
    }

    // The units by name in Chinese order, then by code.
    std::vector<Unit> units;
    units.reserve(keyUnits.size());
    for (const quint32 unit : keyUnits) {
        const QString name = keys.unitName(unit);
        const QString code = keys.unitCode(unit);
        units.push_back({name, code, name.isEmpty() ? QStringLiteral("（未填写）") + code : name});
    }
    QCollator collator(QLocale(QLocale::Chinese, QLocale::China));
    std::vector<int> order(units.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = int(i);
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        const int byName = collator.compare(units[size_t(a)].name, units[size_t(b)].name);
        return byName != 0 ? byName < 0 : units[size_t(a)].code < units[size_t(b)].code;
    });
    std::vector<qint32> placeOfUnit(units.size());
    m_units.clear();
    for (size_t i = 0; i < order.size(); ++i) {
        placeOfUnit[size_t(order[i])] = qint32(i);
        m_units.push_back(units[size_t(order[i])]);
    }
    // A name held by several codes is told apart by the code.
    for (size_t i = 0; i < m_units.size(); ++i) {
        const bool shared = (i > 0 && m_units[i - 1].name == m_units[i].name)
                            || (i + 1 < m_units.size() && m_units[i + 1].name == m_units[i].name);
        if (shared && !m_units[i].name.isEmpty())
            m_units[i].label = m_units[i].name + QStringLiteral("（") + m_units[i].code + QStringLiteral("）");
    }
    for (Fact &fact : m_facts)
        fact.unit = placeOfUnit[size_t(fact.unit)];
    m_narrowedTo = -1;
    for (size_t i = 0; !narrowed.isEmpty() && i < m_units.size(); ++i) {
        if (m_units[i].name + QChar(1) + m_units[i].code == narrowed)
            m_narrowedTo = int(i);
    }
}

QString Figures::narrowingText() const
{
    return m_narrowedTo >= 0 && m_narrowedTo < int(m_units.size()) ? m_units[size_t(m_narrowedTo)].label
                                                                   : QStringLiteral("全部使用单位");
}

bool Figures::passes(const Fact &fact) const
{
    return m_narrowedTo < 0 || fact.unit == m_narrowedTo;
}

std::vector<qint64> Figures::select(const std::function<bool(const Fact &)> &wanted) const
{
    std::vector<qint64> ids;
    for (const Fact &fact : m_facts) {
        if (passes(fact) && wanted(fact))
            ids.push_back(fact.id);
    }
    return ids;
}

namespace {

// Whether a device in use counts for the tile; the due tiles count
// devices in use only, as the list's counts do.
bool inTile(Tile tile, qint64 today, int warningDays, qint32 next, quint8 status, quint16 checkedMonths,
            bool notCheckedToday, bool stoppedForRepair, bool expired, bool expiring)
{
    const bool inUse = status == 0;
    switch (tile) {
    case Tile::Total:
        return true;
    case Tile::InUse:
        return inUse;
    case Tile::Stopped:
        return status == 1;
    case Tile::Scrapped:
        return status == 2;
    case Tile::Cancelled:
        return status == 3;
    case Tile::Overdue:
        return inUse && next != deviceIndexText::noDay && next < today;
    case Tile::DueSoon:
        return inUse && next != deviceIndexText::noDay && next >= today && next - today <= warningDays;
    case Tile::SelfCheckMissing:
        return inUse && (checkedMonths & 1u) == 0;
    case Tile::CertificatesExpired:
        return expired;
    case Tile::CertificatesExpiring:
        return expiring;
    case Tile::NotCheckedToday:
        return notCheckedToday;
    case Tile::StoppedForRepair:
        return stoppedForRepair;
    }
    return false;
}

} // namespace

std::vector<qint64> Figures::ids(Tile tile) const
{
    const qint64 today = m_settings.today.toJulianDay();
    const int warning = m_settings.warningDays;
    return select([&](const Fact &f) {
        return inTile(tile, today, warning, f.next, f.status, f.checkedMonths, f.notCheckedToday, f.stoppedForRepair,
                      f.operatorExpired, f.operatorExpiring);
    });
}

int Figures::count(Tile tile) const
{
    // The certificates' tiles count operators (of the unit, by employer);
    // their devices are those the operators may drive.
    if (tile == Tile::CertificatesExpired || tile == Tile::CertificatesExpiring) {
        const bool expired = tile == Tile::CertificatesExpired;
        const QString employer = m_narrowedTo >= 0 ? m_units[size_t(m_narrowedTo)].name : QString();
        return int(std::count_if(m_operators.begin(), m_operators.end(), [&](const Operator &person) {
            return person.expired == expired && (m_narrowedTo < 0 || person.employer == employer);
        }));
    }
    return int(ids(tile).size());
}

int Figures::dueMonth(const Fact &fact) const
{
    if (fact.status != 0 || fact.next == deviceIndexText::noDay || fact.next < m_settings.today.toJulianDay())
        return -1;
    const int offset = monthNumber(QDate::fromJulianDay(fact.next)) - monthNumber(m_settings.today);
    return offset < months ? offset : -1;
}

Chart Figures::chart(ChartKind kind, StackBy stack) const
{
    Chart chart;
    chart.kind = kind;
    chart.stack = stack;
    switch (kind) {
    case ChartKind::DueByMonth: {
        chart.title = QStringLiteral("未来12个月应检设备");
        chart.valueUnit = QStringLiteral("台");
        for (int m = 0; m < months; ++m)
            chart.categories << monthLabel(monthStart(m));
        std::map<int, std::vector<double>> byKey;
        for (const Fact &fact : m_facts) {
            const int month = passes(fact) ? dueMonth(fact) : -1;
            if (month < 0)
                continue;
            std::vector<double> &row = byKey[stack == StackBy::Unit ? fact.unit : fact.variety];
            row.resize(months);
            row[size_t(month)] += 1;
        }
        std::vector<std::pair<int, double>> totals;
        for (const auto &[key, row] : byKey) {
            double sum = 0;
            for (const double v : row)
                sum += v;
            totals.emplace_back(key, sum);
        }
        std::stable_sort(totals.begin(), totals.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
        std::vector<double> others(months);
        bool anyOther = false;
        for (size_t i = 0; i < totals.size(); ++i) {
            const int key = totals[i].first;
            if (stack == StackBy::Unit && i >= size_t(stackedUnits)) {
                for (int m = 0; m < months; ++m)
                    others[size_t(m)] += byKey[key][size_t(m)];
                anyOther = true;
                continue;
            }
            chart.seriesKeys.push_back(key);
            chart.series << (stack == StackBy::Unit ? m_units[size_t(key)].label : m_classLabels.value(key));
            chart.values.push_back(byKey[key]);
        }
        if (anyOther) {
            chart.seriesKeys.push_back(otherKey);
            chart.series << QStringLiteral("其他单位");
            chart.values.push_back(others);
        }
        break;
    }
    case ChartKind::ByVariety: {
        chart.title = QStringLiteral("设备类别和品种");
        chart.valueUnit = QStringLiteral("台");
        std::vector<double> counts(size_t(m_classLabels.size()));
        for (const Fact &fact : m_facts) {
            if (passes(fact))
                counts[fact.variety] += 1;
        }
        chart.series << QStringLiteral("设备数");
        chart.seriesKeys.push_back(0);
        chart.values.emplace_back();
        for (size_t i = 0; i < counts.size(); ++i) {
            if (counts[i] == 0)
                continue;
            chart.categories << m_classLabels[qsizetype(i)];
            chart.categoryKeys.push_back(int(i));
            chart.values.back().push_back(counts[i]);
        }
        break;
    }
    case ChartKind::TopUnits: {
        chart.title = QStringLiteral("设备最多的%1个使用单位").arg(topUnits);
        chart.valueUnit = QStringLiteral("台");
        std::vector<double> counts(m_units.size());
        for (const Fact &fact : m_facts) {
            if (passes(fact))
                counts[size_t(fact.unit)] += 1;
        }
        std::vector<int> order;
        for (size_t i = 0; i < counts.size(); ++i) {
            if (counts[i] > 0)
                order.push_back(int(i));
        }
        std::stable_sort(order.begin(), order.end(), [&](int a, int b) { return counts[size_t(a)] > counts[size_t(b)]; });
        if (order.size() > size_t(topUnits))
            order.resize(size_t(topUnits));
        chart.series << QStringLiteral("设备数");
        chart.seriesKeys.push_back(0);
        chart.values.emplace_back();
        for (const int unit : order) {
            chart.categories << m_units[size_t(unit)].label;
            chart.categoryKeys.push_back(unit);
            chart.values.back().push_back(counts[size_t(unit)]);
        }
        break;
    }
    case ChartKind::SelfChecks: {
        chart.title = QStringLiteral("近12个月月度自检完成率");
        chart.valueUnit = QStringLiteral("%");
        chart.series << QStringLiteral("完成率");
        chart.seriesKeys.push_back(0);
        std::vector<double> checked(months);
        double inUse = 0;
        for (const Fact &fact : m_facts) {
            if (!passes(fact) || fact.status != 0)
                continue;
            inUse += 1;
            for (int back = 0; back < months; ++back) {
                if (fact.checkedMonths & (1u << back))
                    checked[size_t(back)] += 1;
            }
        }
        chart.values.emplace_back();
        for (int m = 0; m < months; ++m) {
            const int back = months - 1 - m;
            chart.categories << monthLabel(monthStart(-back));
            chart.categoryKeys.push_back(back);
            chart.values.back().push_back(inUse > 0 ? std::round(checked[size_t(back)] * 1000 / inUse) / 10 : 0);
        }
        break;
    }
    case ChartKind::Faults: {
        chart.title = QStringLiteral("近12个月故障和事故");
        chart.valueUnit = QStringLiteral("起");
        chart.series << QStringLiteral("故障") << QStringLiteral("事故");
        chart.seriesKeys = {0, 1};
        chart.values.assign(2, std::vector<double>(months));
        for (const Event &event : m_events) {
            const auto at = std::lower_bound(m_facts.begin(), m_facts.end(), event.id,
                                             [](const Fact &f, qint64 key) { return f.id < key; });
            if (at == m_facts.end() || at->id != event.id || !passes(*at))
                continue;
            chart.values[event.accident ? 1 : 0][size_t(months - 1 - event.month)] += 1;
        }
        for (int m = 0; m < months; ++m) {
            const int back = months - 1 - m;
            chart.categories << monthLabel(monthStart(-back));
            chart.categoryKeys.push_back(back);
        }
        break;
    }
    }
    return chart;
}

std::vector<qint64> Figures::ids(const Chart &chart, int series, int category) const
{
    if (series < 0 || series >= int(chart.seriesKeys.size()) || category < 0
        || category >= int(chart.categories.size()))
        return {};
    const int key = chart.seriesKeys[size_t(series)];
    switch (chart.kind) {
    case ChartKind::DueByMonth: {
        std::vector<int> named(chart.seriesKeys.begin(), chart.seriesKeys.end());
        return select([&](const Fact &f) {
            if (dueMonth(f) != category)
                return false;
            const int own = chart.stack == StackBy::Unit ? f.unit : f.variety;
            if (key != otherKey)
                return own == key;
            return std::find(named.begin(), named.end(), own) == named.end();
        });
    }
    case ChartKind::ByVariety: {
        const int variety = chart.categoryKeys[size_t(category)];
        return select([&](const Fact &f) { return f.variety == variety; });
    }
    case ChartKind::TopUnits: {
        const int unit = chart.categoryKeys[size_t(category)];
        return select([&](const Fact &f) { return f.unit == unit; });
    }
    case ChartKind::SelfChecks: {
        const int back = chart.categoryKeys[size_t(category)];
        return select([&](const Fact &f) { return f.status == 0 && (f.checkedMonths & (1u << back)); });
    }
    case ChartKind::Faults: {
        const int back = chart.categoryKeys[size_t(category)];
        QSet<qint64> wanted;
        for (const Event &event : m_events) {
            if (event.month == back && event.accident == (key == 1))
                wanted.insert(event.id);
        }
        return select([&](const Fact &f) { return wanted.contains(f.id); });
    }
    }
    return {};
}

const QStringList &Figures::statusTexts()
{
    static const QStringList texts{QStringLiteral("在用"), QStringLiteral("停用"), QStringLiteral("报废"),
                                   QStringLiteral("注销")};
    return texts;
}

std::vector<qint64> Figures::idsDue(const QDate &first, const QDate &last) const
{
    const qint64 from = first.toJulianDay();
    const qint64 to = last.toJulianDay();
    return select([&](const Fact &f) {
        return f.status == 0 && f.next != deviceIndexText::noDay && f.next >= from && f.next <= to;
    });
}

std::vector<qint64> Figures::idsWithoutSelfCheck(int back) const
{
    return select([&](const Fact &f) { return f.status == 0 && (f.checkedMonths & (1u << back)) == 0; });
}

bool Figures::narrowedIn(qint64 id) const
{
    const auto at = std::lower_bound(m_facts.begin(), m_facts.end(), id,
                                     [](const Fact &f, qint64 key) { return f.id < key; });
    return at != m_facts.end() && at->id == id && passes(*at);
}

std::vector<Figures::ClassCount> Figures::classCounts() const
{
    std::vector<ClassCount> counts(size_t(m_classLabels.size()));
    for (const Fact &fact : m_facts) {
        if (passes(fact))
            counts[fact.variety].byStatus[fact.status] += 1;
    }
    std::vector<ClassCount> held;
    for (size_t i = 0; i < counts.size(); ++i) {
        counts[i].label = m_classLabels[qsizetype(i)];
        if (counts[i].byStatus != std::array<int, 4>{})
            held.push_back(counts[i]);
    }
    return held;
}

QString Figures::caption(const Chart &chart, int series, int category) const
{
    if (category < 0 || category >= int(chart.categories.size()))
        return chart.title;
    QString text = chart.title + QStringLiteral("：") + chart.categories[category];
    if (chart.series.size() > 1 && series >= 0 && series < int(chart.series.size()))
        text += QStringLiteral(" · ") + chart.series[series];
    return text;
}

} // namespace dashboard

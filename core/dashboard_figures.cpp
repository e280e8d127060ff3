/*
 * Keeps one small fact per device in memory and answers the dashboard from it: the tiles' counts,
 * the charts, and the device IDs behind a tile or a chart's bar. A full read loads the classes,
 * month counts and day's checks on threads beside the program, and a change of one device rereads
 * less; both end in a rebuild that joins the parts into facts, orders the units and recounts the
 * tiles. Facts and classes are kept in ID order, because the joins and lookups walk or
 * binary-search them. Counts per month come from the stored count rows, while the devices behind a
 * month are read from the records when asked for. A full read has to come first, as it sets the
 * day, the connection and the driver that the rest use.
 */
#include "dashboard_figures.h"

#include "app_error.h"
#include "daily_checks.h"
#include "dashboard_counts.h"
#include "data_module.h"
#include "dialect.h"
#include "statement.h"
#include "device_file.h"
#include "device_index.h"
#include "device_index_text.h"
#include "ledger_rows.h"
#include "operators.h"

#include <QCollator>
#include <future>
#include <algorithm>
#include <cmath>

namespace dashboard {

namespace {

const QString readFailed = QStringLiteral("读取统计数据失败。");
// Both formats are zero-padded with the year first, so comparing such texts in SQL compares the
// dates.
const QString isoDate = QStringLiteral("yyyy-MM-dd");
const QString isoMonth = QStringLiteral("yyyy-MM");
using deviceFile::accident;
using deviceFile::monthlyCheck;
// The span of every monthly chart, forward for the inspections due and backward for self-checks
// and faults.
constexpr int months = 12;
// The stacked chart names this many units; the rest share one series.
constexpr int stackedUnits = 8;
constexpr int topUnits = 20;
// The series key of the units lumped together. Real keys are places in a list, from 0 up, so a
// negative one cannot meet them.
constexpr int otherKey = -2;


// Months on one running scale, so that a difference counts months across a year's end: December
// 2024 is 24299 and January 2025 is 24300.
int monthNumber(const QDate &date)
{
    return date.year() * 12 + date.month() - 1;
}

// The month of a record's RQPX (yyyy-MM-dd…) as monthNumber counts it; -1 when it is none.
int monthOf(QByteArrayView rqpx)
{
    // The bounds check makes a short or empty text fail as "no digit" instead of being read past
    // its end.
    const auto digit = [&](qsizetype at) { return at < rqpx.size() && rqpx[at] >= '0' && rqpx[at] <= '9'; };
    // Place 4, the dash, is left out here and tested in the return; by then place 6 is known to
    // exist, so reading place 4 is within the text.
    for (const qsizetype at : {0, 1, 2, 3, 5, 6}) {
        if (!digit(at))
            return -1;
    }
    const auto value = [&](qsizetype at) { return rqpx[at] - '0'; };
    const int year = value(0) * 1000 + value(1) * 100 + value(2) * 10 + value(3);
    const int month = value(5) * 10 + value(6);
    // "2024-03-15" gives 24290, whereas "2024-13" and "2024/03" give -1.
    return month >= 1 && month <= 12 && rqpx[4] == '-' ? year * 12 + month - 1 : -1;
}

// The number is the text's place in statusTexts(). The search starts at 1, so 0, which means in
// use, is not a possible result.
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

// The IDs travel as one bound text, so the SQL stays the same however many devices are asked for.
// The sort is done on a copy and leaves the caller's list as it was.
Statement devicesStatement(const TData &data, const std::vector<qint64> &ids)
{
    std::vector<qint64> sorted = ids;
    std::sort(sorted.begin(), sorted.end());
    const dialect::Driver &driver = data.driver();
    return Statement(driver.devicesInOrderSql(QStringLiteral("tz.*")),
                     {bind::text(QString::fromLatin1(driver.idList(sorted.data(), sorted.data() + sorted.size())))});
}

// The warning days matter to the due-soon caption alone: 30 gives "30天内到期". A value outside the
// enumeration falls through to an empty text.
QString tileCaption(Tile tile, int warningDays)
{
    switch (tile) {
    case Tile::Total:
        return QStringLiteral("设备总数");
    case Tile::InUse:
        return deviceFile::inUse;
    case Tile::Stopped:
        return deviceFile::stopped;
    case Tile::Scrapped:
        return deviceFile::scrapped;
    case Tile::Cancelled:
        return deviceFile::cancelled;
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
        return dailyChecks::stoppedForRepair;
    }
    return {};
}

// Offset 0 is the current month and negative ones lie before it. Starting from day 1 keeps
// addMonths from having to shorten a day such as the 31st: in January 2025, -11 gives 2024-02-01.
QDate Figures::monthStart(int offset) const
{
    const QDate today = m_settings.today;
    return QDate(today.year(), today.month(), 1).addMonths(offset);
}

void Figures::read(TData &data, const DeviceIndex &keys, const Settings &settings)
{
    // Set before anything is started, because the month limits and the day's checks below are
    // worked out from today.
    m_settings = settings;
    // The names have to be there before classes are taken in, since classOf() builds its labels
    // from them. Codes and labels are cleared together because one index serves both lists.
    m_codeNames = ledger::readCodeNames(data).catalogue;
    m_classCodes.clear();
    m_classLabels.clear();
    // The reads each go on a connection of their own beside the program,
    // while the program's own reads what the other rooms keep.
    const TData::Beside beside = data.beside();
    // Kept for the later reads of narrowTo(), checkedIn() and withEventsIn(), which are not handed
    // the data. The driver is held by pointer, so it has to outlive its use here.
    m_beside = beside;
    m_driver = &data.driver();
    const Run run = [beside](const Statement &statement) { return beside.read(statement, readFailed); };
    // The classes are a row per device: a sixth of them on each connection,
    // each marking its devices at their places among the keys' IDs.
    const auto ids = std::make_shared<const std::vector<qint64>>(keys.allIds());
    // The query splits by the remainder of the ID, so the parts share no device and together cover
    // them all.
    constexpr int parts = 6;
    std::vector<std::future<ClassRows>> classes;
    // Everything is captured by copy, the ID list through its shared pointer, so a thread does not
    // depend on this function's locals. Each part numbers its classes for itself and leaves the
    // shared class list alone.
    for (int part = 0; part < parts; ++part)
        classes.push_back(std::async(std::launch::async, [=] { return classPart(run, part, parts, *ids); }));
    // This thread reads the members' settings, so they must not change until its result is
    // fetched; readOthers() below writes other members.
    auto counts = std::async(std::launch::async, [this, run] { return countsOf(run, totals()); });
    auto checkedToday = std::async(std::launch::async, [=] { return checkedOn(run, settings.today); });
    readOthers(data, true);
    // get() also rethrows what failed in the thread. Futures from std::async wait in their
    // destructors, so an exception here does not leave a thread working on this object after the
    // function is left.
    m_checkedToday = checkedToday.get();
    std::vector<ClassRows> read;
    for (auto &part : classes)
        read.push_back(part.get());
    // Class numbers are merged on this thread alone, and before rebuild(), which joins them to the
    // devices.
    takeClassParts(read, *ids);
    m_totals = counts.get();
    rebuild(keys);
    // Only after rebuild(), which finds the narrowed unit's new place or drops the narrowing when
    // the unit is gone.
    if (m_narrowedTo >= 0)
        m_unitCounts = countsOf(run, unitCounts(data.driver()));
}

// ID 0 stands for a change that is not of one device and reads everything again. Otherwise the
// device's class, the statuses, the operators and the month counts are read anew, while the day's
// checks and the repair stops stay as the last full read left them.
void Figures::deviceChanged(TData &data, const DeviceIndex &keys, qint64 id)
{
    if (id == 0) {
        read(data, keys, m_settings);
        return;
    }
    const Run run = [&data](const Statement &statement) { return data.read(statement, readFailed); };
    // Before rebuild(), which takes each device's class from the list this updates.
    takeClasses(classRows(run, id), id);
    readOthers(data, false);
    rebuild(keys);
    // The counts are a few rows, kept with the change.
    m_totals = countsOf(run, totals());
    if (m_narrowedTo >= 0)
        m_unitCounts = countsOf(run, unitCounts(data.driver()));
}

void Figures::narrowTo(int unit)
{
    // Any place outside the units, such as -1, means the whole ledger.
    m_narrowedTo = unit >= 0 && unit < int(m_units.size()) ? unit : -1;
    countTiles();
    // Cleared first, so that a failing read leaves no counts of the unit shown before. The tiles
    // need no read: they are recounted from the facts in memory.
    m_unitCounts.clear();
    if (m_narrowedTo >= 0 && m_beside) {
        const TData::Beside beside = *m_beside;
        m_unitCounts = countsOf([beside](const Statement &statement) { return beside.read(statement, readFailed); },
                                unitCounts(*m_driver));
    }
}

// Gives a class its number, adding it when new. Numbers stay valid until the next full read, even
// when a class loses its last device; the charts and class counts leave out classes without
// devices.
int Figures::classOf(const QString &category, const QString &variety)
{
    for (size_t i = 0; i < m_classCodes.size(); ++i) {
        if (m_classCodes[i].first == category && m_classCodes[i].second == variety)
            return int(i);
    }
    m_classCodes.emplace_back(category, variety);
    const auto name = [&](const QString &code) {
        // An empty code is shown as not filled in, and a code the catalogue does not know is shown
        // as itself.
        return code.isEmpty() ? QStringLiteral("未填写") : m_codeNames.value(code, code);
    };
    m_classLabels << name(category) + QStringLiteral(" / ") + name(variety);
    return int(m_classCodes.size() - 1);
}

namespace {

// The place of a class among the codes read, added when new. A handful of
// classes: the last one found is most likely the next.
void codeOf(std::vector<std::pair<QByteArray, QByteArray>> &codes, int &last, QByteArrayView category,
            QByteArrayView variety)
{
    // The result is handed back in `last`, which starts at -1 for "none yet" and is also the first
    // guess for the next row.
    if (last >= 0 && category == codes[size_t(last)].first && variety == codes[size_t(last)].second)
        return;
    for (size_t i = 0; i < codes.size(); ++i) {
        if (codes[i].first == category && codes[i].second == variety) {
            last = int(i);
            return;
        }
    }
    // Copied into arrays of their own, because a view does not keep the row's bytes alive.
    codes.emplace_back(category.toByteArray(), variety.toByteArray());
    last = int(codes.size() - 1);
}

} // namespace

// Reads the class of one device, or of all with ID 0. The number beside each ID is a place in this
// result's own codes; takeClasses() turns it into the shared class number.
Figures::ClassRows Figures::classRows(const Run &run, qint64 id)
{
    Statement statement(QStringLiteral("select ID, SMGZS, SBBZ from tz"));
    if (id != 0)
        statement = Statement(statement.sql + QStringLiteral(" where ID = ?"), {bind::id(id)});
    const auto rows = run(statement);
    ClassRows read;
    int last = -1;
    while (rows->next()) {
        codeOf(read.codes, last, rows->utf8(1), rows->utf8(2));
        read.devices.emplace_back(rows->integer(0), quint16(last));
    }
    // takeClasses() may take this list over whole, and m_classOfDevice has to be in ID order.
    std::sort(read.devices.begin(), read.devices.end());
    return read;
}

// Reads the devices whose ID leaves the remainder `part`: with six parts, ID 14 belongs to part 2.
// `ids` must be ascending for the search below.
Figures::ClassRows Figures::classPart(const Run &run, int part, int parts, const std::vector<qint64> &ids)
{
    const auto rows = run(
        Statement(QStringLiteral("select ID, SMGZS, SBBZ from tz where ID % ? = ?"), {bind::id(parts), bind::id(part)}));
    ClassRows read;
    int last = -1;
    while (rows->next()) {
        // A device the keys do not hold (added meanwhile) is taken in with its change.
        const qint64 id = rows->integer(0);
        const auto at = std::lower_bound(ids.begin(), ids.end(), id);
        if (at == ids.end() || *at != id)
            continue;
        codeOf(read.codes, last, rows->utf8(1), rows->utf8(2));
        // The device is noted by its place in `ids`, not by its ID, so that takeClassParts() can
        // write it straight into an array without sorting.
        read.devices.emplace_back(qint64(at - ids.begin()), quint16(last));
    }
    return read;
}

void Figures::takeClassParts(const std::vector<ClassRows> &parts, const std::vector<qint64> &ids)
{
    // -1 marks a device for which no part brought a row; it gets no entry below.
    std::vector<qint32> byPlace(ids.size(), -1);
    for (const ClassRows &part : parts) {
        // Translates the part's own class numbers: if its class 0 is number 3 in the shared list,
        // classes[0] is 3. Several parts may bring the same class, and classOf() gives them one
        // number.
        std::vector<quint16> classes;
        for (const auto &[category, variety] : part.codes)
            classes.push_back(quint16(classOf(QString::fromUtf8(category), QString::fromUtf8(variety))));
        for (const auto &[place, local] : part.devices)
            byPlace[size_t(place)] = classes[local];
    }
    // Walking `ids` in order yields a list sorted by ID without a sort, which rebuild() and
    // takeClasses() rely on.
    m_classOfDevice.clear();
    m_classOfDevice.reserve(ids.size());
    for (size_t i = 0; i < ids.size(); ++i) {
        if (byPlace[i] >= 0)
            m_classOfDevice.emplace_back(ids[i], quint16(byPlace[i]));
    }
}

// Puts the rows of classRows() into the list: with ID 0 they replace it, otherwise the one device
// is added, changed or removed.
void Figures::takeClasses(const ClassRows &read, qint64 id)
{
    std::vector<quint16> classes;
    for (const auto &[category, variety] : read.codes)
        classes.push_back(quint16(classOf(QString::fromUtf8(category), QString::fromUtf8(variety))));
    std::vector<std::pair<qint64, quint16>> devices = read.devices;
    for (auto &device : devices)
        device.second = classes[device.second];
    if (id == 0) {
        m_classOfDevice = std::move(devices);
        return;
    }
    // Class 0 makes the smallest pair with this ID, so the search lands on the device's entry
    // whatever class it has.
    const auto at = std::lower_bound(m_classOfDevice.begin(), m_classOfDevice.end(), std::make_pair(id, quint16(0)));
    const bool held = at != m_classOfDevice.end() && at->first == id;
    // No row means that the device is no longer in the table, so its entry goes too.
    if (devices.empty()) {
        if (held)
            m_classOfDevice.erase(at);
    } else if (held) {
        at->second = devices.front().second;
    } else {
        // Inserted at the place found, which keeps the list in ID order.
        m_classOfDevice.insert(at, devices.front());
    }
}

// Expects the columns in use, month, self-checked, faults and accidents, in this order, and turns
// each month into a number of months back.
std::vector<Figures::Counts> Figures::countsOf(const Run &run, const Statement &statement) const
{
    const int thisMonth = monthNumber(m_settings.today);
    const auto rows = run(statement);
    std::vector<Counts> read;
    while (rows->next()) {
        // With today in May 2025, "2025-03" is 2 months back. An unreadable month counts as -1,
        // which makes the distance far larger than twelve, so the row is dropped like one outside
        // the window.
        const int back = thisMonth - monthOf(rows->utf8(1));
        if (back >= 0 && back < months)
            read.push_back({rows->integer(0) != 0, back, int(rows->integer(2)), int(rows->integer(3)), int(rows->integer(4))});
    }
    return read;
}

Statement Figures::totals() const
{
    // The end month is not included: in May 2025 the limits are 2024-06 and 2025-06, twelve months
    // with the current one last.
    return totalsStatement(monthStart(1 - months).toString(isoMonth), monthStart(1).toString(isoMonth));
}

Statement Figures::unitCounts(const dialect::Driver &driver) const
{
    // To be called only while a unit is narrowed to, since -1 would not be a place in the list;
    // the callers test that first.
    const Unit &unit = m_units[size_t(m_narrowedTo)];
    return unitCountsStatement(driver, unit.name, unit.code, monthStart(1 - months).toString(isoMonth),
                               monthStart(1).toString(isoMonth));
}

namespace {

std::unique_ptr<dialect::Rows> readBeside(const std::optional<TData::Beside> &beside, const Statement &statement)
{
    // There is no connection before the first full read, so asking then fails as a read that went
    // wrong.
    if (!beside)
        throw AppError(readFailed);
    return beside->read(statement, readFailed);
}

} // namespace

// The devices with a monthly self-check `back` months ago, 0 being this month. The upper limit is
// the next month's first day, so a text with a time after the date still falls in its month.
// Sorted, because the callers use a binary search.
std::vector<qint64> Figures::checkedIn(int back) const
{
    const auto rows = readBeside(
        m_beside, Statement(QStringLiteral("select distinct SBID from zxjc where JCLX = ? and RQPX >= ? and RQPX < ?"),
                            {bind::text(monthlyCheck), bind::text(monthStart(-back).toString(isoDate)),
                             bind::text(monthStart(1 - back).toString(isoDate))}));
    std::vector<qint64> ids;
    while (rows->next())
        ids.push_back(rows->integer(0));
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<qint64> Figures::withEventsIn(int back, bool accidents) const
{
    const auto rows = readBeside(m_beside, Statement(QStringLiteral("select SBID, LB from gzsg where RQPX >= ? and RQPX < ?"),
                                                     {bind::text(monthStart(-back).toString(isoDate)),
                                                      bind::text(monthStart(1 - back).toString(isoDate))}));
    std::vector<qint64> ids;
    while (rows->next()) {
        // Whatever is not an accident counts as a fault. A device with several events is listed
        // several times, which does not matter to the binary search, and select() still gives it
        // once.
        if ((rows->text(1) == accident) == accidents)
            ids.push_back(rows->integer(0));
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

std::vector<qint64> Figures::checkedOn(const Run &run, const QDate &day)
{
    // A check's time is ISO text: the day is its first ten characters. Only
    // the day's checks are read; the devices without one are the rest.
    const auto rows = run(Statement(QStringLiteral("select distinct device_id from daily_checks "
                                                   "where checked_at >= ? and checked_at < ?"),
                                    {bind::text(day.toString(isoDate)), bind::text(day.addDays(1).toString(isoDate))}));
    // Left unsorted: rebuild() looks up each of these IDs among the facts, not the other way
    // round.
    std::vector<qint64> ids;
    while (rows->next())
        ids.push_back(rows->integer(0));
    return ids;
}

void Figures::readOthers(TData &data, bool dailyChecksToo)
{
    m_outOfUse = deviceFile::statusesOutOfUse(data);
    // The drivers' checks come from the check service, not from a device
    // stored here; a device stopped meanwhile leaves the tile by its status.
    if (dailyChecksToo) {
        m_stoppedForRepair = dailyChecks::devicesStoppedForRepair(data);
    }
    m_operators.clear();
    QHash<qint64, int> placeOf;
    for (const operators::Operator &person :
         operators::dueOperators(data, m_settings.today, m_settings.certificateDays)) {
        // The place is taken before the push, so it is the index the operator is about to get.
        placeOf.insert(person.id, int(m_operators.size()));
        // Of the operators due, those not expired are the ones shown as expiring.
        m_operators.push_back({person.employer, operators::expiryOf(person.expires, m_settings.today,
                                                                    m_settings.certificateDays)
                                                    == operators::Expiry::Expired});
    }
    // Cleared before the early return, or the devices would keep places in a list of operators
    // that has just been replaced.
    m_operatorsOfDevice.clear();
    if (placeOf.isEmpty())
        return;
    const auto rows = data.read(Statement(QStringLiteral("select device_id, operator_id from vehicle_operators")),
                                readFailed);
    while (rows->next()) {
        const auto place = placeOf.constFind(rows->integer(1));
        // Links to operators who are not due are passed over.
        if (place != placeOf.constEnd())
            m_operatorsOfDevice[rows->integer(0)].push_back(*place);
    }
}

void Figures::rebuild(const DeviceIndex &keys)
{
    // Remembers the narrowed unit by name and code, as its place may change when the units are
    // ordered anew. Character 1 between them keeps "AB" + "C" from looking like "A" + "BC".
    const QString narrowed = m_narrowedTo >= 0 && m_narrowedTo < int(m_units.size())
                                 ? m_units[size_t(m_narrowedTo)].name + QChar(1) + m_units[size_t(m_narrowedTo)].code
                                 : QString();
    // The keys' unit numbers become places in the units by name.
    std::vector<qint32> placeOfKey;
    std::vector<quint32> keyUnits;
    m_facts.clear();
    m_facts.reserve(size_t(keys.size()));
    // The classes are joined in one walk side by side with the keys, which works because both come
    // in ascending ID order; the facts built here take over that order for the searches below.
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
    // Only devices out of use are listed here; the others keep the status a new fact starts with.
    for (const auto &[id, text] : m_outOfUse.asKeyValueRange()) {
        const auto at = std::lower_bound(m_facts.begin(), m_facts.end(), id,
                                         [](const Fact &f, qint64 key) { return f.id < key; });
        if (at != m_facts.end() && at->id == id)
            at->status = statusNumber(text);
    }
    // Applies a change to the fact of one device; an ID without a fact is ignored.
    const auto mark = [&](qint64 id, const std::function<void(Fact &)> &set) {
        const auto at = std::lower_bound(m_facts.begin(), m_facts.end(), id,
                                         [](const Fact &f, qint64 key) { return f.id < key; });
        if (at != m_facts.end() && at->id == id)
            set(*at);
    };
    // Everyone starts as not checked, and the day's checks then take the mark away.
    for (Fact &fact : m_facts)
        fact.notCheckedToday = true;
    for (const qint64 id : m_checkedToday)
        mark(id, [](Fact &f) { f.notCheckedToday = false; });
    for (const qint64 id : m_stoppedForRepair)
        mark(id, [](Fact &f) { f.stoppedForRepair = true; });
    for (const auto &[id, places] : m_operatorsOfDevice.asKeyValueRange()) {
        for (const int place : places) {
            const bool expired = m_operators[size_t(place)].expired;
            // One device may get both marks, when one of its operators has expired and another is
            // about to.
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
    // Sorted again only when the units are others than last time.
    bool sameUnits = units.size() == m_unitsSorted.size();
    for (size_t i = 0; sameUnits && i < units.size(); ++i)
        sameUnits = units[i].name == m_unitsSorted[i].name && units[i].code == m_unitsSorted[i].code;
    // Comparing names by Chinese collation is the costly step, so the order found last time is
    // kept while names and codes come in the same sequence.
    if (!sameUnits) {
        QCollator collator(QLocale(QLocale::Chinese, QLocale::China));
        std::vector<int> order(units.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = int(i);
        std::sort(order.begin(), order.end(), [&](int a, int b) {
            const int byName = collator.compare(units[size_t(a)].name, units[size_t(b)].name);
            return byName != 0 ? byName < 0 : units[size_t(a)].code < units[size_t(b)].code;
        });
        m_unitOrder.assign(units.size(), 0);
        // Turns the order round, from "which unit stands here" to "where does this unit stand":
        // order {2, 0, 1} gives m_unitOrder {1, 2, 0}.
        for (size_t i = 0; i < order.size(); ++i)
            m_unitOrder[size_t(order[i])] = qint32(i);
        m_unitsSorted = units;
    }
    const std::vector<qint32> &placeOfUnit = m_unitOrder;
    m_units.assign(units.size(), {});
    for (size_t i = 0; i < units.size(); ++i)
        m_units[size_t(placeOfUnit[i])] = units[i];
    // A name held by several codes is told apart by the code.
    for (size_t i = 0; i < m_units.size(); ++i) {
        // Looking at the neighbours is enough because the units are sorted by name.
        const bool shared = (i > 0 && m_units[i - 1].name == m_units[i].name)
                            || (i + 1 < m_units.size() && m_units[i + 1].name == m_units[i].name);
        // Units without a name already carry the code in their label.
        if (shared && !m_units[i].name.isEmpty())
            m_units[i].label = m_units[i].name + QStringLiteral("（") + m_units[i].code + QStringLiteral("）");
    }
    // Until here a fact's unit is the place in order of first appearance; from here on it is the
    // place in m_units.
    for (Fact &fact : m_facts)
        fact.unit = placeOfUnit[size_t(fact.unit)];
    m_monthStarts.clear();
    // Thirteen starts for twelve months: the last one closes the twelfth month for dueMonth().
    for (int m = 0; m <= months; ++m)
        m_monthStarts.push_back(monthStart(m).toJulianDay());
    // Falls back to the whole ledger unless the remembered unit is found again.
    m_narrowedTo = -1;
    for (size_t i = 0; !narrowed.isEmpty() && i < m_units.size(); ++i) {
        if (m_units[i].name + QChar(1) + m_units[i].code == narrowed)
            m_narrowedTo = int(i);
    }
    // Has to come last, as it depends on the narrowing and on the facts' final unit places.
    countTiles();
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

// The IDs under the current narrowing that meet the condition, in the order of the facts.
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

// The tiles a device counts for, bit `tile` each; the due tiles count
// devices in use only, as the list's counts do.
quint32 tilesOf(qint64 today, int warningDays, qint32 next, quint8 status, bool checkedThisMonth, bool notCheckedToday,
                bool stoppedForRepair, bool expired, bool expiring)
{
    const auto bit = [](Tile tile, bool set) { return set ? 1u << unsigned(tile) : 0u; };
    const bool inUse = status == 0;
    // A device without a next inspection day is neither overdue nor due soon.
    const bool due = inUse && next != deviceIndexText::noDay;
    // Overdue and due soon exclude each other: with 30 warning days, yesterday is overdue, today
    // up to the 30th day ahead is due soon, and the 31st is neither.
    return bit(Tile::Total, true) | bit(Tile::InUse, inUse) | bit(Tile::Stopped, status == 1)
           | bit(Tile::Scrapped, status == 2) | bit(Tile::Cancelled, status == 3) | bit(Tile::Overdue, due && next < today)
           | bit(Tile::DueSoon, due && next >= today && next - today <= warningDays)
           | bit(Tile::SelfCheckMissing, inUse && !checkedThisMonth) | bit(Tile::CertificatesExpired, expired)
           | bit(Tile::CertificatesExpiring, expiring) | bit(Tile::NotCheckedToday, inUse && notCheckedToday)
           | bit(Tile::StoppedForRepair, stoppedForRepair);
}

} // namespace

std::vector<qint64> Figures::ids(Tile tile) const
{
    // This tile needs the devices checked this month, which the facts do not hold, so it is read
    // from the records.
    if (tile == Tile::SelfCheckMissing)
        return idsWithoutSelfCheck(0);
    const qint64 today = m_settings.today.toJulianDay();
    const int warning = m_settings.warningDays;
    return select([&](const Fact &f) {
        return (tilesOf(today, warning, f.next, f.status, false, f.notCheckedToday, f.stoppedForRepair,
                        f.operatorExpired, f.operatorExpiring)
                & (1u << unsigned(tile)))
               != 0;
    });
}

int Figures::count(Tile tile) const
{
    // The certificates' tiles count operators (of the unit, by employer);
    // their devices are those the operators may drive.
    if (tile == Tile::CertificatesExpired || tile == Tile::CertificatesExpiring) {
        const bool expired = tile == Tile::CertificatesExpired;
        // Operators are matched by the unit's name alone, as they carry an employer and no unit
        // code.
        const QString employer = m_narrowedTo >= 0 ? m_units[size_t(m_narrowedTo)].name : QString();
        return int(std::count_if(m_operators.begin(), m_operators.end(), [&](const Operator &person) {
            return person.expired == expired && (m_narrowedTo < 0 || person.employer == employer);
        }));
    }
    // The devices in use less those of them with a self-check this month, as counted.
    if (tile == Tile::SelfCheckMissing)
        return count(Tile::InUse) - selfChecked(0);
    return m_tileCounts[size_t(tile)];
}

void Figures::countTiles()
{
    // Every tile in one walk over the devices, for each change of the figures or the unit.
    const qint64 today = m_settings.today.toJulianDay();
    const int warning = m_settings.warningDays;
    m_tileCounts.fill(0);
    for (const Fact &f : m_facts) {
        if (!passes(f))
            continue;
        // Passing `true` leaves the missing self-check tile at 0 here; count() works that one out
        // from the month counts instead.
        const quint32 tiles = tilesOf(today, warning, f.next, f.status, true, f.notCheckedToday, f.stoppedForRepair,
                                      f.operatorExpired, f.operatorExpiring);
        for (int tile = 0; tile < tileCount; ++tile)
            m_tileCounts[size_t(tile)] += int((tiles >> tile) & 1u);
    }
}

// The month from now, 0 to 11, in which a device's inspection falls due, or -1 when the chart
// leaves it out: out of use, without a day, already overdue, or later than the twelve months.
int Figures::dueMonth(const Fact &fact) const
{
    if (fact.status != 0 || fact.next == deviceIndexText::noDay || fact.next < m_settings.today.toJulianDay())
        return -1;
    // The first day of each of the twelve months and of the one after, as day numbers.
    const auto after = std::upper_bound(m_monthStarts.begin(), m_monthStarts.end(), qint64(fact.next));
    // The step back from the first start after the day gives its own month: in May 2025,
    // 2025-07-01 has the August start (place 3) after it, so the offset is 2. A day past the last
    // start gives 12 and is turned away below.
    const auto offset = int(after - m_monthStarts.begin()) - 1;
    return offset >= 0 && offset < months ? offset : -1;
}

// Builds a chart from the facts and counts in memory. The series and category keys stored with it
// are what ids() uses to find the devices behind a bar.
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
        std::vector<std::vector<double>> byKey(stack == StackBy::Unit ? m_units.size() : size_t(m_classLabels.size()));
        for (const Fact &fact : m_facts) {
            const int month = passes(fact) ? dueMonth(fact) : -1;
            const size_t key = stack == StackBy::Unit ? size_t(fact.unit) : size_t(fact.variety);
            if (month < 0 || key >= byKey.size())
                continue;
            std::vector<double> &row = byKey[key];
            // A row gets its twelve zeros with its first device, so units with nothing due stay
            // empty and are dropped by the sum below.
            row.resize(months);
            row[size_t(month)] += 1;
        }
        std::vector<std::pair<int, double>> totals;
        for (size_t key = 0; key < byKey.size(); ++key) {
            double sum = 0;
            for (const double v : byKey[key])
                sum += v;
            if (sum > 0)
                totals.emplace_back(int(key), sum);
        }
        // Largest first; a stable sort leaves equal sums in the order of the units or classes.
        std::stable_sort(totals.begin(), totals.end(), [](const auto &a, const auto &b) { return a.second > b.second; });
        std::vector<double> others(months);
        bool anyOther = false;
        for (size_t i = 0; i < totals.size(); ++i) {
            const int key = totals[i].first;
            // Only units are lumped together: the ninth and later go month by month into the
            // shared series, whereas classes all keep their own.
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
            if (passes(fact) && fact.variety < counts.size())
                counts[fact.variety] += 1;
        }
        chart.series << QStringLiteral("设备数");
        chart.seriesKeys.push_back(0);
        chart.values.emplace_back();
        // In the catalogue's order of codes: category, then variety.
        std::vector<size_t> order(counts.size());
        for (size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return m_classCodes[a] < m_classCodes[b]; });
        for (const size_t i : order) {
            // A class may be empty under the current unit, or since its last device left.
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
        // Units with equally many devices stay in their order by name, which also settles who is
        // cut off at the limit.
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
        // The devices in use today are the base for every month, since no earlier number is kept
        // here.
        const double inUse = count(Tile::InUse);
        chart.values.emplace_back();
        for (int m = 0; m < months; ++m) {
            const int back = months - 1 - m;
            chart.categories << monthLabel(monthStart(-back));
            chart.categoryKeys.push_back(back);
            // Rounded to one decimal: 47 of 60 gives 783.3, rounded to 783, shown as 78.3. Without
            // devices in use the rate is 0 rather than a division by zero.
            chart.values.back().push_back(inUse > 0 ? std::round(selfChecked(back) * 1000 / inUse) / 10 : 0);
        }
        break;
    }
    case ChartKind::Faults: {
        chart.title = QStringLiteral("近12个月故障和事故");
        chart.valueUnit = QStringLiteral("起");
        chart.series << QStringLiteral("故障") << QStringLiteral("事故");
        // Key 0 is the faults and key 1 the accidents; ids() relies on this when it picks the
        // events.
        chart.seriesKeys = {0, 1};
        chart.values.assign(2, std::vector<double>(months));
        for (const Counts &counts : this->counts()) {
            // Months back become places from the left: 11 months back is place 0 and this month is
            // place 11.
            chart.values[0][size_t(months - 1 - counts.month)] += counts.faults;
            chart.values[1][size_t(months - 1 - counts.month)] += counts.accidents;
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

// The devices behind one bar, under the current narrowing. Keys are places in the lists of units
// and classes, so the chart has to belong to the figures as they stand now. A series or category
// outside the chart gives no devices.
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
            // The categories of this chart are the months themselves, so the category is the
            // month's offset.
            if (dueMonth(f) != category)
                return false;
            const int own = chart.stack == StackBy::Unit ? f.unit : f.variety;
            if (key != otherKey)
                return own == key;
            // The lumped series holds every unit that has no series of its own.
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
        // Read once before the walk; the devices are then looked up in it one by one.
        const std::vector<qint64> checked = checkedIn(back);
        return select([&](const Fact &f) {
            return f.status == 0 && std::binary_search(checked.begin(), checked.end(), f.id);
        });
    }
    case ChartKind::Faults: {
        const int back = chart.categoryKeys[size_t(category)];
        const std::vector<qint64> wanted = withEventsIn(back, key == 1);
        return select([&](const Fact &f) { return std::binary_search(wanted.begin(), wanted.end(), f.id); });
    }
    }
    return {};
}

const QStringList &Figures::statusTexts()
{
    // The order is fixed: a text's place is the status number that the facts, the tiles and the
    // class counts use, with 0 as in use.
    static const QStringList texts{QStringLiteral("在用"), QStringLiteral("停用"), QStringLiteral("报废"),
                                   QStringLiteral("注销")};
    return texts;
}

// Both days are included.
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
    const std::vector<qint64> checked = checkedIn(back);
    return select([&](const Fact &f) {
        return f.status == 0 && !std::binary_search(checked.begin(), checked.end(), f.id);
    });
}

int Figures::selfChecked(int back) const
{
    int checked = 0;
    for (const Counts &counts : counts()) {
        // Counts of devices out of use are left aside, so that count() can subtract this from the
        // devices in use.
        if (counts.inUse && counts.month == back)
            checked += counts.selfChecked;
    }
    return checked;
}

bool Figures::narrowedIn(qint64 id) const
{
    const auto at = std::lower_bound(m_facts.begin(), m_facts.end(), id,
                                     [](const Fact &f, qint64 key) { return f.id < key; });
    return at != m_facts.end() && at->id == id && passes(*at);
}

// Devices per class and status under the current narrowing, in the order of the codes (category,
// then variety) and without the classes that have no device.
std::vector<Figures::ClassCount> Figures::classCounts() const
{
    std::vector<ClassCount> counts(size_t(m_classLabels.size()));
    for (const Fact &fact : m_facts) {
        if (passes(fact) && fact.variety < counts.size())
            counts[fact.variety].byStatus[fact.status] += 1;
    }
    std::vector<ClassCount> held;
    std::vector<size_t> order(counts.size());
    for (size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return m_classCodes[a] < m_classCodes[b]; });
    for (const size_t i : order) {
        counts[i].label = m_classLabels[qsizetype(i)];
        if (counts[i].byStatus != std::array<int, 4>{})
            held.push_back(counts[i]);
    }
    return held;
}

QString Figures::caption(const Chart &chart, int series, int category) const
{
    // Without a valid category the caption is the title alone.
    if (category < 0 || category >= int(chart.categories.size()))
        return chart.title;
    QString text = chart.title + QStringLiteral("：") + chart.categories[category];
    // The series is named only where there are several to tell apart, as in "近12个月故障和事故：2025年3月 ·
    // 事故".
    if (chart.series.size() > 1 && series >= 0 && series < int(chart.series.size()))
        text += QStringLiteral(" · ") + chart.series[series];
    return text;
}

} // namespace dashboard

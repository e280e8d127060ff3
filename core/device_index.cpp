#include "device_index.h"

#include "app_error.h"
#include "data_module.h"
#include "date_text.h"
#include "ledger.h"
#include "pinyin.h"

#include <QCollator>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlDriver>

#include <sqlite3.h>

#include <algorithm>
#include <limits>
#include <numeric>
#include <thread>

namespace {

const QString readFailed = QStringLiteral("读取设备列表失败，列表保持原样。");
constexpr qint32 noDay = std::numeric_limits<qint32>::min();
// Enough of each text for any search a user types; a longer text is matched on its start.
constexpr int keptBytes = 1024;
constexpr char separator = '\x01';
constexpr int blockBits = 20;
constexpr size_t blockSize = size_t(1) << blockBits;

sqlite3 *handleOf(const QSqlDatabase &db)
{
    const QVariant handle = db.driver() ? db.driver()->handle() : QVariant();
    if (!handle.isValid() || qstrcmp(handle.typeName(), "sqlite3*") != 0)
        return nullptr;
    return *static_cast<sqlite3 *const *>(handle.constData());
}

AppError engineError(sqlite3 *db)
{
    return AppError(readFailed + QLatin1Char('\n') + QString::fromUtf8(sqlite3_errmsg(db)));
}

// A prepared statement that is finalised however the reading ends.
class Reader
{
public:
    Reader(sqlite3 *db, const QString &sql)
        : m_db(db)
    {
        const QByteArray text = sql.toUtf8();
        if (!db || sqlite3_prepare_v2(db, text.constData(), int(text.size()), &m_statement, nullptr) != SQLITE_OK)
            throw db ? engineError(db) : AppError(readFailed);
    }
    ~Reader() { sqlite3_finalize(m_statement); }
    Reader(const Reader &) = delete;
    Reader &operator=(const Reader &) = delete;

    bool step()
    {
        const int result = sqlite3_step(m_statement);
        if (result == SQLITE_ROW)
            return true;
        if (result != SQLITE_DONE)
            throw engineError(m_db);
        return false;
    }
    sqlite3_stmt *handle() const { return m_statement; }

private:
    sqlite3 *m_db;
    sqlite3_stmt *m_statement = nullptr;
};

qint64 dataVersion(sqlite3 *db)
{
    Reader version(db, QStringLiteral("pragma data_version"));
    return version.step() ? sqlite3_column_int64(version.handle(), 0) : -1;
}

void appendFolded(std::string &out, const char *text, int size)
{
    const size_t kept = size_t(std::min(size, keptBytes));
    const size_t start = out.size();
    out.resize(start + kept);
    char *to = out.data() + start;
    for (size_t i = 0; i < kept; ++i) {
        const char c = text[i];
        to[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c == separator ? ' ' : c;
    }
}

std::string foldedNeedle(const QString &filter)
{
    std::string needle;
    const QByteArray utf8 = filter.toUtf8();
    for (const char c : utf8) {
        if (static_cast<unsigned char>(c) < 0x20)
            continue;
        needle += c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
    }
    return needle;
}

bool holds(std::string_view text, const std::string &needle)
{
    return text.find(needle) != std::string_view::npos;
}

} // namespace

struct DeviceIndex::KeyOf
{
    const DeviceIndex &index;
    DeviceIndex::SortKey key;
    bool descending;

    // Ascending primary key of the entry; dates unknown sort last either way.
    quint64 operator()(const Entry &entry, quint32 position) const
    {
        qint64 primary = 0;
        switch (key) {
        case SortKey::Id:
        case SortKey::Code:
            break;
        case SortKey::UnitName:
            primary = index.m_unitNameRank[entry.unit];
            break;
        case SortKey::UnitCode:
            primary = index.m_unitCodeRank[entry.unit];
            break;
        case SortKey::Kind:
            primary = index.m_kindRank[entry.kind];
            break;
        case SortKey::Entered:
        case SortKey::NextInspection:
        case SortKey::Status: {
            const qint32 day = key == SortKey::Entered ? entry.entered : entry.next;
            if (day == noDay)
                return (quint64(0xFFFFFFFFu) << 32) | (descending ? quint32(~position) : position);
            primary = day;
            break;
        }
        }
        if (descending)
            primary = -primary;
        const quint32 biased = quint32(qint32(primary)) ^ 0x80000000u;
        return (quint64(biased) << 32) | (descending ? quint32(~position) : position);
    }
};

void DeviceIndex::load(TData &data)
{
    DeviceIndex fresh;
    fresh.m_generation = data.ledgerGeneration();
    sqlite3 *db = handleOf(data.ledger());
    fresh.m_dataVersion = dataVersion(db);
    fresh.loadFrom(db, m_entries.size(), std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max());
    *this = std::move(fresh);
}

namespace {

// A read-only connection as guarded as the program's own: the file's
// schema runs nothing.
std::unique_ptr<sqlite3, int (*)(sqlite3 *)> openBeside(const QByteArray &path)
{
    sqlite3 *db = nullptr;
    if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX, nullptr) != SQLITE_OK) {
        const AppError error = db ? engineError(db) : AppError(readFailed);
        sqlite3_close(db);
        throw error;
    }
    std::unique_ptr<sqlite3, int (*)(sqlite3 *)> owned(db, sqlite3_close);
    sqlite3_db_config(db, SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_TRIGGER, 0, nullptr);
    sqlite3_db_config(db, SQLITE_DBCONFIG_ENABLE_VIEW, 0, nullptr);
    sqlite3_busy_timeout(db, TData::busyTimeout());
    return owned;
}

} // namespace

std::future<DeviceIndex> DeviceIndex::loadBeside(TData &data, const std::vector<qint64> &ids)
{
    const int generation = data.ledgerGeneration();
    sqlite3 *own = handleOf(data.ledger());
    if (!own)
        throw AppError(readFailed);
    const qint64 version = dataVersion(own);
    const QByteArray path(sqlite3_db_filename(own, "main"));
    // A large ledger is read in ID ranges side by side; each range one
    // statement, the ranges together every ID there is.
    const size_t parts = ids.size() < 200000 ? 1 : std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
    std::vector<qint64> bounds{std::numeric_limits<qint64>::min()};
    for (size_t part = 1; part < parts; ++part)
        bounds.push_back(ids[ids.size() * part / parts]);
    bounds.push_back(std::numeric_limits<qint64>::max());
    const size_t expected = ids.size() / parts + 1;
    return std::async(std::launch::async, [=] {
        std::vector<std::future<DeviceIndex>> reads;
        for (size_t part = 0; part < parts; ++part) {
            reads.push_back(std::async(part == 0 ? std::launch::deferred : std::launch::async, [=] {
                const auto db = openBeside(path);
                DeviceIndex index;
                index.loadFrom(db.get(), expected, bounds[part], bounds[part + 1]);
                return index;
            }));
        }
        DeviceIndex index = reads.front().get();
        for (size_t part = 1; part < parts; ++part)
            index.append(reads[part].get());
        index.m_generation = generation;
        index.m_dataVersion = version;
        return index;
    });
}

void DeviceIndex::append(DeviceIndex &&part)
{
    std::vector<quint32> units(part.m_units.size());
    for (size_t i = 0; i < part.m_units.size(); ++i) {
        const auto known = m_unitByKey.find(part.m_units[i].key);
        if (known != m_unitByKey.end()) {
            units[i] = known->second;
        } else {
            units[i] = quint32(m_units.size());
            m_unitByKey.emplace(part.m_units[i].key, units[i]);
            m_units.push_back(std::move(part.m_units[i]));
        }
    }
    std::vector<quint16> kinds(part.m_kinds.size());
    for (size_t i = 0; i < part.m_kinds.size(); ++i) {
        const auto known = m_kindByText.find(part.m_kinds[i]);
        if (known != m_kindByText.end()) {
            kinds[i] = known->second;
        } else {
            kinds[i] = quint16(std::min<size_t>(m_kinds.size(), 65535));
            m_kindByText.emplace(part.m_kinds[i], kinds[i]);
            if (m_kinds.size() < 65535)
                m_kinds.push_back(std::move(part.m_kinds[i]));
        }
    }
    const auto firstBlock = quint32(m_blocks.size());
    for (std::string &block : part.m_blocks)
        m_blocks.push_back(std::move(block));
    m_entries.reserve(m_entries.size() + part.m_entries.size());
    for (Entry entry : part.m_entries) {
        entry.unit = units[entry.unit];
        entry.kind = kinds[entry.kind];
        entry.text += firstBlock << blockBits;
        m_entries.push_back(entry);
    }
    m_ranked = false;
}

std::vector<qint64> DeviceIndex::readAllIds(TData &data)
{
    Reader reader(handleOf(data.ledger()), ledger::allIdsStatement().sql);
    std::vector<qint64> ids;
    while (reader.step())
        ids.push_back(sqlite3_column_int64(reader.handle(), 0));
    // The engine reads them from its smallest index, not in ID order.
    std::sort(ids.begin(), ids.end());
    return ids;
}

void DeviceIndex::loadFrom(sqlite3 *db, size_t expected, qint64 from, qint64 before)
{
    QElapsedTimer loadTimer;
    loadTimer.start();
    Reader reader(db, ledger::listKeysStatement(ledger::KeysOf::Range).sql);
    sqlite3_bind_int64(reader.handle(), 1, from);
    sqlite3_bind_int64(reader.handle(), 2, before);
    m_entries.reserve(expected);
    const char *texts[11];
    int sizes[11];
    while (reader.step()) {
        for (int i = 0; i < 11; ++i) {
            texts[i] = reinterpret_cast<const char *>(sqlite3_column_text(reader.handle(), i));
            sizes[i] = sqlite3_column_bytes(reader.handle(), i);
            if (!texts[i])
                texts[i] = "";
        }
        m_entries.push_back(makeEntry(sqlite3_column_int64(reader.handle(), 0), texts, sizes));
    }
    // A ledger laid out by hand may hold its rows out of ID order.
    if (!std::is_sorted(m_entries.begin(), m_entries.end(),
                        [](const Entry &a, const Entry &b) { return a.id < b.id; }))
        std::sort(m_entries.begin(), m_entries.end(), [](const Entry &a, const Entry &b) { return a.id < b.id; });
    m_dayByText.clear();
    m_loaded = true;
    if (qEnvironmentVariableIsSet("LUTING_TIME"))
        qWarning("index load %lld ms, %d units", qint64(loadTimer.elapsed()), int(m_units.size()));
}

bool DeviceIndex::isStale(TData &data) const
{
    if (!m_loaded || m_generation != data.ledgerGeneration())
        return true;
    return dataVersion(handleOf(data.ledger())) != m_dataVersion;
}

void DeviceIndex::refresh(TData &data, qint64 id)
{
    sqlite3 *db = handleOf(data.ledger());
    Reader reader(db, ledger::listKeysStatement(ledger::KeysOf::One).sql);
    sqlite3_bind_int64(reader.handle(), 1, id);
    if (!reader.step()) {
        remove(id);
        return;
    }
    const char *texts[11];
    int sizes[11];
    for (int i = 0; i < 11; ++i) {
        texts[i] = reinterpret_cast<const char *>(sqlite3_column_text(reader.handle(), i));
        sizes[i] = sqlite3_column_bytes(reader.handle(), i);
        if (!texts[i])
            texts[i] = "";
    }
    const Entry entry = makeEntry(id, texts, sizes);
    const auto at = std::lower_bound(m_entries.begin(), m_entries.end(), id,
                                     [](const Entry &e, qint64 key) { return e.id < key; });
    if (at != m_entries.end() && at->id == id)
        *at = entry;
    else
        m_entries.insert(at, entry);
}

void DeviceIndex::remove(qint64 id)
{
    const int at = position(id);
    if (at >= 0)
        m_entries.erase(m_entries.begin() + at);
}

std::vector<qint64> DeviceIndex::allIds() const
{
    std::vector<qint64> ids(m_entries.size());
    for (size_t i = 0; i < m_entries.size(); ++i)
        ids[i] = m_entries[i].id;
    return ids;
}

int DeviceIndex::position(qint64 id) const
{
    const auto at = std::lower_bound(m_entries.begin(), m_entries.end(), id,
                                     [](const Entry &e, qint64 key) { return e.id < key; });
    return at != m_entries.end() && at->id == id ? int(at - m_entries.begin()) : -1;
}

DeviceIndex::Entry DeviceIndex::makeEntry(qint64 id, const char *const *texts, const int *sizes)
{
    // Columns as listKeysStatement reads them: ID, SBSYDW, SYDWDM, SBLB, GXRQ,
    // XCJYRQ, then the texts the filter looks at.
    Entry entry;
    entry.id = id;
    entry.unit = unitOf(texts[1], sizes[1], texts[2], sizes[2]);
    entry.kind = kindOf(texts[3], sizes[3]);
    entry.entered = day(texts[4], sizes[4]);
    entry.next = day(texts[5], sizes[5]);
    size_t needed = 4;
    for (int i = 6; i < 11; ++i)
        needed += size_t(std::min(sizes[i], keptBytes));
    if (m_blocks.empty() || m_blocks.back().size() + needed > blockSize) {
        m_blocks.emplace_back();
        m_blocks.back().reserve(blockSize);
    }
    std::string &block = m_blocks.back();
    const size_t start = block.size();
    for (int i = 6; i < 11; ++i) {
        if (i > 6)
            block += separator;
        appendFolded(block, texts[i], sizes[i]);
    }
    entry.text = quint32(((m_blocks.size() - 1) << blockBits) | start);
    entry.textSize = quint16(block.size() - start);
    return entry;
}

qint32 DeviceIndex::day(const char *text, int size)
{
    m_scratch.assign(text, size_t(std::min(size, 64)));
    const auto known = m_dayByText.find(m_scratch);
    if (known != m_dayByText.end())
        return known->second;
    std::string key = m_scratch;
    const std::optional<QDate> date = dateText::parse(QString::fromUtf8(text, size));
    const qint32 result = date ? qint32(date->toJulianDay()) : noDay;
    m_dayByText.emplace(std::move(key), result);
    return result;
}

quint32 DeviceIndex::unitOf(const char *name, int nameSize, const char *code, int codeSize)
{
    m_scratch.assign(name, size_t(std::min(nameSize, keptBytes)));
    m_scratch += separator;
    m_scratch.append(code, size_t(std::min(codeSize, keptBytes)));
    const auto known = m_unitByKey.find(m_scratch);
    if (known != m_unitByKey.end())
        return known->second;
    std::string key = m_scratch;
    Unit unit;
    unit.key = key;
    appendFolded(unit.folded, name, nameSize);
    unit.folded += separator;
    appendFolded(unit.folded, code, codeSize);
    const auto number = quint32(m_units.size());
    m_units.push_back(std::move(unit));
    m_unitByKey.emplace(std::move(key), number);
    m_ranked = false;
    return number;
}

quint16 DeviceIndex::kindOf(const char *text, int size)
{
    m_scratch.assign(text, size_t(std::min(size, keptBytes)));
    const auto known = m_kindByText.find(m_scratch);
    if (known != m_kindByText.end())
        return known->second;
    std::string key = m_scratch;
    // Kinds are a handful; past the limit the rest share the last one's place.
    const auto number = quint16(std::min<size_t>(m_kinds.size(), 65535));
    if (m_kinds.size() < 65535) {
        m_kinds.push_back(key);
        m_ranked = false;
    }
    m_kindByText.emplace(std::move(key), number);
    return number;
}

void DeviceIndex::rankIfNeeded() const
{
    if (m_ranked)
        return;
    QCollator collator{QLocale(QLocale::Chinese, QLocale::China)};
    const auto rank = [&](size_t count, auto textOf) {
        std::vector<QCollatorSortKey> keys;
        keys.reserve(count);
        for (size_t i = 0; i < count; ++i)
            keys.push_back(collator.sortKey(textOf(i)));
        std::vector<quint32> order(count);
        std::iota(order.begin(), order.end(), 0u);
        std::stable_sort(order.begin(), order.end(),
                         [&](quint32 a, quint32 b) { return keys[a].compare(keys[b]) < 0; });
        std::vector<quint32> ranks(count);
        for (size_t i = 0; i < count; ++i)
            ranks[order[i]] = quint32(i);
        return ranks;
    };
    const auto part = [this](size_t unit, bool code) {
        const std::string &key = m_units[unit].key;
        const size_t cut = key.find(separator);
        return QString::fromStdString(code ? key.substr(cut + 1) : key.substr(0, cut));
    };
    m_unitNameRank = rank(m_units.size(), [&](size_t i) { return part(i, false); });
    m_unitCodeRank = rank(m_units.size(), [&](size_t i) { return part(i, true); });
    m_kindRank = rank(m_kinds.size(), [&](size_t i) { return QString::fromStdString(m_kinds[i]); });
    m_ranked = true;
}

std::vector<char> DeviceIndex::unitsMatching(const std::string &needle) const
{
    std::vector<char> units(m_units.size());
    if (needle.empty())
        return units;
    for (Unit &unit : m_units) {
        if (unit.withInitials)
            continue;
        unit.folded += separator;
        unit.folded += pinyin::initials(QString::fromStdString(unit.key.substr(0, unit.key.find(separator))))
                           .toStdString();
        unit.withInitials = true;
    }
    for (size_t i = 0; i < m_units.size(); ++i)
        units[i] = holds(m_units[i].folded, needle);
    return units;
}

std::string_view DeviceIndex::textOf(const Entry &entry) const
{
    return std::string_view(m_blocks[entry.text >> blockBits].data() + (entry.text & (blockSize - 1)), entry.textSize);
}

std::string_view DeviceIndex::codeOf(const Entry &entry) const
{
    const std::string_view text = textOf(entry);
    return text.substr(0, text.find(separator));
}

bool DeviceIndex::dueMatches(const Entry &entry, DueChoice choice, qint64 today, int warningDays)
{
    if (choice == DueChoice::All)
        return true;
    if (entry.next == noDay)
        return false;
    const qint64 days = entry.next - today;
    switch (choice) {
    case DueChoice::Overdue:
        return days < 0;
    case DueChoice::DueSoon:
        return days >= 0 && days <= warningDays;
    default:
        return days > warningDays;
    }
}

bool DeviceIndex::textMatches(const Entry &entry, const std::string &needle, const std::vector<char> &units) const
{
    if (needle.empty() || units[entry.unit])
        return true;
    return holds(textOf(entry), needle);
}

void DeviceIndex::addTo(Counts &counts, const Entry &entry, qint64 today, int warningDays,
                        const std::unordered_set<qint64> &excluded)
{
    if (entry.next == noDay || (!excluded.empty() && excluded.count(entry.id)))
        return;
    const qint64 days = entry.next - today;
    if (days < 0)
        ++counts.overdue;
    else if (days <= warningDays)
        ++counts.dueSoon;
}

std::vector<qint64> DeviceIndex::select(const std::vector<qint64> &ids, const QString &filter, DueChoice choice,
                                        QDate today, int warningDays, Counts *filteredCounts,
                                        const std::unordered_set<qint64> &excluded) const
{
    const std::string needle = foldedNeedle(filter);
    const std::vector<char> units = unitsMatching(needle);
    const qint64 day = today.toJulianDay();
    std::vector<qint64> kept;
    Counts counts;
    const auto take = [&](const Entry &entry) {
        if (!textMatches(entry, needle, units))
            return;
        addTo(counts, entry, day, warningDays, excluded);
        if (dueMatches(entry, choice, day, warningDays))
            kept.push_back(entry.id);
    };
    if (ids.size() == m_entries.size()) {
        kept.reserve(ids.size());
        for (const Entry &entry : m_entries)
            take(entry);
    } else {
        for (const qint64 id : ids) {
            const int at = position(id);
            if (at >= 0)
                take(m_entries[size_t(at)]);
        }
    }
    if (filteredCounts)
        *filteredCounts = counts;
    return kept;
}

DeviceIndex::Counts DeviceIndex::countOf(qint64 id, QDate today, int warningDays,
                                         const std::unordered_set<qint64> &excluded) const
{
    Counts counts;
    const int at = position(id);
    if (at >= 0)
        addTo(counts, m_entries[size_t(at)], today.toJulianDay(), warningDays, excluded);
    return counts;
}

bool DeviceIndex::matches(qint64 id, const QString &filter, DueChoice choice, QDate today, int warningDays) const
{
    const int at = position(id);
    if (at < 0)
        return false;
    const std::string needle = foldedNeedle(filter);
    const Entry &entry = m_entries[size_t(at)];
    return textMatches(entry, needle, unitsMatching(needle)) && dueMatches(entry, choice, today.toJulianDay(), warningDays);
}

void DeviceIndex::sort(std::vector<qint64> &ids, SortKey key, bool descending) const
{
    std::vector<quint32> positions;
    positions.reserve(ids.size());
    if (ids.size() == m_entries.size()) {
        positions.resize(ids.size());
        std::iota(positions.begin(), positions.end(), 0u);
    } else {
        for (const qint64 id : ids) {
            const int at = position(id);
            if (at >= 0)
                positions.push_back(quint32(at));
        }
        std::sort(positions.begin(), positions.end());
    }
    if (key == SortKey::Id) {
        if (descending)
            std::reverse(positions.begin(), positions.end());
    } else if (key == SortKey::Code) {
        std::stable_sort(positions.begin(), positions.end(), [&](quint32 a, quint32 b) {
            const int order = codeOf(m_entries[a]).compare(codeOf(m_entries[b]));
            return descending ? order > 0 || (order == 0 && a > b) : order < 0;
        });
    } else {
        rankIfNeeded();
        const KeyOf keyOf{*this, key, descending};
        std::vector<quint64> keys(positions.size());
        for (size_t i = 0; i < positions.size(); ++i)
            keys[i] = keyOf(m_entries[positions[i]], positions[i]);
        std::sort(keys.begin(), keys.end());
        for (size_t i = 0; i < keys.size(); ++i) {
            const auto low = quint32(keys[i] & 0xFFFFFFFFu);
            positions[i] = descending ? ~low : low;
        }
    }
    ids.resize(positions.size());
    for (size_t i = 0; i < positions.size(); ++i)
        ids[i] = m_entries[positions[i]].id;
}

size_t DeviceIndex::insertionPoint(const std::vector<qint64> &ids, qint64 id, SortKey key, bool descending) const
{
    rankIfNeeded();
    const int self = position(id);
    if (self < 0)
        return ids.size();
    const KeyOf keyOf{*this, key, descending};
    const auto less = [&](qint64 listed, qint64) {
        const int at = position(listed);
        if (at < 0)
            return false;
        const Entry &a = m_entries[size_t(at)];
        const Entry &b = m_entries[size_t(self)];
        if (key == SortKey::Code) {
            const int order = codeOf(a).compare(codeOf(b));
            if (order != 0)
                return descending ? order > 0 : order < 0;
            return descending ? a.id > b.id : a.id < b.id;
        }
        return keyOf(a, quint32(at)) < keyOf(b, quint32(self));
    };
    return size_t(std::lower_bound(ids.begin(), ids.end(), id, less) - ids.begin());
}

DeviceIndex::Counts DeviceIndex::count(const std::vector<qint64> &ids, QDate today, int warningDays,
                                       const std::unordered_set<qint64> &excluded) const
{
    Counts counts;
    const qint64 day = today.toJulianDay();
    if (ids.size() == m_entries.size()) {
        for (const Entry &entry : m_entries)
            addTo(counts, entry, day, warningDays, excluded);
    } else {
        for (const qint64 id : ids) {
            const int at = position(id);
            if (at >= 0)
                addTo(counts, m_entries[size_t(at)], day, warningDays, excluded);
        }
    }
    return counts;
}

std::unordered_set<qint64> devicesOutOfUse(TData &)
{
    return {};
}

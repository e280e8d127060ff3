/*
 * Holds one small entry per device in memory, sorted by ID, so that devices can be looked up
 * without going back to the database. load and loadBeside read every device, refresh and remove
 * change one, and followChecksElsewhere patches those touched by checks from other connections.
 * makeEntry builds the entries, which hold numbers into shared tables of units, kinds and text
 * blocks. A full load notes the generation, commits, data version and history number before it
 * reads the keys, so a change made meanwhile leaves the index stale rather than unnoticed. The
 * binary searches need the ID order kept.
 */
#include "device_index.h"

#include "app_error.h"
#include "daily_checks.h"
#include "data_module.h"
#include "date_text.h"
#include "device_file.h"
#include "device_index_text.h"
#include "ledger.h"



#include <algorithm>
#include <limits>
#include <thread>

using namespace deviceIndexText;

namespace {

const QString readFailed = QStringLiteral("读取设备列表失败，列表保持原样。");
constexpr size_t maxKinds = 256;
constexpr size_t maxUnits = size_t(1) << 22;
constexpr size_t rangesBeside = 1;

// The engine's count of changes to the file by any connection; -1 where
// there is none (the server).
qint64 dataVersion(TData &data)
{
    const QString sql = data.driver().dataVersionSql();
    if (sql.isEmpty())
        return -1;
    const auto version = data.read(Statement(sql), readFailed);
    return version->next() ? version->integer(0) : -1;
}

// The newest entry of the change history, which every write of the ledger
// layer adds to in its transaction; -1 where it is not to be followed (the
// server, whose notices tell of changes).
qint64 newestHistoryEntry(TData &data)
{
    if (data.driver().dataVersionSql().isEmpty())
        return -1;
    const auto newest = data.read(Statement(QStringLiteral("select coalesce(max(seq), 0) from history")), readFailed);
    return newest->next() ? newest->integer(0) : -1;
}

// The eleven key columns of the current row as UTF-8, valid until the next row.
struct RowKeys
{
    const char *texts[11];
    int sizes[11];

    void read(const dialect::Rows &rows)
    {
        for (int i = 0; i < 11; ++i) {
            const QByteArrayView text = rows.utf8(i);
            // A null column becomes an empty text, so the string calls further on get a valid
            // pointer.
            texts[i] = text.data() ? text.data() : "";
            sizes[i] = int(text.size());
        }
    }
};

} // namespace

void DeviceIndex::load(TData &data)
{
    // Filled apart and moved over at the end, so a read that throws leaves the present index as it
    // was.
    DeviceIndex fresh;
    fresh.m_generation = data.ledgerGeneration();
    fresh.m_commits = data.ledgerCommits();
    data.reconnectServerIfLost();
    fresh.m_dataVersion = dataVersion(data);
    fresh.m_historySeq = newestHistoryEntry(data);
    const auto keys = data.read(ledger::listKeysStatement(ledger::KeysOf::All), readFailed);
    fresh.loadFrom(*keys, nullptr, 0);
    fresh.m_checkDay = dateText::todayDate().toJulianDay();
    fresh.readFlags([&](const Statement &statement) { return data.read(statement, readFailed); }, 0);
    *this = std::move(fresh);
}

bool DeviceIndex::canLoadBeside(TData &data)
{
    return data.isLedgerConnected();
}

std::future<DeviceIndex> DeviceIndex::loadBeside(TData &data, const std::vector<qint64> &ids)
{
    // Everything that needs data is taken here on the caller's thread; the task below reads
    // through beside instead.
    const int generation = data.ledgerGeneration();
    const qint64 commits = data.ledgerCommits();
    if (!data.isLedgerConnected())
        throw AppError(readFailed);
    const TData::Beside beside = data.beside();
    const qint64 version = dataVersion(data);
    const qint64 historySeq = newestHistoryEntry(data);
    const qint64 checkDay = dateText::todayDate().toJulianDay();
    // The ledger can be read in ID ranges side by side, each range one
    // statement, the ranges together every ID there is. Each range holds its
    // own table of units until the merge: at a million devices two ranges
    // halve the wait (2.3 s to 1.2 s) but take 4 MB more at the peak, past
    // the memory a list may use; one range is read.
    const size_t parts = std::min<size_t>(rangesBeside, std::max<size_t>(1, std::thread::hardware_concurrency()));
    // Neighbouring ranges share a bound: 10 IDs in two parts would be split at ids[5], which needs
    // ids in ascending order. With one part the loop adds nothing and the range runs from the
    // lowest to the highest qint64.
    std::vector<qint64> bounds{std::numeric_limits<qint64>::min()};
    for (size_t part = 1; part < parts; ++part)
        bounds.push_back(ids[ids.size() * part / parts]);
    bounds.push_back(std::numeric_limits<qint64>::max());
    // Each range writes its devices straight into its own stretch of the
    // one array, with room for a few added meanwhile: no copy of a million
    // entries is ever held beside them.
    const size_t total = ids.size();
    std::vector<size_t> starts(parts), room(parts);
    size_t length = 0;
    for (size_t part = 0; part < parts; ++part) {
        // Subtracting running totals loses no device to rounding: 10 devices in 3 parts count 3, 3
        // and 4. A count of 1000 gets room for 1000 + 15 + 16 = 1031.
        const size_t count = total * (part + 1) / parts - total * part / parts;
        starts[part] = length;
        room[part] = count + count / 64 + 16;
        length += room[part];
    }
    return std::async(std::launch::async, [=] {
        auto entries = std::make_shared<std::vector<Entry>>(length);
        using Part = std::pair<DeviceIndex, size_t>;
        std::vector<std::future<Part>> reads;
        for (size_t part = 0; part < parts; ++part) {
            // The first part is deferred and runs on the task's own thread at get(), so a single
            // range starts no further thread. The parts write to separate stretches of the array
            // and need no lock.
            reads.push_back(std::async(part == 0 ? std::launch::deferred : std::launch::async, [=] {
                const auto rows = beside.read(Statement(ledger::listKeysStatement(ledger::KeysOf::Range).sql,
                                                        {bind::id(bounds[part]), bind::id(bounds[part + 1])}),
                                              readFailed);
                Part read;
                read.second = read.first.loadFrom(*rows, entries->data() + starts[part], room[part]);
                return read;
            }));
        }
        Part first = reads.front().get();
        DeviceIndex index = std::move(first.first);
        // Devices beyond a stretch's room, each part's in ID order.
        std::vector<Entry> beyond = std::move(index.m_entries);
        std::vector<Entry> &all = *entries;
        size_t written = first.second;
        for (size_t part = 1; part < parts; ++part) {
            Part read = reads[part].get();
            std::vector<Entry> extra = std::move(read.first.m_entries);
            const Remap remap = index.absorb(std::move(read.first));
            for (size_t i = 0; i < read.second; ++i) {
                // Closes the gaps left by unused room. written never gets ahead of the entry being
                // read, because the earlier parts filled at most their own stretches, so nothing
                // is overwritten unread.
                Entry entry = all[starts[part] + i];
                remap.apply(entry);
                all[written++] = entry;
            }
            for (Entry entry : extra) {
                remap.apply(entry);
                beyond.push_back(entry);
            }
        }
        all.resize(written);
        index.m_entries = std::move(all);
        if (!beyond.empty()) {
            index.m_entries.insert(index.m_entries.end(), beyond.begin(), beyond.end());
            std::sort(index.m_entries.begin(), index.m_entries.end(),
                      [](const Entry &a, const Entry &b) { return a.id < b.id; });
        }
        index.m_checkDay = checkDay;
        // Flags come after the sort, since readFlags finds devices by binary search, and after
        // m_checkDay, since its statement is built from that day.
        index.readFlags([&](const Statement &statement) { return beside.read(statement, readFailed); }, 0);
        index.m_loaded = true;
        index.m_generation = generation;
        index.m_commits = commits;
        index.m_dataVersion = version;
        index.m_historySeq = historySeq;
        return index;
    });
}

// Takes over the tables of another index and returns how its numbers translate. If this index has
// unit B as 0 and the part has A and B as 0 and 1, A is appended as 1 and remap.units becomes {1,
// 0}. The part's entries are left to the caller, who must apply the remap to each.
DeviceIndex::Remap DeviceIndex::absorb(DeviceIndex &&part)
{
    Remap remap;
    remap.units.resize(part.m_units.size());
    for (size_t i = 0; i < part.m_units.size(); ++i) {
        const auto known = m_unitByKey.find(std::string_view(part.m_units[i].key));
        if (known != m_unitByKey.end()) {
            remap.units[i] = known->second;
        } else {
            if (m_units.size() >= maxUnits)
                throw AppError(readFailed);
            remap.units[i] = quint32(m_units.size());
            m_units.push_back(std::move(part.m_units[i]));
            // The key is a view into the stored unit's text, which must stay unchanged and in its
            // place as long as the map has it.
            m_unitByKey.emplace(std::string_view(m_units.back().key), remap.units[i]);
        }
    }
    remap.kinds.resize(part.m_kinds.size());
    for (size_t i = 0; i < part.m_kinds.size(); ++i) {
        const auto known = m_kindByText.find(part.m_kinds[i]);
        if (known != m_kindByText.end()) {
            remap.kinds[i] = known->second;
        } else {
            remap.kinds[i] = quint16(std::min<size_t>(m_kinds.size(), maxKinds - 1));
            // The map gets its copy before the text is moved into m_kinds.
            m_kindByText.emplace(part.m_kinds[i], remap.kinds[i]);
            if (m_kinds.size() < maxKinds)
                m_kinds.push_back(std::move(part.m_kinds[i]));
        }
    }
    remap.firstBlock = quint32(m_blocks.size());
    for (std::string &block : part.m_blocks)
        m_blocks.push_back(std::move(block));
    m_ranked = false;
    return remap;
}

// The upper bits of text are the block number and the lower blockBits the offset. With 3 blocks
// already there, the addition turns the part's block 2 into block 5 and leaves the offset
// untouched.
void DeviceIndex::Remap::apply(Entry &entry) const
{
    entry.unit = units[entry.unit];
    entry.kind = kinds[entry.kind];
    entry.text += firstBlock << blockBits;
}

std::vector<qint64> DeviceIndex::readAllIds(TData &data)
{
    std::vector<qint64> ids;
    data.reconnectServerIfLost();
    const auto rows = data.read(ledger::allIdsStatement(), readFailed);
    while (rows->next())
        ids.push_back(rows->integer(0));
    // The engine reads them from its smallest index, not in ID order.
    std::sort(ids.begin(), ids.end());
    return ids;
}

// Writes entries to stretch until room is used up and the rest to m_entries, and returns how many
// went to the stretch; with room 0 they all go to m_entries. Entries keep the order of the rows,
// which must be ascending by ID for position to work.
size_t DeviceIndex::loadFrom(dialect::Rows &rows, Entry *stretch, size_t room)
{
    RowKeys keys;
    size_t used = 0;
    while (rows.next()) {
        keys.read(rows);
        const Entry entry = makeEntry(rows.integer(0), keys.texts, keys.sizes);
        if (used < room)
            stretch[used++] = entry;
        else
            m_entries.push_back(entry);
    }
    m_dayByText.clear();
    m_loaded = true;
    return used;
}

// Up to commitsAllowed commits since the index was read are tolerated. The data version is
// compared last because it costs a statement, and without a connection it is not asked for.
bool DeviceIndex::isStale(TData &data, qint64 commitsAllowed) const
{
    if (!m_loaded || m_generation != data.ledgerGeneration() || data.ledgerCommits() - m_commits > commitsAllowed)
        return true;
    // The server has no data version: its other computers' changes arrive
    // as notices, one device at a time.
    return data.isLedgerConnected() && dataVersion(data) != m_dataVersion;
}

// Brings the index up to date after checks written through other connections, without reading
// every key. Once the version is found to differ, each early return leaves m_dataVersion as it
// was, so isStale still reports the change and a full load can follow.
void DeviceIndex::followChecksElsewhere(TData &data)
{
    if (!m_loaded || m_historySeq < 0 || m_generation != data.ledgerGeneration() || !data.isLedgerConnected())
        return;
    // Read before the history, so a change that arrives in between shows as a newer version next
    // time.
    const qint64 version = dataVersion(data);
    if (version == m_dataVersion)
        return;
    // The tables the check service writes; none of them is read into a key
    // but for the flags.
    static const QStringList checkTables = {QStringLiteral("daily_checks"), QStringLiteral("daily_check_items"),
                                            QStringLiteral("defects"), QStringLiteral("fj"), QStringLiteral("sign_in_refusals")};
    // A check is some fifteen entries; past a few hundred devices one read of every key costs less.
    constexpr int entriesAlone = 5000;
    constexpr size_t devicesAlone = 300;
    // One entry above the limit is asked for, so that a 5001st row tells that there are too many.
    const auto entries = data.read(Statement(QStringLiteral("select seq, tbl, device_id from history where seq > ? order by seq limit ?"),
                                             {bind::id(m_historySeq), entriesAlone + 1}),
                                   readFailed);
    std::vector<qint64> devices;
    qint64 newest = m_historySeq;
    int count = 0;
    while (entries->next()) {
        if (++count > entriesAlone || !checkTables.contains(entries->text(1)))
            return;
        newest = entries->integer(0);
        devices.push_back(entries->integer(2));
    }
    // A change without an entry is no program's of ours: every key is read again.
    if (count == 0)
        return;
    std::sort(devices.begin(), devices.end());
    devices.erase(std::unique(devices.begin(), devices.end()), devices.end());
    if (devices.size() > devicesAlone)
        return;
    // This program's own commits stay for isStale to count.
    const qint64 commits = m_commits;
    for (const qint64 id : devices)
        refresh(data, id);
    // refresh has set m_commits to the current count, so the old one is put back. The history
    // number and version move on last: after a read that throws, the same entries are followed
    // again.
    m_commits = commits;
    m_historySeq = newest;
    m_dataVersion = version;
}

// Reads one device again and replaces, inserts or removes its entry at its place in ID order. The
// text of a replaced entry stays in its block until the whole index is loaded anew, as makeEntry
// only appends.
void DeviceIndex::refresh(TData &data, qint64 id)
{
    const auto rows = data.read(Statement(ledger::listKeysStatement(ledger::KeysOf::One).sql, {bind::id(id)}), readFailed);
    if (!rows->next()) {
        remove(id);
        m_commits = data.ledgerCommits();
        return;
    }
    RowKeys keys;
    keys.read(*rows);
    const Entry entry = makeEntry(id, keys.texts, keys.sizes);
    m_commits = data.ledgerCommits();
    const auto at = std::lower_bound(m_entries.begin(), m_entries.end(), id,
                                     [](const Entry &e, qint64 key) { return e.id < key; });
    if (at != m_entries.end() && at->id == id)
        *at = entry;
    else
        m_entries.insert(at, entry);
    readFlags([&](const Statement &statement) { return data.read(statement, readFailed); }, id);
}

bool DeviceIndex::stoppedForRepair(qint64 id) const
{
    const int at = position(id);
    return at >= 0 && m_entries[size_t(at)].stopped;
}

void DeviceIndex::readChecksOf(TData &data, QDate day)
{
    m_checkDay = day.toJulianDay();
    readFlags([&](const Statement &statement) { return data.read(statement, readFailed); }, 0);
}

template<typename Read>
void DeviceIndex::readFlags(Read read, qint64 onlyId)
{
    const auto rows = read(dailyChecks::listFlagsStatement(QDate::fromJulianDay(m_checkDay), onlyId));
    // For a single device flags are set but not cleared, so its entry must be freshly made, as in
    // refresh. For 0 they are all cleared, but after the read call, so that one that throws leaves
    // the old flags.
    if (onlyId == 0) {
        for (Entry &entry : m_entries) {
            entry.stopped = 0;
            entry.checked = 0;
        }
    }
    while (rows->next()) {
        const int at = position(rows->integer(0));
        if (at < 0)
            continue;
        Entry &entry = m_entries[size_t(at)];
        if (rows->integer(1) == dailyChecks::stoppedFlag)
            entry.stopped = 1;
        else
            entry.checked = 1;
    }
}

// Units, kinds and text blocks stay, as other entries may use them.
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

// Compares place by place, so ids must be ascending, as readAllIds returns them.
bool DeviceIndex::sameIds(const std::vector<qint64> &ids) const
{
    if (ids.size() != m_entries.size())
        return false;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (ids[i] != m_entries[i].id)
            return false;
    }
    return true;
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
    // Four separators and the closing zero; each field then adds its size, cut to keptBytes. The
    // sum is an upper bound as long as appendFolded adds no more than that per field.
    size_t needed = 5;
    for (int i = 6; i < 11; ++i)
        needed += size_t(std::min(sizes[i], keptBytes));
    // A text that might not fit starts a new block, so none is split over two and a block does not
    // outgrow its reserve.
    if (m_blocks.empty() || m_blocks.back().size() + needed > blockSize) {
        m_blocks.emplace_back();
        m_blocks.back().reserve(blockSize);
    }
    std::string &block = m_blocks.back();
    const size_t start = block.size();
    for (int i = 6; i < 11; ++i) {
        if (i > 6)
            block += separator;
        const size_t field = block.size();
        appendFolded(block, texts[i], sizes[i]);
        // In the second text a leading platePrefix shrinks to the single plateMark. The comparison
        // is tied to the start of the field, so the same characters further in stay.
        if (i == 7 && block.compare(field, platePrefix.size(), platePrefix) == 0)
            block.replace(field, platePrefix.size(), 1, plateMark);
    }
    block += '\0';
    // start must stay below 1 << blockBits, or it would run into the block number.
    entry.text = quint32(((m_blocks.size() - 1) << blockBits) | start);
    return entry;
}

// Each different text is parsed once, and one that is no date is remembered as noDay too. The
// cache key is the first 64 bytes, so longer texts that begin alike share one result.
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
    // Without the separator, name AB with code C and name A with code BC would become one unit.
    m_scratch += separator;
    m_scratch.append(code, size_t(std::min(codeSize, keptBytes)));
    const auto known = m_unitByKey.find(std::string_view(m_scratch));
    if (known != m_unitByKey.end())
        return known->second;
    const auto number = quint32(m_units.size());
    if (m_units.size() >= maxUnits)
        throw AppError(readFailed);
    m_units.push_back(Unit{m_scratch, {}, false});
    m_unitByKey.emplace(std::string_view(m_units.back().key), number);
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
    const auto number = quint16(std::min<size_t>(m_kinds.size(), maxKinds - 1));
    // With 256 kinds known, the next new text gets 255, the number of the last one, and goes into
    // the map but not into m_kinds.
    if (m_kinds.size() < maxKinds) {
        m_kinds.push_back(key);
        m_ranked = false;
    }
    m_kindByText.emplace(std::move(key), number);
    return number;
}

// Drops the status texts and keeps the IDs, so that a device can be tested by its ID alone.
std::unordered_set<qint64> devicesOutOfUse(TData &data)
{
    std::unordered_set<qint64> ids;
    const QHash<qint64, QString> statuses = deviceFile::statusesOutOfUse(data);
    for (auto it = statuses.constBegin(); it != statuses.constEnd(); ++it)
        ids.insert(it.key());
    return ids;
}

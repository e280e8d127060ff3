/*
 * Answers the list's filter, counts and order from what the index holds in memory. select folds
 * the filter as the stored texts are folded, finds the units that hold it, then tests entries with
 * textMatches and listed while addTo tallies the due figures. sort and insertionPoint order units,
 * kinds and dates through KeyOf, which needs the ranks of rankIfNeeded; codes are compared as
 * text. Folded unit texts and ranks are made on first need and kept, so const methods write shared
 * members too.
 */
#include "device_index.h"

#include "device_index_text.h"
#include "pinyin.h"

#include <QCollator>
#include <QLocale>

#include <algorithm>
#include <numeric>

namespace deviceIndexText {

// size must not be negative: the cast to size_t would turn -1 into an enormous length.
void appendFolded(std::string &out, const char *text, int size)
{
    const size_t kept = size_t(std::min(size, keptBytes));
    const size_t start = out.size();
    out.resize(start + kept);
    char *to = out.data() + start;
    for (size_t i = 0; i < kept; ++i) {
        const char c = text[i];
        // Separator, plate mark and zero byte become spaces: left in, they would end a field or
        // the text early, or pass for a shortened plate prefix.
        to[i] = c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c == separator || c == plateMark || c == '\0' ? ' ' : c;
    }
}

std::string foldedNeedle(const QString &filter)
{
    std::string needle;
    const QByteArray utf8 = filter.toUtf8();
    for (const char c : utf8) {
        // The cast matters where char is signed: bytes of Chinese characters would be negative
        // there, below 0x20, and dropped. Without control characters a needle cannot run across a
        // separator into the next field.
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

// What else finds `needle` in a plate whose prefix is kept as the mark: the
// mark alone when the needle lies within the prefix, or the mark and the
// needle's rest when the needle begins with the prefix's end.
std::vector<std::string> plateNeedles(const std::string &needle)
{
    std::vector<std::string> needles;
    if (needle.empty())
        return needles;
    if (platePrefix.find(needle) != std::string::npos) {
        needles.push_back(std::string(1, plateMark));
        return needles;
    }
    // Tries each length k of overlap. Were the prefix abcd, needle cd12 fails at k = 1 (d against
    // c) and fits at k = 2, giving the mark and 12. Several k can fit.
    for (size_t k = 1; k < needle.size() && k <= platePrefix.size(); ++k) {
        if (platePrefix.compare(platePrefix.size() - k, k, needle, 0, k) == 0)
            needles.push_back(plateMark + needle.substr(k));
    }
    return needles;
}

} // namespace deviceIndexText

using namespace deviceIndexText;

// Packs an entry's rank or day into the high half of one number and its position in m_entries into
// the low half, so plain integer order settles ties by ID and the position can be read back.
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
        // Flipping the sign bit makes signed order hold for unsigned numbers: -1 becomes
        // 0x7FFFFFFF, 0 becomes 0x80000000, 1 becomes 0x80000001.
        const quint32 biased = quint32(qint32(primary)) ^ 0x80000000u;
        // Descending complements the position too, so ties go from high ID to low: positions 3 and
        // 5 become 0xFFFFFFFC and 0xFFFFFFFA, and 5 comes first.
        return (quint64(biased) << 32) | (descending ? quint32(~position) : position);
    }
};

// Turns unit names, unit codes and kinds into numbers once. The vectors cover the units and kinds
// present now: after one is added m_ranked must be false again, or KeyOf would read past their
// end.
void DeviceIndex::rankIfNeeded() const
{
    if (m_ranked)
        return;
    QCollator collator{QLocale(QLocale::Chinese, QLocale::China)};
    // Chinese names by their reading as the pinyin initials read them (长隆
    // as chang long, not zhang), then by the text itself.
    const auto rank = [&](size_t count, auto textOf, bool byReading) {
        std::vector<std::pair<QCollatorSortKey, QCollatorSortKey>> keys;
        keys.reserve(count);
        for (size_t i = 0; i < count; ++i) {
            const QString text = textOf(i);
            keys.emplace_back(collator.sortKey(byReading ? pinyin::reading(text) : text), collator.sortKey(text));
        }
        std::vector<quint32> order(count);
        std::iota(order.begin(), order.end(), 0u);
        std::stable_sort(order.begin(), order.end(), [&](quint32 a, quint32 b) {
            const int first = keys[a].first.compare(keys[b].first);
            return first != 0 ? first < 0 : keys[a].second.compare(keys[b].second) < 0;
        });
        // Inverts the order: with order 2, 0, 1 the ranks become 1, 2, 0. Equal texts still get
        // ranks of their own, in number order.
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
    m_unitNameRank = rank(m_units.size(), [&](size_t i) { return part(i, false); }, true);
    m_unitCodeRank = rank(m_units.size(), [&](size_t i) { return part(i, true); }, false);
    m_kindRank = rank(m_kinds.size(), [&](size_t i) { return QString::fromStdString(m_kinds[i]); }, true);
    m_ranked = true;
}

// Searches each unit's texts once per filter; textMatches then looks up the answer by the entry's
// unit number. An empty needle leaves all zero, which textMatches does not read.
std::vector<char> DeviceIndex::unitsMatching(const std::string &needle) const
{
    std::vector<char> units(m_units.size());
    if (needle.empty())
        return units;
    // Made at the first filter: name and code lower-cased, the pinyin initials.
    for (Unit &unit : m_units) {
        // appendFolded adds to what is there, so without the flag every filter would lengthen the
        // text again.
        if (unit.withInitials)
            continue;
        const size_t cut = unit.key.find(separator);
        appendFolded(unit.folded, unit.key.data(), int(cut));
        unit.folded += separator;
        appendFolded(unit.folded, unit.key.data() + cut + 1, int(unit.key.size() - cut - 1));
        unit.folded += separator;
        unit.folded += pinyin::initials(QString::fromStdString(unit.key.substr(0, cut))).toStdString();
        unit.withInitials = true;
    }
    for (size_t i = 0; i < m_units.size(); ++i)
        units[i] = holds(m_units[i].folded, needle);
    return units;
}

// The upper bits of text choose the block, the low 20 the offset: 0x00300010 is block 3, byte 16.
// The closing zero byte sets the view's length, so a text must lie whole within one block.
std::string_view DeviceIndex::textOf(const Entry &entry) const
{
    return std::string_view(m_blocks[entry.text >> blockBits].data() + (entry.text & (blockSize - 1)));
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
        // Both ends count: with warningDays 30, days of 0 and 30 are due soon, -1 is overdue and
        // 31 normal.
        return days >= 0 && days <= warningDays;
    default:
        return days > warningDays;
    }
}

bool DeviceIndex::textMatches(const Entry &entry, const std::string &needle, const std::vector<std::string> &inPlates,
                              const std::vector<char> &units) const
{
    if (needle.empty() || units[entry.unit])
        return true;
    const std::string_view text = textOf(entry);
    if (holds(text, needle))
        return true;
    for (const std::string &other : inPlates) {
        if (holds(text, other))
            return true;
    }
    return false;
}

bool DeviceIndex::listed(const Entry &entry, DueChoice choice, qint64 today, int warningDays, bool outOfUse) const
{
    const bool stopped = outOfUse || entry.stopped;
    switch (choice) {
    case DueChoice::All:
        return true;
    case DueChoice::OutOfUse:
        return stopped;
    case DueChoice::NotCheckedToday:
        // The checked flag speaks for m_checkDay alone; for another day every device in use counts
        // as unchecked until readChecksOf has read that day.
        return !stopped && !(entry.checked && today == m_checkDay);
    default:
        return !stopped && dueMatches(entry, choice, today, warningDays);
    }
}

// Shared by select, count and countOf, so that all three count alike.
void DeviceIndex::addTo(Counts &counts, const Entry &entry, qint64 today, int warningDays,
                        const std::unordered_set<qint64> &excluded) const
{
    if (entry.stopped || (!excluded.empty() && excluded.count(entry.id)))
        return;
    if (!(entry.checked && today == m_checkDay))
        ++counts.notCheckedToday;
    if (entry.next == noDay)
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
    const std::vector<std::string> inPlates = plateNeedles(needle);
    const std::vector<char> units = unitsMatching(needle);
    const qint64 day = today.toJulianDay();
    std::vector<qint64> kept;
    Counts counts;
    const auto take = [&](const Entry &entry) {
        if (!textMatches(entry, needle, inPlates, units))
            return;
        addTo(counts, entry, day, warningDays, excluded);
        if (listed(entry, choice, day, warningDays, excluded.count(entry.id) > 0))
            kept.push_back(entry.id);
    };
    // Equal sizes are taken to mean the whole index, which spares a position lookup per ID. This
    // holds when ids are distinct and all held. The result is then in ID order, whatever the order
    // of ids.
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

// DeviceQuery::showChanged subtracts this before it refreshes a device and adds it afterwards, so
// the totals move without a full count. An ID not held gives zeros.
DeviceIndex::Counts DeviceIndex::countOf(qint64 id, QDate today, int warningDays,
                                         const std::unordered_set<qint64> &excluded) const
{
    Counts counts;
    const int at = position(id);
    if (at >= 0)
        addTo(counts, m_entries[size_t(at)], today.toJulianDay(), warningDays, excluded);
    return counts;
}

bool DeviceIndex::matches(qint64 id, const QString &filter, DueChoice choice, QDate today, int warningDays,
                          const std::unordered_set<qint64> &excluded) const
{
    const int at = position(id);
    if (at < 0)
        return false;
    const std::string needle = foldedNeedle(filter);
    const Entry &entry = m_entries[size_t(at)];
    // With a filter, each call searches every unit's texts, so this suits a single device; for a
    // list, select builds the tables once.
    return textMatches(entry, needle, plateNeedles(needle), unitsMatching(needle))
           && listed(entry, choice, today.toJulianDay(), warningDays, excluded.count(id) > 0);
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
        // Position order is ID order: the stable sort below leans on it for ties, and the Id
        // column needs at most a reversal.
        std::sort(positions.begin(), positions.end());
    }
    if (key == SortKey::Id) {
        if (descending)
            std::reverse(positions.begin(), positions.end());
    } else if (key == SortKey::Code) {
        std::stable_sort(positions.begin(), positions.end(), [&](quint32 a, quint32 b) {
            const int order = codeOf(m_entries[a]).compare(codeOf(m_entries[b]));
            // Ascending ties stay as they stand; descending ones need a > b, as a stable sort
            // would keep them in ascending ID order.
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

// ids must already be sorted by the same key and direction for the binary search to work.
// DeviceQuery::showChanged takes the device out of its list and refreshes it first, so its new key
// decides the place.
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
    // Reads equal sizes as select does; otherwise an ID listed twice counts twice.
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

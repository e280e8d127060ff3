#pragma once

#include "due_status.h"

#include <QDate>
#include <QString>
#include <functional>
#include <future>
#include <limits>
#include <deque>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace dialect {
class Rows;
}

namespace deviceIndexText {
// A date the index holds as none: empty or unreadable.
constexpr qint32 noDay = std::numeric_limits<qint32>::min();
} // namespace deviceIndexText
class TData;

// What the device list needs of every device to sort, filter and count it,
// kept compact: per device its ID, two dates as day numbers, its using unit
// and kind as small numbers, and the texts the filter looks at, ASCII
// lower-cased. The texts shown are read from the ledger for the rows in view.
class DeviceIndex
{
public:
    // The list's sortable columns, in list order.
    enum class SortKey { Id, UnitCode, UnitName, Kind, Entered, Code, NextInspection, Status };
    struct Counts
    {
        int overdue = 0;
        int dueSoon = 0;
        // Devices in use without a daily check on the day counted.
        int notCheckedToday = 0;
    };
    // The status choice above the list; the due choices and NotCheckedToday
    // list devices in use only, OutOfUse those stopped (停用待修 too),
    // scrapped or cancelled.
    enum class DueChoice { All, Overdue, DueSoon, Normal, OutOfUse, NotCheckedToday };

    // Reads every device of the ledger; raises an AppError, keeping what was read before.
    void load(TData &data);
    // The same read on a connection of its own beside the program; the
    // result is as of the ledger's state `dataVersion` of `data`'s connection.
    // `ids`, the IDs as last read, split the read over a few connections.
    // On the server the connection is a second one to the same server, made
    // and used on the reading thread; the result is as of the read's start,
    // and the notices of later changes reach the program's own connection.
    static std::future<DeviceIndex> loadBeside(TData &data, const std::vector<qint64> &ids);
    // True while a ledger is connected, file or server.
    static bool canLoadBeside(TData &data);
    // Every device's ID in ID order, read without the keys.
    static std::vector<qint64> readAllIds(TData &data);
    bool isLoaded() const { return m_loaded; }
    // True when another program has written to the ledger since the load,
    // or this program committed more than `commitsAllowed` transactions
    // the index has not seen.
    bool isStale(TData &data, qint64 commitsAllowed = 0) const;
    // When another program's writes since the load were daily checks only
    // (the check service's, as the history tells), reads their devices'
    // keys again and takes the ledger's state as seen: the next filter then
    // needs no read of every key. Otherwise leaves the index stale.
    void followChecksElsewhere(TData &data);
    // Reads one device again after this program stored it; drops it when
    // gone. The index counts this program's commits as seen.
    void refresh(TData &data, qint64 id);
    void remove(qint64 id);
    // True when the device has an open defect on a 停用项 (停用待修).
    bool stoppedForRepair(qint64 id) const;
    // The day whose daily checks the keys hold; another day's are read by
    // readChecksOf, once per day, not per filter.
    QDate checkDay() const { return QDate::fromJulianDay(m_checkDay); }
    void readChecksOf(TData &data, QDate day);

    // Every device's ID, in ID order.
    std::vector<qint64> allIds() const;
    bool contains(qint64 id) const { return position(id) >= 0; }
    // True when `ids` are every device's ID in ID order.
    bool sameIds(const std::vector<qint64> &ids) const;
    int size() const { return int(m_entries.size()); }
    // Each device's ID, using unit and next inspection day (noDay when none),
    // in ID order: the figures over the whole ledger are made from these.
    void forEachKey(const std::function<void(qint64 id, quint32 unit, qint32 nextDay)> &take) const;
    // The unit's name and code as stored, by the number forEachKey gives.
    QString unitName(quint32 unit) const;
    QString unitCode(quint32 unit) const;

    // The IDs of `ids` whose texts hold `filter` (any part, ASCII case
    // ignored, the unit's pinyin initials too) and whose status is `choice`.
    // `filteredCounts`, when given, counts the due devices that pass the
    // filter, whatever the choice, leaving out the `excluded`.
    std::vector<qint64> select(const std::vector<qint64> &ids, const QString &filter, DueChoice choice,
                               QDate today, int warningDays, Counts *filteredCounts = nullptr,
                               const std::unordered_set<qint64> &excluded = {}) const;
    // What one device adds to the counts.
    Counts countOf(qint64 id, QDate today, int warningDays, const std::unordered_set<qint64> &excluded) const;
    bool matches(qint64 id, const QString &filter, DueChoice choice, QDate today, int warningDays,
                 const std::unordered_set<qint64> &excluded = {}) const;

    // `ids` in the order of the column: dates as dates with the unreadable
    // last, texts in Chinese order; ties by ID.
    void sort(std::vector<qint64> &ids, SortKey key, bool descending) const;
    // Where `id` goes in `ids`, sorted so.
    size_t insertionPoint(const std::vector<qint64> &ids, qint64 id, SortKey key, bool descending) const;

    // Overdue and due-soon devices among `ids`, leaving out the `excluded`.
    Counts count(const std::vector<qint64> &ids, QDate today, int warningDays,
                 const std::unordered_set<qint64> &excluded) const;

private:
    // 16 bytes: a million devices hold 16 MB of entries. The IDs and dates
    // nearly every ledger holds fit in place; the rare others are kept
    // whole beside, under the entry's text (unique to each entry).
    struct Entry
    {
        quint32 id = 0;      // wideId: the ID is in m_wideIds
        quint32 text = 0;    // the filter texts in m_blocks, ended by a zero byte
        quint32 unit : 22;   // four times the devices a list is made for
        quint32 stopped : 1; // an open defect on a 停用项
        quint32 checked : 1; // a daily check on m_checkDay
        quint32 kind : 8;    // kinds are a handful; past 255 they share the last place
        quint16 next = 0;    // XCJYRQ as days since firstDay, noDay16 when empty or unreadable, wideDay: in m_wideDays
        quint16 entered = 0; // GXRQ likewise
        Entry() : unit(0), stopped(0), checked(0), kind(0) {}
    };
    static_assert(sizeof(Entry) == 16);
    static constexpr quint32 wideId = 0xFFFFFFFFu;
    static constexpr quint16 noDay16 = 0xFFFF;
    static constexpr quint16 wideDay = 0xFFFE;
    static constexpr qint32 firstDay = 2415021; // 1900-01-01: days to 2079 fit in place
    struct WideDays
    {
        qint32 next;
        qint32 entered;
    };
    struct Unit
    {
        std::string key; // name, \x01, code: as stored
        std::string folded; // name and code, lower-cased; the initials once a filter needs them
        bool withInitials = false;
    };

    // Reads the devices with IDs in [from, before): the first `room` into
    // `stretch`, the rest into m_entries. Returns how many went into `stretch`.
    size_t loadFrom(dialect::Rows &rows, Entry *stretch, size_t room);
    // Reads every row of a key statement run on the server.
    // Takes a part's units, kinds and texts; the remap turns its entries into this index's.
    struct Remap
    {
        std::vector<quint32> units;
        std::vector<quint16> kinds;
        quint32 firstBlock = 0;
        void apply(Entry &entry) const;
    };
    Remap absorb(DeviceIndex &&part);
    int position(qint64 id) const;
    std::string_view textOf(const Entry &entry) const;
    Entry makeEntry(qint64 id, const char *const *texts, const int *sizes);
    qint32 day(const char *text, int size);
    quint32 unitOf(const char *name, int nameSize, const char *code, int codeSize);
    quint16 kindOf(const char *text, int size);
    void rankIfNeeded(SortKey key) const;
    bool textMatches(const Entry &entry, const std::string &needle, const std::vector<std::string> &inPlates,
                     const std::vector<char> &units) const;
    bool dueMatches(const Entry &entry, DueChoice choice, qint64 today, int warningDays) const;
    // Whether the status choice lists the entry; `outOfUse` as its use status says.
    bool listed(const Entry &entry, DueChoice choice, qint64 today, int warningDays, bool outOfUse) const;
    void addTo(Counts &counts, const Entry &entry, qint64 today, int warningDays,
               const std::unordered_set<qint64> &excluded) const;
    // Sets the flags from the devices each statement of daily_checks names.
    template<typename Read>
    void readFlags(Read read, qint64 onlyId);
    // The entry's ID and dates (Julian days, or deviceIndexText::noDay) whole.
    qint64 idOf(const Entry &entry) const { return entry.id == wideId ? m_wideIds.at(entry.text) : entry.id; }
    qint32 nextDay(const Entry &entry) const { return dayOf(entry, entry.next, &WideDays::next); }
    qint32 enteredDay(const Entry &entry) const { return dayOf(entry, entry.entered, &WideDays::entered); }
    qint32 dayOf(const Entry &entry, quint16 day, qint32 WideDays::*wide) const
    {
        if (day < wideDay)
            return firstDay + day;
        return day == noDay16 ? deviceIndexText::noDay : m_wideDays.at(entry.text).*wide;
    }
    void setWhole(Entry &entry, qint64 id, qint32 next, qint32 entered);
    // Drops what the entry keeps beside it, when it is replaced or removed.
    void forget(const Entry &entry);
    std::vector<char> unitsMatching(const std::string &needle) const;
    std::string_view codeOf(const Entry &entry) const;
    struct KeyOf;

    bool m_loaded = false;
    int m_generation = -1;
    qint64 m_commits = 0;
    qint64 m_dataVersion = -1;
    qint64 m_historySeq = -1; // the newest history entry when the keys were read
    qint64 m_checkDay = 0;
    std::vector<Entry> m_entries; // by ID
    std::unordered_map<quint32, qint64> m_wideIds; // by the entry's text
    std::unordered_map<quint32, WideDays> m_wideDays;
    // The filter texts in blocks that never move, so that memory does not
    // double while they are read.
    std::vector<std::string> m_blocks;
    // A deque: its units never move, the map's keys are views of theirs.
    mutable std::deque<Unit> m_units;
    std::unordered_map<std::string_view, quint32> m_unitByKey;
    std::vector<std::string> m_kinds;
    std::unordered_map<std::string, quint16> m_kindByText;
    std::unordered_map<std::string, qint32> m_dayByText;
    std::string m_scratch;
    mutable bool m_ranked = false;
    mutable std::vector<quint32> m_unitNameRank, m_unitCodeRank, m_kindRank;
};

// The devices left out of the due counts: those stopped or scrapped. None
// until the ledger records a device's use status.
std::unordered_set<qint64> devicesOutOfUse(TData &data);

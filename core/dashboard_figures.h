#pragma once

#include "data_module.h"

#include <QDate>
#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class DeviceIndex;
namespace dialect {
class Driver;
class Rows;
}
struct Statement;

// The officer's overview: the counts of the tiles and the series of the
// charts, each with the devices it stands for, over the whole ledger or one
// using unit. Made from the list's keys (unit, next inspection) and what the
// figures read once beside them: each device's category and variety, its
// use status, the counts kept per unit and month of the monthly self-checks,
// faults and accidents (dashboard_counts.h), and the drivers' checks of
// today. The devices behind a month's self-checks or faults are read when
// asked for.
namespace dashboard {

// A list statement of exactly these devices, for the main list.
Statement devicesStatement(const TData &data, const std::vector<qint64> &ids);

enum class Tile {
    Total,
    InUse,
    Stopped,
    Scrapped,
    Cancelled,
    Overdue,
    DueSoon,
    SelfCheckMissing,
    CertificatesExpired,
    CertificatesExpiring,
    NotCheckedToday,
    StoppedForRepair,
};
inline constexpr int tileCount = 12;
QString tileCaption(Tile tile, int warningDays);

enum class ChartKind {
    DueByMonth,  // inspections due in each of the next twelve months, stacked
    ByVariety,   // devices by category and variety
    TopUnits,    // the units with most devices
    SelfChecks,  // monthly self-checks done, % of the devices in use
    Faults,      // faults and accidents in each of the last twelve months
};
// What the chart of inspections due is stacked by.
enum class StackBy { Unit, Variety };

struct Chart
{
    ChartKind kind = ChartKind::DueByMonth;
    StackBy stack = StackBy::Unit;
    QString title;
    QString valueUnit; // "台", "%", "起"
    QStringList categories; // along the axis
    QStringList series;     // stacked
    std::vector<std::vector<double>> values; // [series][category]
    // What each series and category stands for, for the devices behind a bar.
    std::vector<int> seriesKeys;
    std::vector<int> categoryKeys;
};

struct Settings
{
    QDate today;
    int warningDays = 30;
    int certificateDays = 90;
};

struct Unit
{
    QString name;
    QString code;
    // As a person reads it: the name, and the code where the name is shared or empty.
    QString label;
};

class Figures
{
public:
    // Reads from the ledger what the keys do not hold. Raises an AppError.
    void read(TData &data, const DeviceIndex &keys, const Settings &settings);
    // After device `id` changed (0: any or many): what the figures hold of
    // it read again, the rest kept.
    void deviceChanged(TData &data, const DeviceIndex &keys, qint64 id);

    const Settings &settings() const { return m_settings; }
    // Every unit of the ledger, by name; narrowTo takes a place in it, -1 every unit.
    const std::vector<Unit> &units() const { return m_units; }
    // Reads the counts of the unit. Raises an AppError.
    void narrowTo(int unit);
    int narrowedTo() const { return m_narrowedTo; }
    QString narrowingText() const;

    int count(Tile tile) const;
    std::vector<qint64> ids(Tile tile) const;
    Chart chart(ChartKind kind, StackBy stack = StackBy::Unit) const;
    std::vector<qint64> ids(const Chart &chart, int series, int category) const;
    // A bar's caption for the list, "2027年3月 到期 · 某单位".
    QString caption(const Chart &chart, int series, int category) const;

    // For the reports: the devices in use due for inspection from `first`
    // to `last`; those in use without a monthly self-check in the month
    // `back` (0 to 11) months before today's; whether a device is of the
    // unit narrowed to; per class its devices by use status (在用, 停用, 报废, 注销).
    std::vector<qint64> idsDue(const QDate &first, const QDate &last) const;
    std::vector<qint64> idsWithoutSelfCheck(int back) const;
    bool narrowedIn(qint64 id) const;
    struct ClassCount
    {
        QString label;
        std::array<int, 4> byStatus{};
    };
    std::vector<ClassCount> classCounts() const;
    static const QStringList &statusTexts();

    // The first day of the month `offset` months from today's.
    QDate monthStart(int offset) const;

private:
    struct Fact
    {
        qint64 id = 0;
        qint32 next = 0;
        qint32 unit = 0;
        quint16 variety = 0;
        quint8 status = 0;         // 0 在用, 1 停用, 2 报废, 3 注销
        bool notCheckedToday = false;
        bool stoppedForRepair = false;
        bool operatorExpired = false;
        bool operatorExpiring = false;
    };
    // A month's counts of the ledger or of a unit.
    struct Counts
    {
        bool inUse = true;
        int month = 0; // months before today's
        int selfChecked = 0;
        int faults = 0;
        int accidents = 0;
    };
    struct Operator
    {
        QString employer;
        bool expired = false;
    };

    // What the reads give, on whichever connection `Run` runs its statement.
    using Run = std::function<std::unique_ptr<dialect::Rows>(const Statement &)>;
    struct ClassRows
    {
        std::vector<std::pair<QByteArray, QByteArray>> codes; // category, variety
        std::vector<std::pair<qint64, quint16>> devices;      // by ID, a place in codes
    };
    static ClassRows classRows(const Run &run, qint64 id);
    void takeClasses(const ClassRows &read, qint64 id);
    // Every device's class, a part of them on each connection: the devices
    // by their place among the keys' IDs.
    static ClassRows classPart(const Run &run, int part, int parts, const std::vector<qint64> &ids);
    void takeClassParts(const std::vector<ClassRows> &parts, const std::vector<qint64> &ids);
    void countTiles();
    std::vector<Counts> countsOf(const Run &run, const Statement &statement) const;
    Statement totals() const;
    Statement unitCounts(const dialect::Driver &driver) const;
    const std::vector<Counts> &counts() const { return m_narrowedTo >= 0 ? m_unitCounts : m_totals; }
    // The devices in use with a monthly self-check in the month `back` months before today's, as counted.
    int selfChecked(int back) const;
    // The devices with a monthly self-check in the month `back` months
    // before today's; those with a fault (or an accident) then. By ID.
    std::vector<qint64> checkedIn(int back) const;
    std::vector<qint64> withEventsIn(int back, bool accidents) const;
    static std::vector<qint64> checkedOn(const Run &run, const QDate &day);
    void readOthers(TData &data, bool dailyChecksToo);
    void rebuild(const DeviceIndex &keys);
    bool passes(const Fact &fact) const;
    std::vector<qint64> select(const std::function<bool(const Fact &)> &wanted) const;
    int dueMonth(const Fact &fact) const;
    int classOf(const QString &category, const QString &variety);

    Settings m_settings;
    int m_narrowedTo = -1;
    std::vector<Unit> m_units;
    // The units as the keys first name them, and each one's place by name.
    std::vector<Unit> m_unitsSorted;
    std::vector<qint32> m_unitOrder;
    std::vector<Fact> m_facts; // by ID
    std::array<int, tileCount> m_tileCounts{}; // of the unit narrowed to; the certificates' and self-checks' aside
    std::vector<qint64> m_monthStarts; // the next twelve months' first days and the one after, as day numbers
    // Kept between reads: per device its class, its months with a
    // self-check, its faults and accidents.
    std::vector<std::pair<qint64, quint16>> m_classOfDevice; // by ID
    std::vector<Counts> m_totals;
    std::vector<Counts> m_unitCounts; // of the unit narrowed to
    // Where the devices behind a bar are read.
    std::optional<TData::Beside> m_beside;
    const dialect::Driver *m_driver = nullptr;
    QHash<qint64, QString> m_outOfUse;
    std::vector<qint64> m_checkedToday;
    QSet<qint64> m_stoppedForRepair;
    std::vector<Operator> m_operators;
    QHash<qint64, std::vector<int>> m_operatorsOfDevice;
    // The classes by number: their codes and label.
    std::vector<std::pair<QString, QString>> m_classCodes;
    QStringList m_classLabels;
    QHash<QString, QString> m_codeNames;
};

} // namespace dashboard

#pragma once

#include "statement.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>

namespace dialect {
class Rows;
}
class Record;
class TData;

// Every statement against the ledger and the export file, built from the
// column catalogue. Windows call these with values; values are always bound.
namespace ledger {

// The largest device ID the program assigns or restores: the long integer
// of the desktop database the hand-in file goes to.
inline constexpr qint64 largestDeviceId = 2147483647;

// Column name → the text to store; only columns of `tz` other than ID.
using DeviceValues = QHash<QString, QString>;

// The whole ledger in ID order: the list statement without conditions.
Statement listStatement();

// The combined search: each non-empty value must match its column exactly,
// but for the case of the letters A-Z.
struct SearchValues
{
    QString sbsydw;
    QString sydwdm;
    QString sbzcdb;
    QString ccbh;
};
Statement searchStatement(const TData &data, const SearchValues &values);

// What the list keeps of every device to sort, filter and count it: ID,
// SBSYDW, SYDWDM, SBLB, GXRQ, XCJYRQ, SBZCDB, CNCLEDZH, CCBH, ZXJL (the frame
// number), DWNBBH; in ID order. Of all devices, of the one whose ID is
// bound, or of those from the first bound ID up to before the second.
enum class KeysOf { All, One, Range };
Statement listKeysStatement(KeysOf which = KeysOf::All);

// Every device's ID, in no order: the engine reads them from its smallest index.
Statement allIdsStatement();

// The IDs of the devices a list statement selects, in ID order.
Statement listIdsStatement(const TData &data, const Statement &list);

// The shown columns of `count` devices, their IDs bound in order.
Statement listRowsByIdStatement(int count);

// The whole record of one device, the ID bound at execution.
Statement locateStatement(const TData &data);

// The areas the registration form offers, for TData::OpenLookupQuery: bmmc,
// xzqh in code order. Its categories and varieties come from catalogue.h.
Statement areaLookup();

// The statement that copies one device, bound by ID, from the attached
// ledger into the export file: ID as an integer, every other column as
// text, an unset one as empty text.
Statement exportDeviceStatement();
// The same row written with its values bound (ID, then every other column
// as text), for a ledger that cannot be attached: the server's.
Statement exportInsertStatement();

// What a change is to the automatic backups: an ordinary one is preceded by
// a copy of the ledger when the day has none yet; one that cannot be undone
// by hand (an import, an erase from the recycle bin) always is.
enum class ChangeKind { Ordinary, Import, Erase };

// One user action against the ledger: begun at once (waiting for another
// program's write lock as any statement does), rolled back unless committed.
class Transaction
{
public:
    explicit Transaction(TData &data, ChangeKind kind = ChangeKind::Ordinary);
    ~Transaction();
    Transaction(const Transaction &) = delete;
    Transaction &operator=(const Transaction &) = delete;
    void commit();

private:
    TData &m_data;
    bool m_open = false;
};

// Called after every committed transaction on `data` (its automatic
// backups); none by default.
void setCommitObserver(TData &data, std::function<void()> observer);
// Called before every transaction on `data` begins, with what it is (the
// copy before the change); none by default.
void setBeginObserver(TData &data, std::function<void(ChangeKind)> observer);

// Each of these is one transaction of its own.
// Stores a new device; returns its ID.
qint64 insertDevice(TData &data, const DeviceValues &values);
// Rewrites the given columns of one device; returns the rows changed (0 when
// the device has gone). Changing more than one row is refused and undone.
// With the row version read at the locate (column dialect::rowVersionColumn,
// on the server), a device changed since then raises a ConcurrentChangeError.
int updateDevice(TData &data, qint64 id, const DeviceValues &values, const QString &rowVersion = QString());
// The row version a locate read into `record`; empty where there is none.
QString rowVersionOf(const Record &record);
// The same inside a transaction the caller holds, so that rows of other
// tables can join the same change.
qint64 insertDeviceInTransaction(TData &data, const DeviceValues &values);
int updateDeviceInTransaction(TData &data, qint64 id, const DeviceValues &values,
                              const QString &rowVersion = QString());
// Tells the other computers on the server, once the caller's transaction
// commits, that the device's row in their lists has changed (its file, its
// checks); nothing on the file.
void notifyDeviceChanged(TData &data, qint64 id);
// Moves the device to the recycle bin, its file and operator links staying
// with it; returns the rows moved (0 when the device had gone already).
// Each change above is logged in the history.
int deleteDevice(TData &data, qint64 id);
// A new device made from the stored row of `sourceId`: the given columns
// replaced, the columns stamped with today's date set to `today`, all
// others copied by the engine. Returns the new ID, or 0 when the source
// has gone.
qint64 copyDevice(TData &data, qint64 sourceId, const DeviceValues &replaced, const QString &today);

// The same insert for many devices, prepared once, inside a transaction the
// caller holds: for laying out or importing many devices. The other
// computers on a server are told once, with no single ID.
class DeviceInserter
{
public:
    DeviceInserter(TData &data, QStringList columns);
    ~DeviceInserter();
    DeviceInserter(const DeviceInserter &) = delete;
    DeviceInserter &operator=(const DeviceInserter &) = delete;
    // Values in the order of the columns given; returns the new ID.
    qint64 insert(const QVariantList &values);

private:
    TData &m_data;
    std::unique_ptr<dialect::Rows> m_insert;
    bool m_told = false;
    int m_cacheSize = 0; // the engine's, given back at the end
};

} // namespace ledger

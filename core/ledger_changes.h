#pragma once

#include <QObject>
#include <functional>

class QSqlDatabase;
class QTimer;

// Devices changed on the ledger server by another computer. The server
// ledger's connection listens on one channel; every write of the ledger
// layer notifies it with the device's ID in the same transaction, so a
// notice arrives only for a change that was committed.
class LedgerChanges : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;

    // Subscribes the open server connection `db` to the channel; the
    // notices of its own writes are left out.
    void listen(const QSqlDatabase &db);
    // Calls `reconnect` every few seconds until it returns true, then emits
    // changed(0): what was read while the server was away is read again.
    // While it waits, a second call changes nothing.
    void awaitServer(std::function<bool()> reconnect);

signals:
    // `id` is 0 when the notice named no single device.
    void changed(qint64 id);

private:
    // The connection connected anew after a loss listens once, not twice.
    QMetaObject::Connection m_notices;
    QTimer *m_retry = nullptr;
    std::function<bool()> m_reconnect;
};

namespace ledgerChanges {
inline constexpr char channel[] = "luting_changes";
} // namespace ledgerChanges

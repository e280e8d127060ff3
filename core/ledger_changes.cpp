/*
 * Passes on the ledger server's notices of changed devices and waits for the server when it is
 * away. listen() turns driver notifications into changed(id); awaitServer() tries to reconnect
 * every two seconds and emits changed(0) on success.
 */
#include "ledger_changes.h"

#include "app_error.h"

#include <QSqlDatabase>
#include <QSqlDriver>
#include <QTimer>
#include <QVariant>

void LedgerChanges::listen(const QSqlDatabase &db)
{
    QSqlDriver *driver = db.driver();
    const QString name = QLatin1String(ledgerChanges::channel);
    if (!driver->subscribeToNotification(name))
        throw AppError::fromSql(QStringLiteral("无法接收台账服务器上其他电脑所做的修改。"), driver->lastError());
    disconnect(m_notices);
    m_notices = connect(driver, &QSqlDriver::notification, this,
            [this, name](const QString &channel, QSqlDriver::NotificationSource source, const QVariant &payload) {
                // A payload that is no number converts to 0 and so reads as a notice naming no
                // single device.
                if (channel == name && source != QSqlDriver::SelfSource)
                    emit changed(payload.toString().toLongLong());
            });
}

void LedgerChanges::awaitServer(std::function<bool()> reconnect)
{
    // The function passed now is dropped here; the timer keeps calling the earlier one.
    if (m_retry && m_retry->isActive())
        return;
    m_reconnect = std::move(reconnect);
    if (!m_retry) {
        m_retry = new QTimer(this);
        m_retry->setInterval(2000);
        connect(m_retry, &QTimer::timeout, this, [this] {
            // The reconnect may itself ask to wait again: it finds the timer running.
            if (!m_reconnect())
                return;
            m_retry->stop();
            emit changed(0);
        });
    }
    m_retry->start();
}

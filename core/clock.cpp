/*
 * Gives the system time unless a valid fixed time is set; one mutex guards reading and setting it.
 */
#include "clock.h"

#include <QMutex>

namespace appClock {

namespace {

QMutex guard;
QDateTime fixed;

} // namespace

QDateTime now()
{
    const QMutexLocker lock(&guard);
    return fixed.isValid() ? fixed : QDateTime::currentDateTime();
}

void setFixedNow(const QDateTime &time)
{
    const QMutexLocker lock(&guard);
    fixed = time;
}

} // namespace appClock

#pragma once

#include <QDateTime>

// The program's wall clock: tests and the benchmark set a fixed time.
namespace appClock {

QDateTime now();
// A null time gives the real clock back.
void setFixedNow(const QDateTime &time);

} // namespace appClock

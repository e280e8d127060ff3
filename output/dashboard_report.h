#pragma once

#include <QColor>

namespace dashboard {

// The charts' colours, told apart also by readers who cannot tell red from
// green (the Okabe–Ito set); the figures are written beside them anyway.
QColor seriesColour(int series);

} // namespace dashboard

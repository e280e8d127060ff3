#pragma once

#include <functional>

class QComboBox;
class QDateEdit;

namespace nextInspection {

// Proposes the next inspection date, the inspection date plus the chosen
// variety's period (`months()`, 0 for none), whenever either changes, until
// the user sets the next inspection date himself.
void propose(QDateEdit *inspected, QDateEdit *next, QComboBox *variety, const std::function<int()> &months);

} // namespace nextInspection

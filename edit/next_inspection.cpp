/*
 * Keeps the next inspection date in step with the inspection date and the variety until something
 * else changes it.
 */
#include "next_inspection.h"

#include <QComboBox>
#include <QDateEdit>

#include <memory>

namespace nextInspection {

void propose(QDateEdit *inspected, QDateEdit *next, QComboBox *variety, const std::function<int()> &months)
{
    struct State
    {
        bool proposing = false;
        bool setByUser = false;
    };
    // Shared by the handlers, which outlive this call.
    const auto state = std::make_shared<State>();
    // Any change made outside proposeNow counts as the user's, even one made by code, and ends the
    // proposals for good.
    QObject::connect(next, &QDateEdit::dateChanged, next, [state] {
        if (!state->proposing)
            state->setByUser = true;
    });
    const auto proposeNow = [state, inspected, next, months] {
        if (state->setByUser)
            return;
        const int period = months();
        if (period <= 0)
            return;
        state->proposing = true;
        // addMonths() stays within the month: 31 January plus 1 gives the last day of February.
        next->setDate(inspected->date().addMonths(period));
        state->proposing = false;
    };
    QObject::connect(inspected, &QDateEdit::dateChanged, next, proposeNow);
    QObject::connect(variety, &QComboBox::currentIndexChanged, next, proposeNow);
}

} // namespace nextInspection

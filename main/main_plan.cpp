/*
 * Opens the plan window for today's date, deleting the former window first, so PlanForm holds one
 * at a time.
 */
#include "main_form.h"

#include "date_text.h"
#include "dialogs.h"
#include "plan_form.h"

void TMainForm::ButtonPlanClick()
{
    runAction(this, [this] {
        const QDate today = dateText::parse(dateText::today()).value_or(QDate::currentDate());
        delete PlanForm;
        PlanForm = new TPlanForm(today, this);
        dialogs().showModal(PlanForm);
    });
}

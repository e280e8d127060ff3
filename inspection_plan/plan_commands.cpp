#include "main_form.h"

#include "date_text.h"
#include "dialogs.h"
#include "plan_form.h"

void TMainForm::ButtonPlanClick()
{
    runAction(this, [this] {
        delete PlanForm;
        PlanForm = new TPlanForm(dateText::todayDate(), Query1.view().warningDays, this);
        dialogs().showModal(PlanForm);
    });
}

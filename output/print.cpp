/*
 * Defines TMainForm::Button4Click() with an empty body, so calling it does nothing.
 */
#include "main_form.h"

void TMainForm::Button4Click()
{
}

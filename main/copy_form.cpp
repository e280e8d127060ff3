#include "main_form.h"

void TMainForm::Button8Click()
{
}

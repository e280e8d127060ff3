#include "main_form.h"

void TMainForm::Button6Click()
{
}

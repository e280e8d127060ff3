#include "main_form.h"

void TMainForm::Button1Click()
{
}

#pragma once

#include "app_error.h"

// Raised by a save when another computer has changed the device since it
// was opened: nothing was written, the form keeps its input.
class ConcurrentChangeError : public AppError
{
public:
    ConcurrentChangeError()
        : AppError(QStringLiteral("该设备已被其他电脑修改，请重新打开后再修改。"))
    {
    }
};

// Number formats of a workbook's cells: any code, any number. The first line
// is the code, the rest the stored number's text.
#include "number_format.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QString code = input.section(QLatin1Char('\n'), 0, 0);
    const QString stored = input.section(QLatin1Char('\n'), 1);
    bool ok = false;
    const double number = stored.toDouble(&ok);
    if (!ok)
        return 0;
    const exchange::ShownNumber shown = exchange::shownNumber(stored, number, code);
    // A text not worked out is left as the file stores it.
    if (shown.unsure && shown.text != stored)
        __builtin_trap();
    return 0;
}

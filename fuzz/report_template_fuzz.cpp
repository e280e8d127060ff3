// Report templates as a clerk's IT person may edit them: any bytes must give
// a sheet or a clear error, never a crash or a hang.
#include "app_error.h"
#include "report_template.h"

#include <QByteArray>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const report::Sheet sheet = report::parseTemplate(QStringLiteral("Report_TZ.fr3"), bytes);
        if (sheet.boxes.size() + sheet.lines.size() > size_t(report::maximumItems))
            __builtin_trap();
        (void)sheet.fieldNames();
    } catch (const AppError &) {
    }
    return 0;
}

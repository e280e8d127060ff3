// Report templates as a clerk's IT person may edit them: any bytes must give
// a sheet or a clear error, never a crash or a hang; a sheet that is read
// is laid out with long values, within the page budget.
#include "app_error.h"
#include "record.h"
#include "report_render.h"
#include "report_template.h"
#include "schema.h"

#include <QByteArray>
#include <QGuiApplication>
#include <cstddef>
#include <cstdint>

namespace {

const Record &longValues()
{
    static const Record record = [] {
        QVariantList values;
        const QStringList names = schema::allColumnNames();
        for (int i = 0; i < names.size(); ++i)
            values << QStringLiteral("长值\U00020BB7 word ").repeated(40 + 7 * i);
        return Record(names, values);
    }();
    return record;
}

} // namespace

// The font libraries keep their caches for the life of the process.
extern "C" const char *__lsan_default_suppressions()
{
    return "leak:libfontconfig\nleak:libfreetype\n";
}

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static QGuiApplication application(*argc, *argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const report::Sheet sheet = report::parseTemplate(QStringLiteral("Report_TZ.fr3"), bytes);
        if (sheet.boxes.size() + sheet.lines.size() > size_t(report::maximumItems))
            __builtin_trap();
        (void)sheet.fieldNames();
        const report::Layout layout = report::layOut(sheet, longValues());
        for (const report::Page &page : layout.pages) {
            for (const report::PlacedBox &box : page.boxes) {
                if (!box.shown.isEmpty() && !box.cell.adjusted(-0.02, -0.02, 0.02, 0.02).contains(box.text))
                    __builtin_trap();
            }
        }
    } catch (const AppError &) {
    }
    return 0;
}

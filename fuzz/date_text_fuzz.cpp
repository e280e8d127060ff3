// Date text as read back from a ledger: any stored text, under a few locales.
#include "date_text.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const QLocale locales[] = {QLocale::c(), QLocale(QStringLiteral("zh_CN")), QLocale(QStringLiteral("en_US")),
                                      QLocale(QStringLiteral("de_DE"))};
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QLocale &locale : locales) {
        const std::optional<QDate> date = dateText::parse(text, locale);
        // Whatever is read back must write and read again as the same date.
        if (date && dateText::parse(dateText::format(*date, locale), locale) != date)
            __builtin_trap();
    }
    return 0;
}

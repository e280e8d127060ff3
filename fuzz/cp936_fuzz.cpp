// The plate and registration code splits on any stored text: pieces are
// whole characters, in order, and nothing outside them is invented.
#include "cp936.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString text = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::vector<QString> blocks = cp936::split(text, {4, 6, 6, 4});
    QString joined;
    for (const QString &block : blocks)
        joined += block;
    // The blocks are the text's beginning, cut only between characters.
    if (!text.startsWith(joined) || (!joined.isEmpty() && joined.back().isHighSurrogate()))
        __builtin_trap();
    const QString plate = cp936::byteMid(text, 10);
    if (!text.endsWith(plate) || (!plate.isEmpty() && plate.front().isLowSurrogate()))
        __builtin_trap();
    if (cp936::byteLength(text) < cp936::byteLength(plate))
        __builtin_trap();
    return 0;
}

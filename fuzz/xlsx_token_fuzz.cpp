// The run counter that guards the workbook's XML reader: fed whole or in
// pieces, it must come to the same answer.
#include "xlsx_archive.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 2)
        return 0;
    const qint64 limit = data[0] % 64 + 1;
    const size_t piece = data[1] % 16 + 1;
    const char *bytes = reinterpret_cast<const char *>(data + 2);
    const qsizetype length = qsizetype(size - 2);
    exchange::xlsx::TokenRuns whole(limit);
    const bool wholeFits = whole.feed(bytes, length);
    exchange::xlsx::TokenRuns pieces(limit);
    bool piecesFit = true;
    for (qsizetype at = 0; at < length && piecesFit; at += qsizetype(piece))
        piecesFit = pieces.feed(bytes + at, std::min(qsizetype(piece), length - at));
    if (wholeFits != piecesFit)
        __builtin_trap();
    return 0;
}

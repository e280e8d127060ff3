/*
 * Words a byte count: 1025 gives 2 KB, 1572864 gives 1.5 MB.
 */
#include "size_text.h"

QString sizeText(qint64 bytes)
{
    return bytes >= 1024 * 1024 ? QStringLiteral("%1 MB").arg(double(bytes) / (1024 * 1024), 0, 'f', 1)
                                : QStringLiteral("%1 KB").arg((bytes + 1023) / 1024);
}

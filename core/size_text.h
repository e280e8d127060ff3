#pragma once

#include <QString>

// A file's size as the program writes it everywhere: "12 KB" below a
// megabyte (rounded up, so that no file shows as 0 KB), "1.4 MB" above.
QString sizeText(qint64 bytes);

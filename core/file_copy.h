#pragma once

#include <QString>

// The program's own file copy, for the export template and its copies.
namespace fileCopy {

// True when both paths name one file on disk, however they are spelled
// (another spelling, a symbolic or a hard link). False when either is missing.
bool isSameFile(const QString &first, const QString &second);

// Makes `target` a byte copy of `source`, replacing a file already there.
// The copy is written under a temporary name in the target's folder and
// renamed over the target only once it is complete, so a failed copy leaves
// the target as it was and no half file behind. Raises an AppError that
// says what went wrong.
void replaceWithCopy(const QString &source, const QString &target);

} // namespace fileCopy

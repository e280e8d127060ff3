#pragma once

#include <QString>
#include <sys/types.h>

// The program's own file handling for the export file: a new file made
// beside the target and put in its place only once it is whole.
namespace fileCopy {

// What a file is on disk, however its path is spelled or linked to.
struct Identity
{
    dev_t device = 0;
    ino_t inode = 0;
    bool operator==(const Identity &other) const { return device == other.device && inode == other.inode; }
    bool operator!=(const Identity &other) const { return !(*this == other); }
};

// The identity of what `path` names now, links followed; false when
// nothing is there.
bool identityOf(const QString &path, Identity &identity);

// Flushes a file, or a folder's entries (`folder`), to the disk; false when
// it cannot be opened or flushed.
bool syncPath(const QString &path, bool folder = false);

// The target's folder is opened once, and every later step works on that
// opened folder: the new file is created there exclusively under a unique
// name (never through a link) and renamed over the target's name when it is
// handed in. Whatever the target's name is swapped for meanwhile, nothing
// but that name is replaced, and a failure leaves the target as it was.
class Replacement
{
public:
    // Opens the folder; raises an AppError when it cannot be written into
    // or the target names a folder.
    explicit Replacement(const QString &target);
    ~Replacement();
    Replacement(const Replacement &) = delete;
    Replacement &operator=(const Replacement &) = delete;

    QString target() const { return m_target; }
    QString fileName() const { return m_name; }
    Identity folder() const { return m_folderIdentity; }
    // What the target's name in the opened folder names now, links followed.
    bool targetIdentity(Identity &identity) const;

    // Creates the new file as a byte copy of `source`.
    void create(const QString &source);
    // The new file's path, for the database engine. Raises an AppError when
    // the path no longer leads to the file created (the folder was swapped).
    QString workPath() const;
    // Puts the new file on disk, removes the target's journal, WAL and
    // shared-memory files (they belong to the file being replaced and a
    // reader would apply them to the new one), renames the new file over
    // the target and puts the folder entry on disk.
    void handIn();

private:
    QString native() const;

    QString m_target;
    QString m_folderPath;
    QString m_name;
    QString m_workName;
    int m_folder = -1;
    int m_file = -1;
    Identity m_folderIdentity;
    Identity m_fileIdentity;
    bool m_handedIn = false;
};

} // namespace fileCopy

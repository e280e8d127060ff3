#pragma once

#include <QString>
#include <sys/types.h>

// The program's own way of writing a file the person chose: a new file made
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
    // Creates the new file empty, to be filled by write() or through workPath().
    void createEmpty();
    // Appends to the new file; raises an AppError when the disk refuses.
    void write(const char *data, qint64 size);
    // The new file's path, for the database engine. Raises an AppError when
    // the path no longer leads to the file created (the folder was swapped).
    QString workPath() const;
    // Puts the new file on disk, removes the target's journal, WAL and
    // shared-memory files when it is a database (they belong to the file
    // being replaced and a reader would apply them to the new one), renames
    // the new file over the target and puts the folder entry on disk.
    enum class Kind { Database, Other };
    void handIn(Kind kind = Kind::Database);

private:
    QString native() const;
    void openWorkFile();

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

// Raises an AppError when the target names a file the program itself reads
// or keeps: the ledger and the export template with their journals, a
// report template, another file of the data folder or of its backups, or the
// program. Compared by device and inode, however the path is spelled or
// linked to.
void refuseProgramFiles(const Replacement &file);

// The folder last chosen for files of this kind (`purpose`, kept in the
// user's settings), or the documents folder, or the home folder; and
// remembering the folder of the file chosen now.
QString rememberedFolder(const QString &purpose);
void rememberFolder(const QString &purpose, const QString &chosenFile);

// Writes `bytes` as the whole of `target` the guarded way: program files
// refused, a new file created exclusively beside it and renamed over it.
void writeWhole(const QString &target, const QByteArray &bytes);

} // namespace fileCopy

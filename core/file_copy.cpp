/*
 * Writes a file under a unique work name in the target's folder, flushes it and renames it over
 * the target. The order is to construct a Replacement, have refuseProgramFiles check it, call
 * create or createEmpty, add any further content and end with handIn; writeWhole runs these steps
 * for bytes in memory. The folder descriptor opened by the constructor anchors the creating,
 * renaming and deleting, and the stored file identity lets workPath confirm that a path still
 * leads to the work file. A Replacement destroyed before its rename deletes its work file.
 */
#include "file_copy.h"

#include "app_error.h"
#include "paths.h"
#include "program_settings.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fileCopy {

namespace {

QByteArray encoded(const QString &path)
{
    return QFile::encodeName(path);
}

QString shownPath(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

QString systemError(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

Identity identityOfStat(const struct stat &status)
{
    return Identity{status.st_dev, status.st_ino};
}

// Writes all of `size` bytes, however many calls it takes.
bool writeAll(int file, const char *data, ssize_t size)
{
    while (size > 0) {
        const ssize_t written = ::write(file, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
        // Zero counts as failure too, since retrying without progress could loop forever.
        if (written <= 0)
            return false;
        // A short write is normal: if 6 of 10 bytes are taken, the next call starts at byte 6 with
        // 4 left.
        data += written;
        size -= written;
    }
    return true;
}

// The endings SQLite adds to a database's name; handIn deletes such files and isProgramFile
// protects them.
const char *const journalSuffixes[] = {"-journal", "-wal", "-shm"};

} // namespace

bool syncPath(const QString &path, bool folder)
{
    const int fd = ::open(QFile::encodeName(path).constData(), folder ? O_RDONLY | O_DIRECTORY : O_RDONLY);
    if (fd < 0)
        return false;
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

bool identityOf(const QString &path, Identity &identity)
{
    struct stat status {};
    if (::stat(encoded(path).constData(), &status) != 0)
        return false;
    // Set only on success, so a caller must check the result before using the identity.
    identity = identityOfStat(status);
    return true;
}

Replacement::Replacement(const QString &target)
{
    const QFileInfo info(target);
    // Made absolute at once, so a later change of working directory has no effect: "/a/b/../c.db"
    // becomes "/a/c.db", with folder "/a" and name "c.db".
    m_target = QDir::cleanPath(info.absoluteFilePath());
    m_folderPath = QFileInfo(m_target).absolutePath();
    m_name = QFileInfo(m_target).fileName();
    if (m_name.isEmpty() || m_name == QLatin1String(".") || m_name == QLatin1String(".."))
        throw AppError(QStringLiteral("“") + shownPath(m_target) + QStringLiteral("”是一个文件夹，不能用作文件名。"));
    m_folder = ::open(encoded(m_folderPath).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    struct stat status {};
    if (m_folder < 0 || ::fstat(m_folder, &status) != 0)
        throw AppError(QStringLiteral("无法在文件夹“") + shownPath(m_folderPath)
                       + QStringLiteral("”中写入文件：文件夹不存在、只读或无权写入。\n") + systemError(errno));
    m_folderIdentity = identityOfStat(status);
    // Flag 0 follows links, so a link to a folder is refused as well. A target that does not exist
    // yet passes.
    if (::fstatat(m_folder, encoded(m_name).constData(), &status, 0) == 0 && S_ISDIR(status.st_mode))
        throw AppError(QStringLiteral("“") + shownPath(m_target) + QStringLiteral("”是一个文件夹，不能用作文件名。"));
}

Replacement::~Replacement()
{
    if (m_file >= 0)
        ::close(m_file);
    if (m_folder >= 0) {
        // Must run before m_folder is closed, because the name is resolved through it. m_workName
        // stays empty until openWorkFile has created the file, so a failed creation deletes
        // nothing.
        if (!m_handedIn && !m_workName.isEmpty())
            ::unlinkat(m_folder, encoded(m_workName).constData(), 0);
        ::close(m_folder);
    }
}

bool Replacement::targetIdentity(Identity &identity) const
{
    struct stat status {};
    if (::fstatat(m_folder, encoded(m_name).constData(), &status, 0) != 0)
        return false;
    identity = identityOfStat(status);
    return true;
}

QString Replacement::native() const
{
    return shownPath(m_target);
}

void Replacement::openWorkFile()
{
    const QString workName = QStringLiteral("~luting-export-")
                             + QUuid::createUuid().toString(QUuid::WithoutBraces) + QStringLiteral(".tmp");
    // O_EXCL makes the call fail if the name exists, even as a link. The umask trims the mode: 022
    // turns 0666 into 0644.
    m_file = ::openat(m_folder, encoded(workName).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                      0666);
    if (m_file < 0)
        throw AppError(QStringLiteral("无法在文件夹“") + shownPath(m_folderPath)
                       + QStringLiteral("”中写入文件：文件夹不存在、只读或无权写入。\n") + systemError(errno));
    m_workName = workName;
}

void Replacement::createEmpty()
{
    openWorkFile();
    struct stat status {};
    if (::fstat(m_file, &status) != 0)
        throw AppError(QStringLiteral("无法在文件夹“") + shownPath(m_folderPath) + QStringLiteral("”中写入文件：")
                       + systemError(errno));
    m_fileIdentity = identityOfStat(status);
}

// Needs createEmpty or create first, as m_file is -1 until then. Calls append in order, and a size
// of zero writes nothing and succeeds.
void Replacement::write(const char *data, qint64 size)
{
    if (!writeAll(m_file, data, ssize_t(size)))
        throw AppError(QStringLiteral("写入文件夹“") + shownPath(m_folderPath)
                       + QStringLiteral("”时出错（磁盘可能已满）：") + systemError(errno));
}

void Replacement::create(const QString &source)
{
    const QString shownSource = shownPath(QFileInfo(source).absoluteFilePath());
    const int input = ::open(encoded(source).constData(), O_RDONLY | O_CLOEXEC);
    struct stat status {};
    // Checked on the open descriptor, so the file tested is the one read below. Folders, pipes and
    // devices are refused.
    if (input < 0 || ::fstat(input, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (input >= 0)
            ::close(input);
        throw AppError(QStringLiteral("找不到文件“") + shownSource + QStringLiteral("”，或无权读取它。"));
    }
    // Closes the source on every way out from here, exceptions included. The failure branch above
    // closes it itself because this object does not exist yet.
    struct Closer
    {
        int file;
        ~Closer() { ::close(file); }
    } const closeInput{input};

    // Comes after the source checks, so an unreadable source leaves no work file in the folder.
    openWorkFile();

    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        const ssize_t got = ::read(input, chunk.data(), size_t(chunk.size()));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw AppError(QStringLiteral("读取文件“") + shownSource + QStringLiteral("”时出错：") + systemError(errno));
        // Zero is the end of the file; an empty source therefore gives an empty work file.
        if (got == 0)
            break;
        if (!writeAll(m_file, chunk.constData(), got))
            throw AppError(QStringLiteral("写入文件夹“") + shownPath(m_folderPath)
                           + QStringLiteral("”时出错（磁盘可能已满）：") + systemError(errno));
    }
    // Put on disk once, whole, when it is handed in.
    if (::fstat(m_file, &status) != 0)
        throw AppError(QStringLiteral("写入文件夹“") + shownPath(m_folderPath)
                       + QStringLiteral("”时出错（磁盘可能已满）：") + systemError(errno));
    m_fileIdentity = identityOfStat(status);
}

QString Replacement::workPath() const
{
    const QString path = QDir(m_folderPath).filePath(m_workName);
    Identity now;
    // What the engine writes through this path must reach the inode that m_file holds, because
    // handIn flushes that descriptor and then renames the work name.
    if (m_file < 0 || !identityOf(path, now) || now != m_fileIdentity)
        throw AppError(QStringLiteral("文件夹“") + shownPath(m_folderPath)
                       + QStringLiteral("”在导出途中被移走或替换了。"));
    return path;
}

void Replacement::handIn(Kind kind)
{
    // The data goes to disk before the rename; otherwise a crash could leave the target's name on
    // incomplete contents.
    if (::fsync(m_file) != 0)
        throw AppError(QStringLiteral("无法把导出文件写到磁盘上（磁盘可能已满）：") + systemError(errno));
    for (const char *suffix : journalSuffixes) {
        if (kind != Kind::Database)
            break;
        const QString name = m_name + QLatin1String(suffix);
        // For a target "a.db" this removes "a.db-journal", "a.db-wal" and "a.db-shm" before the
        // new database takes the name, so a reader never pairs it with old journals. A missing one
        // is the usual case and no error.
        if (::unlinkat(m_folder, encoded(name).constData(), 0) != 0 && errno != ENOENT)
            throw AppError(QStringLiteral("无法替换文件“") + native() + QStringLiteral("”：它旁边的“")
                           + shownPath(QDir(m_folderPath).filePath(name))
                           + QStringLiteral("”删除不掉（") + systemError(errno)
                           + QStringLiteral("）。读取导出文件的程序会把它当作导出文件的一部分，请先移走它。"));
    }
    // Both names lie in the same folder, so the rename replaces the target in one step. If the
    // target is a link, the link itself is replaced and the file it points to stays.
    if (::renameat(m_folder, encoded(m_workName).constData(), m_folder, encoded(m_name).constData()) != 0)
        throw AppError(QStringLiteral("无法替换文件“") + native() + QStringLiteral("”：它是只读的，或正被其他程序使用。\n")
                       + systemError(errno));
    // Set before the folder is flushed: the work name is gone by now, so the destructor has
    // nothing to delete even if the flush fails.
    m_handedIn = true;
    // Makes the rename itself durable. An error here is raised with the new file already in place.
    if (::fsync(m_folder) != 0)
        throw AppError(QStringLiteral("导出文件“") + native()
                       + QStringLiteral("”已写入，但无法确认它已保存到磁盘上：") + systemError(errno));
}

namespace {

// Whether the target is this file or one of the files the engine keeps
// beside it: compared by what the opened folder holds, not by how the paths
// are spelled.
bool isProgramFile(const Replacement &file, const QString &path, bool withJournals)
{
    const QFileInfo info(path);
    Identity folder;
    const bool sameFolder = identityOf(info.absolutePath(), folder) && folder == file.folder();
    QStringList names{info.fileName()};
    if (withJournals) {
        for (const char *suffix : journalSuffixes)
            names << info.fileName() + QLatin1String(suffix);
    }
    Identity target;
    const bool targetExists = file.targetIdentity(target);
    for (const QString &name : names) {
        // Matching by folder and name also protects a file that is absent just now, such as a
        // "-wal" the engine has yet to create.
        if (sameFolder && name == file.fileName())
            return true;
        Identity programFile;
        // Catches the target being a hard or symbolic link to a program file under another name or
        // in another folder.
        if (targetExists && identityOf(QDir(info.absolutePath()).filePath(name), programFile) && programFile == target)
            return true;
    }
    return false;
}

bool isAnyFileOf(const Replacement &file, const QString &folder)
{
    // Lists this folder alone, without its subfolders; a missing folder gives an empty list and so
    // false.
    for (const QFileInfo &entry : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden | QDir::System)) {
        if (isProgramFile(file, entry.absoluteFilePath(), false))
            return true;
    }
    return false;
}

} // namespace

void refuseProgramFiles(const Replacement &file)
{
    const QString shown = shownPath(file.target());
    // The ledger also lies in the data folder tested last, so it is tested first to get its own
    // message.
    if (isProgramFile(file, paths::ledger(), true))
        throw AppError(QStringLiteral("不能写入台账文件“") + shown
                       + QStringLiteral("”本身：那样会替换全部台账数据。\n请另选一个文件名。"));
    if (isProgramFile(file, paths::exportTemplate(), true))
        throw AppError(QStringLiteral("不能写入导出模板“") + shown
                       + QStringLiteral("”本身：每次导出都要复制这个空模板。\n请另选一个文件名。"));
    if (isAnyFileOf(file, QFileInfo(paths::reportTemplate()).absolutePath()))
        throw AppError(QStringLiteral("不能写入报表模板“") + shown
                       + QStringLiteral("”：打印登记表要用这个文件。\n请另选一个文件名。"));
    const QString dataFolder = QFileInfo(paths::ledger()).absolutePath();
    // applicationFilePath needs an application object; without one this test is skipped.
    const bool program = QCoreApplication::instance()
                         && isProgramFile(file, QCoreApplication::applicationFilePath(), false);
    // Backup is passed separately because isAnyFileOf does not descend into subfolders.
    if (program || isAnyFileOf(file, dataFolder) || isAnyFileOf(file, QDir(dataFolder).filePath(QStringLiteral("Backup"))))
        throw AppError(QStringLiteral("不能写入程序自己的文件“") + shown
                       + QStringLiteral("”：程序要用这个文件。\n请另选一个文件名。"));
}

QString rememberedFolder(const QString &purpose)
{
    QString folder = ProgramSettings().folder(purpose);
    // A remembered folder may have been deleted or unmounted since, so it must still exist to be
    // used.
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        folder = QDir::homePath();
    return folder;
}

void rememberFolder(const QString &purpose, const QString &chosenFile)
{
    ProgramSettings().setFolder(purpose, QFileInfo(chosenFile).absolutePath());
}

void writeWhole(const QString &target, const QByteArray &bytes)
{
    Replacement file(target);
    // Comes before createEmpty, so a refused target leaves the folder untouched.
    refuseProgramFiles(file);
    file.createEmpty();
    file.write(bytes.constData(), bytes.size());
    // The kind must be given: the default, Database, would also delete neighbours named like the
    // target plus a journal suffix.
    file.handIn(Replacement::Kind::Other);
}

} // namespace fileCopy

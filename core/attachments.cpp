/*
 * Stores attachments as rows of fj, logs their additions and removals in the change history, and
 * writes them out as private files for a viewer. Content comes in through add, which reads and
 * checks a file and opens a transaction, or straight through addInTransaction, which checks the
 * bytes again. On the way out, writeCopy creates this session's folder at the first copy and holds
 * a lock on a mark file inside it. That lock is what removeStaleCopies tests to tell the folder of
 * a running session from one left behind, so folder, mark and lock have to stay together.
 */
#include "attachments.h"

#include "app_error.h"
#include "data_module.h"
#include "date_text.h"
#include "file_copy.h"
#include "history.h"
#include "ledger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QCoreApplication>
#include <QDateTime>
#include <QUuid>
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace attachments {

namespace {

QString named(const QString &path)
{
    return QStringLiteral("文件“%1”").arg(QDir::toNativeSeparators(path));
}

// Any type other than PDF and PNG gets .jpg, so a new type in typeOf needs a branch here too.
QString suffixOf(const QString &type)
{
    return type == QLatin1String("PDF") ? QStringLiteral(".pdf")
           : type == QLatin1String("PNG") ? QStringLiteral(".png")
                                          : QStringLiteral(".jpg");
}

const QString contentColumn = QStringLiteral("NR");
const QString folderKey = QStringLiteral("attachments");

const QString sessionMark = QStringLiteral(".session");

struct Session
{
    QString folder; // empty until the first copy
    int lock = -1;  // the mark's handle, locked while the session runs
    // Numbers the folders of the copies: opening attachment 17 twice in a new session gives 17-1
    // and 17-2, so the second copy does not collide with the first.
    int copies = 0;
};

Session &session()
{
    static Session current;
    return current;
}

// The folder kept for copies in `parent`, made or checked to be this user's
// alone; empty when it cannot be: a parent others may write into, a link
// or a folder someone else owns in its place.
QString privateFolder(const QString &parent)
{
    struct stat status {};
    if (parent.isEmpty() || !QDir().mkpath(parent) || ::stat(QFile::encodeName(parent).constData(), &status) != 0
        || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return {};
    const QString folder = QDir(parent).filePath(QStringLiteral("luting-attachments"));
    const QByteArray path = QFile::encodeName(folder);
    // A folder left by an earlier run is the usual case, so EEXIST goes on to the checks below.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return {};
    // lstat does not follow a link, so a link to a folder fails the S_ISDIR test instead of
    // passing as its target.
    if (::lstat(path.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid())
        return {};
    // An older folder with mode 0755 has 055 left after the mask and is narrowed to 0700; one
    // already at 0700 is left alone.
    if ((status.st_mode & 077) != 0 && ::chmod(path.constData(), 0700) != 0)
        return {};
    return folder;
}

// Where copies may be kept, the runtime folder first.
QStringList copyFolders()
{
    QStringList folders;
    for (const QStandardPaths::StandardLocation location : {QStandardPaths::RuntimeLocation,
                                                             QStandardPaths::GenericCacheLocation}) {
        // Both places are returned when both can be used: startSession takes the first, while
        // removeStaleCopies goes through each, since an earlier session may have used the other
        // one.
        const QString folder = privateFolder(QStandardPaths::writableLocation(location));
        if (!folder.isEmpty())
            folders << folder;
    }
    return folders;
}

void endSession()
{
    removeCopiesOfThisSession();
}

// This session's folder, locked while it runs and removed when the program ends.
void startSession(Session &current)
{
    const QStringList folders = copyFolders();
    if (folders.isEmpty())
        throw AppError(QStringLiteral("找不到只有本用户能访问的文件夹来存放附件的副本，附件没有打开。"));
    const QString folder = QDir(folders.front())
                               .filePath(QStringLiteral("%1-%2")
                                             .arg(QCoreApplication::applicationPid())
                                             .arg(QUuid::createUuid().toString(QUuid::Id128).left(12)));
    // mkdir fails on a name that exists, so success means that this call made the folder and
    // nothing was in it before.
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        throw AppError(QStringLiteral("无法建立文件夹“%1”（%2），附件没有打开。")
                           .arg(QDir::toNativeSeparators(folder), QString::fromLocal8Bit(std::strerror(errno))));
    const int lock = ::open(QFile::encodeName(QDir(folder).filePath(sessionMark)).constData(),
                            O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    // The system drops this lock when the process ends, even in a crash, which is how a later
    // start recognises the folder as abandoned. O_CLOEXEC above keeps a started program from
    // inheriting the handle and holding the lock beyond the session.
    if (lock < 0 || ::flock(lock, LOCK_EX | LOCK_NB) != 0) {
        if (lock >= 0)
            ::close(lock);
        QDir(folder).removeRecursively();
        throw AppError(QStringLiteral("无法在文件夹“%1”中写入，附件没有打开。").arg(QDir::toNativeSeparators(folder)));
    }
    // Set only once folder and lock both exist, so after a failed start the folder is still empty
    // and the next writeCopy tries again.
    current.folder = folder;
    current.lock = lock;
    // startSession can run again after removeCopiesOfThisSession has cleared the session, but the
    // exit routine is to be added only once.
    static bool registered = false;
    if (!registered) {
        qAddPostRoutine(endSession);
        registered = true;
    }
}

history::Subject subjectOf(qint64 deviceId, qint64 attachmentId)
{
    return {QStringLiteral("fj"), QStringLiteral("ID"), attachmentId, deviceId};
}

} // namespace

// Cuts the folders off first, because the replacement would turn their separators into
// underscores. From C:\scans\..a:b.pdf it keeps ..a:b.pdf, replaces the colon to get ..a_b.pdf,
// and drops the dots to return a_b.pdf. Without a separator both searches give -1, and the cut
// starts at 0.
QString fileNamePart(const QString &storedName)
{
    static const QRegularExpression unsafe(QStringLiteral("[\\\\/:*?\"<>|\\x00-\\x1f]"));
    // Either separator ends a folder, whichever system stored the name.
    QString cleaned = storedName.mid(std::max(storedName.lastIndexOf(QLatin1Char('/')),
                                              storedName.lastIndexOf(QLatin1Char('\\')))
                                     + 1);
    cleaned.replace(unsafe, QStringLiteral("_"));
    while (cleaned.startsWith(QLatin1Char('.')))
        cleaned.remove(0, 1);
    // A longer name loses its end, suffix included; writeCopy adds a suffix again by type.
    cleaned = cleaned.left(100);
    return cleaned.isEmpty() ? QStringLiteral("附件") : cleaned;
}

QString proposedSavePath(const QString &storedName)
{
    return QDir(fileCopy::rememberedFolder(folderKey)).filePath(fileNamePart(storedName));
}

void rememberSaveFolder(const QString &chosen)
{
    fileCopy::rememberFolder(folderKey, chosen);
}

QString description(const QString &name, const QString &type, qint64 size)
{
    return QStringLiteral("%1（%2，%3 字节）").arg(name, type).arg(size);
}

// The description goes in as the old value with no new one, the reverse of what addInTransaction
// records. The attachment's name, type and size must therefore be read before its row is deleted.
void recordRemoval(TData &data, qint64 deviceId, const Attachment &attachment)
{
    history::recordEntry(data, subjectOf(deviceId, attachment.id), history::Action::Delete, contentColumn,
                         description(attachment.name, attachment.type, attachment.size), QVariant());
}

// Compares only the leading bytes. The longest signature, that of PNG, has 8, so the 16 bytes the
// callers pass are enough; shorter or empty content simply matches nothing.
QString typeOf(const QByteArray &head)
{
    if (head.startsWith("%PDF-"))
        return QStringLiteral("PDF");
    if (head.startsWith("\xFF\xD8\xFF"))
        return QStringLiteral("JPEG");
    if (head.startsWith("\x89PNG\r\n\x1A\n"))
        return QStringLiteral("PNG");
    return {};
}

QByteArray readFile(const QString &path, QString *type)
{
    // Opened without waiting, so that a pipe or a device named in place of a
    // scan is refused rather than read from.
    const int handle = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    struct stat status {};
    // fstat asks about the open handle, not the path, so the file tested here is the one read
    // below even if the path is replaced in between.
    if (handle < 0 || ::fstat(handle, &status) != 0 || !S_ISREG(status.st_mode)) {
        if (handle >= 0)
            ::close(handle);
        throw AppError(named(path) + QStringLiteral("不存在或不是文件，没有添加附件。"));
    }
    QFile file;
    // From here the QFile owns the handle and closes it on every way out, including the throws
    // below; only a failed open leaves that to this function.
    if (!file.open(handle, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(handle);
        throw AppError(named(path) + QStringLiteral("无法读取（%1），没有添加附件。").arg(file.errorString()));
    }
    // Rounded up, so that a file over the limit never reads as 20.0 MB.
    const auto tooLarge = [&](qint64 size) {
        // One byte over the limit gives a little more than 200 tenths, rounded up to 201 and shown
        // as 20.1 MB.
        return AppError(named(path) + QStringLiteral("有 %1 MB，超过了附件最大 20 MB 的限制，没有添加。")
                                          .arg(std::ceil(double(size) * 10 / (1024 * 1024)) / 10, 0, 'f', 1));
    };
    // Tested before reading, so that a huge file is not first loaded into memory.
    if (status.st_size > maximumSize)
        throw tooLarge(status.st_size);
    // The file may have grown since its size was read.
    const QByteArray bytes = file.read(maximumSize + 1);
    // At most one byte over the limit was read, so a file that grew meanwhile is reported as 20.1
    // MB whatever its real size.
    if (bytes.size() > maximumSize)
        throw tooLarge(bytes.size());
    // A read that broke off returns the bytes it got; without this test a shortened file would be
    // attached.
    if (file.error() != QFileDevice::NoError)
        throw AppError(named(path) + QStringLiteral("无法读取（%1），没有添加附件。").arg(file.errorString()));
    const QString found = typeOf(bytes.left(16));
    if (found.isEmpty())
        throw AppError(named(path) + QStringLiteral("不是 PDF、JPEG 或 PNG 文件（按文件内容判断），没有添加附件。"));
    *type = found;
    return bytes;
}

qint64 add(TData &data, qint64 deviceId, const QString &recordTable, qint64 recordId, const QString &path)
{
    QString type;
    // Read before the transaction begins, so that a slow disk does not keep the ledger's
    // transaction open.
    const QByteArray bytes = readFile(path, &type);
    ledger::Transaction transaction(data);
    const qint64 id = addInTransaction(data, deviceId, recordTable, recordId, QFileInfo(path).fileName(), bytes);
    transaction.commit();
    return id;
}

qint64 addInTransaction(TData &data, qint64 deviceId, const QString &recordTable, qint64 recordId, const QString &name,
                        const QByteArray &bytes)
{
    // The bytes may not have come through readFile, so type and size are tested here as well.
    const QString type = typeOf(bytes.left(16));
    if (type.isEmpty() || bytes.size() > maximumSize)
        throw AppError(QStringLiteral("附件“%1”不是 20 MB 以内的 PDF、JPEG 或 PNG 文件，没有添加。").arg(name.left(100)));
    // The values are selected from the device's own row in tz, so a device that has gone yields no
    // row to insert, and the ID of 0 is reported below. The device's ID is bound last, for the
    // where clause.
    const qint64 id = data.ExecLedgerInsert(
        Statement(QStringLiteral("insert into fj (SBID, JLLX, JLID, MC, LX, DX, TJRQ, NR) "
                                 "select ID, ?, ?, ?, ?, ?, ?, ? from tz where ID = ?"),
                  {bind::text(recordTable), bind::id(recordId), bind::text(name), bind::text(type),
                   qint64(bytes.size()), bind::text(dateText::today()), QVariant(bytes), bind::id(deviceId)}));
    if (id == 0)
        throw AppError(QStringLiteral("序号为 %1 的设备已不在台账中，可能已被其他程序删除，附件没有添加。").arg(deviceId));
    // Written inside the caller's transaction, so the attachment and its history entry are
    // committed together.
    history::recordEntry(data, subjectOf(deviceId, id), history::Action::Insert, contentColumn, QVariant(),
                         description(name, type, bytes.size()));
    return id;
}

std::vector<Attachment> list(TData &data, qint64 deviceId)
{
    data.OpenLookupQuery(Statement(QStringLiteral("select ID, MC, LX, DX, JLLX, JLID, TJRQ from fj where SBID = ? order by ID desc"),
                                   {bind::id(deviceId)}));
    std::vector<Attachment> result;
    for (data.Query1.first(); !data.Query1.atEnd(); data.Query1.next()) {
        const Record &row = data.Query1.current();
        result.push_back({row.value(QStringLiteral("ID")).toLongLong(), row.text(QStringLiteral("MC")),
                          row.text(QStringLiteral("LX")), row.value(QStringLiteral("DX")).toLongLong(),
                          row.text(QStringLiteral("JLLX")), row.value(QStringLiteral("JLID")).toLongLong(),
                          row.text(QStringLiteral("TJRQ"))});
    }
    // Query1 belongs to data and writeCopy uses it too, so the rows are copied into the result and
    // the query is closed before returning.
    data.Query1.close();
    return result;
}

// Looks the attachment up among the device's own before deleting, since the history entry needs
// its name, type and size. An ID that belongs to another device is neither logged nor deleted, and
// the result is false.
bool remove(TData &data, qint64 deviceId, qint64 attachmentId)
{
    ledger::Transaction transaction(data);
    for (const Attachment &attachment : list(data, deviceId)) {
        if (attachment.id == attachmentId)
            recordRemoval(data, deviceId, attachment);
    }
    const int removed = data.ExecLedgerSql(
        Statement(QStringLiteral("delete from fj where ID = ? and SBID = ?"), {bind::id(attachmentId), bind::id(deviceId)}));
    transaction.commit();
    return removed > 0;
}

QString writeCopy(TData &data, qint64 attachmentId)
{
    data.OpenLookupQuery(Statement(QStringLiteral("select MC, LX, NR from fj where ID = ?"), {bind::id(attachmentId)}));
    if (data.Query1.recordCount() == 0)
        throw AppError(QStringLiteral("该附件已不在台账中，可能已被删除。"));
    const QString type = data.Query1.text(QStringLiteral("LX"));
    QString fileName = fileNamePart(data.Query1.text(QStringLiteral("MC")));
    const QByteArray bytes = data.Query1.current().value(QStringLiteral("NR")).toByteArray();
    data.Query1.close();
    // The suffix follows the stored type, not the name: scan.PDF stays as it is, while photo.png
    // holding a JPEG becomes photo.png.jpg.
    if (!fileName.endsWith(suffixOf(type), Qt::CaseInsensitive))
        fileName += suffixOf(type);

    Session &current = session();
    if (current.folder.isEmpty())
        startSession(current);
    // A folder of its own per copy, so that the viewer shows the stored name.
    const QString folder = QDir(current.folder).filePath(QStringLiteral("%1-%2").arg(attachmentId).arg(++current.copies));
    if (::mkdir(QFile::encodeName(folder).constData(), 0700) != 0)
        throw AppError(QStringLiteral("无法建立文件夹“%1”（%2），附件没有打开。")
                           .arg(QDir::toNativeSeparators(folder), QString::fromLocal8Bit(std::strerror(errno))));
    const QString path = QDir(folder).filePath(fileName);
    const int handle = ::open(QFile::encodeName(path).constData(),
                              O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    QFile file;
    // The flush brings out a write error, such as a full disk, while it can still be reported; the
    // close in the destructor would say nothing.
    if (handle < 0 || !file.open(handle, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle)
        || file.write(bytes) != bytes.size() || !file.flush()) {
        // errno belongs to the failed open alone; later failures are described by the QFile.
        const QString reason = handle < 0 ? QString::fromLocal8Bit(std::strerror(errno)) : file.errorString();
        // An open QFile closes the handle itself, and closing it twice could hit a handle opened
        // since.
        if (handle >= 0 && !file.isOpen())
            ::close(handle);
        throw AppError(named(path) + QStringLiteral("无法写入（%1），附件没有打开。").arg(reason));
    }
    return path;
}

// Runs at exit through endSession, and can be called earlier or repeatedly: without a folder it
// does nothing. The files go before the lock is released, and the reset lets a later writeCopy
// start a new session folder.
void removeCopiesOfThisSession()
{
    Session &current = session();
    if (current.folder.isEmpty())
        return;
    QDir(current.folder).removeRecursively();
    ::close(current.lock);
    current = Session();
}

void removeStaleCopies()
{
    for (const QString &base : copyFolders()) {
        const QString own = session().folder;
        for (const QFileInfo &entry : QDir(base).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden)) {
            if (entry.isSymLink() || entry.absoluteFilePath() == own)
                continue;
            // A session holds the lock on its folder's mark for as long as it runs.
            const int mark = ::open(QFile::encodeName(QDir(entry.absoluteFilePath()).filePath(sessionMark)).constData(),
                                    O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
            // Getting the lock means that no running session holds it. A folder without a mark may
            // belong to a session that has just made it and not yet its mark, so it goes only
            // after more than 60 seconds without a change: at 5 seconds it stays.
            const bool stale = mark >= 0 ? ::flock(mark, LOCK_EX | LOCK_NB) == 0
                                         : entry.lastModified().secsTo(QDateTime::currentDateTime()) > 60;
            if (mark >= 0)
                ::close(mark);
            if (stale)
                QDir(entry.absoluteFilePath()).removeRecursively();
        }
    }
}

} // namespace attachments

#include "backup.h"

#include "app_error.h"
#include "clock.h"
#include "data_module.h"
#include "file_copy.h"
#include "paths.h"
#include "program_settings.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLockFile>
#include <QMutex>
#include <QProcess>
#include <QSaveFile>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <atomic>
#include <memory>
#include <thread>

namespace backup {

namespace {

const QString recordName = QStringLiteral("backups.json");
// The record of a few thousand copies is far below this; a larger file is
// none of ours.
constexpr qint64 recordLimit = 4 * 1024 * 1024;
// The record is read and rewritten by one writer at a time: the threads of
// this program (a copy, a restore) and other programs (the one finishing
// the copies of a session that has ended, another session).
QMutex recordMutex;

class RecordLock
{
public:
    explicit RecordLock(const QString &folderPath)
        : m_locked(&recordMutex), m_file(QDir(folderPath).filePath(QStringLiteral("backups.json.lock")))
    {
        m_file.setStaleLockTime(0);
        // A writer that died leaves a lock that is taken over at once.
        if (!m_file.tryLock(30000))
            throw AppError(QStringLiteral("备份记录“%1”被另一个程序占用。")
                               .arg(QDir::toNativeSeparators(QDir(folderPath).filePath(QStringLiteral("backups.json")))));
    }

private:
    QMutexLocker<QMutex> m_locked;
    QLockFile m_file;
};

struct KindName
{
    Kind kind;
    const char *name; // in the record
    const char *mark; // in the file name, for people only
    const char *text; // in the list of copies
};

const KindName kindNames[] = {
    {Kind::Daily, "daily", "", ""},
    {Kind::BeforeImport, "before-import", "-before-import", "导入前的台账"},
    {Kind::BeforeErase, "before-erase", "-before-erase", "彻底删除前的台账"},
    {Kind::BeforeUpgrade, "before-upgrade", "-before-upgrade", "升级前的台账"},
    {Kind::BeforeRestore, "before-restore", "-before-restore", "恢复前保存的台账"},
    {Kind::Damaged, "damaged", "-damaged", "损坏的台账（原样保存）"},
};

const KindName *nameOf(Kind kind)
{
    for (const KindName &entry : kindNames) {
        if (entry.kind == kind)
            return &entry;
    }
    return nullptr;
}

bool rotated(Kind kind)
{
    return kind != Kind::BeforeRestore && kind != Kind::Damaged && kind != Kind::Unrecorded;
}

// One copy as the record names it.
struct Entry
{
    QString file;
    QDateTime time;
    qint64 size = 0;
    qint64 devices = -1;
    Kind kind = Kind::Daily;
    QByteArray sha256;
    // In place, its check not yet passed: no device count or SHA-256 yet.
    bool checked = true;
};

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// A name the record may give: a plain file of the folder, nothing above it.
bool plainName(const QString &name)
{
    return !name.isEmpty() && name.size() <= 200 && !name.startsWith(QLatin1Char('.'))
           && !name.contains(QLatin1Char('/')) && !name.contains(QLatin1Char('\\'))
           && name.endsWith(QLatin1String(".mdb"));
}

// A file of its own, not a link, a folder, a pipe or a device.
bool regularFile(const QFileInfo &info)
{
    return info.isFile() && !info.isSymLink();
}

// The record: the copies in place, and those begun and not yet finished
// (named by the copy's file; its part is beside it).
struct Record
{
    std::vector<Entry> copies;
    std::vector<Entry> unfinished;
};

std::vector<Entry> readEntries(const QJsonArray &array, bool whole)
{
    std::vector<Entry> entries;
    for (const QJsonValue &value : array) {
        const QJsonObject object = value.toObject();
        Entry entry;
        entry.file = object.value(QStringLiteral("file")).toString();
        entry.time = QDateTime::fromString(object.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
        entry.size = object.value(QStringLiteral("size")).toInteger(-1);
        entry.devices = object.value(QStringLiteral("devices")).toInteger(-1);
        entry.sha256 = QByteArray::fromHex(object.value(QStringLiteral("sha256")).toString().toLatin1());
        entry.checked = object.value(QStringLiteral("checked")).toBool(true);
        const QString kind = object.value(QStringLiteral("kind")).toString();
        const KindName *known = nullptr;
        for (const KindName &name : kindNames) {
            if (kind == QLatin1String(name.name))
                known = &name;
        }
        if (!known || !plainName(entry.file) || !entry.time.isValid()
            || (whole && (entry.size < 0 || (entry.checked && entry.sha256.size() != 32))))
            continue;
        entry.kind = known->kind;
        entries.push_back(entry);
    }
    return entries;
}

Record readWholeRecord(const QString &folderPath)
{
    const QFileInfo info(QDir(folderPath).filePath(recordName));
    if (!regularFile(info) || info.size() > recordLimit)
        return {};
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonObject document = QJsonDocument::fromJson(file.read(recordLimit + 1)).object();
    return {readEntries(document.value(QStringLiteral("copies")).toArray(), true),
            readEntries(document.value(QStringLiteral("unfinished")).toArray(), false)};
}

std::vector<Entry> readRecord(const QString &folderPath)
{
    return readWholeRecord(folderPath).copies;
}

void writeRecord(const QString &folderPath, const Record &record)
{
    const QString path = QDir(folderPath).filePath(recordName);
    // Written in place of whatever stands there, never through a link.
    const QFileInfo info(path);
    if (info.isSymLink() || (info.exists() && !info.isFile()))
        QFile::remove(path);
    QJsonArray copies;
    for (const Entry &entry : record.copies) {
        QJsonObject copy{{QStringLiteral("file"), entry.file},
                         {QStringLiteral("time"), entry.time.toString(Qt::ISODateWithMs)},
                         {QStringLiteral("size"), entry.size},
                         {QStringLiteral("devices"), entry.devices},
                         {QStringLiteral("kind"), QString::fromLatin1(nameOf(entry.kind)->name)},
                         {QStringLiteral("sha256"), QString::fromLatin1(entry.sha256.toHex())}};
        if (!entry.checked)
            copy.insert(QStringLiteral("checked"), false);
        copies.append(copy);
    }
    QJsonArray unfinished;
    for (const Entry &entry : record.unfinished) {
        unfinished.append(QJsonObject{{QStringLiteral("file"), entry.file},
                                      {QStringLiteral("time"), entry.time.toString(Qt::ISODateWithMs)},
                                      {QStringLiteral("kind"), QString::fromLatin1(nameOf(entry.kind)->name)}});
    }
    QJsonObject document{{QStringLiteral("copies"), copies}};
    if (!unfinished.isEmpty())
        document.insert(QStringLiteral("unfinished"), unfinished);
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(document).toJson()) < 0 || !file.commit())
        throw AppError(QStringLiteral("无法写入备份记录“%1”：%2").arg(native(path), file.errorString()));
}

void dropUnfinished(Record &record, const QString &file)
{
    record.unfinished.erase(std::remove_if(record.unfinished.begin(), record.unfinished.end(),
                                           [&](const Entry &entry) { return entry.file == file; }),
                            record.unfinished.end());
}

// Raised where a copy under way is stopped: its part stays for whoever
// finishes it.
struct Stopped
{
};

bool stopped(const std::atomic<bool> *stop)
{
    return stop && stop->load();
}

QByteArray sha256Of(const QString &path, const std::atomic<bool> *stop = nullptr)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!regularFile(QFileInfo(path)) || !file.open(QIODevice::ReadOnly))
        return {};
    QByteArray chunk(1 << 20, Qt::Uninitialized);
    for (;;) {
        if (stopped(stop))
            throw Stopped();
        const qint64 read = file.read(chunk.data(), chunk.size());
        if (read < 0)
            return {};
        if (read == 0)
            break;
        hash.addData(QByteArrayView(chunk.constData(), read));
    }
    return hash.result();
}

// The recorded copies that are still what the record says by their size,
// newest first; `named` receives their file names.
std::vector<Copy> recordedCopies(const QString &folderPath, const std::vector<Entry> &entries, QSet<QString> *named)
{
    std::vector<Copy> copies;
    for (const Entry &entry : entries) {
        const QFileInfo info(QDir(folderPath).filePath(entry.file));
        if (!regularFile(info) || info.size() != entry.size)
            continue;
        copies.push_back({info.absoluteFilePath(), entry.time, entry.size, entry.devices, entry.kind, entry.checked});
        if (named)
            named->insert(entry.file);
    }
    return copies;
}

void newestFirst(std::vector<Copy> &copies)
{
    std::sort(copies.begin(), copies.end(), [](const Copy &a, const Copy &b) {
        return a.time != b.time ? a.time > b.time : a.path > b.path;
    });
}

std::vector<Copy> scan(const QString &folderPath, bool withCounts)
{
    QSet<QString> named;
    std::vector<Copy> copies = recordedCopies(folderPath, readRecord(folderPath), &named);
    const QFileInfoList files =
        QDir(folderPath).entryInfoList({QStringLiteral("*.mdb")}, QDir::Files | QDir::NoSymLinks | QDir::Hidden);
    for (const QFileInfo &file : files) {
        if (named.contains(file.fileName()) || !regularFile(file))
            continue;
        copies.push_back({file.absoluteFilePath(), file.lastModified(), file.size(),
                          withCounts ? TData::ledgerFileDevices(file.absoluteFilePath()) : -1, Kind::Unrecorded});
    }
    newestFirst(copies);
    return copies;
}

// Whether the file is, byte for byte, the copy the record names; true for
// a file the record does not name.
bool asRecorded(const QString &path)
{
    const QFileInfo info(path);
    for (const Entry &entry : readRecord(info.absolutePath())) {
        // A copy whose check has not run yet has no sum; whoever uses it checks it as a ledger.
        if (entry.file == info.fileName())
            return !entry.checked || sha256Of(path) == entry.sha256;
    }
    return true;
}

QString freeName(const QString &folderPath, const QDateTime &time, Kind kind)
{
    const QString stamp = QStringLiteral("Data-") + time.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    const QString mark = QString::fromLatin1(nameOf(kind)->mark);
    for (int n = 1;; ++n) {
        const QString path = QDir(folderPath).filePath(stamp + (n == 1 ? QString() : QStringLiteral("-%1").arg(n)) + mark
                                                       + QStringLiteral(".mdb"));
        const QFileInfo info(path);
        const QFileInfo part(path + QStringLiteral(".part"));
        if (!info.exists() && !info.isSymLink() && !part.exists() && !part.isSymLink())
            return path;
    }
}

void makeFolder(const QString &folderPath)
{
    if (!QDir().mkpath(folderPath))
        throw AppError(QStringLiteral("无法建立备份文件夹“%1”。").arg(native(folderPath)));
}

// Syncs the new copy, renames it into place and syncs the folder.
void putInPlace(const QString &part, const QString &target)
{
    const QString failed = QStringLiteral("无法写入备份“%1”。").arg(native(target));
    if (!fileCopy::syncPath(part) || !QFile::rename(part, target)) {
        QFile::remove(part);
        throw AppError(failed);
    }
    fileCopy::syncPath(QFileInfo(target).absolutePath(), true);
}

// Enters the copy in place as `target` into the record, checked (with its
// device count and SHA-256) or not yet, and, once checked, prunes the older
// ones.
void recordCopy(const Request &request, const QString &target, qint64 devices, const QByteArray &sha256)
{
    const RecordLock locked(request.folder);
    Record record = readWholeRecord(request.folder);
    std::vector<Entry> &entries = record.copies;
    const QString file = QFileInfo(target).fileName();
    entries.erase(std::remove_if(entries.begin(), entries.end(), [&](const Entry &entry) { return entry.file == file; }),
                  entries.end());
    const bool checked = !sha256.isEmpty();
    entries.push_back({file, request.time, QFileInfo(target).size(), devices, request.kind, sha256, checked});
    if (checked && rotated(request.kind)) {
        std::vector<Copy> copies = recordedCopies(request.folder, entries, nullptr);
        for (const QString &old : toPrune(copies, request.daily, request.monthly))
            QFile::remove(old);
    }
    // Entries of files that have gone go with them.
    entries.erase(std::remove_if(entries.begin(), entries.end(),
                                 [&](const Entry &entry) {
                                     return !QFileInfo::exists(QDir(request.folder).filePath(entry.file));
                                 }),
                  entries.end());
    dropUnfinished(record, file);
    writeRecord(request.folder, record);
}

// A copy that failed its check: the file and its entry go.
void forget(const Request &request, const QString &target)
{
    QFile::remove(target);
    try {
        const RecordLock locked(request.folder);
        Record record = readWholeRecord(request.folder);
        const QString file = QFileInfo(target).fileName();
        record.copies.erase(std::remove_if(record.copies.begin(), record.copies.end(),
                                           [&](const Entry &entry) { return entry.file == file; }),
                            record.copies.end());
        writeRecord(request.folder, record);
    } catch (const AppError &) {
        // An entry whose file has gone is dropped by the next copy recorded.
    }
}

// The integrity check of `path` as a ledger, then its SHA-256; raises an
// AppError naming `target` when it fails, Stopped when stopped.
void checkCopy(const QString &path, const QString &target, const std::atomic<bool> *stop, qint64 &devices,
               QByteArray &sha256)
{
    const QString damage = TData::ledgerFileFault(path, &devices);
    if (stopped(stop))
        throw Stopped();
    if (!damage.isEmpty())
        throw AppError(QStringLiteral("无法写入台账的备份“%1”。").arg(native(target))
                       + QStringLiteral("\n完整性检查没有通过：") + damage);
    sha256 = sha256Of(path, stop);
    if (sha256.isEmpty())
        throw AppError(QStringLiteral("无法读回台账的备份“%1”。").arg(native(target)));
    if (stopped(stop))
        throw Stopped();
}

// Checks a byte copy written to `part` (unless it is a ledger kept as it
// was, unchecked), puts it in place as `target`, records it and prunes the
// older ones; raises an AppError, leaving no part behind.
void complete(const QString &part, const QString &target, const Request &request, bool check = true)
{
    qint64 devices = -1;
    QByteArray sha256;
    try {
        if (check) {
            checkCopy(part, target, nullptr, devices, sha256);
        } else {
            if (request.kind != Kind::Damaged)
                devices = TData::ledgerFileDevices(part);
            sha256 = sha256Of(part);
            if (sha256.isEmpty())
                throw AppError(QStringLiteral("无法读回台账的备份“%1”。").arg(native(target)));
        }
    } catch (const AppError &) {
        QFile::remove(part);
        throw;
    }
    putInPlace(part, target);
    recordCopy(request, target, devices, sha256);
}

// A copy begun is named in the record until it is in place, so that one
// whose writer was killed is found and reported at the next start.
void markUnfinished(const Request &request, const QString &target)
{
    const RecordLock locked(request.folder);
    Record record = readWholeRecord(request.folder);
    dropUnfinished(record, QFileInfo(target).fileName());
    record.unfinished.push_back({QFileInfo(target).fileName(), request.time, 0, -1, request.kind, {}});
    writeRecord(request.folder, record);
}

// A copy given up: its part goes, and so does its name in the record.
void abandon(const Request &request, const QString &target)
{
    QFile::remove(target + QStringLiteral(".part"));
    try {
        const RecordLock locked(request.folder);
        Record record = readWholeRecord(request.folder);
        dropUnfinished(record, QFileInfo(target).fileName());
        writeRecord(request.folder, record);
    } catch (const AppError &) {
        // The name left behind is found and cleared at the next start.
    }
}

// Held by whoever writes a copy, while it writes: a copy that is named
// unfinished and whose lock nobody holds was left by a writer that died.
std::unique_ptr<QLockFile> lockCopy(const QString &target)
{
    auto lock = std::make_unique<QLockFile>(target + QStringLiteral(".part.lock"));
    // Never taken away from a live writer, however long a copy takes.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0))
        return nullptr;
    return lock;
}

std::atomic<int> pagesPerStep{1024};

std::function<void()> &stepObserver()
{
    static std::function<void()> observer;
    return observer;
}

} // namespace

// What a copy is: its request and the file it becomes.
struct Task
{
    Request request;
    QString target;
    bool inPlace = false; // whole, synced and in place; only its check remains
};

namespace {

// Writes the copy of `task` under its lock: the pages into its part, which is
// synced, renamed into place and recorded as not yet checked; then (or, when
// it is in place already, only then) checks it, records it as checked and
// prunes the older ones (unless `check` is false). `pagesCopied` is called
// as soon as the copy holds the ledger, or has failed. Raises an AppError,
// or Stopped (`task` says whether the copy is in place).
void runTask(Task &task, const std::atomic<bool> *stop, const std::function<void()> &pagesCopied, bool check = true)
{
    const QString failed = QStringLiteral("无法写入台账的备份“%1”。").arg(native(task.target));
    const QString part = task.target + QStringLiteral(".part");
    const std::unique_ptr<QLockFile> lock = lockCopy(task.target);
    if (!lock) {
        if (pagesCopied)
            pagesCopied();
        throw AppError(failed + QStringLiteral("\n另一个程序正在写入它。"));
    }
    if (!task.inPlace) {
        try {
            markUnfinished(task.request, task.target);
        } catch (const AppError &error) {
            if (pagesCopied)
                pagesCopied();
            throw AppError(failed + QLatin1Char('\n') + error.text());
        }
        const QString error = ledgerFile::copyPages(task.request.ledger, part, stop, pagesPerStep, stepObserver());
        if (pagesCopied)
            pagesCopied();
        if (!error.isEmpty()) {
            abandon(task.request, task.target);
            if (stopped(stop))
                throw Stopped();
            throw AppError(failed + QStringLiteral("\n数据库引擎：") + error);
        }
        try {
            putInPlace(part, task.target);
            recordCopy(task.request, task.target, -1, {});
        } catch (const AppError &) {
            QFile::remove(task.target);
            abandon(task.request, task.target);
            throw;
        }
        task.inPlace = true;
    } else if (pagesCopied) {
        pagesCopied();
    }
    if (!check)
        return;
    qint64 devices = -1;
    QByteArray sha256;
    try {
        checkCopy(task.target, task.target, stop, devices, sha256);
    } catch (const AppError &) {
        forget(task.request, task.target);
        throw;
    }
    recordCopy(task.request, task.target, devices, sha256);
}

Task newTask(const Request &request)
{
    makeFolder(request.folder);
    return {request, freeName(request.folder, request.time, request.kind), false};
}

QString &finisherProgram()
{
    static QString program;
    return program;
}

AutoBackup *sessionBackup = nullptr;

} // namespace

QString folder()
{
    return QDir(QFileInfo(paths::ledger()).absolutePath()).filePath(QStringLiteral("Backup"));
}

QString describe(Kind kind)
{
    if (kind == Kind::Unrecorded)
        return QStringLiteral("不在本程序的备份记录中，来历不明");
    return QString::fromUtf8(nameOf(kind)->text);
}

std::vector<Copy> list()
{
    return scan(folder(), true);
}

QString fault(const QString &path)
{
    return TData::ledgerFileFault(path);
}

std::optional<Copy> newestGood()
{
    const std::vector<Copy> copies = scan(folder(), false);
    // What the program wrote first; a file it did not record only when none
    // of its own will do.
    for (const bool recorded : {true, false}) {
        for (Copy copy : copies) {
            if ((copy.kind == Kind::Unrecorded) == recorded || copy.kind == Kind::Damaged)
                continue;
            if (recorded && !asRecorded(copy.path))
                continue;
            qint64 devices = -1;
            if (TData::ledgerFileFault(copy.path, &devices).isEmpty()) {
                copy.devices = devices;
                return copy;
            }
        }
    }
    return std::nullopt;
}

int dailyCopies()
{
    return ProgramSettings().dailyBackups();
}

int monthlyCopies()
{
    return ProgramSettings().monthlyBackups();
}

std::vector<QString> toPrune(const std::vector<Copy> &copies, int daily, int monthly)
{
    std::vector<Copy> inRotation;
    // A copy not yet checked neither keeps nor replaces another.
    for (const Copy &copy : copies) {
        if (rotated(copy.kind) && copy.checked)
            inRotation.push_back(copy);
    }
    newestFirst(inRotation);
    QSet<QString> kept;
    QSet<QDate> days;
    QSet<int> months;
    const QDate newestDay = inRotation.empty() ? QDate() : inRotation.front().time.date();
    for (const Copy &copy : inRotation) {
        const QDate day = copy.time.date();
        if (day == newestDay)
            kept.insert(copy.path);
        if (!days.contains(day) && days.size() < daily) {
            days.insert(day);
            kept.insert(copy.path);
        }
        const int month = day.year() * 12 + day.month();
        if (!months.contains(month) && months.size() < monthly) {
            months.insert(month);
            kept.insert(copy.path);
        }
    }
    std::vector<QString> pruned;
    for (const Copy &copy : inRotation) {
        if (!kept.contains(copy.path))
            pruned.push_back(copy.path);
    }
    return pruned;
}

Request request(Kind kind)
{
    return {paths::ledger(), folder(), appClock::now(), kind, dailyCopies(), monthlyCopies()};
}

namespace {

// Runs `work` on a thread of its own, where no time limit stops the
// engine's check of a whole copy, while the calling thread waits (the
// window keeps painting, saying why). Raises what `work` raised.
void offThisThread(const std::function<void()> &work)
{
    static const std::atomic<bool> never{false};
    std::atomic<bool> done{false};
    std::optional<AppError> failure;
    std::thread worker([&] {
        backgroundWork::stopStatementsWhen(&never);
        try {
            work();
        } catch (const AppError &error) {
            failure = error;
        } catch (const Stopped &) {
            // Nothing stops a copy the caller waits for.
        }
        done = true;
    });
    backgroundWork::waitUntil(QStringLiteral("正在备份台账，请稍候……"), [&done] { return done.load(); });
    worker.join();
    if (failure)
        throw *failure;
}

} // namespace

QString write(const Request &request)
{
    const QString path = writeUnchecked(request);
    check(request, path);
    return path;
}

QString writeUnchecked(const Request &request)
{
    Task task = newTask(request);
    offThisThread([&] { runTask(task, nullptr, {}, false); });
    return task.target;
}

void check(const Request &request, const QString &path)
{
    Task task{request, path, true};
    offThisThread([&] { runTask(task, nullptr, {}); });
}

void setStepObserver(int pages, std::function<void()> observer)
{
    pagesPerStep = std::max(1, pages);
    stepObserver() = std::move(observer);
}

void setFinisherProgram(const QString &program)
{
    finisherProgram() = program;
}

int runFinisher(const QStringList &arguments)
{
    if (arguments.isEmpty())
        return 2;
    // No clock stops the check of a copy nobody waits for.
    static const std::atomic<bool> never{false};
    backgroundWork::stopStatementsWhen(&never);
    const QJsonObject order = QJsonDocument::fromJson(arguments.first().toUtf8()).object();
    const QString ledgerPath = order.value(QStringLiteral("ledger")).toString();
    const QString folderPath = order.value(QStringLiteral("folder")).toString();
    int result = 0;
    for (const QJsonValue &copy : order.value(QStringLiteral("copies")).toArray()) {
        const std::vector<Entry> named = readEntries(QJsonArray{copy}, false);
        if (named.empty() || !QFileInfo(ledgerPath).isAbsolute() || !QFileInfo(folderPath).isAbsolute())
            continue;
        const Entry &entry = named.front();
        Task task{{ledgerPath, folderPath, entry.time, entry.kind, order.value(QStringLiteral("daily")).toInt(30),
                   order.value(QStringLiteral("monthly")).toInt(12)},
                  QDir(folderPath).filePath(entry.file),
                  copy.toObject().value(QStringLiteral("inPlace")).toBool()};
        try {
            runTask(task, nullptr, {});
        } catch (const AppError &) {
            // Nobody is there to be told: the next start reports it.
            result = 1;
            try {
                markUnfinished(task.request, task.target);
            } catch (const AppError &) {
            }
        } catch (const Stopped &) {
        }
    }
    return result;
}

QString keep(const QString &source, Kind kind)
{
    Request kept = request(kind);
    makeFolder(kept.folder);
    const QString target = freeName(kept.folder, kept.time, kind);
    const QString part = target + QStringLiteral(".part");
    if (!QFile::copy(source, part)) {
        QFile::remove(part);
        throw AppError(QStringLiteral("无法把“%1”放入备份文件夹“%2”。").arg(native(source), native(kept.folder)));
    }
    offThisThread([&] { complete(part, target, kept); });
    return target;
}

QStringList restore(TData &data, const QString &path, bool damaged)
{
    const QString refused = QStringLiteral("备份“%1”不能用来恢复；台账保持原样。\n").arg(native(path));
    if (!regularFile(QFileInfo(path)))
        throw AppError(refused + QStringLiteral("它不是普通文件。"));
    if (!asRecorded(path))
        throw AppError(refused + QStringLiteral("它在写入后被改动过，与备份记录不符。"));
    const QString damage = fault(path);
    if (!damage.isEmpty())
        throw AppError(QStringLiteral("备份“%1”已损坏或不是台账，不能用来恢复；台账保持原样。\n").arg(native(path)) + damage);
    if (AutoBackup::current())
        AutoBackup::current()->wait();
    const QString ledgerPath = paths::ledger();
    // A ledger the program could not use is kept byte for byte; a missing
    // one leaves nothing to keep.
    if (damaged || (!data.isLedgerConnected() && QFileInfo::exists(ledgerPath))) {
        Request kept = request(damaged ? Kind::Damaged : Kind::BeforeRestore);
        makeFolder(kept.folder);
        const QString target = freeName(kept.folder, kept.time, kept.kind);
        if (!QFile::copy(ledgerPath, target + QStringLiteral(".part")))
            throw AppError(QStringLiteral("无法先保存当前的台账文件，没有恢复；台账保持原样。"));
        offThisThread([&] { complete(target + QStringLiteral(".part"), target, kept, false); });
    } else if (data.isLedgerConnected()) {
        try {
            write(request(Kind::BeforeRestore));
        } catch (const AppError &error) {
            throw AppError(QStringLiteral("无法先备份当前的台账，没有恢复；台账保持原样。\n") + error.text());
        }
    }
    data.closeLedger();
    try {
        fileCopy::Replacement replacement(ledgerPath);
        replacement.create(path);
        replacement.handIn();
    } catch (const AppError &) {
        try {
            data.DataModuleCreate();
        } catch (const AppError &) {
            // The ledger stays as it was; the failure to replace it is what the user sees.
        }
        throw;
    }
    return data.DataModuleCreate();
}

struct AutoBackup::Job
{
    Task task;
    std::atomic<bool> stop{false};
    std::atomic<bool> pagesCopied{false};
    // Written by the copying thread before it ends.
    QString path;
    QString failure;
    bool stoppedInPlace = false;
    QThread *thread = nullptr;
};

AutoBackup::AutoBackup(TData &data, std::function<void(const QString &)> report, QObject *parent)
    : QObject(parent), m_data(data), m_report(std::move(report))
{
    sessionBackup = this;
    ledger::setBeginObserver(m_data, [this](ledger::ChangeKind kind) { beforeChange(kind); });
    ledger::setCommitObserver(m_data, [this] { noteChange(); });
    // The day's copy is taken while the list is looked at, so that the day's
    // first change seldom waits for it; begun once the window has come up.
    QTimer::singleShot(0, this, [this] {
        // A ledger opened read-only takes no change, and so no copy, until it is writable.
        if (m_data.isLedgerWritable())
            beginDayCopyIfDue();
    });
}

void AutoBackup::beginDayCopyIfDue()
{
    const QDate today = appClock::now().date();
    if (m_lastDay == today)
        return;
    m_lastDay = today;
    if (!hasCopyOf(today))
        start(request(Kind::Daily));
}

AutoBackup::~AutoBackup()
{
    ledger::setBeginObserver(m_data, {});
    ledger::setCommitObserver(m_data, {});
    wait();
    if (sessionBackup == this)
        sessionBackup = nullptr;
}

AutoBackup *AutoBackup::current()
{
    return sessionBackup;
}

bool AutoBackup::hasCopyOf(const QDate &day) const
{
    // An earlier session of the day may have taken it.
    for (const Copy &copy : scan(folder(), false)) {
        if (rotated(copy.kind) && copy.time.date() == day)
            return true;
    }
    return false;
}

void AutoBackup::beforeChange(ledger::ChangeKind kind)
{
    if (!m_data.ledgerHandle())
        return;
    const QDate today = appClock::now().date();
    if (kind == ledger::ChangeKind::Ordinary) {
        beginDayCopyIfDue();
    } else {
        m_lastDay = today;
        start(request(kind == ledger::ChangeKind::Import ? Kind::BeforeImport : Kind::BeforeErase));
    }
    // The change goes ahead once every copy begun holds the ledger as it was.
    for (const std::shared_ptr<Job> &job : std::vector<std::shared_ptr<Job>>(m_jobs)) {
        backgroundWork::waitUntil(QStringLiteral("正在备份台账，请稍候……"), [job] { return job->pagesCopied.load(); });
    }
}

void AutoBackup::noteChange()
{
    m_changed = true;
}

void AutoBackup::start(const Request &request)
{
    Task task;
    try {
        task = newTask(request);
        // The name is taken from the moment it is chosen.
        QFile placeholder(task.target + QStringLiteral(".part"));
        if (!placeholder.open(QIODevice::WriteOnly))
            throw AppError(QStringLiteral("无法写入台账的备份“%1”。").arg(native(task.target)));
    } catch (const AppError &error) {
        fail(error.text());
        return;
    }
    run(task);
}

void AutoBackup::run(const Task &task)
{
    auto job = std::make_shared<Job>();
    job->task = task;
    job->thread = QThread::create([job] {
        backgroundWork::stopStatementsWhen(&job->stop);
        try {
            runTask(job->task, &job->stop, [&job] { job->pagesCopied = true; });
            job->path = job->task.target;
        } catch (const AppError &error) {
            job->failure = error.text();
        } catch (const Stopped &) {
            job->stoppedInPlace = job->task.inPlace;
        }
        job->pagesCopied = true;
    });
    m_jobs.push_back(job);
    connect(job->thread, &QThread::finished, this, [this, job] { reap(job); });
    job->thread->start(QThread::LowPriority);
}

void AutoBackup::reap(const std::shared_ptr<Job> &job)
{
    const auto found = std::find(m_jobs.begin(), m_jobs.end(), job);
    if (found == m_jobs.end())
        return;
    m_jobs.erase(found);
    job->thread->wait();
    delete job->thread;
    job->thread = nullptr;
    // A damaged ledger is reported as such, not as a copy that failed.
    const bool damaged = !m_data.intactAnswer().value_or(QString()).isEmpty();
    if (!job->failure.isEmpty() && !damaged)
        reportOnce(job->failure);
    emit finished(job->path, job->failure);
}

void AutoBackup::fail(const QString &failure)
{
    reportOnce(failure);
    emit finished(QString(), failure);
}

void AutoBackup::wait()
{
    for (const std::shared_ptr<Job> &job : std::vector<std::shared_ptr<Job>>(m_jobs))
        reap(job);
}

void AutoBackup::finishSession()
{
    std::vector<Task> tasks;
    for (const std::shared_ptr<Job> &job : m_jobs)
        job->stop = true;
    for (const std::shared_ptr<Job> &job : std::vector<std::shared_ptr<Job>>(m_jobs)) {
        job->thread->wait();
        // A copy in place is checked after the window has gone; one still
        // copying pages was taken before any change and is of no use now.
        if (job->stoppedInPlace)
            tasks.push_back(job->task);
        reap(job);
    }
    if (m_changed) {
        m_changed = false;
        try {
            Task closing = newTask(request());
            markUnfinished(closing.request, closing.target);
            tasks.push_back(closing);
        } catch (const AppError &error) {
            reportOnce(error.text());
        }
    }
    if (tasks.empty())
        return;
    QJsonArray copies;
    for (const Task &task : tasks) {
        copies.append(QJsonObject{{QStringLiteral("file"), QFileInfo(task.target).fileName()},
                                  {QStringLiteral("time"), task.request.time.toString(Qt::ISODateWithMs)},
                                  {QStringLiteral("kind"), QString::fromLatin1(nameOf(task.request.kind)->name)},
                                  {QStringLiteral("inPlace"), task.inPlace}});
    }
    const Request &first = tasks.front().request;
    const QJsonObject order{{QStringLiteral("ledger"), first.ledger}, {QStringLiteral("folder"), first.folder},
                            {QStringLiteral("daily"), first.daily},   {QStringLiteral("monthly"), first.monthly},
                            {QStringLiteral("copies"), copies}};
    const QString program =
        finisherProgram().isEmpty() ? QCoreApplication::applicationFilePath() : finisherProgram();
    if (QProcess::startDetached(program, {QStringLiteral("--write-backup"),
                                          QString::fromUtf8(QJsonDocument(order).toJson(QJsonDocument::Compact))}))
        return;
    // No program of its own could be started: the copies are finished here.
    for (Task &task : tasks) {
        try {
            runTask(task, nullptr, {});
        } catch (const AppError &error) {
            reportOnce(error.text());
        } catch (const Stopped &) {
        }
    }
}

void AutoBackup::reportUnfinished()
{
    const QString folderPath = folder();
    if (readWholeRecord(folderPath).unfinished.empty())
        return;
    QStringList times;
    try {
        const RecordLock locked(folderPath);
        Record record = readWholeRecord(folderPath);
        std::vector<Entry> left;
        for (const Entry &entry : record.unfinished) {
            const QString target = QDir(folderPath).filePath(entry.file);
            // Still being written by a program that runs.
            const std::unique_ptr<QLockFile> lock = lockCopy(target);
            if (!lock) {
                left.push_back(entry);
                continue;
            }
            const QString part = target + QStringLiteral(".part");
            if (regularFile(QFileInfo(part)))
                QFile::remove(part);
            // Renamed into place just before its writer died, and never recorded.
            const bool recorded = std::any_of(record.copies.begin(), record.copies.end(),
                                              [&](const Entry &copy) { return copy.file == entry.file; });
            if (!recorded && regularFile(QFileInfo(target)))
                QFile::remove(target);
            times << entry.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        }
        if (times.isEmpty())
            return;
        record.unfinished = left;
        writeRecord(folderPath, record);
    } catch (const AppError &) {
        // The record says so again at the next start.
        if (times.isEmpty())
            return;
    }
    if (m_report)
        m_report(QStringLiteral("%1 开始的台账备份没有完成（程序在备份时被中止）；未完成的文件已删除，“从备份恢复”中不会有它。")
                     .arg(times.join(QStringLiteral("、"))));
}

void AutoBackup::resumeChecks()
{
    const QString folderPath = folder();
    for (const Entry &entry : readRecord(folderPath)) {
        const QString target = QDir(folderPath).filePath(entry.file);
        if (entry.checked || !lockCopy(target))
            continue;
        run({{paths::ledger(), folderPath, entry.time, entry.kind, dailyCopies(), monthlyCopies()}, target, true});
    }
}

void AutoBackup::reportOnce(const QString &failure)
{
    if (m_reported)
        return;
    m_reported = true;
    if (m_report)
        m_report(QStringLiteral("自动备份台账没有成功，本次不再提示；台账照常使用。\n") + failure);
}

} // namespace backup

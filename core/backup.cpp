#include "backup.h"

#include "app_error.h"
#include "clock.h"
#include "data_module.h"
#include "file_copy.h"
#include "paths.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QSaveFile>
#include <QSet>
#include <QSettings>
#include <QThread>
#include <memory>
#include <sqlite3.h>

namespace backup {

namespace {

const QString recordName = QStringLiteral("backups.json");
// The record of a few thousand copies is far below this; a larger file is
// none of ours.
constexpr qint64 recordLimit = 4 * 1024 * 1024;
// The record is read and rewritten by one writer at a time (the session's
// closing copy, a restore, the thread finishing a copy).
QMutex recordMutex;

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

std::vector<Entry> readRecord(const QString &folderPath)
{
    const QFileInfo info(QDir(folderPath).filePath(recordName));
    if (!regularFile(info) || info.size() > recordLimit)
        return {};
    QFile file(info.filePath());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(file.read(recordLimit + 1));
    std::vector<Entry> entries;
    for (const QJsonValue &value : document.object().value(QStringLiteral("copies")).toArray()) {
        const QJsonObject object = value.toObject();
        Entry entry;
        entry.file = object.value(QStringLiteral("file")).toString();
        entry.time = QDateTime::fromString(object.value(QStringLiteral("time")).toString(), Qt::ISODateWithMs);
        entry.size = object.value(QStringLiteral("size")).toInteger(-1);
        entry.devices = object.value(QStringLiteral("devices")).toInteger(-1);
        entry.sha256 = QByteArray::fromHex(object.value(QStringLiteral("sha256")).toString().toLatin1());
        const QString kind = object.value(QStringLiteral("kind")).toString();
        const KindName *known = nullptr;
        for (const KindName &name : kindNames) {
            if (kind == QLatin1String(name.name))
                known = &name;
        }
        if (!known || !plainName(entry.file) || !entry.time.isValid() || entry.size < 0 || entry.sha256.size() != 32)
            continue;
        entry.kind = known->kind;
        entries.push_back(entry);
    }
    return entries;
}

void writeRecord(const QString &folderPath, const std::vector<Entry> &entries)
{
    const QString path = QDir(folderPath).filePath(recordName);
    // Written in place of whatever stands there, never through a link.
    const QFileInfo info(path);
    if (info.isSymLink() || (info.exists() && !info.isFile()))
        QFile::remove(path);
    QJsonArray copies;
    for (const Entry &entry : entries) {
        copies.append(QJsonObject{{QStringLiteral("file"), entry.file},
                                  {QStringLiteral("time"), entry.time.toString(Qt::ISODateWithMs)},
                                  {QStringLiteral("size"), entry.size},
                                  {QStringLiteral("devices"), entry.devices},
                                  {QStringLiteral("kind"), QString::fromLatin1(nameOf(entry.kind)->name)},
                                  {QStringLiteral("sha256"), QString::fromLatin1(entry.sha256.toHex())}});
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)
        || file.write(QJsonDocument(QJsonObject{{QStringLiteral("copies"), copies}}).toJson()) < 0 || !file.commit())
        throw AppError(QStringLiteral("无法写入备份记录“%1”：%2").arg(native(path), file.errorString()));
}

QByteArray sha256Of(const QString &path)
{
    QFile file(path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    if (!regularFile(QFileInfo(path)) || !file.open(QIODevice::ReadOnly) || !hash.addData(&file))
        return {};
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
        copies.push_back({info.absoluteFilePath(), entry.time, entry.size, entry.devices, entry.kind});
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
        if (entry.file == info.fileName())
            return sha256Of(path) == entry.sha256;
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

// Checks the copy written to `part` (unless it is a ledger kept as it was,
// unchecked), puts it in place as `target`, records it and prunes the older
// ones; raises an AppError, leaving no part behind.
void complete(const QString &part, const QString &target, const Request &request, bool check = true)
{
    qint64 devices = -1;
    if (!check) {
        if (request.kind != Kind::Damaged)
            devices = TData::ledgerFileDevices(part);
    } else {
        const QString damage = TData::ledgerFileFault(part, &devices);
        if (!damage.isEmpty()) {
            QFile::remove(part);
            throw AppError(QStringLiteral("无法写入台账的备份“%1”。").arg(native(target))
                           + QStringLiteral("\n完整性检查没有通过：") + damage);
        }
    }
    const QByteArray sha256 = sha256Of(part);
    if (sha256.isEmpty()) {
        QFile::remove(part);
        throw AppError(QStringLiteral("无法读回台账的备份“%1”。").arg(native(target)));
    }
    putInPlace(part, target);

    const QMutexLocker locked(&recordMutex);
    std::vector<Entry> entries = readRecord(request.folder);
    entries.push_back({QFileInfo(target).fileName(), request.time, QFileInfo(target).size(), devices, request.kind, sha256});
    if (rotated(request.kind)) {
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
    writeRecord(request.folder, entries);
}

// Opens a new copy file for the engine's backup: no journal, no syncs
// until it is whole and checked.
sqlite3 *openCopy(const QString &part, QString &error)
{
    QFile::remove(part);
    sqlite3 *copy = nullptr;
    if (sqlite3_open_v2(QFile::encodeName(part).constData(), &copy, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK) {
        error = copy ? QString::fromUtf8(sqlite3_errmsg(copy)) : QStringLiteral("out of memory");
        sqlite3_close(copy);
        QFile::remove(part);
        return nullptr;
    }
    sqlite3_exec(copy, "pragma journal_mode = off; pragma synchronous = off", nullptr, nullptr, nullptr);
    return copy;
}

// Copies `source` into a new file `part` in one go, under one read lock, so
// that a change by another program cannot start it over and over; a lock
// held by another program is waited for as long as any statement waits.
// Empty when done, else the engine's reason; no part is left on a failure.
QString copyLedger(sqlite3 *source, const QString &part)
{
    QString error;
    sqlite3 *copy = openCopy(part, error);
    if (!copy)
        return error;
    const std::unique_ptr<sqlite3, int (*)(sqlite3 *)> closing(copy, sqlite3_close);
    sqlite3_backup *job = sqlite3_backup_init(copy, "main", source, "main");
    if (!job) {
        error = QString::fromUtf8(sqlite3_errmsg(copy));
        QFile::remove(part);
        return error;
    }
    QElapsedTimer waited;
    waited.start();
    int rc = SQLITE_OK;
    while ((rc = sqlite3_backup_step(job, -1)) == SQLITE_OK
           || ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && waited.elapsed() < TData::busyTimeout())) {
        if (rc != SQLITE_OK)
            QThread::msleep(10);
    }
    sqlite3_backup_finish(job);
    if (rc == SQLITE_DONE)
        return {};
    QFile::remove(part);
    return QString::fromUtf8(sqlite3_errstr(rc));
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
    return std::max(1, QSettings().value(QStringLiteral("backup/daily"), 30).toInt());
}

int monthlyCopies()
{
    return std::max(0, QSettings().value(QStringLiteral("backup/monthly"), 12).toInt());
}

std::vector<QString> toPrune(const std::vector<Copy> &copies, int daily, int monthly)
{
    std::vector<Copy> inRotation;
    for (const Copy &copy : copies) {
        if (rotated(copy.kind))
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

QString write(const Request &request)
{
    makeFolder(request.folder);
    const QString target = freeName(request.folder, request.time, request.kind);
    const QString part = target + QStringLiteral(".part");
    const QString failed = QStringLiteral("无法写入台账的备份“%1”。").arg(native(target));
    {
        sqlite3 *source = nullptr;
        const int opened = sqlite3_open_v2(QFile::encodeName(request.ledger).constData(), &source, SQLITE_OPEN_READONLY,
                                           nullptr);
        const std::unique_ptr<sqlite3, int (*)(sqlite3 *)> closing(source, sqlite3_close);
        if (opened != SQLITE_OK)
            throw AppError(failed + QStringLiteral("\n数据库引擎：")
                           + (source ? QString::fromUtf8(sqlite3_errmsg(source)) : QStringLiteral("out of memory")));
        sqlite3_busy_timeout(source, TData::busyTimeout());
        const QString error = copyLedger(source, part);
        if (!error.isEmpty())
            throw AppError(failed + QStringLiteral("\n数据库引擎：") + error);
    }
    complete(part, target, request);
    return target;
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
    complete(part, target, kept);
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
        complete(target + QStringLiteral(".part"), target, kept, false);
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

AutoBackup::AutoBackup(TData &data, std::function<void(const QString &)> report, QObject *parent)
    : QObject(parent), m_data(data), m_report(std::move(report))
{
    sessionBackup = this;
    ledger::setBeginObserver([this](ledger::ChangeKind kind) { beforeChange(kind); });
    ledger::setCommitObserver([this] { noteChange(); });
}

AutoBackup::~AutoBackup()
{
    ledger::setBeginObserver({});
    ledger::setCommitObserver({});
    wait();
    if (sessionBackup == this)
        sessionBackup = nullptr;
}

AutoBackup *AutoBackup::current()
{
    return sessionBackup;
}

void AutoBackup::beforeChange(ledger::ChangeKind kind)
{
    if (!m_data.ledgerHandle())
        return;
    const QDate today = appClock::now().date();
    if (kind == ledger::ChangeKind::Ordinary) {
        if (m_lastDay == today)
            return;
        m_lastDay = today;
        // An earlier session of the day took it already.
        for (const Copy &copy : scan(folder(), false)) {
            if (rotated(copy.kind) && copy.time.date() == today)
                return;
        }
        copyNow(request(Kind::Daily));
        return;
    }
    m_lastDay = today;
    copyNow(request(kind == ledger::ChangeKind::Import ? Kind::BeforeImport : Kind::BeforeErase));
}

void AutoBackup::noteChange()
{
    m_changed = true;
}

void AutoBackup::copyNow(const Request &request)
{
    wait();
    m_request = request;
    m_path.clear();
    m_failure.clear();
    try {
        makeFolder(request.folder);
    } catch (const AppError &error) {
        fail(error.text());
        return;
    }
    m_target = freeName(request.folder, request.time, request.kind);
    const QString error = copyLedger(m_data.ledgerHandle(), m_target + QStringLiteral(".part"));
    if (!error.isEmpty()) {
        fail(QStringLiteral("无法写入台账的备份“%1”。\n数据库引擎：").arg(native(m_target)) + error);
        return;
    }
    copied();
}

void AutoBackup::copied()
{
    const QString part = m_target + QStringLiteral(".part");
    const QString target = m_target;
    const Request request = m_request;
    QThread *thread = QThread::create([this, part, target, request] {
        try {
            complete(part, target, request);
            m_path = target;
        } catch (const AppError &error) {
            m_failure = error.text();
        }
    });
    m_thread = thread;
    connect(thread, &QThread::finished, this, [this, thread] {
        if (m_thread == thread)
            done();
    });
    thread->start(QThread::LowPriority);
}

void AutoBackup::done()
{
    if (!m_thread)
        return;
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
    if (!m_failure.isEmpty())
        reportOnce(m_failure);
    emit finished(m_path, m_failure);
}

void AutoBackup::fail(const QString &failure)
{
    m_failure = failure;
    reportOnce(failure);
    emit finished(QString(), failure);
}

void AutoBackup::wait()
{
    done();
}

void AutoBackup::finishSession()
{
    wait();
    if (!m_changed)
        return;
    m_changed = false;
    try {
        write(request());
    } catch (const AppError &error) {
        reportOnce(error.text());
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

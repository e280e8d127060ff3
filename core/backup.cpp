#include "backup.h"

#include "app_error.h"
#include "clock.h"
#include "data_module.h"
#include "file_copy.h"
#include "paths.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>
#include <QSet>
#include <QThread>
#include <QTimer>
#include <memory>
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

namespace backup {

namespace {

const QString beforeRestoreMark = QStringLiteral("-before-restore");
const QString damagedMark = QStringLiteral("-damaged");

// A connection of the backup's own, closed when it goes.
class Handle
{
public:
    Handle(const QString &path, int flags)
    {
        if (sqlite3_open_v2(QFile::encodeName(path).constData(), &m_db, flags, nullptr) != SQLITE_OK) {
            m_error = m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : QStringLiteral("out of memory");
            sqlite3_close(m_db);
            m_db = nullptr;
        } else {
            sqlite3_busy_timeout(m_db, 2000);
        }
    }
    ~Handle() { sqlite3_close(m_db); }
    Handle(const Handle &) = delete;
    Handle &operator=(const Handle &) = delete;
    sqlite3 *get() const { return m_db; }
    QString error() const { return m_db ? QString::fromUtf8(sqlite3_errmsg(m_db)) : m_error; }

    // The first column of every row, as text; false on an error.
    bool rows(const char *sql, QStringList &out) const
    {
        sqlite3_stmt *statement = nullptr;
        if (sqlite3_prepare_v2(m_db, sql, -1, &statement, nullptr) != SQLITE_OK)
            return false;
        int rc = SQLITE_ROW;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW)
            out << QString::fromUtf8(reinterpret_cast<const char *>(sqlite3_column_text(statement, 0)));
        sqlite3_finalize(statement);
        return rc == SQLITE_DONE;
    }

private:
    sqlite3 *m_db = nullptr;
    QString m_error;
};

QString native(const QString &path)
{
    return QDir::toNativeSeparators(path);
}

// Data-yyyyMMdd-HHmmss[-n][-before-restore|-damaged].mdb
bool parseName(const QString &name, QDateTime &time, bool &rotated)
{
    static const QRegularExpression pattern(
        QStringLiteral("^Data-(\\d{8}-\\d{6})(-\\d+)?(-before-restore|-damaged)?\\.mdb$"));
    const QRegularExpressionMatch match = pattern.match(name);
    if (!match.hasMatch())
        return false;
    time = QDateTime::fromString(match.captured(1), QStringLiteral("yyyyMMdd-HHmmss"));
    rotated = match.captured(3).isEmpty();
    return time.isValid();
}

std::vector<Copy> scan(const QString &folderPath, bool withCounts)
{
    std::vector<Copy> copies;
    const QFileInfoList files = QDir(folderPath).entryInfoList({QStringLiteral("Data-*.mdb")}, QDir::Files);
    for (const QFileInfo &file : files) {
        Copy copy;
        bool rotated = false;
        if (!parseName(file.fileName(), copy.time, rotated))
            continue;
        copy.path = file.absoluteFilePath();
        copy.size = file.size();
        copy.beforeRestore = !rotated;
        if (withCounts)
            copy.devices = TData::ledgerFileDevices(copy.path);
        copies.push_back(copy);
    }
    std::sort(copies.begin(), copies.end(), [](const Copy &a, const Copy &b) {
        return a.time != b.time ? a.time > b.time : a.path > b.path;
    });
    return copies;
}

QString freeName(const QString &folderPath, const QDateTime &time, const QString &mark)
{
    const QString stamp = QStringLiteral("Data-") + time.toString(QStringLiteral("yyyyMMdd-HHmmss"));
    for (int n = 1;; ++n) {
        const QString path = QDir(folderPath).filePath(stamp + (n == 1 ? QString() : QStringLiteral("-%1").arg(n)) + mark
                                                       + QStringLiteral(".mdb"));
        if (!QFileInfo::exists(path) && !QFileInfo::exists(path + QStringLiteral(".part")))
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

// Checks the copy written to `part`, puts it in place as `target` and
// prunes the older ones; raises an AppError, leaving no part behind.
void complete(const QString &part, const QString &target, const Request &request)
{
    const QString damage = fault(part);
    if (!damage.isEmpty()) {
        QFile::remove(part);
        throw AppError(QStringLiteral("无法写入台账的备份“%1”。").arg(native(target)) + QStringLiteral("\n完整性检查没有通过：")
                       + damage);
    }
    putInPlace(part, target);
    if (!request.beforeRestore) {
        for (const QString &old : toPrune(scan(request.folder, false), request.daily, request.monthly))
            QFile::remove(old);
    }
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

AutoBackup *sessionBackup = nullptr;

} // namespace

QString folder()
{
    return QDir(QFileInfo(paths::ledger()).absolutePath()).filePath(QStringLiteral("Backup"));
}

std::vector<Copy> list()
{
    return scan(folder(), true);
}

QString fault(const QString &path)
{
    const Handle db(path, SQLITE_OPEN_READONLY);
    if (!db.get())
        return db.error();
    QStringList result;
    if (!db.rows("pragma integrity_check", result))
        return db.error();
    if (result != QStringList{QStringLiteral("ok")})
        return result.mid(0, 5).join(QLatin1Char('\n'));
    QStringList tz;
    if (!db.rows("select name from sqlite_master where type = 'table' and lower(name) = 'tz'", tz))
        return db.error();
    return tz.isEmpty() ? QStringLiteral("其中没有设备表 tz。") : QString();
}

QString newestGood()
{
    for (const Copy &copy : scan(folder(), false)) {
        if (fault(copy.path).isEmpty())
            return copy.path;
    }
    return {};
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
    std::vector<Copy> rotated;
    for (const Copy &copy : copies) {
        if (!copy.beforeRestore)
            rotated.push_back(copy);
    }
    std::sort(rotated.begin(), rotated.end(), [](const Copy &a, const Copy &b) { return a.time > b.time; });
    QSet<QString> kept;
    QSet<QDate> days;
    QSet<int> months;
    for (const Copy &copy : rotated) {
        const QDate day = copy.time.date();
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
    for (const Copy &copy : rotated) {
        if (!kept.contains(copy.path))
            pruned.push_back(copy.path);
    }
    return pruned;
}

Request request(bool beforeRestore)
{
    return {paths::ledger(), folder(), appClock::now(), beforeRestore, dailyCopies(), monthlyCopies()};
}

QString write(const Request &request)
{
    makeFolder(request.folder);
    const QString target = freeName(request.folder, request.time, request.beforeRestore ? beforeRestoreMark : QString());
    const QString part = target + QStringLiteral(".part");
    const QString failed = QStringLiteral("无法写入台账的备份“%1”。").arg(native(target));
    {
        const Handle source(request.ledger, SQLITE_OPEN_READONLY);
        if (!source.get())
            throw AppError(failed + QStringLiteral("\n数据库引擎：") + source.error());
        QString error;
        sqlite3 *copy = openCopy(part, error);
        if (!copy)
            throw AppError(failed + QStringLiteral("\n数据库引擎：") + error);
        const std::unique_ptr<sqlite3, int (*)(sqlite3 *)> closing(copy, sqlite3_close);
        sqlite3_backup *job = sqlite3_backup_init(copy, "main", source.get(), "main");
        if (!job) {
            const QString reason = QString::fromUtf8(sqlite3_errmsg(copy));
            QFile::remove(part);
            throw AppError(failed + QStringLiteral("\n数据库引擎：") + reason);
        }
        // In one step, under one read lock: a change by another program
        // cannot start the copy over and over again.
        int rc = SQLITE_OK;
        while ((rc = sqlite3_backup_step(job, -1)) == SQLITE_OK || rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
            if (rc != SQLITE_OK)
                QThread::msleep(10);
        }
        sqlite3_backup_finish(job);
        if (rc != SQLITE_DONE) {
            const QString reason = QString::fromUtf8(sqlite3_errstr(rc));
            QFile::remove(part);
            throw AppError(failed + QStringLiteral("\n数据库引擎：") + reason);
        }
    }
    complete(part, target, request);
    return target;
}

QStringList restore(TData &data, const QString &path, bool damaged)
{
    const QString damage = fault(path);
    if (!damage.isEmpty())
        throw AppError(QStringLiteral("备份“%1”已损坏或不是台账，不能用来恢复；台账保持原样。\n").arg(native(path)) + damage);
    const QString ledgerPath = paths::ledger();
    // A ledger the program could not use is kept byte for byte; a missing
    // one leaves nothing to keep.
    if (damaged || (!data.isLedgerConnected() && QFileInfo::exists(ledgerPath))) {
        makeFolder(folder());
        const QString kept = freeName(folder(), appClock::now(), damaged ? damagedMark : beforeRestoreMark);
        if (!QFile::copy(ledgerPath, kept + QStringLiteral(".part")))
            throw AppError(QStringLiteral("无法先保存当前的台账文件，没有恢复；台账保持原样。"));
        putInPlace(kept + QStringLiteral(".part"), kept);
    } else if (data.isLedgerConnected()) {
        try {
            write(request(true));
        } catch (const AppError &error) {
            throw AppError(QStringLiteral("无法先备份当前的台账，没有恢复；台账保持原样。\n") + error.text());
        }
    }
    if (AutoBackup::current())
        AutoBackup::current()->abandon();
    data.closeLedger();
    try {
        fileCopy::Replacement replacement(ledgerPath);
        replacement.create(path);
        replacement.handIn();
    } catch (const AppError &) {
        try {
            data.DataModuleCreate();
        } catch (const AppError &) {
        }
        throw;
    }
    return data.DataModuleCreate();
}

AutoBackup::AutoBackup(TData &data, std::function<void(const QString &)> report, QObject *parent)
    : QObject(parent), m_data(data), m_report(std::move(report)), m_timer(new QTimer(this))
{
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &AutoBackup::step);
    sessionBackup = this;
}

AutoBackup::~AutoBackup()
{
    if (m_job)
        abandon();
    if (m_thread)
        done();
    if (sessionBackup == this)
        sessionBackup = nullptr;
}

AutoBackup *AutoBackup::current()
{
    return sessionBackup;
}

void AutoBackup::noteChange()
{
    m_changed = true;
    const QDate today = appClock::now().date();
    if (m_lastDay == today || running())
        return;
    m_lastDay = today;
    for (const Copy &copy : scan(folder(), false)) {
        if (!copy.beforeRestore && copy.time.date() == today)
            return;
    }
    // After the change's own action has finished.
    m_request = request();
    m_pending = true;
    QTimer::singleShot(0, this, [this] {
        if (m_pending)
            start(m_request);
    });
}

void AutoBackup::start(const Request &request)
{
    m_pending = false;
    if (running() || !m_data.ledgerHandle())
        return;
    m_path.clear();
    m_failure.clear();
    try {
        makeFolder(request.folder);
    } catch (const AppError &error) {
        fail(error.text());
        return;
    }
    m_target = freeName(request.folder, request.time, QString());
    QString error;
    m_copy = openCopy(m_target + QStringLiteral(".part"), error);
    if (m_copy)
        m_job = sqlite3_backup_init(m_copy, "main", m_data.ledgerHandle(), "main");
    if (!m_job) {
        if (m_copy)
            error = QString::fromUtf8(sqlite3_errmsg(m_copy));
        sqlite3_close(m_copy);
        m_copy = nullptr;
        QFile::remove(m_target + QStringLiteral(".part"));
        fail(QStringLiteral("无法写入台账的备份“%1”。\n数据库引擎：").arg(native(m_target)) + error);
        return;
    }
    m_generation = m_data.ledgerGeneration();
    m_copyFile = ::open(QFile::encodeName(m_target + QStringLiteral(".part")).constData(), O_RDONLY);
    m_timer->start(0);
}

void AutoBackup::step()
{
    if (!m_job)
        return;
    if (m_data.ledgerGeneration() != m_generation) {
        abandon();
        return;
    }
    QElapsedTimer slice;
    slice.start();
    int rc = SQLITE_OK;
    while ((rc = sqlite3_backup_step(m_job, stepPages)) == SQLITE_OK && slice.elapsed() < sliceMs) {
    }
    if (rc == SQLITE_OK) {
        // The copy's pages go to the disk as they are written, not all at
        // its final sync, which would hold up the ledger's own syncs.
        if (m_copyFile >= 0)
            ::sync_file_range(m_copyFile, 0, 0, SYNC_FILE_RANGE_WRITE);
        m_timer->start(0);
        return;
    }
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) {
        // Another program writes, or this connection is inside a change.
        m_timer->start(50);
        return;
    }
    sqlite3_backup_finish(m_job);
    m_job = nullptr;
    sqlite3_close(m_copy);
    m_copy = nullptr;
    closeCopyFile();
    if (rc != SQLITE_DONE) {
        QFile::remove(m_target + QStringLiteral(".part"));
        fail(QStringLiteral("无法写入台账的备份“%1”。\n数据库引擎：").arg(native(m_target))
             + QString::fromUtf8(sqlite3_errstr(rc)));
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

void AutoBackup::abandon()
{
    m_pending = false;
    m_timer->stop();
    if (m_job) {
        sqlite3_backup_finish(m_job);
        m_job = nullptr;
        sqlite3_close(m_copy);
        m_copy = nullptr;
        closeCopyFile();
        QFile::remove(m_target + QStringLiteral(".part"));
    }
    if (m_thread)
        done();
}

void AutoBackup::closeCopyFile()
{
    if (m_copyFile >= 0)
        ::close(m_copyFile);
    m_copyFile = -1;
}

void AutoBackup::wait()
{
    if (m_pending)
        start(m_request);
    while (m_job || m_timer->isActive()) {
        if (!m_timer->isActive() && m_job)
            m_timer->start(0);
        step();
        if (m_job)
            QThread::msleep(m_timer->interval() > 0 ? 10 : 0);
    }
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

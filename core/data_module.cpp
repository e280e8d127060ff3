#include "data_module.h"

#include "app_error.h"
#include "backup.h"
#include "dialect.h"
#include "ledger_changes.h"
#include "migrations.h"
#include "paths.h"
#include "server_connection.h"
#include "schema.h"

#include <QDir>
#include <QElapsedTimer>
#include <QThread>
#include <QFile>
#include <QFileInfo>
#include <QSqlDatabase>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QCoreApplication>
#include <QMetaObject>
#include <QTimer>
#include <QUrl>
#include <QUuid>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

std::atomic<int> busyTimeoutMs{3000};
std::atomic<int> statementTimeLimitMs{30000};

// When the statement now running on this thread began: the engine reports
// each start, and its progress callback compares with the limit.
thread_local std::chrono::steady_clock::time_point statementStarted;
// Work off the window's thread: stopped by its owner, never by the clock.
thread_local const std::atomic<bool> *threadStop = nullptr;

backgroundWork::WaitHandler &waitHandler()
{
    static backgroundWork::WaitHandler handler;
    return handler;
}

int onStatementStart(unsigned, void *, void *, void *)
{
    statementStarted = std::chrono::steady_clock::now();
    return 0;
}

int onProgress(void *)
{
    if (threadStop)
        return threadStop->load() ? 1 : 0;
    const auto elapsed = std::chrono::steady_clock::now() - statementStarted;
    return elapsed > std::chrono::milliseconds(statementTimeLimitMs.load()) ? 1 : 0;
}

sqlite3 *handleOf(const QSqlDatabase &db)
{
    return dialect::handleOf(db);
}

// The engine's check of a whole file is one step of its program, which no
// progress callback breaks into: when the thread's owner stops it, the
// check is interrupted from beside.
class InterruptWhenStopped
{
public:
    explicit InterruptWhenStopped(sqlite3 *db)
        : m_stop(threadStop)
    {
        if (!m_stop || !db)
            return;
        m_watcher = std::thread([this, db] {
            std::unique_lock<std::mutex> locked(m_mutex);
            while (!m_done) {
                if (m_stop->load()) {
                    sqlite3_interrupt(db);
                    return;
                }
                m_wake.wait_for(locked, std::chrono::milliseconds(20));
            }
        });
    }
    ~InterruptWhenStopped()
    {
        if (!m_watcher.joinable())
            return;
        {
            const std::lock_guard<std::mutex> locked(m_mutex);
            m_done = true;
        }
        m_wake.notify_all();
        m_watcher.join();
    }
    InterruptWhenStopped(const InterruptWhenStopped &) = delete;
    InterruptWhenStopped &operator=(const InterruptWhenStopped &) = delete;

private:
    const std::atomic<bool> *m_stop;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_done = false;
    std::thread m_watcher;
};

using ledgerFile::Role;

constexpr int corrupt = 11;
constexpr int notADatabase = 26;

// A database file from outside is data, never code: its schema may not
// run functions with side effects nor be written by hand, its views (the
// program makes none) never run, and no statement runs for ever. Nor do the
// ledger's triggers; the export file's are its owner's business. A file the
// program makes itself only waits for locks as any other.
bool secure(sqlite3 *handle, Role role, ledgerFile::Limit limit)
{
    if (!handle)
        return false;
    sqlite3_busy_timeout(handle, busyTimeoutMs.load());
    if (role == Role::Own)
        return true;
    const std::pair<int, int> settings[] = {{SQLITE_DBCONFIG_DEFENSIVE, 1},
                                            {SQLITE_DBCONFIG_TRUSTED_SCHEMA, 0},
                                            {SQLITE_DBCONFIG_ENABLE_TRIGGER, role == Role::Ledger ? 0 : 1},
                                            {SQLITE_DBCONFIG_ENABLE_VIEW, 0}};
    for (const auto &[setting, value] : settings) {
        int now = -1;
        if (sqlite3_db_config(handle, setting, value, &now) != SQLITE_OK || now != value)
            return false;
    }
    if (limit == ledgerFile::Limit::StatementTime) {
        sqlite3_trace_v2(handle, SQLITE_TRACE_STMT, onStatementStart, nullptr);
        // Every 10,000 engine steps: a few microseconds of work between looks.
        sqlite3_progress_handler(handle, 10000, onProgress, nullptr);
    }
    return sqlite3_exec(handle, "pragma trusted_schema = off", nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The open itself reads nothing; a garbage file shows only at the first
// read. A ledger whose very schema is damaged, or a file put in its place
// that is no database at all, may still have good backups.
void probe(sqlite3 *handle, Role role, const QString &what)
{
    if (role == Role::Own)
        return;
    const int rc = sqlite3_exec(handle, "select count(*) from sqlite_master", nullptr, nullptr, nullptr);
    if (rc == SQLITE_OK)
        return;
    const AppError error = AppError::fromSql(what, QSqlError(QString(), QString::fromUtf8(sqlite3_errmsg(handle)),
                                                             QSqlError::ConnectionError, QString::number(rc)));
    if (role == Role::Ledger && (rc == corrupt || rc == notADatabase))
        throw LedgerDamagedError(error.text());
    throw error;
}

QString cannotOpen(const QString &path)
{
    return QStringLiteral("无法打开数据库文件“%1”。").arg(QDir::toNativeSeparators(path));
}

QString notSecure()
{
    return QStringLiteral("\n数据库引擎不支持本程序所需的安全设置。");
}

QString uniqueName(const char *role)
{
    return QStringLiteral("%1-%2").arg(QLatin1String(role), QUuid::createUuid().toString(QUuid::WithoutBraces));
}

const char *uriMode(ledgerFile::Mode mode)
{
    switch (mode) {
    case ledgerFile::Mode::ReadOnly:
        return "ro";
    case ledgerFile::Mode::Create:
        return "rwc";
    default:
        return "rw";
    }
}

// The engine's URI of a database file: the mode says whether it may be
// written and whether a file that is not there is made.
QString fileUri(const QString &path, ledgerFile::Mode mode)
{
    return QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded)
           + QStringLiteral("?mode=") + QLatin1String(uriMode(mode));
}

void openFile(QSqlDatabase db, const QString &path, const char *mode = "rw", Role role = Role::Other)
{
    ledgerFile::open(db, path, qstrcmp(mode, "ro") == 0 ? ledgerFile::Mode::ReadOnly : ledgerFile::Mode::ReadWrite,
                     role);
}

} // namespace

namespace ledgerFile {

void open(QSqlDatabase db, const QString &path, Mode mode, Role role, Limit limit)
{
    db.setDatabaseName(fileUri(path, mode));
    db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_URI;QSQLITE_BUSY_TIMEOUT=%1").arg(busyTimeoutMs.load()));
    const QString what = cannotOpen(path);
    if (!db.open())
        throw AppError::fromSql(what, db.lastError());
    try {
        if (!secure(dialect::handleOf(db), role, limit))
            throw AppError(what + notSecure());
        probe(dialect::handleOf(db), role, what);
    } catch (const AppError &) {
        db.close();
        throw;
    }
}

Handle openHandle(const QString &path, Mode mode, Role role, Limit limit)
{
    const QString what = cannotOpen(path);
    sqlite3 *db = nullptr;
    const int flags = SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX
                      | (mode == Mode::ReadOnly ? SQLITE_OPEN_READONLY
                         : mode == Mode::Create ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE
                                                : SQLITE_OPEN_READWRITE);
    const int rc = sqlite3_open_v2(fileUri(path, mode).toUtf8().constData(), &db, flags, nullptr);
    Handle owned(db, sqlite3_close);
    if (rc != SQLITE_OK)
        throw AppError::fromSql(what, QSqlError(QString(),
                                                db ? QString::fromUtf8(sqlite3_errmsg(db)) : QStringLiteral("out of memory"),
                                                QSqlError::ConnectionError, QString::number(rc)));
    if (!secure(db, role, limit))
        throw AppError(what + notSecure());
    probe(db, role, what);
    return owned;
}

namespace {

bool stopped(const std::atomic<bool> *stop)
{
    return stop && stop->load();
}

// Opens a new copy file for the engine's backup: no journal, no syncs
// until it is whole and checked.
sqlite3 *openCopy(const QString &part, QString &error)
{
    QFile::remove(part);
    sqlite3 *copy = nullptr;
    try {
        copy = ledgerFile::openHandle(part, ledgerFile::Mode::Create, ledgerFile::Role::Own).release();
    } catch (const AppError &failure) {
        error = failure.text();
        QFile::remove(part);
        return nullptr;
    }
    sqlite3_exec(copy, "pragma journal_mode = off; pragma synchronous = off", nullptr, nullptr, nullptr);
    return copy;
}

// Puts a growing file on the disk while it is written, a little behind its
// end, so that the copy never has more than a few megabytes of its writes
// queued at the disk (a change's sync of the ledger would queue behind
// them), and the sync once it is whole finds little left to write (nor does
// whoever stops the copy meanwhile wait for gigabytes to be flushed).
class WriteBehind
{
public:
    explicit WriteBehind(const QString &path)
        : m_fd(::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC))
    {
    }
    ~WriteBehind()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    WriteBehind(const WriteBehind &) = delete;
    WriteBehind &operator=(const WriteBehind &) = delete;

    void written()
    {
#ifdef __linux__
        struct stat status;
        if (m_fd < 0 || ::fstat(m_fd, &status) != 0 || status.st_size <= m_started)
            return;
        ::sync_file_range(m_fd, m_started, status.st_size - m_started, SYNC_FILE_RANGE_WRITE);
        m_started = status.st_size;
        // At most this much is under way at a time.
        constexpr off_t ahead = 16 << 20;
        if (m_started - m_waited > ahead)
            waitUntil(m_started - ahead / 2);
#endif
    }
    // Every page written so far is on the disk.
    void finish()
    {
#ifdef __linux__
        if (m_fd >= 0 && m_started > m_waited)
            waitUntil(m_started);
#endif
    }

private:
#ifdef __linux__
    void waitUntil(off_t until)
    {
        ::sync_file_range(m_fd, m_waited, until - m_waited,
                          SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER);
        m_waited = until;
    }
#endif

    int m_fd;
    off_t m_started = 0;
    off_t m_waited = 0;
};

} // namespace

// The engine's online backup of the ledger into a new file `part`,
// a step of pages at a time, from a read-only connection of its own that
// holds one read transaction throughout, so that a change by another
// program cannot start it over and over; a lock held by another program is
// waited for as long as any statement waits. Stops between steps when
// `stop` is set. Empty when done, else the engine's reason; no part is left
// unless it is whole.
QString copyPages(const QString &ledgerPath, const QString &part, const std::atomic<bool> *stop, int pagesPerStep,
                  const std::function<void()> &afterStep)
{
    ledgerFile::Handle closingSource(nullptr, sqlite3_close);
    try {
        closingSource = ledgerFile::openHandle(ledgerPath, ledgerFile::Mode::ReadOnly, ledgerFile::Role::Ledger);
    } catch (const AppError &error) {
        return error.text();
    }
    sqlite3 *source = closingSource.get();
    if (sqlite3_exec(source, "begin; pragma schema_version", nullptr, nullptr, nullptr) != SQLITE_OK)
        return QString::fromUtf8(sqlite3_errmsg(source));
    QString error;
    sqlite3 *copy = openCopy(part, error);
    if (!copy)
        return error;
    int rc = SQLITE_OK;
    {
        const std::unique_ptr<sqlite3, int (*)(sqlite3 *)> closing(copy, sqlite3_close);
        sqlite3_backup *job = sqlite3_backup_init(copy, "main", source, "main");
        if (!job) {
            error = QString::fromUtf8(sqlite3_errmsg(copy));
            QFile::remove(part);
            return error;
        }
        WriteBehind writeBehind(part);
        QElapsedTimer waited;
        waited.start();
        while (!stopped(stop)) {
            rc = sqlite3_backup_step(job, pagesPerStep);
            if (rc == SQLITE_OK) {
                waited.restart();
                writeBehind.written();
                if (afterStep)
                    afterStep();
            } else if ((rc == SQLITE_BUSY || rc == SQLITE_LOCKED) && waited.elapsed() < busyTimeoutMs.load()) {
                QThread::msleep(10);
            } else {
                break;
            }
        }
        sqlite3_backup_finish(job);
        // The changes waiting for the copy go ahead only once its pages are
        // on the disk: their syncs do not queue behind the copy's.
        if (rc == SQLITE_DONE) {
            writeBehind.written();
            writeBehind.finish();
        }
    }
    sqlite3_exec(source, "commit", nullptr, nullptr, nullptr);
    if (rc == SQLITE_DONE)
        return {};
    QFile::remove(part);
    return stopped(stop) ? QStringLiteral("stopped") : QString::fromUtf8(sqlite3_errstr(rc));
}

namespace {

QString engineText(sqlite3 *db, char *message)
{
    QString text = message ? QString::fromUtf8(message) : QString::fromUtf8(sqlite3_errmsg(db));
    sqlite3_free(message);
    return text;
}

} // namespace

void exec(sqlite3 *db, const QString &sql, const QString &what)
{
    char *message = nullptr;
    if (sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, &message) != SQLITE_OK)
        throw AppError(what + QStringLiteral("\n数据库引擎：") + engineText(db, message));
}

void rollback(sqlite3 *db)
{
    // A failure for want of room or of the file has rolled back already.
    if (!sqlite3_get_autocommit(db))
        sqlite3_exec(db, "rollback", nullptr, nullptr, nullptr);
}

int version(sqlite3 *db)
{
    sqlite3_stmt *statement = nullptr;
    int result = -1;
    if (sqlite3_prepare_v2(db, "pragma user_version", -1, &statement, nullptr) == SQLITE_OK
        && sqlite3_step(statement) == SQLITE_ROW)
        result = sqlite3_column_int(statement, 0);
    sqlite3_finalize(statement);
    if (result < 0)
        throw AppError(QStringLiteral("无法读取台账文件的结构版本。\n数据库引擎：") + QString::fromUtf8(sqlite3_errmsg(db)));
    return result;
}

// Read through the engine's own handle: a second descriptor on the file,
// once closed, would drop the engine's locks.
QByteArray bytes(sqlite3 *db)
{
    sqlite3_file *file = nullptr;
    sqlite3_int64 size = 0;
    if (sqlite3_file_control(db, "main", SQLITE_FCNTL_FILE_POINTER, &file) != SQLITE_OK || !file || !file->pMethods
        || file->pMethods->xFileSize(file, &size) != SQLITE_OK || size < 0 || size > sqlite3_int64(INT32_MAX))
        return {};
    QByteArray bytes(int(size), Qt::Uninitialized);
    if (size > 0 && file->pMethods->xRead(file, bytes.data(), int(size), 0) != SQLITE_OK)
        return {};
    return bytes.isNull() ? QByteArray("") : bytes;
}

const dialect::Driver &driver()
{
    return dialect::driver(dialect::Engine::SQLite);
}

} // namespace ledgerFile

namespace {

QString nativePath(const QString &path)
{
    return QDir::toNativeSeparators(QFileInfo(path).absoluteFilePath());
}

QVariant scalar(const QSqlDatabase &db, const QString &sql, const QString &what)
{
    QSqlQuery query(db);
    if (!query.exec(sql) || !query.next())
        throw AppError::fromSql(what, query.lastError());
    return query.value(0);
}

QString noDeviceTable()
{
    return QStringLiteral("其中没有设备表 tz。");
}

// Why the program cannot trust the database as a ledger, empty when it can:
// the list, the locate and every change go by table tz and its integer key.
// Raises an AppError saying `what` failed when the engine cannot tell.
QString ledgerFault(const QSqlDatabase &db, const QString &what)
{
    QSqlQuery tz(db);
    if (!tz.exec(QStringLiteral("select type, coalesce(sql, '') from sqlite_master "
                                "where lower(name) = 'tz' and type in ('table', 'view')")))
        throw AppError::fromSql(what, tz.lastError());
    if (!tz.next())
        return noDeviceTable();
    if (tz.value(0).toString() != QLatin1String("table"))
        return QStringLiteral("其中的 tz 是视图而不是数据表。");
    if (tz.value(1).toString().simplified().startsWith(QLatin1String("create virtual"), Qt::CaseInsensitive))
        return QStringLiteral("其中的 tz 是虚拟表而不是数据表。");
    tz.finish();

    // Only a column declared exactly INTEGER PRIMARY KEY of a rowid table is
    // the row's own number, unique and whole; any other key leaves an index
    // of origin "pk".
    QSqlQuery key(db);
    if (!key.exec(QStringLiteral("select lower(name), upper(type) from pragma_table_info('tz') where pk > 0")))
        throw AppError::fromSql(what, key.lastError());
    const bool idIsKey = key.next() && key.value(0).toString() == QLatin1String("id")
                         && key.value(1).toString() == QLatin1String("INTEGER") && !key.next();
    key.finish();
    if (!idIsKey
        || scalar(db, QStringLiteral("select count(*) from pragma_index_list('tz') where origin = 'pk'"), what).toInt() != 0)
        return QStringLiteral("设备表 tz 的序号 ID 不是整数主键（INTEGER PRIMARY KEY），序号可能重复或不是整数。");
    return {};
}

void noteForeignObjects(const QSqlDatabase &db, const QString &what, QStringList &notices)
{
    QSqlQuery foreign(db);
    if (!foreign.exec(QStringLiteral("select type, name from sqlite_master where type in ('trigger', 'view') order by name")))
        throw AppError::fromSql(what, foreign.lastError());
    QStringList names;
    int count = 0;
    while (foreign.next()) {
        if (++count > 10)
            continue;
        const QString name = foreign.value(1).toString();
        names << (foreign.value(0).toString() == QLatin1String("trigger") ? QStringLiteral("触发器") : QStringLiteral("视图"))
                     + QStringLiteral("“%1”").arg(name.size() > 40 ? name.left(40) + QStringLiteral("…") : name);
    }
    if (count > 10)
        names << QStringLiteral("等共 %1 个").arg(count);
    if (!names.isEmpty())
        notices << QStringLiteral("台账文件中有不是本程序建立的%1。本程序不会运行它们；台账中的设备照常浏览和修改。")
                       .arg(names.join(QStringLiteral("、")));
}

// A ledger the program cannot trust is refused before anything reads or
// writes it.
void checkLedger(const QSqlDatabase &db, const QString &path, QStringList &notices)
{
    const QString what = QStringLiteral("无法检查台账文件“%1”。").arg(nativePath(path));
    const QString fault = ledgerFault(db, what);
    if (fault.isEmpty()) {
        noteForeignObjects(db, what, notices);
        return;
    }
    const QString text = QStringLiteral("台账文件“%1”不能使用：%2\n本程序没有读写它，文件保持原样。").arg(nativePath(path), fault);
    // A database without the device table is no ledger: another file has
    // taken its place, and a backup may be offered as for a damaged one.
    if (fault == noDeviceTable())
        throw LedgerDamagedError(text);
    throw AppError(text);
}

// The engine's quick check reads every page once: empty when the file is
// whole, else what it found.
// `code` receives the engine's code when the check could not run.
QString intactFault(const QSqlDatabase &db, const QString &path, int *code = nullptr)
{
    const QString what = QStringLiteral("台账文件“%1”已损坏，数据库引擎的快速检查发现：\n").arg(nativePath(path));
    const InterruptWhenStopped interrupting(handleOf(db));
    QSqlQuery check(db);
    check.setForwardOnly(true);
    if (!check.exec(QStringLiteral("pragma quick_check"))) {
        if (code)
            *code = check.lastError().nativeErrorCode().toInt();
        return what + check.lastError().text().trimmed();
    }
    QStringList found;
    while (check.next() && found.size() < 5)
        found << check.value(0).toString();
    if (found != QStringList{QStringLiteral("ok")})
        return what + found.join(QLatin1Char('\n'));
    return {};
}

void checkIntact(const QSqlDatabase &db, const QString &path)
{
    const QString fault = intactFault(db, path);
    if (!fault.isEmpty())
        throw LedgerDamagedError(fault);
}

bool folderWritable(const QString &path)
{
    return ::access(QFile::encodeName(QFileInfo(path).absolutePath()).constData(), W_OK) == 0;
}

bool fileWritable(const QString &path)
{
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

void prepare(QSqlQuery &query, const Statement &statement, const QString &what)
{
    if (!query.prepare(statement.sql))
        throw AppError::fromSql(what, query.lastError());
    for (const QVariant &value : statement.values)
        query.addBindValue(value);
}

} // namespace

DataQuery::DataQuery(QString connectionName)
    : m_connectionName(std::move(connectionName))
{
}

void DataQuery::close()
{
    m_rows.clear();
    m_position = 0;
    m_open = false;
}

const Record &DataQuery::current() const
{
    if (atEnd())
        throw AppError(QStringLiteral("查询结果中没有当前记录。"));
    return m_rows[m_position];
}

void DataQuery::open(const Statement &statement, const QString &what)
{
    close();
    QSqlQuery query(QSqlDatabase::database(m_connectionName, false));
    query.setForwardOnly(true);
    prepare(query, statement, what);
    if (!query.exec())
        throw AppError::fromSql(what, query.lastError());
    const QSqlRecord header = query.record();
    QStringList names;
    for (int i = 0; i < header.count(); ++i)
        names << header.fieldName(i);
    std::vector<Record> rows;
    while (query.next()) {
        QVariantList values;
        values.reserve(names.size());
        for (int i = 0; i < names.size(); ++i)
            values << query.value(i);
        rows.emplace_back(names, std::move(values));
    }
    if (query.lastError().isValid())
        throw AppError::fromSql(what, query.lastError());
    m_rows = std::move(rows);
    m_open = true;
}

int DataQuery::execute(const Statement &statement, const QString &what, qint64 *insertedId)
{
    close();
    const QSqlDatabase db = QSqlDatabase::database(m_connectionName, false);
    QSqlQuery query(db);
    // The server prepares no transaction control: a statement without
    // values runs as it is.
    if (statement.values.isEmpty() && !dialect::driverOf(db).preparesStatementsWithoutValues()) {
        if (!query.exec(statement.sql))
            throw AppError::fromSql(what, query.lastError());
    } else {
        prepare(query, statement, what);
        if (!query.exec())
            throw AppError::fromSql(what, query.lastError());
    }
    const int affected = query.numRowsAffected();
    if (insertedId && query.isSelect())
        *insertedId = query.next() ? query.value(0).toLongLong() : 0;
    else if (insertedId)
        *insertedId = affected > 0 ? query.lastInsertId().toLongLong() : 0;
    return affected;
}

TData::TData()
    : m_connection1(uniqueName("Connection1")), m_connection2(uniqueName("Connection2")),
      m_changes(std::make_unique<LedgerChanges>()), Query1(m_connection1), Query2(m_connection2)
{
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection1);
    QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection2);
}

TData::~TData()
{
    stopIntactCheck();
    disconnectExport();
    Query1.close();
    m_prepared.clear();
    Query2.close();
    for (const QString &name : {m_connection1, m_connection2}) {
        QSqlDatabase::database(name, false).close();
        QSqlDatabase::removeDatabase(name);
    }
}

namespace {

// What makes the file other than the empty tz that every export file
// starts as; empty when it is that. Anything more would reach the hand-in
// file: a trigger would run on each exported row, a view or another table
// would travel with it.
QString templateFault(QSqlDatabase db)
{
    QSqlQuery objects(db);
    if (!objects.exec(QStringLiteral("select type, name, tbl_name, sql from sqlite_master order by rowid")))
        return AppError::fromSql(QString(), objects.lastError()).text().trimmed();
    bool haveTz = false;
    while (objects.next()) {
        const QString type = objects.value(0).toString();
        const QString name = objects.value(1).toString();
        const bool table = type == QLatin1String("table");
        if (table && name == QLatin1String("tz")
            && objects.value(3).toString().startsWith(QLatin1String("create table"), Qt::CaseInsensitive)) {
            haveTz = true;
            continue;
        }
        const bool engineTable = table
                                 && (name == QLatin1String("sqlite_sequence")
                                     || name.startsWith(QLatin1String("sqlite_stat")));
        const bool keyIndex = type == QLatin1String("index") && objects.value(2).toString() == QLatin1String("tz")
                              && name.startsWith(QLatin1String("sqlite_autoindex_tz_")) && objects.value(3).isNull();
        if (!engineTable && !keyIndex)
            return QStringLiteral("其中多出了 ") + type + QStringLiteral(" “") + name + QStringLiteral("”。");
    }
    if (objects.lastError().isValid())
        return AppError::fromSql(QString(), objects.lastError()).text().trimmed();
    if (!haveTz)
        return QStringLiteral("其中没有表 tz。");

    QSqlQuery columns(db);
    if (!columns.exec(QStringLiteral("select name, hidden from pragma_table_xinfo('tz')")))
        return AppError::fromSql(QString(), columns.lastError()).text().trimmed();
    QStringList names;
    while (columns.next()) {
        if (columns.value(1).toInt() != 0)
            return QStringLiteral("表 tz 的列“") + columns.value(0).toString() + QStringLiteral("”是计算列或隐藏列。");
        names << columns.value(0).toString();
    }
    if (names != schema::allColumnNames())
        return QStringLiteral("表 tz 的列不是导出所需的 83 列，或次序不对。");

    QSqlQuery rows(db);
    if (!rows.exec(QStringLiteral("select count(*) from tz")) || !rows.next())
        return AppError::fromSql(QString(), rows.lastError()).text().trimmed();
    if (rows.value(0).toLongLong() != 0)
        return QStringLiteral("表 tz 中已有 ") + rows.value(0).toString() + QStringLiteral(" 条数据。");
    return {};
}

// Runs `read` on a read-only connection of its own to the file; gives what
// it returns, or the engine's text as an AppError.
template<typename Read>
auto readOnly(const QString &path, Read read, Role role = Role::Other)
{
    const QString name = uniqueName("ExportCheck");
    std::optional<decltype(read(std::declval<QSqlDatabase>()))> result;
    QString failure;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        try {
            openFile(db, path, "ro", role);
            result = read(db);
        } catch (const AppError &error) {
            failure = error.text();
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    if (!result)
        throw AppError(failure);
    return *result;
}

} // namespace

struct TData::IntactCheckState
{
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<QString> answer;
    std::thread worker;
    // Touched on the thread of the event loop only.
    std::function<void(const QString &)> known;
    bool delivered = false;

    bool isKnown()
    {
        const std::lock_guard<std::mutex> locked(mutex);
        return answer.has_value();
    }
};

namespace {

bool waitingNow = false;

void deliver(const std::shared_ptr<TData::IntactCheck> &check)
{
    if (check->stop || check->delivered || !check->known || !check->isKnown())
        return;
    // Not in the middle of an action that waits: it ends first.
    if (waitingNow) {
        QTimer::singleShot(50, QCoreApplication::instance(), [check] { deliver(check); });
        return;
    }
    check->delivered = true;
    QString damage;
    {
        const std::lock_guard<std::mutex> locked(check->mutex);
        damage = *check->answer;
    }
    check->known(damage);
}

void postDelivery(const std::shared_ptr<TData::IntactCheck> &check)
{
    if (QCoreApplication *application = QCoreApplication::instance())
        QMetaObject::invokeMethod(application, [check] { deliver(check); }, Qt::QueuedConnection);
}

// A lock another program holds is waited out; the check says nothing of
// the file until it has read it.
QString checkOnItsOwn(const QString &path, const std::atomic<bool> &stop)
{
    threadStop = &stop;
    constexpr int busy = 5;
    constexpr int locked = 6;
    // Another connection changed the schema meanwhile: that says nothing of the pages.
    constexpr int schemaChanged = 17;
    while (!stop) {
        int code = 0;
        QString answer;
        try {
            answer = readOnly(path, [&](QSqlDatabase db) { return intactFault(db, path, &code); });
        } catch (const AppError &error) {
            answer = QStringLiteral("台账文件“%1”已损坏，数据库引擎的快速检查发现：\n").arg(nativePath(path)) + error.text().trimmed();
        }
        if (const int primary = code & 0xff; primary != busy && primary != locked && primary != schemaChanged)
            return answer;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return {};
}

} // namespace

void TData::startIntactCheck(const QString &path)
{
    stopIntactCheck();
    auto check = std::make_shared<IntactCheck>();
    m_intact = check;
    check->worker = std::thread([check, path] {
        const QString answer = checkOnItsOwn(path, check->stop);
        {
            const std::lock_guard<std::mutex> locked(check->mutex);
            check->answer = answer;
        }
        check->answered.notify_all();
        postDelivery(check);
    });
}

void TData::stopIntactCheck()
{
    if (!m_intact)
        return;
    m_intact->stop = true;
    if (m_intact->worker.joinable())
        m_intact->worker.join();
    m_intact.reset();
}

std::optional<QString> TData::intactAnswer() const
{
    if (!m_intact)
        return QString();
    const std::lock_guard<std::mutex> locked(m_intact->mutex);
    return m_intact->answer;
}

void TData::awaitIntact()
{
    if (!m_intact)
        return;
    const std::shared_ptr<IntactCheck> check = m_intact;
    if (!check->isKnown())
        backgroundWork::waitUntil(QStringLiteral("正在检查台账文件是否完好，请稍候……"), [check] { return check->isKnown(); });
    const QString damage = intactAnswer().value_or(QString());
    if (!damage.isEmpty())
        throw LedgerDamagedError(damage + QStringLiteral("\n本程序没有写入它。"));
}

void TData::whenIntactKnown(std::function<void(const QString &damage)> known)
{
    if (!m_intact)
        return;
    m_intact->known = std::move(known);
    m_intact->delivered = false;
    postDelivery(m_intact);
}

QString TData::ledgerFileFault(const QString &path, qint64 *devices)
{
    try {
        return readOnly(path, [&](QSqlDatabase db) -> QString {
            const QString what = QStringLiteral("无法检查数据库文件“%1”。").arg(nativePath(path));
            const InterruptWhenStopped interrupting(handleOf(db));
            QSqlQuery check(db);
            check.setForwardOnly(true);
            if (!check.exec(QStringLiteral("pragma integrity_check")))
                throw AppError::fromSql(what, check.lastError());
            QStringList found;
            while (check.next() && found.size() < 5)
                found << check.value(0).toString();
            if (check.lastError().isValid())
                throw AppError::fromSql(what, check.lastError());
            if (found != QStringList{QStringLiteral("ok")})
                return found.join(QLatin1Char('\n'));
            check.finish();
            const QString fault = ledgerFault(db, what);
            if (fault.isEmpty() && devices)
                *devices = scalar(db, QStringLiteral("select count(*) from tz"), what).toLongLong();
            return fault;
        });
    } catch (const AppError &error) {
        return error.text().trimmed();
    }
}

qint64 TData::ledgerFileDevices(const QString &path)
{
    try {
        return readOnly(path, [&](QSqlDatabase db) -> qint64 {
            QSqlQuery count(db);
            if (!count.exec(QStringLiteral("select count(*) from tz")) || !count.next())
                return -1;
            return count.value(0).toLongLong();
        });
    } catch (const AppError &) {
        // Unreadable is what the caller shows.
        return -1;
    }
}

QStringList TData::readOtherLedger(const QString &path, int rowLimit,
                                   const std::function<void(const QVariantList &values)> &row)
{
    return readOnly(
        path,
        [&path, rowLimit, &row](const QSqlDatabase &db) {
            checkIntact(db, path);
            QStringList ignored;
            checkLedger(db, path, ignored);
            const QString what = QStringLiteral("无法读取台账文件“%1”中的设备。").arg(nativePath(path));
            QSqlQuery query(db);
            query.setForwardOnly(true);
            if (!query.exec(QStringLiteral("select * from tz order by ID")))
                throw AppError::fromSql(what, query.lastError());
            QStringList columns;
            const QSqlRecord record = query.record();
            for (int c = 0; c < record.count(); ++c)
                columns << record.fieldName(c);
            int rows = 0;
            QVariantList values;
            while (query.next()) {
                if (rows++ >= rowLimit)
                    throw AppError(QStringLiteral("台账文件“%1”中的设备超过 %2 台，不能读入。").arg(nativePath(path)).arg(rowLimit));
                values.clear();
                for (int c = 0; c < record.count(); ++c)
                    values << query.value(c);
                row(values);
            }
            if (query.lastError().isValid())
                throw AppError::fromSql(what, query.lastError());
            return columns;
        },
        Role::Ledger);
}

void TData::checkExportTemplate(const QString &copy, const QString &templatePath)
{
    QString failure;
    try {
        failure = readOnly(copy, templateFault);
    } catch (const AppError &error) {
        failure = error.text();
    }
    if (!failure.isEmpty())
        throw AppError(QStringLiteral("导出模板“") + QDir::toNativeSeparators(templatePath)
                       + QStringLiteral("”不能使用（已损坏，或不是只含一张空表 tz 的数据库），没有导出任何数据。\n")
                       + failure);
}

qint64 TData::exportedRowCount(const QString &path)
{
    return readOnly(path, [](QSqlDatabase db) -> qint64 {
        QSqlQuery count(db);
        if (!count.exec(QStringLiteral("select count(*) from tz")) || !count.next())
            throw AppError::fromSql(QStringLiteral("无法读回导出文件。"), count.lastError());
        return count.value(0).toLongLong();
    });
}

QStringList TData::DataModuleCreate()
{
    m_notices.clear();
    stopIntactCheck();
    if (m_onServer)
        connectServer();
    else
        connectLedger();
    return m_notices;
}

void TData::connectLedger()
{
    const QString path = paths::ledger();
    m_prepared.clear();
    QSqlDatabase db = ledger();
    m_ledgerKeptReadOnly = false;
    stopIntactCheck();
    openFile(db, path, "rw", Role::Ledger);
    try {
        checkLedger(db, path, m_notices);
        sqlite3 *handle = handleOf(db);
        const int found = ledgerFile::version(handle);
        const int latest = migrations::latestVersion();
        const bool readOnly = sqlite3_db_readonly(handle, "main") == 1 || !folderWritable(path);
        if (found > latest) {
            db.close();
            openFile(db, path, "ro", Role::Ledger);
            m_ledgerKeptReadOnly = true;
            m_notices << QStringLiteral("台账文件“%1”的结构是第 %2 版，比本程序所知的第 %3 版新（它可能由较新版本的本程序写过）。"
                                        "为免损坏它，本次只读打开：可以浏览、查询、打印和导出，不能保存、删除或复制设备。")
                             .arg(nativePath(path))
                             .arg(found)
                             .arg(latest);
        } else if (readOnly) {
            m_notices << QStringLiteral("台账文件“%1”是只读的（文件或其所在文件夹不可写）：可以浏览、查询、打印和导出，"
                                        "但保存、删除和复制设备都会失败。让它可写后再保存即可，无需重新启动本程序。")
                             .arg(nativePath(path));
        } else if (found < latest) {
            // The upgrade writes: a damaged file is refused before it.
            checkIntact(db, path);
            QString copy;
            QString kept;
            try {
                migrations::upgrade(handle, latest, [&] {
                    copy = migrations::writeBackup(handle, path, found);
                    // Offered by 从备份恢复 like every other copy.
                    try {
                        kept = backup::keep(copy, backup::Kind::BeforeUpgrade);
                    } catch (const AppError &error) {
                        m_notices << error.text();
                    }
                });
            } catch (const AppError &) {
                // A copy of a ledger no migration changed is of no use.
                if (!copy.isEmpty() && ledgerFile::version(handle) == found) {
                    QFile::remove(copy);
                    if (!kept.isEmpty())
                        QFile::remove(kept);
                }
                throw;
            }
            m_notices << QStringLiteral("台账文件已从第 %1 版升级到第 %2 版；升级前的台账已备份为“%3”。")
                             .arg(found)
                             .arg(latest)
                             .arg(nativePath(copy));
        }
    } catch (const AppError &) {
        db.close();
        throw;
    }
    startIntactCheck(path);
}

void TData::reopenIfWritableAgain()
{
    if (m_ledgerKeptReadOnly || !isLedgerConnected())
        return;
    sqlite3 *handle = handleOf(ledger());
    // The engine never lifts the read-only state of an open connection, even
    // when the file has become writable: only a new connection writes.
    if (!handle || !sqlite3_get_autocommit(handle) || sqlite3_db_readonly(handle, "main") != 1
        || !fileWritable(paths::ledger()))
        return;
    Query1.close();
    m_prepared.clear();
    ledger().close();
    ++m_ledgerGeneration;
    connectLedger();
}

void TData::closeLedger()
{
    stopIntactCheck();
    Query1.close();
    m_prepared.clear();
    ledger().close();
    ++m_ledgerGeneration;
}

namespace {

// A reader that owns the connection it reads on, closed after it.
class OwningRows final : public dialect::Rows
{
public:
    OwningRows(std::function<void()> close) : m_close(std::move(close)) {}
    ~OwningRows() override
    {
        m_rows.reset();
        m_close();
    }
    OwningRows(const OwningRows &) = delete;
    OwningRows &operator=(const OwningRows &) = delete;
    void own(std::unique_ptr<dialect::Rows> rows) { m_rows = std::move(rows); }

    void bind(int index, const QVariant &value) override { m_rows->bind(index, value); }
    bool next() override { return m_rows->next(); }
    void reset(bool clearBindings) override { m_rows->reset(clearBindings); }
    int changes() const override { return m_rows->changes(); }
    qint64 insert() override { return m_rows->insert(); }
    int columns() const override { return m_rows->columns(); }
    QString name(int column) const override { return m_rows->name(column); }
    QVariant value(int column) const override { return m_rows->value(column); }
    qint64 integer(int column) const override { return m_rows->integer(column); }
    QString text(int column) const override { return m_rows->text(column); }
    QByteArrayView utf8(int column) const override { return m_rows->utf8(column); }
    dialect::Cell cell(int column) const override { return m_rows->cell(column); }
    bool holdsValue(int column) const override { return m_rows->holdsValue(column); }

private:
    std::unique_ptr<dialect::Rows> m_rows;
    std::function<void()> m_close;
};

} // namespace

TData::Beside TData::beside() const
{
    Beside beside;
    beside.m_onServer = m_onServer;
    if (m_onServer)
        beside.m_login = serverLogin();
    else if (sqlite3 *handle = ledgerHandle())
        beside.m_path = QString::fromUtf8(sqlite3_db_filename(handle, "main"));
    return beside;
}

std::unique_ptr<dialect::Rows> TData::Beside::read(const Statement &statement, const QString &what) const
{
    if (m_onServer) {
        const QString name = uniqueName("beside");
        auto rows = std::make_unique<OwningRows>([name] {
            QSqlDatabase::database(name, false).close();
            QSqlDatabase::removeDatabase(name);
        });
        QSqlDatabase db = serverConnection::open(name, m_login.server, m_login.password);
        // No statement runs for ever, as on the program's own connection.
        QSqlQuery limit(db);
        if (!limit.exec(QStringLiteral("set statement_timeout = %1").arg(statementTimeLimit())))
            throw AppError::fromSql(what, limit.lastError());
        rows->own(dialect::driverOf(db).prepare(db, statement.sql, what));
        rows->bindAll(statement.values);
        return rows;
    }
    if (m_path.isEmpty())
        throw AppError(what);
    auto handle = std::make_shared<ledgerFile::Handle>(
        ledgerFile::openHandle(m_path, ledgerFile::Mode::ReadOnly, ledgerFile::Role::Ledger));
    // One pass over the table: a page is read once, no cache helps.
    sqlite3_exec(handle->get(), "pragma cache_size = -64", nullptr, nullptr, nullptr);
    auto rows = std::make_unique<OwningRows>([handle]() mutable { handle->reset(); });
    rows->own(dialect::prepareOnHandle(handle->get(), statement.sql, what));
    rows->bindAll(statement.values);
    return rows;
}

const dialect::Driver &TData::driver() const
{
    return m_onServer ? serverConnection::driver() : ledgerFile::driver();
}

QSqlDatabase TData::ledger() const
{
    return QSqlDatabase::database(m_connection1, false);
}

sqlite3 *TData::ledgerHandle() const
{
    return isLedgerConnected() ? handleOf(ledger()) : nullptr;
}

bool TData::isLedgerWritable() const
{
    sqlite3 *handle = ledgerHandle();
    return handle && sqlite3_db_readonly(handle, "main") == 0;
}

bool TData::isLedgerConnected() const
{
    return ledger().isOpen();
}

void TData::OpenLookupQuery(const Statement &statement)
{
    Query1.open(statement, QStringLiteral("读取台账数据失败。"));
}

QString TData::writeFailedText()
{
    return QStringLiteral("写入台账失败，本次操作没有保存。");
}

std::unique_ptr<dialect::Rows> TData::prepare(const QString &sql, const QString &what) const
{
    return driver().prepare(ledger(), sql, what);
}

std::unique_ptr<dialect::Rows> TData::read(const Statement &statement, const QString &what) const
{
    std::unique_ptr<dialect::Rows> rows = prepare(statement.sql, what);
    rows->bindAll(statement.values);
    return rows;
}

dialect::Rows &TData::prepared(const QString &sql, const QString &what)
{
    auto found = m_prepared.find(sql);
    if (found == m_prepared.end())
        found = m_prepared.emplace(sql, prepare(sql, what)).first;
    return *found->second;
}

int TData::run(const Statement &statement, const QString &what)
{
    awaitIntact();
    reopenIfWritableAgain();
    return Query1.execute(statement, what);
}

qint64 TData::insert(const Statement &statement, const QString &what)
{
    awaitIntact();
    reopenIfWritableAgain();
    qint64 id = 0;
    Query1.execute(Statement(driver().returningId(statement.sql), statement.values), what, &id);
    return id;
}

int TData::ExecLedgerSql(const Statement &statement)
{
    return run(statement);
}

qint64 TData::ExecLedgerInsert(const Statement &statement)
{
    return insert(statement);
}

void TData::connectExport(const QString &path)
{
    disconnectExport();
    QSqlDatabase db = QSqlDatabase::database(m_connection2, false);
    openFile(db, path);
    // The export file is a fresh scratch copy: no need to wait for the disk
    // after every row, nor to keep a rollback journal on disk or to take and
    // drop the file lock around every row. Each row still takes effect by
    // itself, and a failed row is still undone in memory. Only the export
    // file: the ledger attached later keeps the engine's defaults.
    QSqlQuery(db).exec(QStringLiteral("pragma main.synchronous=off"));
    QSqlQuery(db).exec(QStringLiteral("pragma main.journal_mode=memory"));
    QSqlQuery(db).exec(QStringLiteral("pragma main.locking_mode=exclusive"));
}

void TData::attachLedgerToExport()
{
    const QSqlDatabase db = QSqlDatabase::database(m_connection2, false);
    const QString what = QStringLiteral("无法为导出读取台账文件“%1”。").arg(QDir::toNativeSeparators(paths::ledger()));
    QSqlQuery attach(db);
    // Read-only: the export can never change the ledger through Connection2.
    if (!attach.prepare(QStringLiteral("attach database ? as ledger")))
        throw AppError::fromSql(what, attach.lastError());
    attach.addBindValue(bind::text(fileUri(paths::ledger(), ledgerFile::Mode::ReadOnly)));
    if (!attach.exec())
        throw AppError::fromSql(what, attach.lastError());
    m_ledgerAttached = true;
    // One read lock on the ledger for the whole export instead of one per
    // row, taken here: writers wait, as for any reader, until the detach.
    QSqlQuery(db).exec(QStringLiteral("pragma ledger.locking_mode=exclusive"));
    QSqlQuery probe(db);
    if (!probe.exec(QStringLiteral("select count(*) from ledger.sqlite_master")))
        throw AppError::fromSql(what, probe.lastError());
}

void TData::disconnectExport()
{
    m_exportStatement.reset();
    Query2.close();
    QSqlDatabase db = QSqlDatabase::database(m_connection2, false);
    if (m_ledgerAttached) {
        // Let go of the ledger first; the close would detach it as well.
        QSqlQuery(db).exec(QStringLiteral("detach database ledger"));
        m_ledgerAttached = false;
    }
    db.close();
}

bool TData::isExportConnected() const
{
    return QSqlDatabase::database(m_connection2, false).isOpen();
}

sqlite3 *TData::exportHandle() const
{
    return isExportConnected() ? handleOf(QSqlDatabase::database(m_connection2, false)) : nullptr;
}

int TData::ExecExportSql(const Statement &statement)
{
    const QString what = QStringLiteral("写入导出文件失败。");
    Query2.close();
    if (!m_exportStatement || m_exportStatement->lastQuery() != statement.sql) {
        auto query = std::make_unique<QSqlQuery>(QSqlDatabase::database(m_connection2, false));
        if (!query->prepare(statement.sql))
            throw AppError::fromSql(what, query->lastError());
        m_exportStatement = std::move(query);
    }
    QSqlQuery &query = *m_exportStatement;
    for (int i = 0; i < statement.values.size(); ++i)
        query.bindValue(i, statement.values.at(i));
    const bool done = query.exec();
    const int affected = done ? query.numRowsAffected() : 0;
    const QSqlError error = query.lastError();
    query.finish();
    if (!done)
        throw AppError::fromSql(what, error);
    return affected;
}

void TData::setBusyTimeout(int milliseconds)
{
    busyTimeoutMs = milliseconds;
}

int TData::busyTimeout()
{
    return busyTimeoutMs;
}

void TData::setStatementTimeLimit(int milliseconds)
{
    statementTimeLimitMs = milliseconds;
}

int TData::statementTimeLimit()
{
    return statementTimeLimitMs;
}

namespace backgroundWork {

void setWaitHandler(WaitHandler handler)
{
    waitHandler() = std::move(handler);
}

void waitUntil(const QString &text, const std::function<bool()> &finished)
{
    if (finished())
        return;
    const bool outer = !waitingNow;
    waitingNow = true;
    if (waitHandler())
        waitHandler()(text, finished);
    while (!finished())
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (outer)
        waitingNow = false;
}

void stopStatementsWhen(const std::atomic<bool> *stop)
{
    threadStop = stop;
}

} // namespace backgroundWork

#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

class QThread;
class QTimer;
struct sqlite3;
struct sqlite3_backup;
class TData;

// Copies of the ledger in Data/Backup, made with the engine's online backup
// (a consistent copy even while the program writes), checked with
// `pragma integrity_check` before they count and before older ones go.
namespace backup {

QString folder();

struct Copy
{
    QString path;
    QDateTime time;
    qint64 size = 0;
    qint64 devices = -1; // -1: the copy cannot be read
    bool beforeRestore = false;
};

// Every copy in the folder, newest first, with its device count.
std::vector<Copy> list();
// The newest copy that passes the integrity check; empty when none does.
QString newestGood();

// Empty when `path` is a whole ledger with table tz; else the reason.
QString fault(const QString &path);

// How many copies the pruning keeps: the newest of each of the last
// `daily` days and of the last `monthly` months (settings backup/daily,
// backup/monthly).
int dailyCopies();
int monthlyCopies();
// The copies (of the rotation, not those made before a restore) that the
// rule no longer keeps.
std::vector<QString> toPrune(const std::vector<Copy> &copies, int daily, int monthly);

struct Request
{
    QString ledger;
    QString folder;
    QDateTime time;
    bool beforeRestore = false;
    int daily = 30;
    int monthly = 12;
};
Request request(bool beforeRestore = false);
// Writes one copy on the calling thread, in steps on a read-only connection
// of its own (another writer waits at most one step), checks it, puts it in
// place and prunes the older ones. Returns its path; raises an AppError.
QString write(const Request &request);

// Puts the copy in place of the ledger: checks it (a damaged copy is refused
// and nothing changes), keeps the current ledger first (a byte copy when it
// is `damaged`, else a backup), writes the copy beside the ledger, syncs it,
// renames it over the ledger, syncs the folder and connects the program
// anew. Returns the start-up notices of the new connection.
QStringList restore(TData &data, const QString &path, bool damaged = false);

// The automatic backups of a session: one at the first change of each day,
// one at the end of a session with changes. The copy is made from the
// program's own connection in short steps between the window's events, so
// that the window's own changes go into the copy as they are made instead of
// starting it again; the check, the sync and the pruning run on a thread of
// their own. A failure is reported once.
class AutoBackup : public QObject
{
    Q_OBJECT

public:
    AutoBackup(TData &data, std::function<void(const QString &)> report, QObject *parent = nullptr);
    ~AutoBackup() override;

    // After each committed change.
    void noteChange();
    // At the end of the session: finishes a copy under way, then writes the
    // closing copy when anything changed.
    void finishSession();
    bool running() const { return m_pending || m_job != nullptr || m_thread != nullptr; }
    // Finishes the copy under way, events processed meanwhile.
    void wait();
    // Gives up the copy under way, leaving no file (the ledger is replaced).
    void abandon();
    // The automatic backup of the running program, if any.
    static AutoBackup *current();

    // Pages copied per step, and the most time the steps may take before the
    // window's events run again.
    static constexpr int stepPages = 128;
    static constexpr int sliceMs = 20;

signals:
    void finished(const QString &path, const QString &failure);

private:
    void start(const Request &request);
    void step();
    void copied();
    void done();
    void fail(const QString &failure);
    void reportOnce(const QString &failure);
    void closeCopyFile();

    TData &m_data;
    std::function<void(const QString &)> m_report;
    QTimer *m_timer = nullptr;
    sqlite3 *m_copy = nullptr;
    sqlite3_backup *m_job = nullptr;
    int m_copyFile = -1;
    int m_generation = 0;
    Request m_request;
    QString m_target;
    QThread *m_thread = nullptr;
    QString m_path;
    QString m_failure;
    QDate m_lastDay;
    bool m_changed = false;
    bool m_pending = false;
    bool m_reported = false;
};

} // namespace backup

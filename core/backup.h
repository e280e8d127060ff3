#pragma once

#include "ledger.h"

#include <QDateTime>
#include <QObject>
#include <QString>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class TData;

// Copies of the ledger in Data/Backup, made with the engine's online backup
// (a consistent copy even while the program writes), checked with
// `pragma integrity_check` before they count and before older ones go.
// What the program wrote is known by its record beside the copies
// (backups.json: each copy's file, time, size, device count and SHA-256),
// never by a file's name; any other file there is shown as not recorded,
// with its real time, and is never pruned.
namespace backup {

QString folder();

// Why a copy was taken.
enum class Kind {
    Daily,         // before the day's first change, and at the end of a session
    BeforeImport,  // before an import
    BeforeErase,   // before an erase from the recycle bin (清空回收站, 彻底删除)
    BeforeUpgrade, // before the ledger's schema was upgraded
    BeforeRestore, // the ledger as it was before a restore; never pruned
    Damaged,       // a damaged ledger, kept byte for byte; never pruned
    Unrecorded,    // a file the record does not name
};
// What the list of copies says of a kind.
QString describe(Kind kind);

struct Copy
{
    QString path;
    QDateTime time;
    qint64 size = 0;
    qint64 devices = -1; // -1: the copy cannot be read, or is not yet checked
    Kind kind = Kind::Daily;
    // In place and whole, its integrity check still to come (the program
    // ended while it ran: it runs again at the next start).
    bool checked = true;
};

// Every copy in the folder, newest first, with its device count: the
// recorded ones as the record says (no copy is opened), the others read
// the guarded way.
std::vector<Copy> list();
// The newest copy that is what the record says it is (or, failing any, a
// file that passes the checks) and passes the integrity check as a ledger,
// its devices counted afresh; none when no copy does.
std::optional<Copy> newestGood();

// Empty when `path` is a whole ledger, opened the guarded way; else why.
QString fault(const QString &path);

// How many copies the pruning keeps: the newest of each of the last
// `daily` days and of the last `monthly` months (settings backup/daily,
// backup/monthly).
int dailyCopies();
int monthlyCopies();
// The copies of the rotation (not those kept before a restore nor the
// damaged ones) that the rule no longer keeps. Every copy of the newest day
// stays, so that the day's copy from before its first change is there until
// the next day's.
std::vector<QString> toPrune(const std::vector<Copy> &copies, int daily, int monthly);

struct Request
{
    QString ledger;
    QString folder;
    QDateTime time;
    Kind kind = Kind::Daily;
    int daily = 30;
    int monthly = 12;
};
Request request(Kind kind = Kind::Daily);
// Writes one copy on the calling thread from a read-only connection of its
// own, puts it in place, checks it, records it and prunes the older ones.
// Returns its path; raises an AppError.
QString write(const Request &request);
// The two halves of write: the copy written, synced and put in place,
// recorded as not yet checked (it keeps and replaces no other copy
// meanwhile); then its integrity check and SHA-256, its record completed and
// the pruning. A copy that fails its check is removed.
QString writeUnchecked(const Request &request);
void check(const Request &request, const QString &path);
// Enters a byte copy of the ledger made elsewhere (before an upgrade) into
// the folder and its record, checked as any copy. Returns its path; raises
// an AppError.
QString keep(const QString &source, Kind kind);

// Puts the copy in place of the ledger: checks it (a damaged copy, or one
// that is no longer what the record says, is refused and nothing changes),
// keeps the current ledger first (a byte copy when it is `damaged` or the
// program could not use it, else a backup), writes the copy beside the
// ledger, syncs it, renames it over the ledger, syncs the folder and
// connects the program anew. Returns the start-up notices of the new
// connection.
QStringList restore(TData &data, const QString &path, bool damaged = false);

// How many pages each step of the engine's backup copies, and what is
// called on the copying thread after each step; for the tests.
void setStepObserver(int pages, std::function<void()> observer);

// The program that finishes the copies of a session after its window has
// gone, started with `--write-backup ORDER`: by default this program itself.
void setFinisherProgram(const QString &program);
// Does what a finishing program was started for (the arguments after
// `--write-backup`); a copy it cannot finish is left to be reported at the
// next start. Returns the exit code.
int runFinisher(const QStringList &arguments);

// The automatic backups of a session: the day's copy, begun as soon as the
// ledger is opened, and one before each import or erase, each written on a
// thread of its own from a read-only connection of its own, in steps; a
// change waits only until every copy begun holds the ledger as it was (a
// message shows while it waits). The check, the sync, the record and the
// pruning follow on the same thread. At the end of a session with changes
// the closing copy, and any copy still being checked, are finished by a
// program of their own, so that closing never waits. Installs itself as
// the ledger's begin and commit observer while it lives. A failure is
// reported once; the change goes ahead.
struct Task; // one copy to write, or to check
class AutoBackup : public QObject
{
    Q_OBJECT

public:
    AutoBackup(TData &data, std::function<void(const QString &)> report, QObject *parent = nullptr);
    ~AutoBackup() override;

    // Before each change begins.
    void beforeChange(ledger::ChangeKind kind);
    // After each committed change.
    void noteChange();
    // At the end of the session: stops the copies under way and hands the
    // closing copy (when anything changed) and those that hold the ledger
    // already to the finishing program; returns at once.
    void finishSession();
    bool running() const { return !m_jobs.empty(); }
    // Finishes every copy under way.
    void wait();
    // Reports, once, the copies an earlier session began and did not finish
    // (the program was killed while it copied), and removes what they left.
    void reportUnfinished();
    // Checks, on a thread of its own, the copies in place whose check did
    // not run to its end.
    void resumeChecks();
    // The automatic backup of the running program, if any.
    static AutoBackup *current();

signals:
    void finished(const QString &path, const QString &failure);

private:
    struct Job;
    bool hasCopyOf(const QDate &day) const;
    void beginDayCopyIfDue();
    void start(const Request &request);
    void run(const Task &task);
    void reap(const std::shared_ptr<Job> &job);
    void fail(const QString &failure);
    void reportOnce(const QString &failure);

    TData &m_data;
    std::function<void(const QString &)> m_report;
    std::vector<std::shared_ptr<Job>> m_jobs;
    QDate m_lastDay;
    bool m_changed = false;
    bool m_reported = false;
};

} // namespace backup

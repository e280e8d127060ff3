#pragma once

#include "record.h"

#include <QDate>
#include <QString>
#include <QVariant>
#include <QVariantMap>
#include <memory>
#include <optional>
#include <vector>

class TData;

// The change history (table `history`): a row stored or removed whole is one
// entry holding the row's values with their types, a modification one entry
// per changed column; each written in the same transaction as the change. Entries are only ever added; nothing
// in the program changes or removes one.
//
// Any feature that changes a table of the ledger logs it here, from C++ and
// INSIDE its open ledger::Transaction, so that a change whose entry cannot be
// written is undone with it:
//
//   ledger::Transaction transaction(data);
//   const history::Subject subject{"safety_record", "rec_id", recordId, deviceId};
//   // insert:  write the row, then   history::recordInsert(data, subject);
//   // update:  const Record before = history::snapshot(data, subject);
//   //          write the row, then   history::recordUpdate(data, subject, before);
//   // delete:  history::recordDelete(data, subject);   then delete the row
//   transaction.commit();
//
// A table named here needs a single-column key; its columns are read with
// `select *`, so every column of it is logged.
namespace history {

enum class Action { Insert, Update, Copy, Delete, Restore, Purge, Import };

// The stored code ("insert", "update", …) and the caption the user reads.
QString code(Action action);
QString caption(Action action);
// The caption of a stored code; the code itself when it is unknown.
QString captionOf(const QString &code);
const std::vector<Action> &allActions();

// The record a change touches: its table, its key column and value, and the
// device it belongs to (for a device itself, its ID).
struct Subject
{
    QString table;
    QString key;
    qint64 recordId = 0;
    qint64 deviceId = 0;
};
Subject device(qint64 id);

// The stored row of the subject; an empty Record when there is none.
Record snapshot(TData &data, const Subject &subject);

// After the row was written: the row as one entry, each of its columns
// holding a value (neither null nor empty text) as a new value.
void recordInsert(TData &data, const Subject &subject, Action action = Action::Insert);
// After the row was rewritten: each column whose stored value (type and
// bytes) differs from `before`.
void recordUpdate(TData &data, const Subject &subject, const Record &before, Action action = Action::Update);
// The same when the caller knows what it stored (column → value as bound,
// under the column's own affinity): the row is not read again.
void recordUpdate(TData &data, const Subject &subject, const Record &before, const QVariantMap &written,
                  Action action = Action::Update);
// Before the row is removed: the row as one entry, each of its columns
// holding a value as an old value.
void recordDelete(TData &data, const Subject &subject, Action action = Action::Delete);
// Many rows' inserts or deletes of one action (an import): the
// statements are prepared once, and each stored value is logged with the
// type the engine holds it under.
class RowLog
{
public:
    RowLog(TData &data, Action action);
    ~RowLog();
    RowLog(const RowLog &) = delete;
    RowLog &operator=(const RowLog &) = delete;
    void recordInsert(const Subject &subject);
    // The same for many rows: their values are compressed side by side.
    void recordInserts(const std::vector<Subject> &subjects);
    void recordDelete(const Subject &subject);

private:
    void record(const std::vector<Subject> &subjects, bool asNew);
    struct Statements;
    std::unique_ptr<Statements> m;
};
// One entry as given; for changes that are not one row's columns.
void recordEntry(TData &data, const Subject &subject, Action action, const QString &column, const QVariant &oldValue,
                 const QVariant &newValue);

// Who makes the changes: the operating system's user and the computer.
QString userName();
QString hostName();

// What the history window shows.
struct Filter
{
    QDate from; // null: no lower bound
    QDate to;   // null: no upper bound
    std::optional<qint64> deviceId;
    QString column; // empty: every column
    QString action; // a code; empty: every action
};

struct Entry
{
    qint64 seq = 0;
    QString at;
    QString action;
    QString table;
    qint64 recordId = 0;
    QVariant deviceId;
    QString column;
    QVariant oldValue;
    QVariant newValue;
    QString user;
    QString host;
};

// The entries the filter lets through, newest first, from just before the
// entry `beforeSeq` (0: from the newest), at most `limit` of them, as lines:
// a row entry gives one line per column it holds (the filter's column alone
// when it names one), all under the entry's `seq`.
std::vector<Entry> entries(TData &data, const Filter &filter, qint64 beforeSeq, int limit);
// The lines the filter lets through.
qint64 count(TData &data, const Filter &filter);
// A value as the window and the CSV file show it: null is empty, a blob is
// its bytes in hexadecimal after X.
QString valueText(const QVariant &value);

class Wording;

// What a line of the history shows, in the window and in the CSV file.
enum class Field { At, Action, Table, RecordId, DeviceId, Column, OldValue, NewValue, User, Host };
// The CSV file's columns, in its order.
inline constexpr Field csvFields[] = {Field::At,       Field::Action,   Field::Table,    Field::RecordId, Field::DeviceId,
                                      Field::Column,   Field::OldValue, Field::NewValue, Field::User,     Field::Host};
QString header(Field field);
// The field's text, in the words of history_labels.h.
QString text(const Wording &wording, const Entry &entry, Field field);

// Every entry the filter lets through, oldest first, in the words of
// history_labels.h, into a CSV file (UTF-8
// with a byte order mark, fields quoted as RFC 4180 says, CRLF line ends),
// written beside and put in place when whole. Returns the lines written.
qint64 exportCsv(TData &data, const Filter &filter, const QString &path);

} // namespace history

#pragma once

#include "app_error.h"
#include "device_index.h"
#include "record.h"
#include "schema.h"
#include "statement.h"

#include <QString>
#include <array>
#include <memory>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class TData;

// Raised by a locate when the ledger no longer holds the device: another
// program removed it since the list was read, so the list is out of date.
class DeviceGoneError : public AppError
{
public:
    explicit DeviceGoneError(qint64 id);
};

// The main window's statement object: the shared cursor of the system.
// The list keeps a compact key per device (DeviceIndex) and the IDs it
// shows in order; the texts of the rows in view are read on demand. A locate
// reads the whole device record as the ledger holds it now, so modify, copy,
// print and export never work on a stale or partial copy.
class DeviceQuery
{
public:
    // One row of the list: the ID and the texts of the other list columns,
    // in the order of schema::listColumns.
    // A text longer than schema::listTextPrefix characters is held as its
    // prefix and marked as cut.
    struct Row
    {
        qint64 id = 0;
        std::array<QString, schema::listColumns.size() - 1> texts;
        std::array<bool, schema::listColumns.size() - 1> cut{};

        // The text of a list column by its name (ID as its digits), as far
        // as the list holds it.
        QString text(const char *column) const;
        // The display text of list column `index`: a cut text ends in "…".
        QString shown(size_t index) const;
    };

    // How the rows shown are chosen and ordered besides the statement.
    struct View
    {
        QString filter;
        DeviceIndex::DueChoice due = DeviceIndex::DueChoice::All;
        DeviceIndex::SortKey sortKey = DeviceIndex::SortKey::Id;
        bool descending = false;
        int warningDays = defaultWarningDays;
    };

    explicit DeviceQuery(TData &data);
    ~DeviceQuery();
    TData &data() const { return m_data; }

    // Runs a list statement (a select of `tz` in ID order) and shows its
    // devices as the view chooses them. On failure what was shown stays.
    void open(const Statement &statement);
    // Applies another view to the devices of the last statement; the keys
    // are read again first when another program has changed the ledger.
    void setView(const View &view);
    const View &view() const { return m_view; }
    const Statement &statement() const { return m_statement; }

    // The keys are read beside the program after an open that needs none
    // of them at once; whatever needs them waits for them first.
    bool keysPending() const { return m_loading.valid(); }
    bool keysReady() const;
    // Takes the keys read meanwhile, waiting for them; true when the rows
    // shown changed with them.
    bool adoptKeys();

    // After this program stored, copied or deleted the device: the whole
    // ledger is listed again, reading only that device.
    void deviceChanged(qint64 id);
    // Devices another computer changed on the ledger server, as its notices
    // named them: the list shown stays and reads their keys alone. A notice
    // naming none (0), or more than a few hundred, reads every key again.
    void changedElsewhere(const std::vector<qint64> &ids);

    const std::vector<qint64> &ids() const { return m_shown; }
    int recordCount() const { return int(m_shown.size()); }
    qint64 idAt(int row) const { return m_shown.at(size_t(row)); }
    // The row of `id` in the list, or -1.
    int rowOf(qint64 id) const;
    // The shown texts of a row, read with the rows around it when not at
    // hand. Raises an AppError when the ledger cannot be read.
    const Row &row(int index) const;
    // Overdue and due-soon devices among those the statement and the
    // filter let through, whatever the status choice.
    DeviceIndex::Counts counts() const { return m_counts; }
    bool countsKnown() const { return m_index.isLoaded(); }
    const DeviceIndex &index() const { return m_index; }

    // Makes the device with this ID the current record. Raises a
    // DeviceGoneError when the ledger no longer holds it.
    void locate(qint64 id);
    void locate(const QString &idText);
    bool hasCurrent() const { return !m_current.isEmpty(); }
    const Record &current() const;
    QString text(const QString &name) const { return current().text(name); }

private:
    void openList(const Statement &statement, bool rereadOnServer);
    std::vector<qint64> baseIds(const Statement &statement, bool whole) const;
    void show(std::vector<qint64> base, bool whole, const View &view);
    // The whole list after one device changed: its key read again, its row
    // and its part of the counts put right.
    void showChanged(qint64 id, const std::unordered_set<qint64> &outOfUse);
    // On the server: the keys of those devices the index has not read.
    void readUnseenKeys(const std::vector<qint64> &ids);
    void fetchAround(int index) const;

    bool needsKeys(const View &view) const;

    TData &m_data;
    DeviceIndex m_index;
    std::future<DeviceIndex> m_loading;
    // Devices changed elsewhere while the keys were being read: read again
    // once the keys are taken.
    std::unordered_set<qint64> m_changedWhileLoading;
    Statement m_statement;
    bool m_whole = true;
    View m_view;
    std::vector<qint64> m_base;
    std::vector<qint64> m_shown;
    DeviceIndex::Counts m_counts;
    // The devices out of use when the counts were made: a change of a use
    // status takes the device out of them as it was counted.
    std::unordered_set<qint64> m_countedOutOfUse;
    mutable std::unordered_map<qint64, Row> m_rows;
    Record m_current;
};

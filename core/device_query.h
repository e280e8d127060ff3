#pragma once

#include "app_error.h"
#include "record.h"
#include "schema.h"
#include "statement.h"

#include <QString>
#include <array>
#include <memory>
#include <vector>

class TData;
class QSqlQuery;

// Raised by a locate when the ledger no longer holds the device: another
// program removed it since the list was read, so the list is out of date.
class DeviceGoneError : public AppError
{
public:
    explicit DeviceGoneError(qint64 id);
};

// The main window's statement object: the shared cursor of the system.
// The list keeps only the columns it shows; a locate reads the whole device
// record as the ledger holds it now, so modify, copy, print and export never
// work on a stale or partial copy.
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

    explicit DeviceQuery(TData &data);
    ~DeviceQuery();

    // Runs a select of all columns of `tz` (the list statement) and keeps its
    // rows. On failure the rows of the last successful open stay.
    void open(const Statement &statement) { adopt(fetch(statement)); }
    // The two halves of open, for a list that must know before its rows change.
    std::vector<Row> fetch(const Statement &statement) const;
    void adopt(std::vector<Row> rows);
    const std::vector<Row> &rows() const { return m_rows; }
    int recordCount() const { return int(m_rows.size()); }

    // Makes the device with this ID the current record. Raises a
    // DeviceGoneError when the ledger no longer holds it.
    void locate(qint64 id);
    void locate(const QString &idText);
    bool hasCurrent() const { return !m_current.isEmpty(); }
    const Record &current() const;
    QString text(const QString &name) const { return current().text(name); }

private:
    TData &m_data;
    std::vector<Row> m_rows;
    Record m_current;
    std::unique_ptr<QSqlQuery> m_locate;
    int m_locateGeneration = 0;
};

#pragma once

#include "history.h"
#include "history_labels.h"

#include <QAbstractTableModel>
#include <memory>
#include <vector>

class TData;

// The history entries the filter lets through, newest first, read a page at
// a time as the view scrolls down: a ledger of millions of entries opens at once.
class HistoryModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit HistoryModel(TData &data, QObject *parent = nullptr);

    // Reads the first page anew; raises an AppError, leaving the rows as they were.
    void setFilter(const history::Filter &filter);
    const history::Filter &filter() const { return m_filter; }
    const history::Entry &entry(int row) const { return m_rows.at(size_t(row)); }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    bool canFetchMore(const QModelIndex &parent) const override;
    void fetchMore(const QModelIndex &parent) override;

    static constexpr int pageSize = 200;

private:
    TData &m_data;
    history::Filter m_filter;
    std::vector<history::Entry> m_rows;
    std::unique_ptr<history::Wording> m_wording;
    bool m_atEnd = true;
};

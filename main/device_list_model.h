#pragma once

#include "device_query.h"

#include <QAbstractTableModel>
#include <functional>
#include <vector>

// The device list: the rows the shared cursor shows, their texts read on
// demand for the rows in view, the inspection status worked out from the
// next inspection date, and the user's tick per row.
class DeviceListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit DeviceListModel(DeviceQuery &query, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Runs `change` on the cursor and shows its rows anew; every tick is
    // dropped. When `change` raises, the rows stay as they were.
    void reload(const std::function<void()> &change);

    // The column of the inspection status, after the stored columns.
    static int statusColumn() { return int(schema::listColumns.size()); }
    static DeviceIndex::SortKey sortKeyOf(int column);

    bool isTicked(int row) const;
    void setTicked(int row, bool ticked);
    std::vector<int> tickedRows() const;

private:
    DeviceQuery &m_query;
    std::vector<bool> m_ticks;
};

#pragma once

#include "device_query.h"

#include <QAbstractTableModel>
#include <vector>

// The device list's rows, read straight from the list query, with the
// user's tick per row. Nothing else is kept per row.
class DeviceListModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    explicit DeviceListModel(DeviceQuery &query, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    // Replaces the rows with those fetched; every tick is dropped.
    void reload(std::vector<DeviceQuery::Row> rows);

    bool isTicked(int row) const;
    void setTicked(int row, bool ticked);
    std::vector<int> tickedRows() const;

private:
    DeviceQuery &m_query;
    std::vector<char> m_ticks;
};

#include "device_list_model.h"

#include "schema.h"

DeviceListModel::DeviceListModel(DeviceQuery &query, QObject *parent)
    : QAbstractTableModel(parent), m_query(query)
{
}

int DeviceListModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_query.recordCount();
}

int DeviceListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(schema::listColumns.size());
}

QVariant DeviceListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_query.recordCount())
        return {};
    const DeviceQuery::Row &row = m_query.rows()[size_t(index.row())];
    if (role == Qt::CheckStateRole && index.column() == 0)
        return isTicked(index.row()) ? Qt::Checked : Qt::Unchecked;
    if (role != Qt::DisplayRole)
        return {};
    return row.shown(size_t(index.column()));
}

bool DeviceListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole)
        return false;
    setTicked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

QVariant DeviceListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0
        && size_t(section) < schema::listColumns.size())
        return QString::fromUtf8(schema::listColumns[size_t(section)].header);
    return {};
}

Qt::ItemFlags DeviceListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    if (index.column() == 0)
        result |= Qt::ItemIsUserCheckable;
    return result;
}

void DeviceListModel::reload(std::vector<DeviceQuery::Row> rows)
{
    beginResetModel();
    m_query.adopt(std::move(rows));
    m_ticks.assign(size_t(m_query.recordCount()), 0);
    endResetModel();
}

bool DeviceListModel::isTicked(int row) const
{
    return row >= 0 && size_t(row) < m_ticks.size() && m_ticks[size_t(row)];
}

void DeviceListModel::setTicked(int row, bool ticked)
{
    if (row < 0 || size_t(row) >= m_ticks.size())
        return;
    m_ticks[size_t(row)] = ticked;
    const QModelIndex cell = index(row, 0);
    emit dataChanged(cell, cell, {Qt::CheckStateRole});
}

std::vector<int> DeviceListModel::tickedRows() const
{
    std::vector<int> rows;
    for (size_t i = 0; i < m_ticks.size(); ++i) {
        if (m_ticks[i])
            rows.push_back(int(i));
    }
    return rows;
}

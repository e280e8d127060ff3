/*
 * Presents the rows of the shared query cursor as a table, with a tick box in the first column and
 * a computed status in the last. The view pulls texts and colours through data(), and a click on a
 * tick box comes back through setData(). m_ticks runs parallel to the cursor's rows and is sized
 * only in reload(), so a change of the cursor's rows belongs inside reload().
 */
#include "device_list_model.h"

#include "daily_checks.h"
#include "data_module.h"
#include "date_text.h"
#include "device_file.h"
#include "due_status.h"
#include "schema.h"

#include <QBrush>
#include <QColor>
#include <QFont>

DeviceListModel::DeviceListModel(DeviceQuery &query, QObject *parent)
    : QAbstractTableModel(parent), m_query(query)
{
}

int DeviceListModel::rowCount(const QModelIndex &parent) const
{
    // In a table model only the invisible root has rows; a valid parent is a cell, and cells have
    // no children.
    return parent.isValid() ? 0 : m_query.recordCount();
}

int DeviceListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : statusColumn() + 1;
}

// Answers from the cheapest source first: ticks from memory, the first column from the cursor's
// id, and only then the row's texts. The role filter keeps other requests from reading a row for
// nothing.
QVariant DeviceListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_query.recordCount())
        return {};
    if (role == Qt::CheckStateRole && index.column() == 0)
        return isTicked(index.row()) ? Qt::Checked : Qt::Unchecked;
    if (role != Qt::DisplayRole && role != Qt::BackgroundRole && role != Qt::FontRole)
        return {};
    // Taken from the id rather than the row's texts, so the number still shows when reading the
    // row fails below.
    if (role == Qt::DisplayRole && index.column() == 0)
        return QString::number(m_query.idAt(index.row()));
    try {
        const DeviceQuery::Row &row = m_query.row(index.row());
        // A device out of use shows its use status instead of a due date's, in
        // grey; one stopped by an open defect on a 停用项 shows 停用待修, in violet.
        const qint64 id = m_query.idAt(index.row());
        QString stopText = deviceFile::statusOutOfUse(m_query.data(), id);
        QColor stopTint(0xdd, 0xdd, 0xdd);
        // Asked only when the device is not out of use, so for a device that is both, the use
        // status and the grey win.
        if (stopText.isEmpty() && m_query.index().stoppedForRepair(id)) {
            stopText = dailyChecks::stoppedForRepair;
            stopTint = QColor(0xd8, 0xc8, 0xf0);
        }
        // A stopped row returns in every branch here, so its inspection date is never judged. The
        // tint covers the whole row, the bold font only the status cell.
        if (!stopText.isEmpty()) {
            if (role == Qt::DisplayRole)
                return index.column() == statusColumn() ? stopText : row.shown(size_t(index.column()));
            if (role == Qt::BackgroundRole)
                return QBrush(stopTint);
            if (index.column() != statusColumn())
                return {};
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        // The status is worked out from the last text of the row, so the next inspection date has
        // to stay last in it.
        const InspectionStatus status = inspectionStatus(row.texts.back(), dateText::todayDate(),
                                                         m_query.view().warningDays);
        if (role == Qt::DisplayRole)
            return index.column() == statusColumn() ? status.text : row.shown(size_t(index.column()));
        // Tinted rows, and the status named in bold words, so that neither
        // the selection nor a colour-blind eye loses it.
        const bool due = status.kind == InspectionStatus::Overdue || status.kind == InspectionStatus::DueSoon;
        if (role == Qt::FontRole) {
            if (!due || index.column() != statusColumn())
                return {};
            QFont bold;
            bold.setBold(true);
            return bold;
        }
        // Only the background role is left here. A row neither overdue nor due soon falls through
        // to the empty value and keeps the view's own background.
        if (status.kind == InspectionStatus::Overdue)
            return QBrush(QColor(0xf6, 0xc6, 0xc6));
        if (status.kind == InspectionStatus::DueSoon)
            return QBrush(QColor(0xfb, 0xe3, 0xa8));
    } catch (const AppError &) {
        // Shown empty; the next search or change reads the ledger again, and
        // a server away is awaited and the list read once it is back.
        m_query.data().noteServerTrouble();
    }
    return {};
}

bool DeviceListModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || index.column() != 0 || role != Qt::CheckStateRole)
        return false;
    // Qt::Checked is 2, so a value of 2 ticks the row, while 0 and the partial state 1 clear it.
    setTicked(index.row(), value.toInt() == Qt::Checked);
    return true;
}

QVariant DeviceListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0)
        return {};
    if (section == statusColumn())
        return QString::fromUtf8(schema::statusListColumn.header);
    if (size_t(section) < schema::listColumns.size())
        return QString::fromUtf8(schema::listColumns[size_t(section)].header);
    return {};
}

Qt::ItemFlags DeviceListModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    Qt::ItemFlags result = Qt::ItemIsEnabled | Qt::ItemIsSelectable;
    // Matches the condition in setData(): only the first column offers a tick box and only it
    // accepts one.
    if (index.column() == 0)
        result |= Qt::ItemIsUserCheckable;
    return result;
}

// Maps a column to its sort key by position: column 3 gives Kind, column 7 gives Status, and -1 or
// 8 falls back to Id. The array must follow the order of the list's columns, so a column inserted
// there needs its key at the same place here.
DeviceIndex::SortKey DeviceListModel::sortKeyOf(int column)
{
    using Key = DeviceIndex::SortKey;
    static const Key keys[] = {Key::Id, Key::UnitCode, Key::UnitName, Key::Kind, Key::Entered, Key::Code,
                               Key::NextInspection, Key::Status};
    return column >= 0 && size_t(column) < std::size(keys) ? keys[column] : Key::Id;
}

void DeviceListModel::reload(const std::function<void()> &change)
{
    // The cursor changes first: when it fails, the view and its selection
    // never hear of it. Nothing reads the model in between.
    change();
    // The ticks are replaced between begin and end of the reset, so the view asks again only when
    // rows and ticks agree in number. Rows may now hold other devices, which is why old ticks are
    // not carried over.
    beginResetModel();
    m_ticks.assign(size_t(m_query.recordCount()), false);
    endResetModel();
}

bool DeviceListModel::isTicked(int row) const
{
    // A row beyond the ticks counts as not ticked, so data() may ask for any row the cursor has.
    return row >= 0 && size_t(row) < m_ticks.size() && m_ticks[size_t(row)];
}

void DeviceListModel::setTicked(int row, bool ticked)
{
    if (row < 0 || size_t(row) >= m_ticks.size())
        return;
    m_ticks[size_t(row)] = ticked;
    const QModelIndex cell = index(row, 0);
    // Reports one cell and one role, so the view repaints the tick without the model being reset.
    emit dataChanged(cell, cell, {Qt::CheckStateRole});
}

// Row numbers in ascending order. They hold only until the next reload(), after which the same
// number may stand for another device.
std::vector<int> DeviceListModel::tickedRows() const
{
    std::vector<int> rows;
    for (size_t i = 0; i < m_ticks.size(); ++i) {
        if (m_ticks[i])
            rows.push_back(int(i));
    }
    return rows;
}

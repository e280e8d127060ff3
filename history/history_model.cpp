/*
 * Feeds the history grid from a list of entries that grows by pages. setFilter replaces the list
 * with a first page; as the view scrolls it calls canFetchMore and fetchMore, which continues from
 * the seq of the last row held. m_atEnd stops this and also covers the empty list, which has no
 * last row to continue from.
 */
#include "history_model.h"

#include "app_error.h"
#include "dialogs.h"

namespace {

using history::Field;
const Field fields[] = {Field::At,       Field::Action,   Field::DeviceId, Field::Column, Field::OldValue,
                        Field::NewValue, Field::User,     Field::Host,     Field::Table,  Field::RecordId};

// A page is the last when it held fewer stored entries than asked for; a
// row entry comes as several lines of one `seq`.
bool lastPage(const std::vector<history::Entry> &lines)
{
    // Counts runs of equal seq, so the lines of an entry must be adjacent. 200 entries, one of
    // them with 3 lines, make 202 lines but count as 200: not the last page.
    int entries = 0;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (i == 0 || lines[i].seq != lines[i - 1].seq)
            ++entries;
    }
    return entries < HistoryModel::pageSize;
}

} // namespace

HistoryModel::HistoryModel(TData &data, QObject *parent)
    : QAbstractTableModel(parent), m_data(data)
{
}

void HistoryModel::setFilter(const history::Filter &filter)
{
    // Both reads come before beginResetModel, so an exception leaves rows, filter and wording as
    // they were.
    std::vector<history::Entry> rows = history::entries(m_data, filter, 0, pageSize);
    auto wording = std::make_unique<history::Wording>(m_data);
    beginResetModel();
    m_wording = std::move(wording);
    m_filter = filter;
    m_atEnd = lastPage(rows);
    m_rows = std::move(rows);
    endResetModel();
}

int HistoryModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_rows.size());
}

int HistoryModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(std::size(fields));
}

QVariant HistoryModel::data(const QModelIndex &index, int role) const
{
    // The row check also guards m_wording, which is null until the first setFilter; until then
    // there are no rows.
    if (role != Qt::DisplayRole || !index.isValid() || index.row() >= rowCount())
        return {};
    if (index.column() >= columnCount())
        return {};
    const Field field = fields[index.column()];
    const QString text = history::text(*m_wording, entry(index.row()), field);
    // A value may be a whole text column; the cell shows its start.
    return field == Field::OldValue || field == Field::NewValue ? text.left(1000) : text;
}

QVariant HistoryModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= columnCount())
        return {};
    return history::header(fields[section]);
}

bool HistoryModel::canFetchMore(const QModelIndex &parent) const
{
    return !parent.isValid() && !m_atEnd;
}

void HistoryModel::fetchMore(const QModelIndex &parent)
{
    if (!canFetchMore(parent))
        return;
    // A page that cannot be read is reported once, not at every scroll.
    m_atEnd = true;
    runAction(nullptr, [this] {
        std::vector<history::Entry> more = history::entries(m_data, m_filter, m_rows.back().seq, pageSize);
        m_atEnd = lastPage(more);
        if (more.empty())
            return;
        // An empty page must not get here, as the range would end before it starts. rowCount() is
        // still the old length: 200 rows and 3 new ones announce rows 200 to 202.
        beginInsertRows({}, rowCount(), rowCount() + int(more.size()) - 1);
        for (history::Entry &entry : more)
            m_rows.push_back(std::move(entry));
        endInsertRows();
    });
}

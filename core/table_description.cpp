/*
 * Looks up and lists a table's columns in their declared order.
 */
#include "table_description.h"

namespace table {

const Column *Table::find(const QString &column) const
{
    for (const Column &c : *this) {
        // The pointer leads into the table's own column array.
        if (column.compare(QLatin1String(c.name), Qt::CaseInsensitive) == 0)
            return &c;
    }
    return nullptr;
}

QStringList Table::names() const
{
    QStringList result;
    result.reserve(int(columnCount));
    for (const Column &c : *this)
        result << c.columnName();
    return result;
}

} // namespace table

namespace table {

QStringList Column::choiceList() const
{
    // Without choices the list is empty; splitting an empty text would give one blank choice.
    return choices ? QString::fromUtf8(choices).split(QStringLiteral("、")) : QStringList();
}

} // namespace table

/*
 * Measures table columns through the view's style and carries a header's state to and from the
 * program settings under a list's key. Fit first and restore second: fitting sets every column's
 * width, so run later it would overwrite the user's.
 */
#include "list_settings.h"

#include "program_settings.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QStyleOptionViewItem>
#include <QTableView>

namespace listSettings {

void fitColumns(QTableView *view, const std::function<QString(int column)> &widestText, int checkColumn)
{
    const QHeaderView *header = view->horizontalHeader();
    const QStyle *style = view->style();
    // The grid line is drawn inside each cell's right edge.
    const int grid = view->showGrid() ? 1 : 0;
    // The view must already have its model here.
    for (int column = 0; column < view->model()->columnCount(); ++column) {
        QStyleOptionViewItem cell;
        cell.initFrom(view);
        cell.font = view->font();
        cell.fontMetrics = view->fontMetrics();
        cell.features = QStyleOptionViewItem::HasDisplay;
        // Columns count from 0, so -1 matches none.
        if (column == checkColumn) {
            cell.features |= QStyleOptionViewItem::HasCheckIndicator;
            cell.checkState = Qt::Unchecked;
        }
        cell.text = widestText(column);
        cell.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        cell.widget = view;
        // The style adds its own margins to the text. With content 80, grid 1 and header hint 95,
        // the column becomes 95.
        const int content = style->sizeFromContents(QStyle::CT_ItemViewItem, &cell, QSize(), view).width() + grid;
        view->setColumnWidth(column, std::max(content, header->sectionSizeHint(column)));
    }
}

void restoreHeader(QHeaderView *header, const QString &list)
{
    const QByteArray state = ProgramSettings().headerState(list);
    // With nothing stored, the present widths stay.
    if (!state.isEmpty() && header->model() && header->count() == header->model()->columnCount())
        header->restoreState(state);
}

void saveHeader(const QHeaderView *header, const QString &list)
{
    ProgramSettings().setHeaderState(list, header->saveState());
}

} // namespace listSettings

#include "list_settings.h"

#include "due_status.h"
#include "paths.h"

#include <QAbstractItemModel>
#include <QCoreApplication>
#include <QDir>
#include <QHeaderView>
#include <QStyleOptionViewItem>
#include <QTableView>

namespace listSettings {

namespace {
// Periodic inspection of in-plant vehicles is yearly unless a variety's rule says otherwise.
constexpr int defaultInspectionMonths = 12;
} // namespace

std::unique_ptr<QSettings> open()
{
    const QString folder = paths::programFolder();
    if (QCoreApplication::applicationDirPath() != folder)
        return std::make_unique<QSettings>(QDir(folder).filePath(QStringLiteral("luting-settings.ini")),
                                           QSettings::IniFormat);
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("luting"),
                                       QStringLiteral("luting"));
}

int warningDays()
{
    const int days = open()->value(QStringLiteral("due/warningDays"), defaultWarningDays).toInt();
    return days >= 0 && days <= 3650 ? days : defaultWarningDays;
}

void setWarningDays(int days)
{
    open()->setValue(QStringLiteral("due/warningDays"), days);
}

bool startupNoticeOn()
{
    return open()->value(QStringLiteral("due/startupNotice"), true).toBool();
}

void setStartupNoticeOn(bool on)
{
    open()->setValue(QStringLiteral("due/startupNotice"), on);
}

int inspectionMonths(const QString &variety)
{
    const int months =
        open()->value(QStringLiteral("due/months/") + variety, defaultInspectionMonths).toInt();
    return months >= 0 && months <= 120 ? months : defaultInspectionMonths;
}

void setInspectionMonths(const QString &variety, int months)
{
    open()->setValue(QStringLiteral("due/months/") + variety, months);
}

void fitColumns(QTableView *view, const std::function<QString(int column)> &widestText, int checkColumn)
{
    const QHeaderView *header = view->horizontalHeader();
    const QStyle *style = view->style();
    // The grid line is drawn inside each cell's right edge.
    const int grid = view->showGrid() ? 1 : 0;
    for (int column = 0; column < view->model()->columnCount(); ++column) {
        QStyleOptionViewItem cell;
        cell.initFrom(view);
        cell.font = view->font();
        cell.fontMetrics = view->fontMetrics();
        cell.features = QStyleOptionViewItem::HasDisplay;
        if (column == checkColumn) {
            cell.features |= QStyleOptionViewItem::HasCheckIndicator;
            cell.checkState = Qt::Unchecked;
        }
        cell.text = widestText(column);
        cell.displayAlignment = Qt::AlignLeft | Qt::AlignVCenter;
        cell.widget = view;
        const int content = style->sizeFromContents(QStyle::CT_ItemViewItem, &cell, QSize(), view).width() + grid;
        view->setColumnWidth(column, std::max(content, header->sectionSizeHint(column)));
    }
}

void restoreHeader(QHeaderView *header, const QString &key)
{
    const QByteArray state = open()->value(key).toByteArray();
    if (!state.isEmpty() && header->model() && header->count() == header->model()->columnCount())
        header->restoreState(state);
}

void saveHeader(const QHeaderView *header, const QString &key)
{
    open()->setValue(key, header->saveState());
}

} // namespace listSettings

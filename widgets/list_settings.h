#pragma once

#include <QString>
#include <functional>

class QHeaderView;
class QTableView;

// The columns of the program's tables, as wide as their texts and as the
// user left them (kept in the user's settings).
namespace listSettings {

// A table's columns, each as wide as the widest text it is expected to hold
// (at the font it is shown in) and never narrower than its header; the
// column `checkColumn` also holds a check box (-1: none).
void fitColumns(QTableView *view, const std::function<QString(int column)> &widestText, int checkColumn = -1);
// The user's widths and order of a table's columns, kept for `list`. A
// state saved for another number of columns is left alone.
void restoreHeader(QHeaderView *header, const QString &list);
void saveHeader(const QHeaderView *header, const QString &list);

} // namespace listSettings

#pragma once

#include <QSettings>
#include <QString>
#include <functional>
#include <memory>

class QHeaderView;
class QTableView;

// The user's settings of the device list and the due reminder. Beside the
// program folder a test sets, else in the user's own settings.
namespace listSettings {

std::unique_ptr<QSettings> open();

int warningDays();
void setWarningDays(int days);
bool startupNoticeOn();
void setStartupNoticeOn(bool on);
// Inspection period per variety (SBBZ code) in months; 0 when none applies.
int inspectionMonths(const QString &variety);
void setInspectionMonths(const QString &variety, int months);

// A table's columns, each as wide as the widest text it is expected to hold
// (at the font it is shown in) and never narrower than its header; the
// column `checkColumn` also holds a check box (-1: none).
void fitColumns(QTableView *view, const std::function<QString(int column)> &widestText, int checkColumn = -1);
// The user's widths and order of a table's columns, kept under `key`. A
// state saved for another number of columns is left alone.
void restoreHeader(QHeaderView *header, const QString &key);
void saveHeader(const QHeaderView *header, const QString &key);

} // namespace listSettings

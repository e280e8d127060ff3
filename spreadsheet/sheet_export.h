#pragma once

#include "spreadsheet.h"

class QWidget;
class TData;

// The devices exported to the spreadsheet `target`, with a progress window
// and its cancel button when there are more than a few thousand.
output::SheetResult exportSheetShowingProgress(QWidget *parent, TData &data, const std::vector<qint64> &ids, const QString &target,
                                               int warningDays);

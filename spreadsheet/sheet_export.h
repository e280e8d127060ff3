#pragma once

#include "spreadsheet.h"

class QWidget;

// The devices exported to the spreadsheet `target`, with a progress window
// and its cancel button when there are more than a few thousand.
output::SheetResult exportSheetShowingProgress(QWidget *parent, const std::vector<qint64> &ids, const QString &target,
                                               int warningDays);

#pragma once

#include "inspection_plan.h"

#include <QDialog>

class QComboBox;
class TData;
class QPushButton;
class QSpinBox;

// The inspection plan: the period chosen here, the devices due in it
// exported to a spreadsheet by due date.
class TPlanForm : public QDialog
{
    Q_OBJECT

public:
    // Opens on the month after `today`; the plan's due status is counted
    // from `today` with `warningDays` as the list's is.
    TPlanForm(TData &data, const QDate &today, int warningDays, QWidget *parent = nullptr);

    inspectionPlan::Period chosenPeriod() const;
    void ButtonExportClick();

    QComboBox *SpanBox = nullptr;
    QSpinBox *YearBox = nullptr;
    QComboBox *PartBox = nullptr;
    QPushButton *ButtonExport = nullptr;
    QPushButton *ButtonClose = nullptr;

private:
    void fillParts();

    TData &m_data;
    QDate m_today;
    int m_warningDays;
};

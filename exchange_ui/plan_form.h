#pragma once

#include "inspection_plan.h"

#include <QDialog>

class QComboBox;
class QPushButton;
class QSpinBox;

// The inspection plan: the period chosen here, the devices due in it
// exported to a spreadsheet by due date.
class TPlanForm : public QDialog
{
    Q_OBJECT

public:
    // Opens on the month after `today`.
    explicit TPlanForm(const QDate &today, QWidget *parent = nullptr);
    ~TPlanForm() override;

    inspectionPlan::Period chosenPeriod() const;
    void ButtonExportClick();

    QComboBox *SpanBox = nullptr;
    QSpinBox *YearBox = nullptr;
    QComboBox *PartBox = nullptr;
    QPushButton *ButtonExport = nullptr;
    QPushButton *ButtonClose = nullptr;

private:
    void fillParts();
};

extern TPlanForm *PlanForm;

#pragma once

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;
class QTableWidget;
class TData;

// "日常检查项目": the items a driver checks before a shift, per variety, each
// marked 停用项 when a defect on it stops the vehicle until repaired. A
// variety without a list of its own uses the one every variety starts from.
class TDailyChecklistForm : public QDialog
{
    Q_OBJECT

public:
    explicit TDailyChecklistForm(TData &data, QWidget *parent = nullptr);

    // Shows the chosen variety's items.
    void VarietyChange();
    // Stores the shown items as the variety's own.
    void SaveButtonClick();
    // The variety goes back to the list every variety starts from.
    void DefaultButtonClick();

    QComboBox *VarietyCombo = nullptr;
    QLabel *SourceLabel = nullptr;
    QTableWidget *ItemsGrid = nullptr;
    QPushButton *SaveButton = nullptr;
    QPushButton *DefaultButton = nullptr;
    QPushButton *CloseButton = nullptr;

private:
    QString variety() const;

    TData &m_data;
};

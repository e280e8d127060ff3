#pragma once

#include <QDialog>

class QCheckBox;
class QLineEdit;
class QPushButton;
class QSpinBox;
class QTableView;
class RosterModel;
class TData;

// The roster window "作业人员台账": the unit's operators and their
// certificates, searched as one types; add, modify, delete; the warning
// window and the start-up reminder.
class TRosterForm : public QDialog
{
    Q_OBJECT

public:
    explicit TRosterForm(TData &data, QWidget *parent = nullptr);
    ~TRosterForm() override;

    // Reads the roster again under the search text; raises an AppError.
    void reload();
    // The selected operator's ID, or 0.
    qint64 selectedId() const;
    void selectOperator(qint64 id);

    void AddButtonClick();
    void ModifyButtonClick();
    void DeleteButtonClick();
    void AddItemButtonClick();
    // Sets or clears the selected driver's PIN for the check page.
    void PinButtonClick();

    QLineEdit *SearchEdit = nullptr;
    QTableView *RosterList = nullptr;
    RosterModel *rosterModel = nullptr;
    QPushButton *AddButton = nullptr;
    QPushButton *ModifyButton = nullptr;
    QPushButton *DeleteButton = nullptr;
    QPushButton *PinButton = nullptr;
    QPushButton *CloseButton = nullptr;
    QSpinBox *WarningDays = nullptr;
    QCheckBox *RemindAtStart = nullptr;
    QLineEdit *ItemCode = nullptr;
    QLineEdit *ItemName = nullptr;
    QPushButton *AddItemButton = nullptr;

private:
    void loadSettings();

    TData &m_data;
};

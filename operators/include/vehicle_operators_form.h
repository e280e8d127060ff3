#pragma once

#include "operators.h"

#include <QDialog>
#include <functional>
#include <vector>

class QComboBox;
class QKeyEvent;
class QLabel;
class QListWidget;
class QPushButton;
class TData;

// Who may drive one vehicle, and its safety officer, chosen from the
// roster. Warns of an operator whose certificate item does not fit the
// vehicle's variety or whose certificate has expired.
class TVehicleOperatorsForm : public QDialog
{
    Q_OBJECT

public:
    struct Vehicle
    {
        qint64 id = 0;
        QString code;     // SBZCDB, for the caption
        QString variety;  // SBBZ
        QString category; // SMGZS
    };
    // `fill`, when given, receives the chosen operators' names for the
    // registration form's "操作人员：" field.
    TVehicleOperatorsForm(TData &data, const Vehicle &vehicle, std::function<void(const QString &)> fill,
                          QWidget *parent = nullptr);

    // The operators ticked now, in roster order.
    std::vector<operators::Operator> chosen() const;
    QStringList warnings() const;

    void SaveButtonClick();
    void FillButtonClick();

    QListWidget *OperatorList = nullptr;
    QComboBox *SafetyOfficer = nullptr;
    QLabel *Warnings = nullptr;
    QPushButton *SaveButton = nullptr;
    QPushButton *FillButton = nullptr;
    QPushButton *CancelButton = nullptr;

protected:
    // Escape closes nothing: what was typed or ticked stays.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void showWarnings();
    // Stores the links after asking about any warning; false when not stored.
    bool store();

    TData &m_data;
    Vehicle m_vehicle;
    std::function<void(const QString &)> m_fill;
    std::vector<operators::Operator> m_roster;
    QStringList m_fitting;
};

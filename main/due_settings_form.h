#pragma once

#include <QDialog>
#include <QStringList>

class QCheckBox;
class TData;
class QPushButton;
class QSpinBox;
class QTableWidget;

// "提醒设置": the warning window of the due status, the start-up notice, and
// per variety the inspection period in months that proposes the next
// inspection date on the registration form.
class TDueSettingsForm : public QDialog
{
    Q_OBJECT

public:
    explicit TDueSettingsForm(TData &data, QWidget *parent = nullptr);

    void Button1Click(); // store and close
    void Button2Click(); // close

    QSpinBox *WarningDays = nullptr;
    QCheckBox *StartupNotice = nullptr;
    QTableWidget *Periods = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;

signals:
    // The settings are stored: the list shows the due status by them.
    void stored();

private:
    TData &m_data;
    QStringList m_varietyCodes;
};

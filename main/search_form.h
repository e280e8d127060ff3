#pragma once

#include "statement.h"

#include <QDialog>

class QComboBox;
class TData;
class TMainForm;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;

// The combined search: narrows the device list to the devices whose using
// unit, unit code, registration code and factory number equal every filled
// field.
class TSearchForm : public QDialog
{
    Q_OBJECT

public:
    TSearchForm(TMainForm &window, TData &data, QWidget *parent = nullptr);

    // The list statement for the filled fields, each taken exactly as typed.
    Statement searchStatement() const;

    void Button1Click(); // search
    void Button2Click(); // close

    QGroupBox *GroupBox1 = nullptr;
    QLabel *Label1 = nullptr;
    QComboBox *ComboBox1 = nullptr;
    QLabel *Label2 = nullptr;
    QLineEdit *SBSYDW = nullptr;
    QLabel *Label3 = nullptr;
    QLineEdit *SBZCDB = nullptr;
    QLabel *Label4 = nullptr;
    QLineEdit *SYDWDM = nullptr;
    QLabel *Label5 = nullptr;
    QLineEdit *CCBH = nullptr;
    QLabel *Label6 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;

private:
    TMainForm &m_window;
    TData &m_data;
};

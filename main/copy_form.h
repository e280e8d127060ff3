#pragma once

#include "statement.h"

#include <QDialog>

class MainWindow;
class QComboBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class TData;

// The device copy: adds a device that repeats the source device in every
// column but its registration code, inspection mark number and factory
// number, dated today. The ledger copies the row itself, by the hidden ID.
class TCopysbForm : public QDialog
{
    Q_OBJECT

public:
    TCopysbForm(MainWindow &window, TData &data, QWidget *parent = nullptr);

    void Button1Click(); // copy
    void Button2Click(); // close

    // The source device, as shown; only ID decides which row is copied.
    QGroupBox *GroupBox1 = nullptr;
    QLabel *Label2 = nullptr;
    QLineEdit *SBSYDW = nullptr;
    QLabel *Label1 = nullptr;
    QLineEdit *SYDWDM = nullptr;
    QLabel *Label6 = nullptr;
    QLineEdit *SBZCDB = nullptr;
    QLabel *Label8 = nullptr;
    QComboBox *SBLB = nullptr;
    QLabel *Label71 = nullptr;
    QLineEdit *CCBH = nullptr;
    QLineEdit *ID = nullptr;

    // The new device's own values.
    QGroupBox *GroupBox2 = nullptr;
    QLabel *Label4 = nullptr;
    QLineEdit *SBZCDB1 = nullptr;
    QLabel *Label3 = nullptr;
    QLineEdit *CCPZBH1 = nullptr;
    QLabel *Label5 = nullptr;
    QLineEdit *CCBH1 = nullptr;

    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;

private:
    // False, after telling the user, when a new value is missing.
    bool checkNewValues();
    qint64 sourceId() const;

    MainWindow &m_window;
    TData &m_data;
};

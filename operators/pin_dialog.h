#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QPushButton;
class TData;

// "设置点检密码": the PIN a driver signs in with on the check page, typed
// twice and never shown; kept only as its slow hash. Clearing it stops the
// driver from signing in.
class TPinDialog : public QDialog
{
    Q_OBJECT

public:
    TPinDialog(TData &data, qint64 operatorId, QWidget *parent = nullptr);

    void SaveButtonClick();
    void ClearButtonClick();

    QLabel *StateLabel = nullptr;
    QLineEdit *PinEdit = nullptr;
    QLineEdit *RepeatEdit = nullptr;
    QPushButton *SaveButton = nullptr;
    QPushButton *ClearButton = nullptr;
    QPushButton *CancelButton = nullptr;

private:
    void showState();

    TData &m_data;
    qint64 m_operatorId;
};

#pragma once

#include <QDialog>

class CheckServiceProcess;
class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;
class TData;

// "扫码点检服务": the address on the labels (the ledger's), where this
// computer's service listens and its TLS files, how labels are laid out, and
// the service for the ledger file started and stopped.
class TCheckServiceForm : public QDialog
{
    Q_OBJECT

public:
    TCheckServiceForm(TData &data, CheckServiceProcess &service, QWidget *parent = nullptr);

    // Stores the settings and closes.
    void SaveButtonClick();
    // Stores the settings and starts the service on the ledger file.
    void StartButtonClick();
    void StopButtonClick();

    QLineEdit *BaseAddressEdit = nullptr;
    QLineEdit *ListenEdit = nullptr;
    QLineEdit *CertificateEdit = nullptr;
    QLineEdit *KeyEdit = nullptr;
    QRadioButton *GridLayoutButton = nullptr;
    QRadioButton *OnePerPageButton = nullptr;
    QSpinBox *ColumnsSpin = nullptr;
    QSpinBox *RowsSpin = nullptr;
    QSpinBox *WidthSpin = nullptr;
    QSpinBox *HeightSpin = nullptr;
    QLabel *Warning = nullptr;
    QLabel *StatusLabel = nullptr;
    QLabel *QrCode = nullptr;
    QPushButton *SaveButton = nullptr;
    QPushButton *StartButton = nullptr;
    QPushButton *StopButton = nullptr;
    QPushButton *CloseButton = nullptr;

private:
    void store();
    void showWarning();
    void showState();

    TData &m_data;
    CheckServiceProcess &m_service;
    bool m_wasStarting = false;
};

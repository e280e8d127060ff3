#pragma once

#include "ledger_settings.h"

#include <QDialog>
#include <optional>

class QComboBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QSpinBox;
class QWidget;

// "台账设置": the ledger file or a ledger server with its address, user
// and TLS mode. A password typed here goes to the user's password file
// only; the window never shows a stored one.
class TLedgerSettingsForm : public QDialog
{
    Q_OBJECT

public:
    enum class Purpose { Choose, MigrationTarget };

    TLedgerSettingsForm(const ledgerSettings::Choice &initial, Purpose purpose, QWidget *parent = nullptr);

    // The choice as the window shows it now.
    ledgerSettings::Choice choice() const;
    void OkClick();

    QRadioButton *FileButton = nullptr;
    QRadioButton *ServerButton = nullptr;
    QLineEdit *Host = nullptr;
    QSpinBox *Port = nullptr;
    QLineEdit *Database = nullptr;
    QLineEdit *User = nullptr;
    QLineEdit *Password = nullptr;
    QComboBox *SslMode = nullptr;
    // What the TLS mode chosen does and does not check.
    QLabel *SslNote = nullptr;

private:
    void enableServerFields();
    void showServerState();

    QString m_service;
};

// Asks for the password of one server, named in the window.
class TServerPasswordForm : public QDialog
{
    Q_OBJECT

public:
    TServerPasswordForm(const ledgerSettings::Server &server, QWidget *parent = nullptr);

    QLineEdit *Password = nullptr;
};

namespace ledgerSettingsForm {

// What a TLS mode checks of the server, for the settings window.
QString sslModeNote(const QString &mode);
// The password typed for `server`; nullopt when the window was closed otherwise.
std::optional<QString> askPassword(QWidget *parent, const ledgerSettings::Server &server);

// Shows the settings in force; on 确定 saves them as the user's choice (a
// typed password in the password file) and returns them; nullopt when the
// window was closed otherwise.
std::optional<ledgerSettings::Choice> edit(QWidget *parent);
// Asks for the server a ledger file is to be moved to; saves nothing but a
// typed password.
std::optional<ledgerSettings::Choice> askMigrationTarget(QWidget *parent);

} // namespace ledgerSettingsForm

#include "ledger_settings_form.h"

#include "app_error.h"
#include "dialogs.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSettings>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

QLineEdit *addLine(QFormLayout *form, const QString &name, const QString &caption)
{
    auto *edit = new QLineEdit(form->parentWidget());
    edit->setObjectName(name);
    // A host name or a socket folder is shown whole.
    edit->setMinimumWidth(260);
    form->addRow(caption, edit);
    return edit;
}

} // namespace

TLedgerSettingsForm::TLedgerSettingsForm(const ledgerSettings::Choice &initial, Purpose purpose, QWidget *parent)
    : QDialog(parent), m_service(initial.server.service)
{
    setObjectName(QStringLiteral("LedgerSettingsForm"));
    setWindowTitle(purpose == Purpose::Choose ? QStringLiteral("台账设置") : QStringLiteral("迁移到服务器"));
    auto *layout = new QVBoxLayout(this);
    FileButton = new QRadioButton(QStringLiteral("本机的台账文件（一台电脑使用）"), this);
    FileButton->setObjectName(QStringLiteral("FileButton"));
    ServerButton = new QRadioButton(QStringLiteral("台账服务器 PostgreSQL（多台电脑共用）"), this);
    ServerButton->setObjectName(QStringLiteral("ServerButton"));
    layout->addWidget(FileButton);
    layout->addWidget(ServerButton);

    auto *fields = new QWidget(this);
    auto *form = new QFormLayout(fields);
    form->setContentsMargins(20, 0, 0, 0);
    layout->addWidget(fields);
    Host = addLine(form, QStringLiteral("Host"), QStringLiteral("服务器地址："));
    Port = new QSpinBox(fields);
    Port->setObjectName(QStringLiteral("Port"));
    Port->setRange(1, 65535);
    form->addRow(QStringLiteral("端口："), Port);
    Database = addLine(form, QStringLiteral("Database"), QStringLiteral("数据库："));
    User = addLine(form, QStringLiteral("User"), QStringLiteral("用户名："));
    Password = addLine(form, QStringLiteral("Password"), QStringLiteral("密码："));
    Password->setEchoMode(QLineEdit::Password);
    SslMode = new QComboBox(fields);
    SslMode->setObjectName(QStringLiteral("SslMode"));
    for (const QString &mode : {QStringLiteral("disable"), QStringLiteral("prefer"), QStringLiteral("require"),
                                QStringLiteral("verify-full")})
        SslMode->addItem(mode, mode);
    form->addRow(QStringLiteral("加密连接（TLS）："), SslMode);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OkButton"));
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("CancelButton"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &TLedgerSettingsForm::OkClick);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    const ledgerSettings::Server &server = initial.server;
    Host->setText(server.host);
    Port->setValue(server.port);
    Database->setText(server.database);
    User->setText(server.user);
    // A mode of the settings outside the four offered is kept and shown.
    if (SslMode->findData(server.sslMode) < 0)
        SslMode->addItem(server.sslMode, server.sslMode);
    SslMode->setCurrentIndex(SslMode->findData(server.sslMode));
    bool stored = false;
    try {
        stored = !ledgerSettings::storedPassword().isEmpty();
    } catch (const AppError &) {
        stored = false;
    }
    Password->setPlaceholderText(stored ? QStringLiteral("已保存；不更改时留空") : QString());
    (initial.engine == ledgerSettings::Engine::Server || purpose == Purpose::MigrationTarget ? ServerButton : FileButton)
        ->setChecked(true);
    FileButton->setEnabled(purpose == Purpose::Choose);
    connect(ServerButton, &QRadioButton::toggled, this, &TLedgerSettingsForm::enableServerFields);
    enableServerFields();
}

void TLedgerSettingsForm::enableServerFields()
{
    for (QWidget *field : std::initializer_list<QWidget *>{Host, Port, Database, User, Password, SslMode})
        field->setEnabled(ServerButton->isChecked());
}

ledgerSettings::Choice TLedgerSettingsForm::choice() const
{
    ledgerSettings::Choice choice;
    choice.engine = ServerButton->isChecked() ? ledgerSettings::Engine::Server : ledgerSettings::Engine::File;
    choice.server.host = Host->text().trimmed();
    choice.server.port = Port->value();
    choice.server.database = Database->text().trimmed();
    choice.server.user = User->text().trimmed();
    choice.server.sslMode = SslMode->currentData().toString();
    choice.server.service = m_service;
    return choice;
}

void TLedgerSettingsForm::OkClick()
{
    runAction(this, [this] {
        const ledgerSettings::Choice chosen = choice();
        if (chosen.engine == ledgerSettings::Engine::Server && chosen.server.service.isEmpty()) {
            if (chosen.server.database.isEmpty())
                throw AppError(QStringLiteral("请填写台账服务器上的数据库名。"));
            if (chosen.server.user.isEmpty())
                throw AppError(QStringLiteral("请填写登录台账服务器的用户名。"));
        }
        if (chosen.engine == ledgerSettings::Engine::Server && !Password->text().isEmpty())
            ledgerSettings::storePassword(Password->text());
        Password->clear();
        accept();
    });
}

namespace ledgerSettingsForm {

QString settingsName()
{
    return QStringLiteral("luting");
}

namespace {

std::optional<ledgerSettings::Choice> ask(QWidget *parent, TLedgerSettingsForm::Purpose purpose)
{
    QSettings settings(settingsName(), settingsName());
    ledgerSettings::Choice initial;
    try {
        initial = ledgerSettings::resolve(QString(), settings, ledgerSettings::administratorIni());
    } catch (const AppError &) {
        // A broken ledger.ini is no reason to refuse the window that mends it.
        initial = ledgerSettings::fromUserSettings(settings);
    }
    TLedgerSettingsForm form(initial, purpose, parent);
    dialogs().showModal(&form);
    if (form.result() != QDialog::Accepted)
        return std::nullopt;
    return form.choice();
}

} // namespace

std::optional<ledgerSettings::Choice> edit(QWidget *parent)
{
    const std::optional<ledgerSettings::Choice> chosen = ask(parent, TLedgerSettingsForm::Purpose::Choose);
    if (chosen) {
        QSettings settings(settingsName(), settingsName());
        ledgerSettings::saveUserChoice(settings, *chosen);
    }
    return chosen;
}

std::optional<ledgerSettings::Choice> askMigrationTarget(QWidget *parent)
{
    return ask(parent, TLedgerSettingsForm::Purpose::MigrationTarget);
}

} // namespace ledgerSettingsForm

/*
 * Builds the two dialogs in which the user picks a ledger or types a server password, and turns
 * their fields into a Choice. ask() works out the settings in force, shows TLedgerSettingsForm
 * with them and reads choice() once the window was accepted; edit() then saves the result, while
 * askMigrationTarget() only returns it. Inside the form, each change of a server field refreshes
 * the password hint and the TLS note. OkClick checks the fields and stores a typed password before
 * it accepts, so the password travels apart from the Choice.
 */
#include "ledger_settings_form.h"

#include "app_error.h"
#include "dialogs.h"
#include "program_settings.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

// The form layout must already be installed on a widget, because that widget becomes the parent of
// the new line.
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

// The service name has no field in the window; it is kept from the initial choice so that choice()
// can hand it back unchanged.
TLedgerSettingsForm::TLedgerSettingsForm(const ledgerSettings::Choice &initial, Purpose purpose, QWidget *parent)
    : QDialog(parent), m_service(initial.server.service)
{
    setObjectName(QStringLiteral("LedgerSettingsForm"));
    setWindowTitle(purpose == Purpose::Choose ? QStringLiteral("台账设置") : QStringLiteral("迁移到服务器"));
    auto *layout = new QVBoxLayout(this);
    FileButton = new QRadioButton(QStringLiteral("本机的台账文件（一台电脑使用）"), this);
    FileButton->setObjectName(QStringLiteral("FileButton"));
    // Both radio buttons have the dialog as parent, which makes them exclusive: checking one
    // clears the other. Listening to this one alone therefore catches every switch.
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
    // The spin box clamps what it is given: a port of 0 would be shown, and returned by choice(),
    // as 1.
    Port->setRange(1, 65535);
    form->addRow(QStringLiteral("端口："), Port);
    Database = addLine(form, QStringLiteral("Database"), QStringLiteral("数据库："));
    User = addLine(form, QStringLiteral("User"), QStringLiteral("用户名："));
    Password = addLine(form, QStringLiteral("Password"), QStringLiteral("密码："));
    Password->setEchoMode(QLineEdit::Password);
    SslMode = new QComboBox(fields);
    SslMode->setObjectName(QStringLiteral("SslMode"));
    // The mode is stored as item data as well as text, since findData and currentData work on the
    // data.
    for (const QString &mode : {QStringLiteral("disable"), QStringLiteral("prefer"), QStringLiteral("require"),
                                QStringLiteral("verify-ca"), QStringLiteral("verify-full")})
        SslMode->addItem(mode, mode);
    form->addRow(QStringLiteral("加密连接（TLS）："), SslMode);
    SslNote = new QLabel(fields);
    SslNote->setObjectName(QStringLiteral("SslNote"));
    SslNote->setWordWrap(true);
    form->addRow(QString(), SslNote);

    auto *buttons = new QDialogButtonBox(this);
    QPushButton *ok = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    ok->setObjectName(QStringLiteral("OkButton"));
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("CancelButton"));
    layout->addWidget(buttons);
    // OK leads to OkClick and not straight to accept, so the window closes only after the checks
    // have passed.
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
    // The lookup cannot fail here, as a missing mode was just added: "allow", for example, would
    // sit at index 5.
    SslMode->setCurrentIndex(SslMode->findData(server.sslMode));
    (initial.engine == ledgerSettings::Engine::Server || purpose == Purpose::MigrationTarget ? ServerButton : FileButton)
        ->setChecked(true);
    // A migration can only go to a server: with this button disabled and ServerButton checked,
    // choice() keeps returning the Server engine.
    FileButton->setEnabled(purpose == Purpose::Choose);
    // The signals are connected after the fields are filled, so filling them does not run the
    // slots. The two direct calls at the end set the first state instead.
    connect(ServerButton, &QRadioButton::toggled, this, &TLedgerSettingsForm::enableServerFields);
    for (QLineEdit *edit : {Host, Database, User})
        connect(edit, &QLineEdit::textChanged, this, &TLedgerSettingsForm::showServerState);
    connect(Port, &QSpinBox::valueChanged, this, &TLedgerSettingsForm::showServerState);
    connect(SslMode, &QComboBox::currentIndexChanged, this, &TLedgerSettingsForm::showServerState);
    enableServerFields();
    showServerState();
}

// Runs on each edit of the address, port, database, user or TLS mode, so the hint follows the
// server as it is being typed.
void TLedgerSettingsForm::showServerState()
{
    // "Saved" only for the server the fields name: each keeps its own.
    bool stored = false;
    // This runs as a slot, where an exception must not escape into the event loop. A password
    // store that cannot be read counts as holding none.
    try {
        stored = ledgerSettings::hasStoredPassword(choice().server);
    } catch (const AppError &) {
        stored = false;
    }
    // The placeholder shows only while the field is empty, so it tells that a password exists
    // without revealing it.
    Password->setPlaceholderText(stored ? QStringLiteral("已保存；不更改时留空") : QString());
    SslNote->setText(ledgerSettingsForm::sslModeNote(SslMode->currentData().toString()));
}

// Disabled fields keep their contents: going to the file and back loses nothing that was typed.
void TLedgerSettingsForm::enableServerFields()
{
    for (QWidget *field : std::initializer_list<QWidget *>{Host, Port, Database, User, Password, SslMode, SslNote})
        field->setEnabled(ServerButton->isChecked());
}

// The server part is filled in for the File engine too. Spaces around host, database and user are
// dropped, so " ledger " becomes "ledger".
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
    // An error thrown in here skips accept(), so the window stays open with the entries as they
    // were.
    runAction(this, [this] {
        const ledgerSettings::Choice chosen = choice();
        // With a service name the database and user may stay empty, because a libpq service entry
        // can supply them.
        if (chosen.engine == ledgerSettings::Engine::Server && chosen.server.service.isEmpty()) {
            if (chosen.server.database.isEmpty())
                throw AppError(QStringLiteral("请填写台账服务器上的数据库名。"));
            if (chosen.server.user.isEmpty())
                throw AppError(QStringLiteral("请填写登录台账服务器的用户名。"));
        }
        // An empty field means no change, so a stored password is left alone. The text is not
        // trimmed, since spaces may belong to a password.
        if (chosen.engine == ledgerSettings::Engine::Server && !Password->text().isEmpty())
            ledgerSettings::storePassword(chosen.server, Password->text());
        // Cleared only after storing has succeeded; if that fails, the typed password is still
        // there for another try.
        Password->clear();
        accept();
    });
}

// OK accepts directly, even with an empty field; askPassword sorts that case out.
TServerPasswordForm::TServerPasswordForm(const ledgerSettings::Server &server, QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("ServerPasswordForm"));
    setWindowTitle(QStringLiteral("台账服务器的密码"));
    auto *layout = new QVBoxLayout(this);
    auto *what = new QLabel(QStringLiteral("请输入%1的密码（只发给这台服务器）：")
                                .arg(ledgerSettings::describe({ledgerSettings::Engine::Server, server})),
                            this);
    what->setWordWrap(true);
    layout->addWidget(what);
    Password = new QLineEdit(this);
    Password->setObjectName(QStringLiteral("Password"));
    Password->setEchoMode(QLineEdit::Password);
    layout->addWidget(Password);
    auto *buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole)->setObjectName(QStringLiteral("OkButton"));
    buttons->addButton(QStringLiteral("取消"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("CancelButton"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

namespace ledgerSettingsForm {

QString sslModeNote(const QString &mode)
{
    if (mode == QLatin1String("verify-full"))
        return QStringLiteral("加密，并核实服务器的证书和名称（根证书默认在 ~/.postgresql/root.crt）。");
    if (mode == QLatin1String("verify-ca"))
        return QStringLiteral("加密，并核实服务器的证书，但不核对服务器名称（根证书默认在 ~/.postgresql/root.crt）。");
    if (mode == QLatin1String("require"))
        return QStringLiteral("加密，但不核实服务器：冒充台账服务器的电脑也能收到密码。要核实，请选 verify-full。");
    if (mode == QLatin1String("disable"))
        return QStringLiteral("不加密，也不核实服务器：密码和数据在网络上明文传送。只在本机或可信的网络中使用。");
    // Left for "prefer" and for modes kept from the settings, such as "allow", which may end up
    // unencrypted.
    return QStringLiteral("可能不加密，也不核实服务器：冒充台账服务器的电脑也能收到密码。要核实，请选 verify-full。");
}

// OK with an empty field counts as closing the window, so a caller that gets a value has a
// non-empty password.
std::optional<QString> askPassword(QWidget *parent, const ledgerSettings::Server &server)
{
    TServerPasswordForm form(server, parent);
    dialogs().showModal(&form);
    if (form.result() != QDialog::Accepted || form.Password->text().isEmpty())
        return std::nullopt;
    return form.Password->text();
}

namespace {

// Starts from the user's own choice combined with the administrator's settings. When these cannot
// be resolved, it falls back to the user's choice alone, or to a default Choice when there is
// none.
std::optional<ledgerSettings::Choice> ask(QWidget *parent, TLedgerSettingsForm::Purpose purpose)
{
    const std::optional<ledgerSettings::Choice> mine = ProgramSettings().ledgerChoice();
    ledgerSettings::Choice initial;
    try {
        initial = ledgerSettings::resolve(QString(), mine, ledgerSettings::administratorIni());
    } catch (const AppError &) {
        // A broken ledger.ini is no reason to refuse the window that mends it.
        initial = mine.value_or(ledgerSettings::Choice());
    }
    TLedgerSettingsForm form(initial, purpose, parent);
    dialogs().showModal(&form);
    if (form.result() != QDialog::Accepted)
        return std::nullopt;
    // The closed form still holds its fields, so the choice is read before the form goes out of
    // scope.
    return form.choice();
}

} // namespace

// The choice is saved after the window has closed, thus after OkClick has stored a typed password.
// Cancelling leaves the saved choice untouched.
std::optional<ledgerSettings::Choice> edit(QWidget *parent)
{
    const std::optional<ledgerSettings::Choice> chosen = ask(parent, TLedgerSettingsForm::Purpose::Choose);
    if (chosen)
        ProgramSettings().setLedgerChoice(*chosen);
    return chosen;
}

std::optional<ledgerSettings::Choice> askMigrationTarget(QWidget *parent)
{
    return ask(parent, TLedgerSettingsForm::Purpose::MigrationTarget);
}

} // namespace ledgerSettingsForm

/*
 * Lets a numeric PIN be typed twice for one operator and stores its hash, or removes it. The
 * constructor looks up the operator once for the caption, then showState reads the stored hash to
 * set the status line and the clear button. Both button handlers do their work inside runAction:
 * saving ends by closing the window, while clearing keeps it open and calls showState again.
 */
#include "pin_dialog.h"

#include "app_error.h"
#include "daily_checks.h"
#include "dialog_controls.h"
#include "dialogs.h"
#include "operators.h"
#include "pin_hash.h"

#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

namespace {

QLineEdit *pinEdit(QWidget *parent, const QString &name)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setEchoMode(QLineEdit::Password);
    edit->setMaxLength(12);
    edit->setInputMethodHints(Qt::ImhDigitsOnly | Qt::ImhSensitiveData | Qt::ImhNoPredictiveText);
    // The pattern also accepts an empty or half-typed PIN, so editing is not blocked midway;
    // whether the length is enough is judged on saving by pinHash::acceptable. The validator is a
    // child of the field and goes with it.
    edit->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,12}")), edit));
    return edit;
}

} // namespace

TPinDialog::TPinDialog(TData &data, qint64 operatorId, QWidget *parent)
    : QDialog(parent), m_data(data), m_operatorId(operatorId)
{
    setObjectName(QStringLiteral("PinDialog"));
    setWindowTitle(QStringLiteral("设置点检密码"));
    // The window deletes itself on closing, so it has to be created with new and its pointer
    // dropped afterwards.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);

    const operators::Operator person = operators::find(m_data, m_operatorId);
    auto *who = new QLabel(QStringLiteral("作业人员：%1（证书编号 %2）").arg(person.name, person.certificateNumber), this);
    StateLabel = new QLabel(this);
    StateLabel->setObjectName(QStringLiteral("StateLabel"));
    PinEdit = pinEdit(this, QStringLiteral("PinEdit"));
    RepeatEdit = pinEdit(this, QStringLiteral("RepeatEdit"));
    SaveButton = dialogControls::makeButton(this, QStringLiteral("SaveButton"), QStringLiteral("保存"));
    SaveButton->setDefault(true);
    ClearButton = dialogControls::makeButton(this, QStringLiteral("ClearButton"), QStringLiteral("清除密码"));
    CancelButton = dialogControls::makeButton(this, QStringLiteral("CancelButton"), QStringLiteral("取消"));

    auto *form = new QFormLayout;
    form->addRow(QStringLiteral("点检密码(&P)："), PinEdit);
    form->addRow(QStringLiteral("再输入一次(&R)："), RepeatEdit);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(ClearButton);
    buttons->addStretch(1);
    buttons->addWidget(SaveButton);
    buttons->addWidget(CancelButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(who);
    layout->addWidget(StateLabel);
    layout->addLayout(form);
    layout->addWidget(new QLabel(QStringLiteral("4到12位数字。司机在手机上用证书编号和此密码登录点检。"), this));
    layout->addLayout(buttons);

    // In the order they stand, the clear button left of the others.
    setTabOrder(PinEdit, RepeatEdit);
    setTabOrder(RepeatEdit, ClearButton);
    setTabOrder(ClearButton, SaveButton);
    setTabOrder(SaveButton, CancelButton);

    connect(SaveButton, &QPushButton::clicked, this, &TPinDialog::SaveButtonClick);
    connect(ClearButton, &QPushButton::clicked, this, &TPinDialog::ClearButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::close);
    showState();
}

void TPinDialog::showState()
{
    // An empty hash means that no PIN is set; ClearButtonClick stores exactly that.
    const bool set = !dailyChecks::pinHash(m_data, m_operatorId).isEmpty();
    StateLabel->setText(set ? QStringLiteral("已设置点检密码；保存将替换它。") : QStringLiteral("尚未设置点检密码。"));
    ClearButton->setEnabled(set);
}

void TPinDialog::SaveButtonClick()
{
    runAction(this, [this] {
        // Both texts are copied before the fields are emptied, as the checks below work on the
        // copies.
        const QString pin = PinEdit->text();
        const QString repeated = RepeatEdit->text();
        // Whatever happens next, the typed PIN leaves the window.
        PinEdit->clear();
        RepeatEdit->clear();
        PinEdit->setFocus();
        // A mismatch is reported before the PIN itself is judged: "1234" against "12345" stops
        // here, while "12" typed twice goes on to pinHash::acceptable. Either error skips the
        // storing and the close, so the user can type again in the emptied fields.
        if (pin != repeated)
            throw AppError(QStringLiteral("两次输入的点检密码不一致，请重新输入。"));
        if (!pinHash::acceptable(pin))
            throw AppError(QStringLiteral("点检密码须为4到12位数字。"));
        dailyChecks::setPinHash(m_data, m_operatorId, pinHash::make(pin));
        // Reached only when the hash was stored without an exception.
        close();
    });
}

void TPinDialog::ClearButtonClick()
{
    runAction(this, [this] {
        if (!dialogs().question(this, QStringLiteral("提示"), QStringLiteral("清除后此人不能再登录点检，直到重新设置密码。是否清除？"),
                                Dialogs::Proposed::No))
            return;
        dailyChecks::setPinHash(m_data, m_operatorId, QByteArray());
        showState();
        // The clear button is off now: a new PIN may be typed at once.
        PinEdit->setFocus();
    });
}

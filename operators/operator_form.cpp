/*
 * Edits one operator's certificate and its attachments. The constructor builds the controls from
 * the table's columns, suggests an expiry, and loads the stored person when the ID is not 0.
 * Attachment changes gather in m_added and m_removed and reach the ledger only with the save,
 * which first passes checkForm. Two flags keep a date set by the program apart from one set by the
 * user, so the order in which dates are set and signals connected matters.
 */
#include "operator_form.h"

#include "app_error.h"
#include "attachments.h"
#include "data_module.h"
#include "date_picker.h"
#include "date_text.h"
#include "dialog_controls.h"
#include "dialogs.h"
#include "form_builder.h"
#include "size_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <type_traits>

using dialogControls::makeButton;

TOperatorForm::TOperatorForm(TData &data, qint64 id, QWidget *parent)
    : QDialog(parent), m_data(data), m_id(id)
{
    setObjectName(QStringLiteral("OperatorForm"));
    setWindowTitle(id == 0 ? QStringLiteral("新增作业人员") : QStringLiteral("修改作业人员"));
    // Closing deletes the form, so each opening needs a new one.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);

    auto *fields = new QFormLayout;
    formBuilder::BuiltControls built;
    // One row per column of the operators table, except the ID, which the user does not edit.
    formBuilder::buildRows(
        this, fields, table::operators(), [](const table::Column &column) { return column.type != table::Type::Id; },
        [](const table::Column &column) { return column.labelText() + QStringLiteral("："); }, built);
    // Looks a built control up by column name and casts it to the member's own type. A misspelt
    // name or another control type gives null, which the code below would dereference.
    const auto find = [&built](auto *&member, const char *column) {
        member = qobject_cast<std::remove_reference_t<decltype(member)>>(built.controls.value(QLatin1String(column)));
    };
    find(Name, "name");
    find(IdNumber, "id_number");
    find(Item, "item");
    find(CertificateNumber, "certificate_number");
    find(Authority, "authority");
    find(Issued, "issued");
    find(Expires, "expires");
    find(Renewed, "renewed");
    find(Employer, "employer");
    find(Phone, "phone");
    find(Status, "status");
    // Set before the signals are connected, so today's date in the expiry does not count as the
    // user's choice.
    for (DatePicker *picker : {Issued, Expires, Renewed})
        picker->setDate(dateText::todayDate());
    HasRenewed = new QCheckBox(QStringLiteral("已复审"), this);
    HasRenewed->setObjectName(QStringLiteral("HasRenewed"));
    // Place 0 puts the check box before the date picker, and the tab order is set to match:
    // expiry, check box, renewal date.
    built.rows.value(QStringLiteral("renewed"))->insertWidget(0, HasRenewed);
    setTabOrder(Expires, HasRenewed);
    setTabOrder(HasRenewed, Renewed);
    // Matches the box's unchecked start; toggled only fires on a change, so it would not disable
    // the picker by itself.
    Renewed->setEnabled(false);
    built.rows.value(QStringLiteral("expires"))->insertWidget(1, new QLabel(QStringLiteral("（发证日期起 4 年）"), this));
    // The order matters: load() picks index 1 for operators::left and 0 for any other status.
    Status->addItems({operators::employed, operators::left});
    AttachmentList = new QListWidget(this);
    AttachmentList->setObjectName(QStringLiteral("AttachmentList"));
    AttachmentList->setFixedHeight(90);
    AddAttachment = makeButton(this, QStringLiteral("AddAttachment"), QStringLiteral("添加附件…"));
    SaveAttachment = makeButton(this, QStringLiteral("SaveAttachment"), QStringLiteral("另存附件…"));
    RemoveAttachment = makeButton(this, QStringLiteral("RemoveAttachment"), QStringLiteral("移除附件"));
    SaveButton = makeButton(this, QStringLiteral("SaveButton"), QStringLiteral("保存"));
    CancelButton = makeButton(this, QStringLiteral("CancelButton"), QStringLiteral("取消"));

    auto *attachmentButtons = new QHBoxLayout;
    attachmentButtons->addWidget(AddAttachment);
    attachmentButtons->addWidget(SaveAttachment);
    attachmentButtons->addWidget(RemoveAttachment);
    attachmentButtons->addStretch(1);
    auto *attachments = new QVBoxLayout;
    attachments->addWidget(AttachmentList);
    attachments->addLayout(attachmentButtons);

    fields->addRow(QStringLiteral("证书扫描件："), attachments);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(SaveButton);
    buttons->addWidget(CancelButton);
    buttons->addStretch(1);
    auto *window = new QVBoxLayout(this);
    window->addLayout(fields);
    window->addLayout(buttons);
    setMinimumWidth(460);

    connect(Issued, &QDateEdit::dateChanged, this, [this] { suggestExpiry(); });
    // A change made by suggestExpiry or load() also arrives here; m_suggesting tells it from the
    // user's.
    connect(Expires, &QDateEdit::dateChanged, this, [this] {
        if (!m_suggesting)
            m_expirySetByUser = true;
    });
    // dateChanged stays silent when the typed date equals the one shown, so typing is followed
    // separately: confirming the suggested date also fixes it.
    connect(Expires, &DatePicker::dateTyped, this, [this] { m_expirySetByUser = true; });
    connect(HasRenewed, &QCheckBox::toggled, Renewed, &QWidget::setEnabled);
    for (DatePicker *picker : {Issued, Expires, Renewed}) {
        // Queued, so that the message box opens from the event loop, after the picker has finished
        // the handling that sent the signal.
        connect(picker, &DatePicker::typedTextRefused, this, [this, picker](const QString &typed) {
            dialogs().message(this, QStringLiteral("输入的“%1”不是日期，没有采用，日期仍为 %2。\n请按“年/月/日”输入，"
                                                   "例如 2019/3/15，或从日历中选择。")
                                        .arg(typed, dateText::format(picker->date())));
        }, Qt::QueuedConnection);
    }
    connect(AddAttachment, &QPushButton::clicked, this, &TOperatorForm::AddAttachmentClick);
    connect(SaveAttachment, &QPushButton::clicked, this, &TOperatorForm::SaveAttachmentClick);
    connect(RemoveAttachment, &QPushButton::clicked, this, &TOperatorForm::RemoveAttachmentClick);
    connect(SaveButton, &QPushButton::clicked, this, &TOperatorForm::SaveButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &QDialog::close);

    // The code is kept as item data, apart from the text with the name; load() and formValues()
    // work with the data.
    for (const operators::Item &item : operators::items(m_data))
        Item->addItem(item.code + QLatin1Char(' ') + item.name, item.code);
    // A new operator starts with an expiry that fits today's issue date. load() comes after and
    // replaces it with the stored dates.
    suggestExpiry();
    if (m_id != 0)
        load();
    showAttachments();
}

void TOperatorForm::suggestExpiry()
{
    if (m_expirySetByUser)
        return;
    // The flag must be up during setDate, since dateChanged arrives within that call; otherwise
    // the first suggestion would pass for the user's date and stop later ones.
    m_suggesting = true;
    Expires->setDate(operators::suggestedExpiry(Issued->date()));
    m_suggesting = false;
}

void TOperatorForm::load()
{
    const operators::Operator person = operators::find(m_data, m_id);
    Name->setText(person.name);
    IdNumber->setText(person.idNumber);
    const int item = Item->findData(person.item);
    // A stored code that the item list no longer has is added as it stands, so that saving does
    // not change it to another item.
    if (item < 0)
        Item->addItem(person.item, person.item);
    Item->setCurrentIndex(Item->findData(person.item));
    CertificateNumber->setText(person.certificateNumber);
    Authority->setText(person.authority);
    // A stored expiry other than the suggestion is the user's: it stays.
    m_expirySetByUser = person.expires != operators::suggestedExpiry(person.issued);
    // Issue date first: its signal may run suggestExpiry, which also lowers m_suggesting. That
    // happens only when the stored expiry equals the suggestion, so the next setDate changes
    // nothing and sends no signal. With a differing expiry suggestExpiry returns at once and the
    // flag stays up.
    m_suggesting = true;
    Issued->setDate(person.issued);
    Expires->setDate(person.expires);
    m_suggesting = false;
    // An invalid renewal date means never renewed: the box stays clear and the picker keeps
    // today's date, which formValues leaves out.
    HasRenewed->setChecked(person.renewed.isValid());
    if (person.renewed.isValid())
        Renewed->setDate(person.renewed);
    Employer->setText(person.employer);
    Phone->setText(person.phone);
    Status->setCurrentIndex(person.status == operators::left ? 1 : 0);
    m_stored = operators::attachments(m_data, m_id);
}

operators::Operator TOperatorForm::formValues() const
{
    operators::Operator person;
    person.id = m_id;
    person.name = Name->text();
    person.idNumber = IdNumber->text();
    person.item = Item->currentData().toString();
    person.certificateNumber = CertificateNumber->text();
    person.authority = Authority->text();
    person.issued = Issued->date();
    person.expires = Expires->date();
    // Without the tick the renewal date stays null, whatever the disabled picker shows.
    if (HasRenewed->isChecked())
        person.renewed = Renewed->date();
    person.employer = Employer->text();
    person.phone = Phone->text();
    person.status = Status->currentText();
    return person;
}

// Checks in two stages: first typed text that a picker refused, then the values themselves.
// Refused text comes first because the picker still holds its former date, which could pass the
// second stage and be saved unnoticed.
bool TOperatorForm::checkForm()
{
    for (DatePicker *picker : {Issued, Expires, Renewed}) {
        // Refused text in a disabled renewal picker is ignored, as that date is not stored.
        if (picker->refusedText().isEmpty() || !picker->isEnabled())
            continue;
        dialogs().message(this, QStringLiteral("输入的“%1”不是日期，没有采用，日期仍为 %2。\n请改正后再保存。")
                                    .arg(picker->refusedText().trimmed(), dateText::format(picker->date())));
        picker->setFocus(Qt::OtherFocusReason);
        return false;
    }
    const operators::Operator person = formValues();
    const QString fault = operators::operatorFault(person);
    if (fault.isEmpty())
        return true;
    dialogs().message(this, fault);
    // operatorFault returns only a text, so the tests are repeated here to find the field to
    // focus. A fault that none of them matches puts the focus on the expiry.
    QWidget *field = Name;
    if (person.name.trimmed().isEmpty())
        field = Name;
    else if (!operators::idNumberFault(person.idNumber).isEmpty())
        field = IdNumber;
    else if (person.certificateNumber.trimmed().isEmpty())
        field = CertificateNumber;
    else if (person.item.isEmpty())
        field = Item;
    else
        field = Expires;
    field->setFocus(Qt::OtherFocusReason);
    return false;
}

void TOperatorForm::SaveButtonClick()
{
    if (!checkForm())
        return;
    qint64 storedId = 0;
    bool gone = false;
    // A failed write leaves the form open with its entries and pending attachments, so the user
    // can try again.
    const bool saved = runAction(this, [&] {
        const operators::Operator person = formValues();
        if (m_id == 0) {
            // A new operator has no stored attachments, so there is no removal list to pass.
            storedId = operators::insertOperator(m_data, person, m_added);
        } else if (operators::updateOperator(m_data, person, m_added, m_removed) == 0) {
            // No row updated means that the operator no longer exists. The form then closes after
            // a message, and stored() is not emitted.
            gone = true;
        } else {
            storedId = m_id;
        }
    });
    if (!saved)
        return;
    if (gone)
        dialogs().message(this, QStringLiteral("该作业人员已不在台账中，可能已被其他程序删除；没有保存。"));
    else
        emit stored(storedId);
    close();
}

// Lists the stored attachments not marked for removal, then the added ones. Each row carries a
// key: the attachment's ID when stored, a negative number when still unsaved.
void TOperatorForm::showAttachments()
{
    AttachmentList->clear();
    for (const operators::Attachment &attachment : m_stored) {
        if (std::find(m_removed.begin(), m_removed.end(), attachment.id) != m_removed.end())
            continue;
        auto *row = new QListWidgetItem(
            QStringLiteral("%1（%2，%3）").arg(attachment.fileName, attachment.kind, sizeText(attachment.size)), AttachmentList);
        row->setData(Qt::UserRole, attachment.id);
    }
    for (size_t i = 0; i < m_added.size(); ++i) {
        auto *row = new QListWidgetItem(QStringLiteral("%1（%2，%3，未保存）")
                                            .arg(m_added[i].fileName, m_added[i].kind, sizeText(m_added[i].size)),
                                        AttachmentList);
        // Place i becomes -i - 1, so place 0 gives -1 and not 0, and place 1 gives -2. The list
        // must be rebuilt whenever m_added changes, since the keys follow the places.
        row->setData(Qt::UserRole, -qint64(i) - 1);
    }
}

void TOperatorForm::AddAttachmentClick()
{
    runAction(this, [this] {
        const QString path = dialogs().openFileName(this, QStringLiteral("证书扫描件 (*.pdf *.jpg *.jpeg *.png)"));
        if (path.isEmpty())
            return;
        // The file is read now, not at the save. If reading throws, m_added and the list stay as
        // they were.
        m_added.push_back(operators::readAttachmentFile(path));
        showAttachments();
    });
}

void TOperatorForm::SaveAttachmentClick()
{
    const QListWidgetItem *row = AttachmentList->currentItem();
    if (!row)
        return;
    const qint64 key = row->data(Qt::UserRole).toLongLong();
    // An unsaved attachment has no ID under which its content could be read from the ledger.
    if (key < 0) {
        dialogs().message(this, QStringLiteral("该附件还没有保存，请先保存作业人员。"));
        return;
    }
    runAction(this, [this, key] {
        QString name;
        for (const operators::Attachment &attachment : m_stored) {
            if (attachment.id == key)
                name = attachment.fileName;
        }
        const QString path =
            saveFileNameAsking(this, attachments::proposedSavePath(name), QStringLiteral("所有文件 (*)"), QString());
        if (path.isEmpty())
            return;
        attachments::rememberSaveFolder(path);
        operators::writeAttachmentFile(m_data, key, path);
    });
}

void TOperatorForm::RemoveAttachmentClick()
{
    const QListWidgetItem *row = AttachmentList->currentItem();
    if (!row)
        return;
    const qint64 key = row->data(Qt::UserRole).toLongLong();
    // Turns the key back into a place: -2 gives 2 - 1 = 1. An unsaved attachment is simply
    // forgotten, while a stored one is only marked and stays in the ledger until the save.
    if (key < 0)
        m_added.erase(m_added.begin() + (-key - 1));
    else
        m_removed.push_back(key);
    showAttachments();
}

void TOperatorForm::keyPressEvent(QKeyEvent *event)
{
    // QDialog would reject the form on this key, so it is not passed on; other keys are.
    if (event->matches(QKeySequence::Cancel))
        return;
    QDialog::keyPressEvent(event);
}

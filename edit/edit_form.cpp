#include "edit_form.h"

TEditForm *EditForm = nullptr;

TEditForm::TEditForm(QWidget *parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("EditForm"));
    setWindowTitle(QStringLiteral("场(厂)内专用机动车辆使用登记表"));
    // Every close frees the form, so each opening starts afresh.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
}

TEditForm::~TEditForm()
{
    if (EditForm == this)
        EditForm = nullptr;
}

void TEditForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    FormShow();
}

void TEditForm::FormShow()
{
}

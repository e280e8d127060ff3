#pragma once

#include <QDialog>

// The registration form: enters a new device (mode 1) or modifies the
// current one (mode 2).
class TEditForm : public QDialog
{
    Q_OBJECT

public:
    explicit TEditForm(QWidget *parent = nullptr);
    ~TEditForm() override;

    // The mode: 1 for a new device, 2 for modification. Set after creation,
    // before showing.
    int Tag = 0;

    void FormShow();

protected:
    void showEvent(QShowEvent *event) override;
};

extern TEditForm *EditForm;

#pragma once

#include "operators.h"

#include <QDialog>
#include <vector>

class DatePicker;
class QCheckBox;
class QComboBox;
class QKeyEvent;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class TData;

// Adds an operator (ID 0) or modifies one: the certificate's fields and its
// attachments, stored together in one step when saved.
class TOperatorForm : public QDialog
{
    Q_OBJECT

public:
    TOperatorForm(TData &data, qint64 id, QWidget *parent = nullptr);

    void SaveButtonClick();
    void AddAttachmentClick();
    void SaveAttachmentClick();
    void RemoveAttachmentClick();

    QLineEdit *Name = nullptr;
    QLineEdit *IdNumber = nullptr;
    QComboBox *Item = nullptr;
    QLineEdit *CertificateNumber = nullptr;
    QLineEdit *Authority = nullptr;
    DatePicker *Issued = nullptr;
    DatePicker *Expires = nullptr;
    QCheckBox *HasRenewed = nullptr;
    DatePicker *Renewed = nullptr;
    QLineEdit *Employer = nullptr;
    QLineEdit *Phone = nullptr;
    QComboBox *Status = nullptr;
    QListWidget *AttachmentList = nullptr;
    QPushButton *AddAttachment = nullptr;
    QPushButton *SaveAttachment = nullptr;
    QPushButton *RemoveAttachment = nullptr;
    QPushButton *SaveButton = nullptr;
    QPushButton *CancelButton = nullptr;

signals:
    void stored(qint64 id);

protected:
    // Escape closes nothing: what was typed or ticked stays.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void load();
    operators::Operator formValues() const;
    // False after telling the user of a refused date or a bad field.
    bool checkForm();
    void showAttachments();
    void suggestExpiry();

    TData &m_data;
    qint64 m_id;
    std::vector<operators::Attachment> m_stored;
    std::vector<operators::Attachment> m_added;
    std::vector<qint64> m_removed;
    // The expiry follows the issue date until the user sets it.
    bool m_expirySetByUser = false;
    bool m_suggesting = false;
};

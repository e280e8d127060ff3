/*
 * Builds the device copy window and carries out the copy. The main window's Button8Click fills the
 * upper box from the located record, and the user types three new values in the lower box.
 * Button1Click checks those and hands them, with the number in the hidden ID edit, to the ledger.
 * The main window is then brought up to date before this one closes.
 */
#include "copy_form.h"

#include "app_error.h"
#include "data_module.h"
#include "date_text.h"
#include "dialog_controls.h"
#include "dialogs.h"
#include "ledger.h"
#include "main_form.h"
#include "schema.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

using namespace dialogControls;

TCopysbForm::TCopysbForm(MainWindow &window, TData &data, QWidget *parent)
    : QDialog(parent), m_window(window), m_data(data)
{
    setUpWindow(this, QStringLiteral("CopysbForm"), QStringLiteral("设备复制"), 455, 355);

    GroupBox1 = addGroupBox(this, QStringLiteral("GroupBox1"), QStringLiteral("需要复制的设备"), 8, 4, 433, 161);
    SBSYDW = addEdit(GroupBox1, QStringLiteral("SBSYDW"), 112, 16, 313);
    Label2 = addLabel(GroupBox1, QStringLiteral("Label2"), QStringLiteral("使用单位名称："), 8, 23, SBSYDW);
    SYDWDM = addEdit(GroupBox1, QStringLiteral("SYDWDM"), 112, 44, 157);
    Label1 = addLabel(GroupBox1, QStringLiteral("Label1"), QStringLiteral("使用单位代码："), 8, 50, SYDWDM);
    SBZCDB = addEdit(GroupBox1, QStringLiteral("SBZCDB"), 112, 72, 157);
    Label6 = addLabel(GroupBox1, QStringLiteral("Label6"), QStringLiteral("设备注册代码："), 8, 77, SBZCDB);
    SBLB = addShowingComboBox(GroupBox1, QStringLiteral("SBLB"), 112, 100, 158);
    setComboText(SBLB, QString::fromUtf8(schema::deviceKindText));
    Label8 = addLabel(GroupBox1, QStringLiteral("Label8"), QStringLiteral("设备种类："), 8, 104, SBLB);
    CCBH = addEdit(GroupBox1, QStringLiteral("CCBH"), 111, 128, 158);
    Label71 = addLabel(GroupBox1, QStringLiteral("Label71"), QStringLiteral("出厂编号："), 8, 132, CCBH);
    // Carries the source row's number from Button8Click to sourceId(). It is hidden because the
    // user has no use for it, yet the copy depends on it alone.
    ID = addEdit(GroupBox1, QStringLiteral("ID"), 292, 72, 121);
    ID->setVisible(false);

    GroupBox2 = addGroupBox(this, QStringLiteral("GroupBox2"),
                            QStringLiteral("复制操作(请输入新的设备注册代码、检验合格标志号、出厂编号)"), 8, 172, 433, 109);
    SBZCDB1 = addEdit(GroupBox2, QStringLiteral("SBZCDB1"), 112, 20, 157);
    // Typing and pasting stop at 20 characters here and in CCPZBH1; CCBH1 gets no such limit in
    // this constructor.
    SBZCDB1->setMaxLength(20);
    Label4 = addLabel(GroupBox2, QStringLiteral("Label4"), QStringLiteral("设备注册代码："), 8, 25, SBZCDB1);
    CCPZBH1 = addEdit(GroupBox2, QStringLiteral("CCPZBH1"), 112, 48, 157);
    CCPZBH1->setMaxLength(20);
    Label3 = addLabel(GroupBox2, QStringLiteral("Label3"), QStringLiteral("检验合格标志号："), 8, 54, CCPZBH1);
    CCBH1 = addEdit(GroupBox2, QStringLiteral("CCBH1"), 111, 76, 158);
    Label5 = addLabel(GroupBox2, QStringLiteral("Label5"), QStringLiteral("出厂编号："), 8, 80, CCBH1);

    Button1 = addButton(this, QStringLiteral("Button1"), QStringLiteral("复制"), 276, 288);
    Button2 = addButton(this, QStringLiteral("Button2"), QStringLiteral("关闭"), 364, 288);

    setKeyboardOrder({SBSYDW, SYDWDM, SBZCDB, SBLB, CCBH, ID, SBZCDB1, CCPZBH1, CCBH1, Button1, Button2});

    connect(Button1, &QPushButton::clicked, this, &TCopysbForm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TCopysbForm::Button2Click);
}

// Walks the three edits from top to bottom and stops at the first empty one, so the user gets one
// message at a time and the cursor lands where text is needed. With the first filled and the other
// two empty, only CCPZBH1 is reported.
bool TCopysbForm::checkNewValues()
{
    const std::pair<QLineEdit *, QString> checks[] = {
        {SBZCDB1, QStringLiteral("设备注册代码不能为空！")},
        {CCPZBH1, QStringLiteral("检验合格标志号！")},
        {CCBH1, QStringLiteral("出厂编号！")},
    };
    for (const auto &[edit, message] : checks) {
        if (edit->text().isEmpty()) {
            dialogs().message(this, message);
            edit->setFocus();
            return false;
        }
    }
    return true;
}

// Turns the hidden text back into a number. Without the ok flag, empty or non-numeric text would
// come back as 0 and be passed on as a device number, so it raises an AppError instead.
qint64 TCopysbForm::sourceId() const
{
    bool ok = false;
    const qint64 id = ID->text().toLongLong(&ok);
    if (!ok)
        throw AppError(QStringLiteral("设备序号“%1”不是有效的整数。").arg(ID->text()));
    return id;
}

void TCopysbForm::Button1Click()
{
    runAction(this, [this] {
        // This return leaves only the lambda, and close() below is skipped, so the window stays
        // open with the values typed so far.
        if (!checkNewValues())
            return;
        // Every column not replaced here the ledger copies from the source row itself.
        const qint64 added = ledger::copyDevice(m_data, sourceId(),
                                                {{QStringLiteral("CCPZBH"), CCPZBH1->text()},
                                                 {QStringLiteral("CCBH"), CCBH1->text()},
                                                 {QStringLiteral("SBZCDB"), SBZCDB1->text()}},
                                                dateText::today());
        // Zero means that no row was added because the source is gone. The list is read again
        // before the message, since the message tells the user that the list has been refreshed.
        if (added == 0) {
            m_window.LoadDeviceList();
            // Another program removed the source meanwhile: no last row to point at.
            dialogs().message(this, QStringLiteral("要复制的设备已不在台账中，可能已被其他程序删除；没有复制任何设备，列表已刷新。"));
        } else {
            // The new row is already in the ledger at this point, so what follows only concerns
            // showing it. The true marks it as new, which makes the list select it and scroll to
            // it.
            refreshAfterStore(this, added, [this, added] { m_window.ShowStoredDevice(added, true); });
        }
        // Reached both after a copy and after a missing source; an exception from the copy itself
        // skips it.
        close();
    });
}

void TCopysbForm::Button2Click()
{
    reject();
}

// Locates the selected device first, because Query1.current() is the source of the texts below.
// Only the upper box and ID are filled; the three new values are left for the user to type.
void TMainForm::Button8Click()
{
    runDeviceAction([this] {
        if (!locateSelected())
            return;
        // m_copyForm is a QPointer and the window frees itself on closing, so the pointer turns
        // null by itself and the next click makes a new window.
        if (!m_copyForm)
            m_copyForm = new TCopysbForm(*this, m_data);
        // The reference is used up before showModal(), because a copy made in the window refreshes
        // the list behind this cursor.
        const Record &device = Query1.current();
        m_copyForm->ID->setText(device.text(QStringLiteral("ID")));
        m_copyForm->SBSYDW->setText(device.text(QStringLiteral("SBSYDW")));
        m_copyForm->SYDWDM->setText(device.text(QStringLiteral("SYDWDM")));
        m_copyForm->SBZCDB->setText(device.text(QStringLiteral("SBZCDB")));
        setComboText(m_copyForm->SBLB, device.text(QStringLiteral("SBLB")));
        m_copyForm->CCBH->setText(device.text(QStringLiteral("CCBH")));
        dialogs().showModal(m_copyForm);
    });
}

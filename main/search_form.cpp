/*
 * Builds the combined search window and turns its four text fields into a list statement. The main
 * window creates the form on first use and shows the same one again later. A search loads its
 * result straight into the main window's list and then closes the form.
 */
#include "search_form.h"

#include "data_module.h"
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

TSearchForm::TSearchForm(TMainForm &window, TData &data, QWidget *parent)
    : QDialog(parent), m_window(window), m_data(data)
{
    setUpWindow(this, QStringLiteral("SearchForm"), QStringLiteral("组合查询"), 501, 192);

    GroupBox1 = addGroupBox(this, QStringLiteral("GroupBox1"), QStringLiteral("查询条件"), 8, 12, 477, 105);
    ComboBox1 = addShowingComboBox(GroupBox1, QStringLiteral("ComboBox1"), 96, 20, 157);
    // Shows the device kind only; searchStatement takes no condition from this box.
    setComboText(ComboBox1, QString::fromUtf8(schema::deviceKindText));
    Label1 = addLabel(GroupBox1, QStringLiteral("Label1"), QStringLiteral("设备类型："), 8, 24, ComboBox1);
    SBSYDW = addEdit(GroupBox1, QStringLiteral("SBSYDW"), 96, 48, 157);
    Label2 = addLabel(GroupBox1, QStringLiteral("Label2"), QStringLiteral("使用单位名称："), 8, 52, SBSYDW);
    SBZCDB = addEdit(GroupBox1, QStringLiteral("SBZCDB"), 96, 76, 157);
    Label3 = addLabel(GroupBox1, QStringLiteral("Label3"), QStringLiteral("设备注册代码："), 8, 80, SBZCDB);
    SYDWDM = addEdit(GroupBox1, QStringLiteral("SYDWDM"), 344, 48, 125);
    Label4 = addLabel(GroupBox1, QStringLiteral("Label4"), QStringLiteral("使用单位代码："), 256, 52, SYDWDM);
    CCBH = addEdit(GroupBox1, QStringLiteral("CCBH"), 344, 76, 125);
    Label5 = addLabel(GroupBox1, QStringLiteral("Label5"), QStringLiteral("设备出厂编号："), 256, 80, CCBH);
    Label6 = addLabel(this, QStringLiteral("Label6"), QStringLiteral("说明：不输任何条件查询，则显示全部数据"), 8, 130,
                      nullptr);
    Button1 = addButton(this, QStringLiteral("Button1"), QStringLiteral("查询"), 324, 124);
    Button2 = addButton(this, QStringLiteral("Button2"), QStringLiteral("关闭"), 408, 124);

    // The keyboard goes down the left column first, then the right one, then to the buttons; this
    // differs from the order in which the controls are created.
    setKeyboardOrder({ComboBox1, SBSYDW, SBZCDB, SYDWDM, CCBH, Button1, Button2});

    connect(Button1, &QPushButton::clicked, this, &TSearchForm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TSearchForm::Button2Click);
}

Statement TSearchForm::searchStatement() const
{
    // The order is by position: using unit, unit code, registration code, factory number. It is
    // not the order on the window, so swapping two entries would search the wrong column without a
    // compile error.
    return ledger::searchStatement(m_data, {SBSYDW->text(), SYDWDM->text(), SBZCDB->text(), CCBH->text()});
}

void TSearchForm::Button1Click()
{
    // The form closes only after the list has loaded: an exception from the load skips close(),
    // and the typed conditions stay on screen.
    runAction(this, [this] {
        m_window.LoadDeviceList(searchStatement());
        close();
    });
}

void TSearchForm::Button2Click()
{
    reject();
}

void TMainForm::Button1Click()
{
    runAction(this, [this] {
        // Created without a parent and kept in m_searchForm, so later clicks skip the
        // construction.
        if (!m_searchForm)
            m_searchForm = new TSearchForm(*this, m_data);
        dialogs().showModal(m_searchForm);
    });
}

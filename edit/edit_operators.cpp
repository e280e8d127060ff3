/*
 * Places a button beside the SBCZRY field and handles its click. The click opens a modal form for
 * the stored device, passing its id, code, variety and category together with a callback; chosen
 * names come back through that callback into the field. The page's layout must exist before the
 * button is added, since its place is found by searching that layout.
 */
#include "edit_form.h"

#include "dialogs.h"
#include "vehicle_operators_form.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>

namespace {

// The row of the page's grid that holds `widget`.
QHBoxLayout *rowOf(QLayout *layout, QWidget *widget)
{
    // An item holding a plain widget has no layout, so the recursion ends that branch here.
    if (!layout)
        return nullptr;
    if (auto *row = qobject_cast<QHBoxLayout *>(layout); row && row->indexOf(widget) >= 0)
        return row;
    for (int i = 0; i < layout->count(); ++i) {
        if (QHBoxLayout *found = rowOf(layout->itemAt(i)->layout(), widget))
            return found;
    }
    return nullptr;
}

} // namespace

void TEditForm::addOperatorsButton()
{
    QLineEdit *const operators = edit(u"SBCZRY");
    OperatorsButton = new QPushButton(QStringLiteral("选择…"), operators->parentWidget());
    OperatorsButton->setObjectName(QStringLiteral("OperatorsButton"));
    // Push buttons in a QDialog are auto-default, so Enter could otherwise press this one.
    OperatorsButton->setAutoDefault(false);
    // Narrow, so that the field beside it keeps its room.
    OperatorsButton->setFixedWidth(OperatorsButton->fontMetrics().horizontalAdvance(OperatorsButton->text()) + 12);
    // Keeps the button out of the Tab order.
    OperatorsButton->setFocusPolicy(Qt::ClickFocus);
    OperatorsButton->setToolTip(QStringLiteral("从作业人员台账中指定本车的作业人员和安全员"));
    if (QHBoxLayout *row = rowOf(operators->parentWidget()->layout(), operators))
        row->insertWidget(row->indexOf(operators) + 1, OperatorsButton);
    connect(OperatorsButton, &QPushButton::clicked, this, [this] { OperatorsButtonClick(); });
}

void TEditForm::OperatorsButtonClick()
{
    // Only a stored device has the id that the operators form is given.
    if (Tag != ModifyDevice) {
        dialogs().message(this, QStringLiteral("请先保存设备，再指定作业人员和安全员。"));
        return;
    }
    runAction(this, [this] {
        TVehicleOperatorsForm::Vehicle vehicle;
        vehicle.id = ID->text().toLongLong();
        vehicle.code = registrationCode();
        // The variety as chosen now, so that the warning fits what will be saved.
        vehicle.variety = VarietyCodes.value(choice(u"SBBZ")->currentIndex());
        // Without a choice the index is -1, for which value() gives an empty string.
        vehicle.category = CategoryCodes.value(choice(u"SMGZS")->currentIndex());
        const auto fill = [this](const QString &names) {
            QLineEdit *const operators = edit(u"SBCZRY");
            // setText() would cut the text at maxLength: with a limit of 50, a list of 51
            // characters is refused whole instead.
            if (names.size() > operators->maxLength()) {
                dialogs().message(this,
                                  QStringLiteral("作业人员的姓名合计超过“操作人员”栏的 %1 个字，没有填入；请手工填写。")
                                      .arg(operators->maxLength()));
                return;
            }
            operators->setText(names);
        };
        dialogs().showModal(new TVehicleOperatorsForm(m_data, vehicle, fill, this));
    });
}

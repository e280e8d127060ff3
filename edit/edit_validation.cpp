#include "edit_form.h"

#include "control_text.h"
#include "date_picker.h"
#include "schema.h"
#include "dialogs.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
#include <QTabWidget>
#include <functional>
#include <vector>

namespace {

struct Check
{
    QWidget *control; // its page comes to the front; it gets the focus if it can take input
    QString message;
    std::function<bool()> fails;
};

Check required(QWidget *control, const QString &message)
{
    // Empty means no character at all: blanks count as filled.
    return {control, message, [control] { return controlText(control).isEmpty(); }};
}

int pageOf(const QTabWidget *pages, const QWidget *control)
{
    for (int i = 0; i < pages->count(); ++i) {
        if (pages->widget(i)->isAncestorOf(control))
            return i;
    }
    return pages->currentIndex();
}

} // namespace

bool TEditForm::checkForm()
{
    // A typed date that was refused is settled first: saving would store
    // the old date while the user believes the typed one was taken.
    for (const schema::Column &column : schema::columns()) {
        if (column.role != schema::Role::PickerDate)
            continue;
        const QString name = QString::fromLatin1(column.name);
        auto *picker = qobject_cast<DatePicker *>(control(name));
        if (picker->refusedText().isEmpty())
            continue;
        dialogs().message(this, refusedDateMessage(name, picker->refusedText().trimmed()));
        PageControl1->setCurrentIndex(pageOf(PageControl1, picker));
        picker->setFocus(Qt::OtherFocusReason);
        return false;
    }

    const QString codeMissing = QStringLiteral("注册代码不能为空！");
    const std::vector<Check> checks = {
        required(SBSYDW, QStringLiteral("使用单位名称不能为空！")),
        required(SYDWDM, QStringLiteral("使用单位代码不能为空！")),
        required(SMGZS, QStringLiteral("设备类别不能为空！")),
        required(SBBZ, QStringLiteral("设备品种不能为空！")),
        required(SBZCDB1, codeMissing),
        required(SBZCDB2, codeMissing),
        required(SBZCDB3, codeMissing),
        required(SBZCDB4, codeMissing),
        required(GSGLDM, QStringLiteral("归属管理区不能为空！")),
        required(CNCLEDZH, QStringLiteral("车辆牌照不能为空！")),
        required(SBMC, QStringLiteral("设备名称不能为空！")),
        required(QZJXZH, QStringLiteral("排量功率不能为空！")),
        required(QZJXTSLJ, QStringLiteral("核定载重不能为空！")),
        required(GZJB, QStringLiteral("准乘人数不能为空！")),
        required(ZXJL, QStringLiteral("车架号不能为空！")),
        {ZZRQ, QStringLiteral("制造日期应该早于竣工验收日期！"), [this] { return !(ZZRQ->date() < JGYSRQ->date()); }},
        required(JYDW, QStringLiteral("检验单位不能为空！")),
        required(JYDWDM, QStringLiteral("检验单位代码不能为空！")),
        required(BGSBH, QStringLiteral("检验报告编号不能为空！")),
        {XCJYRQ, QStringLiteral("下次检验日期必须大于检验日期！"), [this] { return !(JYRQ->date() < XCJYRQ->date()); }},
        required(JYLB, QStringLiteral("检验类别不能为空！")),
        required(ZYWT, QStringLiteral("主要问题不能为空！")),
        required(JYJL, QStringLiteral("检验结论不能为空！")),
    };
    for (const Check &check : checks) {
        if (!check.fails())
            continue;
        dialogs().message(this, check.message);
        PageControl1->setCurrentIndex(pageOf(PageControl1, check.control));
        // A disabled block or code cannot take the focus; it stays where it was.
        if (check.control->isEnabled())
            check.control->setFocus(Qt::OtherFocusReason);
        return false;
    }
    return true;
}

#include "edit_form.h"

#include "control_text.h"
#include "date_picker.h"
#include "device_checks.h"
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

    // The shared rules over columns, each made a check over the controls
    // that hold its column: the registration code is four blocks.
    std::vector<Check> checks;
    for (const deviceChecks::Rule &rule : deviceChecks::rules()) {
        const QString message = QString::fromUtf8(rule.message);
        const QString column = QLatin1String(rule.column);
        if (rule.kind == deviceChecks::Kind::Before) {
            const auto *earlier = qobject_cast<const DatePicker *>(control(QLatin1String(rule.earlier)));
            const auto *later = qobject_cast<const DatePicker *>(control(QLatin1String(rule.later)));
            // A field without a date is in no order.
            checks.push_back({control(column), message, [earlier, later] {
                                  return !earlier->isEmpty() && !later->isEmpty() && !(earlier->date() < later->date());
                              }});
        } else if (column == QLatin1String("SBZCDB")) {
            for (QWidget *block : {edit(u"SBZCDB1"), edit(u"SBZCDB2"), edit(u"SBZCDB3"), edit(u"SBZCDB4")})
                checks.push_back(required(block, message));
        } else {
            checks.push_back(required(control(column), message));
        }
    }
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

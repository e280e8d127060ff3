/*
 * Moves text between a line edit or drop-down and code that holds a plain QWidget pointer, and
 * matches stored codes with list positions.
 */
#include "control_text.h"

#include "app_error.h"

#include <QComboBox>
#include <QLineEdit>

QString controlText(const QWidget *control)
{
    if (const auto *edit = qobject_cast<const QLineEdit *>(control))
        return edit->text();
    if (const auto *combo = qobject_cast<const QComboBox *>(control))
        return combo->currentText();
    return {};
}

// A choice-only list has no line edit, so setEditText leaves it as it was.
void setControlText(QWidget *control, const QString &text)
{
    if (auto *edit = qobject_cast<QLineEdit *>(control))
        edit->setText(text);
    else if (auto *combo = qobject_cast<QComboBox *>(control))
        combo->setEditText(text);
}

int indexOfCode(const QStringList &codes, const QString &code)
{
    for (int i = 0; i < codes.size(); ++i) {
        if (codes.at(i).compare(code, Qt::CaseInsensitive) == 0)
            return i;
    }
    return -1;
}

QString codeOfChoice(const QStringList &codes, const QComboBox *dropDown, const QString &caption)
{
    const int index = dropDown->currentIndex();
    // With three codes, index -1 (nothing chosen) and index 3 are both refused.
    if (index < 0 || index >= codes.size())
        throw AppError(QStringLiteral("“%1”的选择没有对应的代码，没有保存。请重新选择。").arg(caption));
    return codes.at(index);
}

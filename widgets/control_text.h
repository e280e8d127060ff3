#pragma once

#include <QString>
#include <QStringList>

class QComboBox;
class QWidget;

// The text a check, the save and the load see in a control: an edit's text,
// or a drop-down's shown text (empty while a choice-only list has no choice).
QString controlText(const QWidget *control);
void setControlText(QWidget *control, const QString &text);

// Position of the first entry equal to the code, letters compared without
// regard to case; -1 when none is.
int indexOfCode(const QStringList &codes, const QString &code);
// The code of the chosen item of a drop-down from its parallel code list;
// `caption` names the field when there is none.
QString codeOfChoice(const QStringList &codes, const QComboBox *dropDown, const QString &caption);

#pragma once

#include <QList>
#include <QString>
#include <QStringList>

class QWidget;
class TMainForm;

// Types the text into the widget one character at a time, as a keyboard
// would (QTest::keyClicks sends only Latin-1).
void typeText(QWidget *widget, const QString &text);

// The object names of the window's widgets in keyboard order, starting at
// the first one after the window itself.
QStringList tabOrder(QWidget *window);

// The device IDs that the list shows, top to bottom.
QList<qint64> listedIds(const TMainForm &window);

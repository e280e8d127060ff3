#pragma once

#include <QList>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QStringList>

#include <initializer_list>

#include "typing.h"

class QLabel;
class QWidget;
class TMainForm;


// The object names of the window's widgets in keyboard order, starting at
// the first one after the window itself.
QStringList tabOrder(QWidget *window);

// The device IDs that the list shows, top to bottom.
QList<qint64> listedIds(const TMainForm &window);

// A label with the control beside it that it is the buddy of.
struct LabelledControl
{
    QLabel *label;
    const char *caption;
    QPoint labelAt;
    QWidget *control;
    QRect controlPlace;
    QWidget *parent;
};

// Compares each label's caption and place, its buddy, and the control's
// place and parent; a failure is recorded for the running test.
void compareLabelledControls(std::initializer_list<LabelledControl> rows);

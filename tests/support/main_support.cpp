/*
 * Reads a window's state for comparison in tests: its tab order, the IDs in its list, and the
 * layout of labels with their controls.
 */
#include "main_support.h"

#include "main_form.h"

#include <QAbstractItemModel>
#include <QLabel>
#include <QTableView>
#include <QTest>

QStringList tabOrder(QWidget *window)
{
    QStringList names;
    // The focus chain is a ring, so the walk ends on coming back to the window.
    for (QWidget *widget = window->nextInFocusChain(); widget && widget != window;
         widget = widget->nextInFocusChain()) {
        // Widgets that take focus by click alone are left out, as are those that are not inside
        // this window.
        if ((widget->focusPolicy() & Qt::TabFocus) && window->isAncestorOf(widget))
            names << widget->objectName();
    }
    return names;
}

QList<qint64> listedIds(const TMainForm &window)
{
    const QAbstractItemModel *model = window.ListView1->model();
    QList<qint64> ids;
    // The IDs are read from column 0 as displayed; a text that is no number would give 0.
    for (int row = 0; row < model->rowCount(); ++row)
        ids << model->index(row, 0).data().toLongLong();
    return ids;
}

void compareLabelledControls(std::initializer_list<LabelledControl> rows)
{
    for (const LabelledControl &row : rows) {
        const QString name = row.label->objectName();
        // The first mismatch returns from the function, so later rows go unchecked. The object
        // name in the message tells which row failed.
        QCOMPARE(row.label->text(), QString::fromUtf8(row.caption));
        QVERIFY2(row.label->pos() == row.labelAt, qPrintable(name));
        QVERIFY2(row.label->buddy() == row.control, qPrintable(name));
        QVERIFY2(row.control->geometry() == row.controlPlace, qPrintable(row.control->objectName()));
        QVERIFY2(row.control->parentWidget() == row.parent, qPrintable(row.control->objectName()));
    }
}

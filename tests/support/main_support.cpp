#include "main_support.h"

#include "main_form.h"

#include <QAbstractItemModel>
#include <QTableView>
#include <QTest>

void typeText(QWidget *widget, const QString &text)
{
    for (const QChar character : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(character), Qt::NoModifier);
}

QStringList tabOrder(QWidget *window)
{
    QStringList names;
    for (QWidget *widget = window->nextInFocusChain(); widget && widget != window;
         widget = widget->nextInFocusChain()) {
        if ((widget->focusPolicy() & Qt::TabFocus) && window->isAncestorOf(widget))
            names << widget->objectName();
    }
    return names;
}

QList<qint64> listedIds(const TMainForm &window)
{
    const QAbstractItemModel *model = window.ListView1->model();
    QList<qint64> ids;
    for (int row = 0; row < model->rowCount(); ++row)
        ids << model->index(row, 0).data().toLongLong();
    return ids;
}

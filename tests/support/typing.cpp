/*
 * Sends text to a widget as synthetic events, either whole in one key press or split into key
 * clicks and input-method commits.
 */
#include "typing.h"

#include <QApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QTest>

void typeKeyWithText(QWidget *widget, const QString &text)
{
    QKeyEvent press(QEvent::KeyPress, Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &press);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_unknown, Qt::NoModifier, text);
    QApplication::sendEvent(widget, &release);
}

void typeText(QWidget *widget, const QString &text)
{
    QString composed;
    const auto commit = [&] {
        if (composed.isEmpty())
            return;
        QInputMethodEvent event;
        event.setCommitString(composed);
        QApplication::sendEvent(widget, &event);
        composed.clear();
    };
    for (const QChar character : text) {
        if (character.unicode() >= 0x20 && character.unicode() < 0x7f) {
            // Waiting characters go out first to keep the order: "a场内b" becomes key a, commit
            // "场内", key b.
            commit();
            QTest::keyClick(widget, char(character.unicode()));
        } else {
            composed += character;
        }
    }
    // A run that ends the text has no ASCII character after it to send it off.
    commit();
}

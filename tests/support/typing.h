#pragma once

#include <QString>

class QWidget;

// Types text as a user would: printable ASCII key by key, any other run of
// characters as an input-method commit (as a Chinese input method sends it).
void typeText(QWidget *widget, const QString &text);
// One key press and release carrying this text, as a keyboard layout that
// produces it would send (QTest::keyClicks cannot send Chinese).
void typeKeyWithText(QWidget *widget, const QString &text);

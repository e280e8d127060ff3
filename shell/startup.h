#pragma once

#include <QString>

class QApplication;

// The program's name, where its user settings and folders are kept.
QString applicationName();
// Title, font and Chinese standard dialogs: shared by the program and its tests.
void initialiseApplication(QApplication &application);

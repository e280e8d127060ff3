#pragma once

class QApplication;

// Title, font and Chinese standard dialogs: shared by the program and its tests.
void initialiseApplication(QApplication &application);

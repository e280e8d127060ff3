#pragma once

#include <QString>

#include <initializer_list>

class QComboBox;
class QDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QWidget;

// The small windows are laid out at fixed places, as drawn; these make their
// controls, each named after what it edits.
namespace dialogControls {

// Makes the window a fixed-size dialog of this outer size (caption and border
// included) that frees itself whenever it closes. It has no cancel button:
// Escape closes nothing and keeps what was typed.
void setUpWindow(QDialog *dialog, const QString &name, const QString &caption, int outerWidth, int outerHeight);

QGroupBox *addGroupBox(QWidget *parent, const QString &name, const QString &caption, int left, int top, int width,
                       int height);
QLineEdit *addEdit(QWidget *parent, const QString &name, int left, int top, int width);
// The label is the buddy of the edit beside it.
QLabel *addLabel(QWidget *parent, const QString &name, const QString &caption, int left, int top, QWidget *buddy);
// A disabled drop-down that only shows a text.
QComboBox *addShowingComboBox(QWidget *parent, const QString &name, int left, int top, int width);
void setComboText(QComboBox *combo, const QString &text);
// The keyboard order, first to last.
void setKeyboardOrder(std::initializer_list<QWidget *> widgets);
// Neither Enter nor a focus change makes it the window's default button.
QPushButton *addButton(QWidget *parent, const QString &name, const QString &caption, int left, int top);

} // namespace dialogControls

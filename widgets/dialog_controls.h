#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <initializer_list>

class QBoxLayout;
class QComboBox;
class QDialog;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;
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
// Without a length limit: a shown text is never cut; a limit on typing is set
// on the edits that have one.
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

// For the windows laid out by layouts: a button that Enter in a field does not
// press, and the same added to a row.
QPushButton *makeButton(QWidget *parent, const QString &name, const QString &caption);
QPushButton *addRowButton(QBoxLayout *row, const QString &name, const QString &caption, QWidget *parent = nullptr);
// A list named "Grid" that shows whole rows, one chosen at a time, and is not
// edited in place.
void setUpListGrid(QTableWidget *grid, const QStringList &captions);

// Refreshes the device list after a window has stored the row `storedId`.
// Once the row is stored, a failed refresh must not invite storing it again:
// it is reported with the row's 序号 and false is returned, and the caller
// closes its window.
bool refreshAfterStore(QWidget *parent, qint64 storedId, const std::function<void()> &refresh);

} // namespace dialogControls

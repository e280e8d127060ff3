/*
 * Makes the parts of small fixed-place dialogs: the window, its edits, labels, drop-downs, buttons
 * and list grid, and reports a list refresh that fails after a save. A window is set up with
 * setUpWindow, filled by the add functions, then given its tab order by setKeyboardOrder. Controls
 * made with a parent belong to it and are freed with the dialog, which deletes itself on closing.
 */
#include "dialog_controls.h"

#include "app_error.h"
#include "dialogs.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QGroupBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <limits>

namespace dialogControls {

namespace {
// The border and caption of a standard window, which the outer size includes.
constexpr int frameWidth = 8;
constexpr int frameHeight = 27;
constexpr int editHeight = 21;
constexpr int buttonWidth = 75;
constexpr int buttonHeight = 25;

// An event filter sees the key before the dialog's own handler, which would reject the dialog on
// Escape; returning true ends the event there. It watches the dialog alone, so a child that uses
// Escape itself still gets it first.
class EscapeKeeper : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent *>(event)->matches(QKeySequence::Cancel))
            return true;
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

void setUpWindow(QDialog *dialog, const QString &name, const QString &caption, int outerWidth, int outerHeight)
{
    dialog->setObjectName(name);
    dialog->setWindowTitle(caption);
    // An outer size of 408 by 327 leaves 400 by 300 for the contents.
    dialog->setFixedSize(outerWidth - frameWidth, outerHeight - frameHeight);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setModal(true);
    // The dialog is the filter's parent, so the filter lives exactly as long as it is needed.
    dialog->installEventFilter(new EscapeKeeper(dialog));
}

QGroupBox *addGroupBox(QWidget *parent, const QString &name, const QString &caption, int left, int top, int width,
                       int height)
{
    auto *box = new QGroupBox(caption, parent);
    box->setObjectName(name);
    box->setGeometry(left, top, width, height);
    return box;
}

QLineEdit *addEdit(QWidget *parent, const QString &name, int left, int top, int width)
{
    auto *edit = new QLineEdit(parent);
    edit->setObjectName(name);
    edit->setGeometry(left, top, width, editHeight);
    edit->setMaxLength(std::numeric_limits<int>::max());
    return edit;
}

QLabel *addLabel(QWidget *parent, const QString &name, const QString &caption, int left, int top, QWidget *buddy)
{
    auto *label = new QLabel(caption, parent);
    label->setObjectName(name);
    label->move(left, top);
    // No layout sizes this label, so it has to take the size of its caption itself.
    label->adjustSize();
    label->setBuddy(buddy);
    return label;
}

QComboBox *addShowingComboBox(QWidget *parent, const QString &name, int left, int top, int width)
{
    auto *combo = new QComboBox(parent);
    combo->setObjectName(name);
    combo->setGeometry(left, top, width, editHeight);
    combo->setEnabled(false);
    return combo;
}

void setComboText(QComboBox *combo, const QString &text)
{
    // The added item becomes the current one because the list is empty at that moment; without the
    // clear, the old text would stay shown.
    combo->clear();
    combo->addItem(text);
}

void setKeyboardOrder(std::initializer_list<QWidget *> widgets)
{
    QWidget *previous = nullptr;
    for (QWidget *widget : widgets) {
        // For a, b, c this links a to b, then b to c; the widgets must share one window.
        if (previous)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
}

QPushButton *addButton(QWidget *parent, const QString &name, const QString &caption, int left, int top)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setGeometry(left, top, buttonWidth, buttonHeight);
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

QPushButton *makeButton(QWidget *parent, const QString &name, const QString &caption)
{
    auto *button = new QPushButton(caption, parent);
    button->setObjectName(name);
    button->setAutoDefault(false);
    return button;
}

QPushButton *addRowButton(QBoxLayout *row, const QString &name, const QString &caption, QWidget *parent)
{
    // With a null parent the button gets its owner once the row belongs to a widget's layout.
    QPushButton *button = makeButton(parent, name, caption);
    row->addWidget(button);
    return button;
}

void setUpListGrid(QTableWidget *grid, const QStringList &captions)
{
    grid->setObjectName(QStringLiteral("Grid"));
    // The caller sets the column count first: captions beyond the existing columns are dropped.
    grid->setHorizontalHeaderLabels(captions);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->verticalHeader()->hide();
    grid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
}

bool refreshAfterStore(QWidget *parent, qint64 storedId, const std::function<void()> &refresh)
{
    QString failure;
    try {
        refresh();
        return true;
    } catch (const AppError &error) {
        failure = error.text();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // The failure text is filled in last, so a "%1" inside it is not taken for a place marker.
    dialogs().error(parent, QStringLiteral("序号为 %1 的设备已存入台账，但设备列表没有刷新：\n%2\n"
                                           "窗口已关闭，以免同一设备再存一次；列表可稍后用“设备查询”刷新。")
                                .arg(storedId)
                                .arg(failure));
    return false;
}

} // namespace dialogControls

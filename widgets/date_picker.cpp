#include "date_picker.h"

#include "date_text.h"

#include <QCalendarWidget>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QLineEdit>
#include <QRegularExpression>
#include <QSignalBlocker>

DatePicker::DatePicker(QWidget *parent)
    : QDateEdit(parent)
{
    lineEdit()->installEventFilter(this);
    // Shown at the minimum date, which stands for no date.
    setSpecialValueText(QStringLiteral(" "));
    // A date the user sets by calendar or arrows ends a refusal.
    connect(this, &QDateEdit::dateChanged, this, [this] {
        if (!m_typing)
            clearRefused();
    });
}

std::optional<QDate> DatePicker::readTyped(const QString &text)
{
    const QString trimmed = text.trimmed();
    static const QRegularExpression compact(QStringLiteral("^\\d{8}$"));
    if (compact.match(trimmed).hasMatch()) {
        const QDate date = QDate::fromString(trimmed, QStringLiteral("yyyyMMdd"));
        return date.isValid() ? std::optional<QDate>(date) : std::nullopt;
    }
    return dateText::parse(trimmed);
}

void DatePicker::setEmpty()
{
    setDate(minimumDate());
    // The calendar opens on today's month rather than the minimum's.
    if (QCalendarWidget *calendar = calendarWidget())
        calendar->window()->installEventFilter(this);
}

QString DatePicker::dateStill() const
{
    return isEmpty() ? QStringLiteral("日期仍为空") : QStringLiteral("日期仍为 ") + dateText::format(date());
}

void DatePicker::stepBy(int steps)
{
    if (isEmpty()) {
        setDate(dateText::todayDate());
        return;
    }
    QDateEdit::stepBy(steps);
}

QAbstractSpinBox::StepEnabled DatePicker::stepEnabled() const
{
    if (isEmpty())
        return StepUpEnabled | StepDownEnabled;
    return QDateEdit::stepEnabled();
}

void DatePicker::selectWhole()
{
    const QSignalBlocker quiet(lineEdit());
    lineEdit()->selectAll();
}

bool DatePicker::focusNextPrevChild(bool next)
{
    // Tab leaves the field in one press instead of walking its sections.
    return QWidget::focusNextPrevChild(next);
}

void DatePicker::startTyping()
{
    if (m_typing)
        return;
    m_typing = true;
    // While the user types, the text is the user's: the date edit neither
    // reads it section by section nor puts its own text back.
    lineEdit()->blockSignals(true);
}

void DatePicker::finishTyping(bool tell)
{
    if (!m_typing)
        return;
    const QString typed = lineEdit()->text();
    if (typed.trimmed().isEmpty() && isEmpty()) {
        // Nothing typed into a field without a date: it stays without one.
        cancelTyping();
        return;
    }
    lineEdit()->blockSignals(false);
    const std::optional<QDate> date = readTyped(typed);
    if (date && *date > minimumDate() && *date <= maximumDate()) {
        setDate(*date);
        m_typing = false;
        clearRefused();
        emit dateTyped();
        return;
    }
    // The previous date stays and is shown again.
    setDate(this->date());
    m_typing = false;
    markRefused(typed.trimmed());
    if (tell)
        emit typedTextRefused(typed.trimmed());
}

void DatePicker::markRefused(const QString &text)
{
    if (m_refused.isEmpty())
        m_ownPalette = palette();
    m_refused = text.isEmpty() ? QStringLiteral(" ") : text;
    QPalette marked = m_ownPalette;
    marked.setColor(QPalette::Base, QColor(255, 190, 190));
    setPalette(marked);
    setToolTip(QStringLiteral("输入的“%1”不是日期，没有采用；%2。").arg(text, dateStill()));
}

void DatePicker::clearRefused()
{
    if (m_refused.isEmpty())
        return;
    m_refused.clear();
    setPalette(m_ownPalette);
    setToolTip(QString());
}

namespace {

// Keys that change the text, as in any line edit: they start typing.
bool editsText(const QKeyEvent *event)
{
    const int key = event->key();
    if (key == Qt::Key_Backspace || key == Qt::Key_Delete)
        return true;
    for (const QKeySequence::StandardKey edit :
         {QKeySequence::Paste, QKeySequence::Cut, QKeySequence::Undo, QKeySequence::Redo,
          QKeySequence::DeleteStartOfWord, QKeySequence::DeleteEndOfWord, QKeySequence::DeleteEndOfLine,
          QKeySequence::DeleteCompleteLine}) {
        if (event->matches(edit))
            return true;
    }
    const QString text = event->text();
    return !text.isEmpty() && text.at(0).isPrint() && !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier));
}

} // namespace

void DatePicker::typeIntoLine(QKeyEvent *event)
{
    // Straight to the line edit, as the date edit itself passes keys on: a key
    // the line edit leaves goes on to the window, never back to this field.
    static_cast<QObject *>(lineEdit())->event(event);
}

void DatePicker::cancelTyping()
{
    lineEdit()->blockSignals(false);
    m_typing = false;
    setDate(date());
    selectWhole();
}

void DatePicker::keyPressEvent(QKeyEvent *event)
{
    const int key = event->key();
    if ((key == Qt::Key_Tab || key == Qt::Key_Backtab) && (event->modifiers() & Qt::ControlModifier)) {
        finishTyping(true);
        event->ignore();
        return;
    }
    if (m_typing) {
        switch (key) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            finishTyping(true);
            event->accept();
            return;
        case Qt::Key_Escape:
            // Undoes the typing, not the window.
            cancelTyping();
            event->accept();
            return;
        case Qt::Key_Up:
        case Qt::Key_Down:
        case Qt::Key_PageUp:
        case Qt::Key_PageDown:
            finishTyping(true);
            QDateEdit::keyPressEvent(event);
            return;
        default:
            typeIntoLine(event);
            return;
        }
    }
    if (editsText(event)) {
        m_selectOnRelease = false;
        startTyping();
        typeIntoLine(event);
        return;
    }
    QDateEdit::keyPressEvent(event);
}

void DatePicker::focusInEvent(QFocusEvent *event)
{
    QDateEdit::focusInEvent(event);
    // Arriving by keyboard or mouse, the whole date is selected: typing
    // replaces it. The arrows still step the section the arrival chose.
    selectWhole();
    m_selectOnRelease = event->reason() == Qt::MouseFocusReason;
    m_revisited = !m_refused.isEmpty();
}

void DatePicker::focusOutEvent(QFocusEvent *event)
{
    // A message while a popup or another window takes the focus would
    // steal it back; the mark and the save's check still tell.
    const bool tell = event->reason() != Qt::PopupFocusReason && event->reason() != Qt::ActiveWindowFocusReason;
    if (m_typing)
        finishTyping(tell);
    else if (m_revisited && tell)
        clearRefused();
    m_revisited = false;
    QDateEdit::focusOutEvent(event);
}

bool DatePicker::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Show && isEmpty() && calendarWidget() && watched == calendarWidget()->window()) {
        const QDate today = dateText::todayDate();
        calendarWidget()->setCurrentPage(today.year(), today.month());
    }
    if (watched == lineEdit() && event->type() == QEvent::MouseButtonRelease && m_selectOnRelease) {
        m_selectOnRelease = false;
        QDateEdit::eventFilter(watched, event);
        lineEdit()->event(event);
        selectWhole();
        return true;
    }
    return QDateEdit::eventFilter(watched, event);
}

QValidator::State DatePicker::validate(QString &input, int &pos) const
{
    if (m_typing)
        return QValidator::Intermediate;
    return QDateEdit::validate(input, pos);
}

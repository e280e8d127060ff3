#pragma once

#include <QDateEdit>
#include <QValidator>
#include <optional>

// The registration form's date picker. Typed text is taken as a whole date
// when the user leaves the field or presses Enter, whichever section the
// cursor stood in: "2019/3/15" gives that day from every way of arriving.
// Text that is no date is refused: the previous date stays, the field is
// marked and refusedText() holds what was typed until a date is set. The
// calendar and the arrow keys work as in any date edit; Tab leaves the
// field and Ctrl+Tab turns the form's page. While typing, the editing keys
// work as in any line edit and Esc puts the date back. A field can hold
// no date: it shows nothing until the user sets one (the arrows start
// from today, the calendar opens on today's month).
class DatePicker : public QDateEdit
{
    Q_OBJECT

public:
    explicit DatePicker(QWidget *parent = nullptr);

    QString refusedText() const { return m_refused; }

    // No date until the user sets one; the minimum date stands for it.
    void setEmpty();
    bool isEmpty() const { return date() == minimumDate(); }
    // What a message says the field still holds: "日期仍为 2019/3/15", or
    // "日期仍为空".
    QString dateStill() const;

    // A typed date: the shown form yyyy/M/d, yyyy-M-d or yyyyMMdd.
    static std::optional<QDate> readTyped(const QString &text);

signals:
    // The user left the field with text that is no date (the date is unchanged).
    void typedTextRefused(const QString &text);
    // The user typed a date and it was taken (also when it equals the shown one).
    void dateTyped();

protected:
    bool focusNextPrevChild(bool next) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    void focusOutEvent(QFocusEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;
    QValidator::State validate(QString &input, int &pos) const override;
    void stepBy(int steps) override;
    StepEnabled stepEnabled() const override;

private:
    void selectWhole();
    void startTyping();
    void typeIntoLine(QKeyEvent *event);
    void cancelTyping();
    // Takes the typed text as the date, or refuses it; `tell` emits the refusal.
    void finishTyping(bool tell);
    void markRefused(const QString &text);
    void clearRefused();

    bool m_typing = false;
    bool m_selectOnRelease = false;
    // Back in a refused field: leaving it without typing accepts the shown date.
    bool m_revisited = false;
    QString m_refused;
    QPalette m_ownPalette;
};

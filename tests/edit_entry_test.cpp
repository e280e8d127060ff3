/*
 * Drives the edit form, and for one test the operator window, through simulated keys, clicks and
 * pastes, then compares what the fields, the recorded dialogs and the stored ledger say. Each test
 * builds its own TestProgram and opens its window from it, so no test relies on data left by
 * another. Many keys go to whatever holds the focus, so a test first shows the right page and
 * moves the focus, and only then types. Messages may come up only once events are processed, so
 * checks on them wait or run the event loop first.
 */
#include "date_picker.h"
#include "date_text.h"
#include "edit_support.h"
#include "operator_form.h"

#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QAbstractItemView>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QLineEdit>
#include <QMetaEnum>
#include <QPushButton>
#include <QStyleOptionComboBox>
#include <QTabWidget>

// Entering values by keyboard, mouse and clipboard: dates typed into the
// pickers, pasted registration codes, the category and variety drop-downs.
class EditEntryTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void typedDateIsTakenWhole_data();
    void typedDateIsTakenWhole();
    void typedTextThatIsNoDateIsRefused();
    void calendarAndArrowsStillSetTheDate();
    void shortcutsWhileTypingWorkAsInALineEdit_data();
    void shortcutsWhileTypingWorkAsInALineEdit();
    void dateNotStoredStaysEmptyUntilSet();
    void pastedCodeIsFilteredAndSpread_data();
    void pastedCodeIsFilteredAndSpread();
    void sameCategoryAgainKeepsTheVariety();
    void closedDropDownsShowTheirLongestItem();
};

namespace {

// The way in decides which part of the date is current: Tab lands in the year, Shift+Tab in the
// day. Typing must replace the whole date in all three cases.
enum class Arrival { Tab, BackTab, Click };

// Puts the focus into the picker as the user would.
int pageOf(const QTabWidget *pages, const QWidget *control)
{
    // isAncestorOf also finds controls nested in group boxes or other containers on the page; -1
    // means that no page holds the control.
    for (int page = 0; page < pages->count(); ++page) {
        if (pages->widget(page)->isAncestorOf(control))
            return page;
    }
    return -1;
}

// Gets into the picker by a real Tab, Shift+Tab or click, because the focus reason affects what is
// selected on arrival. The neighbours are written out for ZZRQ and TYRQ only; another picker would
// start from the wrong control with Tab or Shift+Tab.
void arrive(TEditForm &form, QDateEdit *picker, Arrival arrival)
{
    // A control on a hidden page can't hold the focus, so the page has to be in front before any
    // setFocus.
    form.PageControl1->setCurrentIndex(1);
    switch (arrival) {
    case Arrival::Tab:
        // ZZRQ follows SYCH in the page's order, TYRQ follows JGYSRQ.
        (picker == form.date("ZZRQ") ? static_cast<QWidget *>(form.edit("SYCH")) : form.date("JGYSRQ"))
            ->setFocus(Qt::OtherFocusReason);
        pressKey(Qt::Key_Tab);
        break;
    case Arrival::BackTab:
        // TYRQ comes before WBZGZSH; ZZRQ, the page's last, before the save button.
        (picker == form.date("TYRQ") ? static_cast<QWidget *>(form.edit("WBZGZSH"))
                                     : static_cast<QWidget *>(form.Button1))
            ->setFocus(Qt::OtherFocusReason);
        pressKey(Qt::Key_Backtab);
        break;
    case Arrival::Click:
        // The picker may still have the focus, as after Enter in typedDateIsTakenWhole; moving it
        // away first makes the click a real arrival.
        form.edit("SBMC")->setFocus(Qt::OtherFocusReason);
        // The click goes to the line edit inside the picker, a third of the way along, so it lands
        // in the text and not on the drop-down arrow.
        QTest::mouseClick(picker->findChild<QLineEdit *>(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(picker->width() / 3, picker->height() / 2));
        break;
    }
}

} // namespace

void EditEntryTest::cleanup()
{
    // Qt Test calls this after each test function and data row, so windows waiting for deletion
    // don't reach into the next one.
    processDeferredDeletes();
}

void EditEntryTest::typedDateIsTakenWhole_data()
{
    QTest::addColumn<QString>("picker");
    QTest::addColumn<int>("arrival");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QDate>("date");

    // Three ways in times four spellings give twelve rows, each named after both.
    const struct
    {
        const char *name;
        Arrival arrival;
    } arrivals[] = {{"tab", Arrival::Tab}, {"shift+tab", Arrival::BackTab}, {"click", Arrival::Click}};
    for (const auto &way : arrivals) {
        // An int needs no meta type of its own in the data table; the test casts it back to
        // Arrival.
        const int arrival = int(way.arrival);
        QTest::addRow("%s, as shown", way.name) << "ZZRQ" << arrival << "2019/3/15" << QDate(2019, 3, 15);
        QTest::addRow("%s, two-digit month", way.name) << "ZZRQ" << arrival << "2019/12/5" << QDate(2019, 12, 5);
        QTest::addRow("%s, digits only", way.name) << "TYRQ" << arrival << "20180101" << QDate(2018, 1, 1);
        QTest::addRow("%s, dashes", way.name) << "TYRQ" << arrival << "2018-1-1" << QDate(2018, 1, 1);
    }
}

void EditEntryTest::typedDateIsTakenWhole()
{
    QFETCH(QString, picker);
    QFETCH(int, arrival);
    QFETCH(QString, typed);
    QFETCH(QDate, date);

    TestProgram program;
    QPointer<TEditForm> form = openNewForm(program);
    auto *field = qobject_cast<QDateEdit *>(form->control(picker));
    arrive(*form, field, Arrival(arrival));
    // Without this check a wrong tab order would send the text to another field and fail further
    // down with a misleading date.
    QCOMPARE(focusName(), picker);
    QTest::keyClicks(QApplication::focusWidget(), typed);
    // Leaving the field is what takes the typed text as a date.
    pressKey(Qt::Key_Tab);
    QCOMPARE(field->date(), date);
    QVERIFY(focusName() != picker);
    // A refusal message can come after the focus has moved; without running the events the list
    // would be empty too early.
    QCoreApplication::processEvents();
    QVERIFY(program.dialogs.shown.isEmpty());

    // Enter takes it too, and the field keeps the focus.
    arrive(*form, field, Arrival(arrival));
    // The field now holds the date of the first pass, so this also shows that new typing replaces
    // a typed date.
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("2017/7/7"));
    pressKey(Qt::Key_Return);
    QCOMPARE(field->date(), QDate(2017, 7, 7));
    QCOMPARE(focusName(), picker);
}

void EditEntryTest::typedTextThatIsNoDateIsRefused()
{
    TestProgram program;
    QPointer<TEditForm> form = openNewForm(program);
    // With everything else filled in, the refused date is the only thing that can stop the save;
    // the same form saves at the end.
    fillRequiredFields(*form);
    arrive(*form, form->date("ZZRQ"), Arrival::Tab);
    QTest::keyClicks(form->date("ZZRQ"), QStringLiteral("2019/13/45"));
    pressKey(Qt::Key_Tab);
    // The picker falls back to the date it had before the typing, while refusedText keeps what was
    // typed for the save to report.
    QCOMPARE(form->date("ZZRQ")->date(), QDate(2020, 1, 5));
    QCOMPARE(form->date("ZZRQ")->text(), QStringLiteral("2020/1/5"));
    QCOMPARE(static_cast<DatePicker *>(form->date("ZZRQ"))->refusedText(), QStringLiteral("2019/13/45"));
    // The refused field is marked by its background; JGYSRQ, which was not touched, serves as the
    // normal colour.
    QVERIFY(form->date("ZZRQ")->palette().color(QPalette::Base)
            != form->date("JGYSRQ")->palette().color(QPalette::Base));
    // Waits for the message, which is not there yet when the key press returns, and allows exactly
    // one.
    QTRY_COMPARE(program.dialogs.texts(QStringLiteral("message")).size(), 1);
    QVERIFY(program.dialogs.texts(QStringLiteral("message"))[0].contains(QStringLiteral("“2019/13/45”不是日期")));

    // The save says so again and stops there; nothing is stored.
    program.dialogs.clear();
    // Saving from the first page shows that the refusal brings the user back to page 1 and into
    // the field.
    form->PageControl1->setCurrentIndex(0);
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    const QStringList messages = program.dialogs.texts(QStringLiteral("message"));
    QCOMPARE(messages.size(), 1);
    QVERIFY(messages[0].startsWith(QStringLiteral("制造日期：")));
    QCOMPARE(form->PageControl1->currentIndex(), 1);
    QCOMPARE(focusName(), QStringLiteral("ZZRQ"));
    QCOMPARE(DatabaseReader(program.folder.ledger()).scalar(QStringLiteral("select count(*) from tz")).toInt(), 10);

    // Left again without typing, the shown date is the user's choice.
    pressKey(Qt::Key_Tab);
    // The kept text is what blocks the save, so it has to be gone before the next click on the
    // button.
    QVERIFY(static_cast<DatePicker *>(form->date("ZZRQ"))->refusedText().isEmpty());
    // Lets messages still on their way arrive before the list is cleared, so that afterwards it
    // holds only what the save says.
    QCoreApplication::processEvents();
    program.dialogs.clear();
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{QStringLiteral("保存成功！")});
}

void EditEntryTest::calendarAndArrowsStillSetTheDate()
{
    TestProgram program;
    QPointer<TEditForm> form = openNewForm(program);
    // A fixed start tells the sections apart: Up in the year gives 2021/1/5, in the day it would
    // give 2020/1/6.
    form->date("ZZRQ")->setDate(QDate(2020, 1, 5));
    arrive(*form, form->date("ZZRQ"), Arrival::Tab);
    // Tab arrives in the year: the arrow steps it.
    pressKey(Qt::Key_Up);
    QCOMPARE(form->date("ZZRQ")->date(), QDate(2021, 1, 5));
    // Shift+Tab arrives in the day.
    form->date("TYRQ")->setDate(QDate(2020, 1, 5));
    arrive(*form, form->date("TYRQ"), Arrival::BackTab);
    // In the day Down gives 2020/1/4; in the year it would give 2019/1/5.
    pressKey(Qt::Key_Down);
    QCOMPARE(form->date("TYRQ")->date(), QDate(2020, 1, 4));
    QCOMPARE(focusName(), QStringLiteral("TYRQ"));
    QVERIFY(form->date("ZZRQ")->calendarPopup());
    QVERIFY(form->date("ZZRQ")->calendarWidget());
}

namespace {

// The keys the picker gives a meaning of its own while one types: take the
// date, step it, turn the page, or put the date back.
bool pickerOwnKey(QKeyCombination key)
{
    // Compares the key without its modifiers, so Ctrl+Up or Shift+Enter are left out of the
    // comparison as well.
    switch (key.key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    case Qt::Key_Escape:
    case Qt::Key_Up:
    case Qt::Key_Down:
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        return true;
    // Only with Ctrl held do these turn the page; plain Tab is not counted here.
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
        return key.keyboardModifiers() & Qt::ControlModifier;
    default:
        return false;
    }
}

// What a key can change in a line edit. All four are compared because a copy changes only the
// clipboard, a cursor key perhaps only the cursor, and select-all the selection.
struct LineState
{
    QString text;
    QString selected;
    int cursor = 0;
    QString clipboard;
    bool operator==(const LineState &other) const
    {
        return text == other.text && selected == other.selected && cursor == other.cursor
               && clipboard == other.clipboard;
    }
};

QString describe(const LineState &state)
{
    return QStringLiteral("text “%1”, selected “%2”, cursor %3, clipboard “%4”")
        .arg(state.text, state.selected)
        .arg(state.cursor)
        .arg(state.clipboard);
}

// Types "2022" over the shown date, selects its last `selected` characters and presses `key`.
LineState typeThenPress(QWidget *target, QLineEdit *line, QKeyCombination key, int selected)
{
    // Set anew for each run, as a copy or cut overwrites it. The 7 makes a paste visible: "2022"
    // becomes "20227", or "207" with the last two characters selected.
    QGuiApplication::clipboard()->setText(QStringLiteral("7"));
    // Keys go to target and the state is read from line: for a picker these are the date edit and
    // the line edit inside it, for the reference one and the same widget.
    QTest::keyClicks(target, QStringLiteral("2022"));
    // Typing leaves the cursor at the end, so two steps of Shift+Left select "22" and put the
    // cursor at 2.
    for (int i = 0; i < selected; ++i)
        QTest::keyClick(target, Qt::Key_Left, Qt::ShiftModifier);
    QTest::keyClick(target, key.key(), key.keyboardModifiers());
    return {line->text(), line->selectedText(), line->cursorPosition(), QGuiApplication::clipboard()->text()};
}

} // namespace

void EditEntryTest::shortcutsWhileTypingWorkAsInALineEdit_data()
{
    QTest::addColumn<QString>("picker");
    QTest::addColumn<bool>("operatorWindow");
    // The bool tells the test which window to open: these pickers belong to the edit form, the
    // next three to the operator window.
    for (const char *name : {"ZZRQ", "JGYSRQ", "TYRQ", "JYRQ", "XCJYRQ", "SBBDRQ"})
        QTest::newRow(name) << name << false;
    for (const char *name : {"Issued", "Expires", "Renewed"})
        QTest::newRow(name) << name << true;
}

void EditEntryTest::shortcutsWhileTypingWorkAsInALineEdit()
{
    QFETCH(QString, picker);
    QFETCH(bool, operatorWindow);

    TestProgram program;
    // A QPointer turns null when the window is deleted, so the check after Esc can notice that
    // without touching freed memory.
    QPointer<QDialog> window;
    QLineEdit *other = nullptr;
    DatePicker *field = nullptr;
    if (!operatorWindow) {
        QPointer<TEditForm> form = openNewForm(program);
        window = form.data();
        other = form->edit("SBMC");
        field = static_cast<DatePicker *>(form->control(picker));
        // The six pickers need not share a page, so the page is looked up from the control.
        form->PageControl1->setCurrentIndex(pageOf(form->PageControl1, field));
    } else {
        auto *form = new TOperatorForm(*program.data, 0, &program.window());
        window = form;
        form->show();
        QVERIFY(QTest::qWaitForWindowActive(form));
        form->HasRenewed->setChecked(true);
        other = form->Name;
        field = form->findChild<DatePicker *>(picker);
    }
    QVERIFY(window && field);
    other->setFocus(Qt::OtherFocusReason);
    // Gives another field an undo history, so an undo or delete that went to the wrong field would
    // change "abc" and show in the check at the end.
    QTest::keyClicks(other, QStringLiteral("abc"));
    auto *line = field->findChild<QLineEdit *>();
    const QDate shown = field->date();

    // Goes through Qt's whole list of standard keys with the bindings of the running platform, so
    // the keys tried differ between platforms and a key without a binding is passed over.
    const QMetaEnum standardKeys = QMetaEnum::fromType<QKeySequence::StandardKey>();
    for (int k = 0; k < standardKeys.keyCount(); ++k) {
        const auto standard = QKeySequence::StandardKey(standardKeys.value(k));
        for (const QKeySequence &binding : QKeySequence::keyBindings(standard)) {
            const QKeyCombination key = binding[0];
            if (pickerOwnKey(key))
                continue;
            // Editing keys act differently on a selection: Backspace turns "2022" into "202", but
            // into "20" with two characters selected.
            for (const int selected : {0, 2}) {
                const QString name = QStringLiteral("%1 (%2), %3 selected")
                                         .arg(QLatin1String(standardKeys.key(k)), binding.toString())
                                         .arg(selected);
                // A fresh line edit with the same text, all selected, is the model: the picker has
                // to end up in the state that plain QLineEdit reaches with the same keys.
                QLineEdit reference;
                reference.setText(line->text());
                reference.selectAll();
                const LineState expected = typeThenPress(&reference, &reference, key, selected);

                // From the second round on the field already has the focus and this changes
                // nothing; the typing then replaces the date only because Esc left it selected.
                field->setFocus(Qt::TabFocusReason);
                QVERIFY2(field->hasFocus(), qPrintable(name));
                const LineState got = typeThenPress(field, line, key, selected);
                QVERIFY2(got == expected, qPrintable(name + QStringLiteral(": ") + describe(got)
                                                     + QStringLiteral(" instead of ") + describe(expected)));
                // Esc gives up the typing: the date is as before and selected
                // for the next typing, the window stays.
                QVERIFY2(field->hasFocus(), qPrintable(name));
                QTest::keyClick(field, Qt::Key_Escape);
                // Esc closes a QDialog by default, so the picker has to use the key up itself.
                QVERIFY2(window && window->isVisible(), qPrintable(name));
                QVERIFY2(field->date() == shown, qPrintable(name));
                QCOMPARE(line->text(), dateText::format(shown));
                QCOMPARE(line->selectedText(), line->text());
            }
        }
    }
    // What was typed elsewhere is still there, and nothing was refused on the way.
    QCOMPARE(other->text(), QStringLiteral("abc"));
    QVERIFY(field->refusedText().isEmpty());
    QCoreApplication::processEvents();
    QVERIFY(program.dialogs.texts(QStringLiteral("message")).isEmpty());
    // This window was made here with new from *program.data, so it goes while program still
    // exists.
    if (operatorWindow)
        delete window.data();
}

void EditEntryTest::dateNotStoredStaysEmptyUntilSet()
{
    TestProgram program;
    // As an import leaves a device: no change date, no acceptance date.
    const qint64 id = insertCopy(program, 9, {{"SBBDRQ", QVariant()}, {"JGYSRQ", ""}});
    // Reads the ledger through a new reader at each call, so it sees what was saved last. coalesce
    // makes NULL and '' alike, so "|" means that neither date is stored.
    const auto stored = [&program, id] {
        return DatabaseReader(program.folder.ledger())
            .scalar(QStringLiteral("select coalesce(SBBDRQ, '') || '|' || coalesce(JGYSRQ, '') from tz where ID = ?"),
                    {id})
            .toString();
    };
    QPointer<TEditForm> form = openDevice(program, id);
    auto *change = static_cast<DatePicker *>(form->date("SBBDRQ"));
    auto *acceptance = static_cast<DatePicker *>(form->date("JGYSRQ"));
    QVERIFY(change->isEmpty());
    QVERIFY(acceptance->isEmpty());
    // Trimmed because an empty picker may show blanks instead of no text at all.
    QCOMPARE(change->text().trimmed(), QString());
    QVERIFY(program.dialogs.shown.isEmpty());

    // Saved untouched, neither the picker's start date nor today is written;
    // the order of 制造日期 and an empty 竣工验收日期 is not checked.
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{QStringLiteral("保存成功！")});
    QCOMPARE(stored(), QStringLiteral("|"));
    // Finishes with the first form before the same device is opened again.
    processDeferredDeletes();

    program.dialogs.clear();
    form = openDevice(program, id);
    // The old pointers belong to the first form; the second one has pickers of its own.
    change = static_cast<DatePicker *>(form->date("SBBDRQ"));
    acceptance = static_cast<DatePicker *>(form->date("JGYSRQ"));
    form->PageControl1->setCurrentIndex(pageOf(form->PageControl1, change));
    // Left with nothing typed, the field stays empty without a word.
    change->setFocus(Qt::TabFocusReason);
    // Backspace is an edit that leaves nothing typed, which must not count as a refused date.
    pressKey(Qt::Key_Backspace);
    pressKey(Qt::Key_Tab);
    QVERIFY(change->isEmpty());
    QVERIFY(change->refusedText().isEmpty());
    // The arrows start from today.
    change->setFocus(Qt::TabFocusReason);
    // The first step from an empty field gives today itself, not today plus one.
    pressKey(Qt::Key_Up);
    QCOMPARE(change->date(), dateText::todayDate());
    // The calendar opens on today's month, not on the empty field's minimum.
    form->PageControl1->setCurrentIndex(pageOf(form->PageControl1, acceptance));
    // Four pixels from the right edge is the drop-down arrow, which opens the calendar; further
    // left the click would only enter the text.
    QTest::mouseClick(acceptance, Qt::LeftButton, Qt::NoModifier,
                      QPoint(acceptance->width() - 4, acceptance->height() / 2));
    QCalendarWidget *calendar = acceptance->calendarWidget();
    QTRY_VERIFY(calendar->isVisible());
    QCOMPARE(calendar->yearShown(), dateText::todayDate().year());
    QCOMPARE(calendar->monthShown(), dateText::todayDate().month());
    // Closing the calendar without a choice must not turn the month it showed into a date.
    QTest::keyClick(calendar, Qt::Key_Escape);
    QTRY_VERIFY(!calendar->isVisible());
    QVERIFY(acceptance->isEmpty());
    acceptance->setFocus(Qt::TabFocusReason);
    QTest::keyClicks(acceptance, QStringLiteral("2023/7/1"));
    pressKey(Qt::Key_Tab);

    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{QStringLiteral("保存成功！")});
    // One date came from the arrow key and one from typing; both are stored in the unpadded form,
    // as in 2023/7/1.
    QCOMPARE(stored(), dateText::format(dateText::todayDate()) + QStringLiteral("|2023/7/1"));
}

void EditEntryTest::pastedCodeIsFilteredAndSpread_data()
{
    QTest::addColumn<QString>("block");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QStringList>("blocks"); // 2 to 4 afterwards
    QTest::addColumn<int>("messages");

    // Only the digits of "12ab-3" stay, and 123 is too short to run on into the next block.
    QTest::newRow("letters and dashes") << "SBZCDB2" << "12ab-3" << QStringList{"123", "", ""} << 0;
    // Six digits in the last block are cut to its four; the rest is dropped and doesn't go back to
    // the blocks before.
    QTest::newRow("more than fits") << "SBZCDB4" << "1 2 3 4 5 6" << QStringList{"", "", "1234"} << 0;
    // Twenty digits count as a whole code wherever they are pasted: the first four match block 1
    // and the rest fills blocks 2 to 4.
    QTest::newRow("whole code") << "SBZCDB2" << "5110-440120-240060-0009" << QStringList{"440120", "240060", "0009"}
                                << 0;
    // Sixteen digits are blocks 2 to 4 together, so they start at block 2 although the paste went
    // into block 3.
    QTest::newRow("typed blocks") << "SBZCDB3" << "440120 240060 0009" << QStringList{"440120", "240060", "0009"}
                                  << 0;
    // 5210 is not the 5110 of the chosen variety: the other blocks are still filled, and one
    // message tells the user.
    QTest::newRow("code of another variety") << "SBZCDB2" << "52104401202400600009"
                                             << QStringList{"440120", "240060", "0009"} << 1;
    QTest::newRow("nothing usable") << "SBZCDB2" << "abc" << QStringList{"", "", ""} << 0;
}

void EditEntryTest::pastedCodeIsFilteredAndSpread()
{
    QFETCH(QString, block);
    QFETCH(QString, pasted);
    QFETCH(QStringList, blocks);
    QFETCH(int, messages);

    TestProgram program;
    QPointer<TEditForm> form = openNewForm(program);
    // The category comes first because choosing it refills the varieties; the variety then sets
    // block 1 to 5110.
    chooseItem(form->choice("SMGZS"), 0);
    chooseItem(form->choice("SBBZ"), 0);
    QCOMPARE(form->edit("SBZCDB1")->text(), QStringLiteral("5110"));
    QGuiApplication::clipboard()->setText(pasted);
    auto *edit = qobject_cast<QLineEdit *>(form->control(block));
    edit->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    QCOMPARE((QStringList{form->edit("SBZCDB2")->text(), form->edit("SBZCDB3")->text(), form->edit("SBZCDB4")->text()}),
             blocks);
    // Block 1 follows the variety and is never overwritten by a paste, not even by the code
    // starting with 5210.
    QCOMPARE(form->edit("SBZCDB1")->text(), QStringLiteral("5110"));
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")).size(), messages);
}

void EditEntryTest::sameCategoryAgainKeepsTheVariety()
{
    TestProgram program;
    QPointer<TEditForm> form = openDevice(program, 8);
    QCOMPARE(form->choice("SBBZ")->currentText(), QStringLiteral("牵引车辆（原目录）"));
    const int category = form->choice("SMGZS")->currentIndex();
    // Picked again from the open list.
    form->choice("SMGZS")->showPopup();
    // The open list stands on the current category, so Return picks the same one again.
    QTest::keyClick(form->choice("SMGZS")->view(), Qt::Key_Return);
    QCOMPARE(form->choice("SMGZS")->currentIndex(), category);
    QCOMPARE(form->choice("SBBZ")->currentText(), QStringLiteral("牵引车辆（原目录）"));
    // VarietyCodes has one entry for each item of the drop-down; different lengths would mean that
    // an index no longer leads to its code.
    QCOMPARE(form->VarietyCodes.size(), form->choice("SBBZ")->count());

    // Another category empties the varieties, and back again offers them anew.
    chooseItem(form->choice("SMGZS"), category == 0 ? 1 : 0);
    QCOMPARE(form->choice("SBBZ")->currentIndex(), -1);
    chooseItem(form->choice("SMGZS"), category);
    // Coming back does not restore the earlier variety; the user has to choose again.
    QCOMPARE(form->choice("SBBZ")->currentIndex(), -1);
    QVERIFY(form->choice("SBBZ")->count() > 0);
    QCOMPARE(form->VarietyCodes.size(), form->choice("SBBZ")->count());
}

void EditEntryTest::closedDropDownsShowTheirLongestItem()
{
    TestProgram program;
    QPointer<TEditForm> form = openNewForm(program);
    const auto showsWhole = [](QComboBox *dropDown) {
        // As the user sees it: once the layout has followed the new items.
        QCoreApplication::processEvents();
        int longest = 0;
        for (int i = 0; i < dropDown->count(); ++i)
            longest = std::max(longest, dropDown->fontMetrics().horizontalAdvance(dropDown->itemText(i)));
        // Asks the style for the part of the closed box that is left for text, as frame and arrow
        // take up some of its width.
        QStyleOptionComboBox option;
        option.initFrom(dropDown);
        const QRect field = dropDown->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                              QStyle::SC_ComboBoxEditField, dropDown);
        // An empty list has a longest item of 0 and would fit anywhere, so it counts as a failure.
        return dropDown->count() > 0 && dropDown->contentsRect().width() >= longest && field.width() >= longest;
    };
    // Each category brings its own varieties, so the width has to be right again after every
    // choice.
    for (int category = 0; category < form->choice("SMGZS")->count(); ++category) {
        chooseItem(form->choice("SMGZS"), category);
        QVERIFY2(showsWhole(form->choice("SMGZS")), qPrintable(form->choice("SMGZS")->currentText()));
        // A category may have no varieties, and showsWhole would report its empty list as a
        // failure.
        if (form->choice("SBBZ")->count() > 0)
            QVERIFY2(showsWhole(form->choice("SBBZ")), qPrintable(form->choice("SMGZS")->currentText()));
    }
    QVERIFY(showsWhole(form->choice("GSGLDM")));
    QVERIFY(showsWhole(form->choice("JYDW")));
    // The window still holds everything, at its designed size.
    QCOMPARE(form->size(), QSize(783, 509));
}

LUTING_TEST_MAIN(EditEntryTest)
#include "edit_entry_test.moc"

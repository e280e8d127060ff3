#include "date_picker.h"
#include "edit_support.h"

#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QLineEdit>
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
};

namespace {

enum class Arrival { Tab, BackTab, Click };

// Puts the focus into the picker as the user would.
void arrive(TEditForm &form, QDateEdit *picker, Arrival arrival)
{
    form.PageControl1->setCurrentIndex(1);
    switch (arrival) {
    case Arrival::Tab:
        // ZZRQ follows SYCH in the page's order, TYRQ follows JGYSRQ.
        (picker == form.ZZRQ ? static_cast<QWidget *>(form.SYCH) : form.JGYSRQ)->setFocus(Qt::OtherFocusReason);
        pressKey(Qt::Key_Tab);
        break;
    case Arrival::BackTab:
        // TYRQ comes before WBZGZSH; ZZRQ, the page's last, before the save button.
        (picker == form.TYRQ ? static_cast<QWidget *>(form.WBZGZSH) : static_cast<QWidget *>(form.Button1))->setFocus(Qt::OtherFocusReason);
        pressKey(Qt::Key_Backtab);
        break;
    case Arrival::Click:
        form.SBMC->setFocus(Qt::OtherFocusReason);
        QTest::mouseClick(picker->findChild<QLineEdit *>(), Qt::LeftButton, Qt::NoModifier,
                          QPoint(picker->width() / 3, picker->height() / 2));
        break;
    }
}

} // namespace

void EditEntryTest::cleanup()
{
    delete EditForm;
    processDeferredDeletes();
}

void EditEntryTest::typedDateIsTakenWhole_data()
{
    QTest::addColumn<QString>("picker");
    QTest::addColumn<int>("arrival");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QDate>("date");

    const struct
    {
        const char *name;
        Arrival arrival;
    } arrivals[] = {{"tab", Arrival::Tab}, {"shift+tab", Arrival::BackTab}, {"click", Arrival::Click}};
    for (const auto &way : arrivals) {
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
    QCOMPARE(focusName(), picker);
    QTest::keyClicks(QApplication::focusWidget(), typed);
    pressKey(Qt::Key_Tab);
    QCOMPARE(field->date(), date);
    QVERIFY(focusName() != picker);
    QCoreApplication::processEvents();
    QVERIFY(program.dialogs.shown.isEmpty());

    // Enter takes it too, and the field keeps the focus.
    arrive(*form, field, Arrival(arrival));
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("2017/7/7"));
    pressKey(Qt::Key_Return);
    QCOMPARE(field->date(), QDate(2017, 7, 7));
    QCOMPARE(focusName(), picker);
}

void EditEntryTest::typedTextThatIsNoDateIsRefused()
{
    TestProgram program;
    QPointer<TEditForm> form = openNewForm(program);
    fillRequiredFields(*form);
    arrive(*form, form->ZZRQ, Arrival::Tab);
    QTest::keyClicks(form->ZZRQ, QStringLiteral("2019/13/45"));
    pressKey(Qt::Key_Tab);
    QCOMPARE(form->ZZRQ->date(), QDate(2020, 1, 5));
    QCOMPARE(form->ZZRQ->text(), QStringLiteral("2020/1/5"));
    QCOMPARE(static_cast<DatePicker *>(form->ZZRQ)->refusedText(), QStringLiteral("2019/13/45"));
    QVERIFY(form->ZZRQ->palette().color(QPalette::Base) != form->JGYSRQ->palette().color(QPalette::Base));
    QTRY_COMPARE(program.dialogs.texts(QStringLiteral("message")).size(), 1);
    QVERIFY(program.dialogs.texts(QStringLiteral("message"))[0].contains(QStringLiteral("“2019/13/45”不是日期")));

    // The save says so again and stops there; nothing is stored.
    program.dialogs.clear();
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
    QVERIFY(static_cast<DatePicker *>(form->ZZRQ)->refusedText().isEmpty());
    QCoreApplication::processEvents();
    program.dialogs.clear();
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{QStringLiteral("保存成功！")});
}

void EditEntryTest::calendarAndArrowsStillSetTheDate()
{
    TestProgram program;
    QPointer<TEditForm> form = openNewForm(program);
    form->ZZRQ->setDate(QDate(2020, 1, 5));
    arrive(*form, form->ZZRQ, Arrival::Tab);
    // Tab arrives in the year: the arrow steps it.
    pressKey(Qt::Key_Up);
    QCOMPARE(form->ZZRQ->date(), QDate(2021, 1, 5));
    // Shift+Tab arrives in the day.
    form->TYRQ->setDate(QDate(2020, 1, 5));
    arrive(*form, form->TYRQ, Arrival::BackTab);
    pressKey(Qt::Key_Down);
    QCOMPARE(form->TYRQ->date(), QDate(2020, 1, 4));
    QCOMPARE(focusName(), QStringLiteral("TYRQ"));
    QVERIFY(form->ZZRQ->calendarPopup());
    QVERIFY(form->ZZRQ->calendarWidget());
}

LUTING_TEST_MAIN(EditEntryTest)
#include "edit_entry_test.moc"

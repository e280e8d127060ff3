#include "date_picker.h"
#include "edit_support.h"

#include <QClipboard>
#include <QComboBox>
#include <QDateEdit>
#include <QAbstractItemView>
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
    void pastedCodeIsFilteredAndSpread_data();
    void pastedCodeIsFilteredAndSpread();
    void sameCategoryAgainKeepsTheVariety();
    void closedDropDownsShowTheirLongestItem();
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

void EditEntryTest::pastedCodeIsFilteredAndSpread_data()
{
    QTest::addColumn<QString>("block");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QStringList>("blocks"); // 2 to 4 afterwards
    QTest::addColumn<int>("messages");

    QTest::newRow("letters and dashes") << "SBZCDB2" << "12ab-3" << QStringList{"123", "", ""} << 0;
    QTest::newRow("more than fits") << "SBZCDB4" << "1 2 3 4 5 6" << QStringList{"", "", "1234"} << 0;
    QTest::newRow("whole code") << "SBZCDB2" << "5110-440120-240060-0009" << QStringList{"440120", "240060", "0009"}
                                << 0;
    QTest::newRow("typed blocks") << "SBZCDB3" << "440120 240060 0009" << QStringList{"440120", "240060", "0009"}
                                  << 0;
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
    chooseItem(form->SMGZS, 0);
    chooseItem(form->SBBZ, 0);
    QCOMPARE(form->SBZCDB1->text(), QStringLiteral("5110"));
    QGuiApplication::clipboard()->setText(pasted);
    auto *edit = qobject_cast<QLineEdit *>(form->control(block));
    edit->setFocus(Qt::OtherFocusReason);
    QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    QCOMPARE((QStringList{form->SBZCDB2->text(), form->SBZCDB3->text(), form->SBZCDB4->text()}), blocks);
    QCOMPARE(form->SBZCDB1->text(), QStringLiteral("5110"));
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")).size(), messages);
}

void EditEntryTest::sameCategoryAgainKeepsTheVariety()
{
    TestProgram program;
    QPointer<TEditForm> form = openDevice(program, 8);
    QCOMPARE(form->SBBZ->currentText(), QStringLiteral("牵引车辆（原目录）"));
    const int category = form->SMGZS->currentIndex();
    // Picked again from the open list.
    form->SMGZS->showPopup();
    QTest::keyClick(form->SMGZS->view(), Qt::Key_Return);
    QCOMPARE(form->SMGZS->currentIndex(), category);
    QCOMPARE(form->SBBZ->currentText(), QStringLiteral("牵引车辆（原目录）"));
    QCOMPARE(form->VarietyCodes.size(), form->SBBZ->count());

    // Another category empties the varieties, and back again offers them anew.
    chooseItem(form->SMGZS, category == 0 ? 1 : 0);
    QCOMPARE(form->SBBZ->currentIndex(), -1);
    chooseItem(form->SMGZS, category);
    QCOMPARE(form->SBBZ->currentIndex(), -1);
    QVERIFY(form->SBBZ->count() > 0);
    QCOMPARE(form->VarietyCodes.size(), form->SBBZ->count());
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
        QStyleOptionComboBox option;
        option.initFrom(dropDown);
        const QRect field = dropDown->style()->subControlRect(QStyle::CC_ComboBox, &option,
                                                              QStyle::SC_ComboBoxEditField, dropDown);
        return dropDown->count() > 0 && dropDown->contentsRect().width() >= longest && field.width() >= longest;
    };
    for (int category = 0; category < form->SMGZS->count(); ++category) {
        chooseItem(form->SMGZS, category);
        QVERIFY2(showsWhole(form->SMGZS), qPrintable(form->SMGZS->currentText()));
        if (form->SBBZ->count() > 0)
            QVERIFY2(showsWhole(form->SBBZ), qPrintable(form->SMGZS->currentText()));
    }
    QVERIFY(showsWhole(form->GSGLDM));
    QVERIFY(showsWhole(form->JYDW));
    // The window still holds everything, at its designed size.
    QCOMPARE(form->size(), QSize(783, 509));
}

LUTING_TEST_MAIN(EditEntryTest)
#include "edit_entry_test.moc"

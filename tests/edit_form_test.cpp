/*
 * Drives the registration form through its widgets and compares what they show with fixed
 * expectations. The test functions build their own TestProgram, open the form through it, act on
 * it with keys, mouse clicks or setters, and read back widget state. Dialogs raised meanwhile are
 * recorded in program.dialogs, so a test can also require that none appeared. A separate
 * DatabaseReader changes the ledger or checks it behind the form's back. Forms are held in a
 * QPointer, which turns null once processDeferredDeletes() has destroyed the closed form.
 */
#include "date_text.h"
#include "edit_support.h"
#include "schema.h"

#include <QComboBox>
#include <QDateEdit>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabWidget>

// The registration form's window, its lookups and the code and plate entry.
class EditFormTest : public QObject
{
    Q_OBJECT

private slots:
    // QtTest recognises this name and calls it after each test function and after each data row,
    // so it is not a test of its own.
    void cleanup();
    void newFormShowsEveryFieldWithItsSettings();
    void labelsLeadToTheirFields();
    void tabKeyFollowsThePageOrder();
    void everyOpeningIsAFreshForm();
    void lookupsOfferTheCatalogueInOrder();
    void failedLookupsKeepListsAndCodesInStep();
    void inspectionUnitCodeFollowsTheUnit();
    void codeBlocksTakeDigitsAndAdvance();
    void plateNumberTakesAnyText();
    // The _data suffix ties this slot to the test of the same name, which QtTest then runs once
    // for each row added here.
    void unitCodeFieldShowsAWholeCode_data();
    void unitCodeFieldShowsAWholeCode();
};

namespace {

// Reads by index, so one comparison of the result checks the texts, their order and their number.
// An empty list gives an empty QStringList.
QStringList itemsOf(const QComboBox *dropDown)
{
    QStringList items;
    for (int i = 0; i < dropDown->count(); ++i)
        items << dropDown->itemText(i);
    return items;
}

// The form's own controls: those named like the ledger's columns.
QList<QWidget *> namedControls(TEditForm &form)
{
    // Needs a capital followed only by capitals and digits, so SBZCDB1 passes while Button1 fails
    // at its first small letter. The type test below then drops radio buttons such as SBXH1, whose
    // names do pass.
    static const QRegularExpression columnName(QStringLiteral("^[A-Z][A-Z0-9]+$"));
    QList<QWidget *> controls;
    for (QWidget *widget : form.findChildren<QWidget *>()) {
        if (columnName.match(widget->objectName()).hasMatch()
            && (qobject_cast<QLineEdit *>(widget) || qobject_cast<QComboBox *>(widget)
                || qobject_cast<QDateEdit *>(widget)))
            controls << widget;
    }
    return controls;
}

} // namespace

void EditFormTest::newFormShowsEveryFieldWithItsSettings()
{
    TestProgram program;
    QPointer<TEditForm> form = openNewForm(program);
    QVERIFY(form);
    // Tag carries the mode of the opening: 1 for a new device, 2 for a stored one being modified.
    QCOMPARE(form->Tag, 1);
    QCOMPARE(form->windowTitle(), QStringLiteral("场(厂)内专用机动车辆使用登记表"));
    QCOMPARE(form->size(), QSize(783, 509));
    // With equal minimum and maximum sizes the user cannot resize the window, so the positions
    // checked elsewhere hold for the whole life of the form.
    QCOMPARE(form->minimumSize(), form->maximumSize());
    // The pages and the button panel share the window's height without a gap: 468 + 41 = 509.
    QCOMPARE(form->PageControl1->size(), QSize(783, 468));
    QCOMPARE(form->Panel1->height(), 41);
    QCOMPARE(form->PageControl1->count(), 3);
    const QStringList pages{"单位基本信息", "设备基本信息", "检验信息"};
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(form->PageControl1->tabText(i), pages[i]);
        // Indexes count from 0 but the object names from 1, so page 0 is TabSheet1.
        QCOMPARE(form->PageControl1->widget(i)->objectName(), QStringLiteral("TabSheet%1").arg(i + 1));
    }
    QCOMPARE(form->PageControl1->currentIndex(), 0);
    QCOMPARE(form->Button1->text(), QStringLiteral("保存"));
    QCOMPARE(form->Button2->text(), QStringLiteral("退出"));
    QCOMPARE(form->Button1->size(), QSize(75, 25));
    QVERIFY(form->Button1->x() < form->Button2->x());

    // Every column the form edits has its control under its own name.
    for (const schema::Column &column : schema::columns()) {
        // Only these three roles promise a widget under the column's own name; columns of other
        // roles are passed over. On failure the message names the column without a control.
        const QString name = QString::fromLatin1(column.name);
        if (column.role == schema::Role::Text || column.role == schema::Role::FixedText
            || column.role == schema::Role::PickerDate)
            QVERIFY2(form->findChild<QWidget *>(name), qPrintable(name));
    }
    QCOMPARE(form->findChild<QLineEdit *>(QStringLiteral("SGFSRQ")), form->edit("SGFSRQ"));
    QVERIFY(form->findChild<QFrame *>(QStringLiteral("Bevel1")));

    // Sky blue on exactly the checked fields and TYRQ.
    QStringList skyBlue;
    for (QWidget *control : namedControls(*form)) {
        // Base is the background of entry fields, compared here by exact colour. Collecting the
        // names first means that a field wrongly coloured fails the test just as a missing one
        // does.
        if (control->palette().color(QPalette::Base) == QColor(166, 202, 240))
            skyBlue << control->objectName();
    }
    // findChildren() returns widgets in object tree order, so both lists are sorted to keep that
    // order out of the comparison.
    skyBlue.sort();
    QStringList expected{"SBSYDW", "SYDWDM", "SMGZS", "SBBZ", "SBZCDB1", "SBZCDB2", "SBZCDB3", "SBZCDB4",
                         "GSGLDM", "CNCLEDZH", "SBMC", "QZJXZH", "QZJXTSLJ", "GZJB", "ZXJL", "ZZRQ", "JGYSRQ",
                         "TYRQ", "JYDW", "JYDWDM", "JYRQ", "JYLB", "ZYWT", "JYJL", "BGSBH", "XCJYRQ"};
    expected.sort();
    QCOMPARE(skyBlue, expected);

    // Fixed texts, disabled fields and limits.
    QCOMPARE(form->edit("ZCDJJG")->text(), QStringLiteral("朔原登记署"));
    QCOMPARE(form->choice("SBLB")->currentText(), QStringLiteral("场(厂)内专用机动车辆"));
    // The text above is shown although the list has no items, which works only because the box is
    // editable; a plain drop-down would have nothing to show.
    QCOMPARE(form->choice("SBLB")->count(), 0);
    QVERIFY(form->choice("SBLB")->isEditable());
    QCOMPARE(form->edit("CNCLEDZH1")->text(), QStringLiteral("厂内-粤A·"));
    // Listing all disabled fields, instead of testing five, also catches one disabled by accident,
    // including through a disabled parent.
    QStringList disabled;
    for (QWidget *control : namedControls(*form)) {
        if (!control->isEnabled())
            disabled << control->objectName();
    }
    disabled.sort();
    QCOMPARE(disabled, (QStringList{"CNCLEDZH1", "JYDWDM", "SBLB", "SBZCDB1", "ZCDJJG"}));
    // The three typed blocks hold 6 + 6 + 4 = 16 characters. With the four-digit variety code in
    // block 1, such as 5130, a whole code has 20.
    QCOMPARE(form->edit("SBZCDB2")->maxLength(), 6);
    QCOMPARE(form->edit("SBZCDB3")->maxLength(), 6);
    QCOMPARE(form->edit("SBZCDB4")->maxLength(), 4);
    QCOMPARE(itemsOf(form->choice("JYDW")), (QStringList{"蔚屿鉴定所", "青澄评价站"}));
    QCOMPARE(itemsOf(form->choice("JYDWDM")), (QStringList{"731906258", "620471393"}));
    QVERIFY(!form->choice("JYDW")->isEditable());
    QVERIFY(form->choice("JYDWDM")->isEditable());

    // Opening state: nothing chosen, trailer "是", five dates at today.
    for (QComboBox *dropDown : {form->choice("SMGZS"), form->choice("SBBZ"), form->choice("GSGLDM"),
                                form->choice("JYDW"), form->choice("JYDWDM")}) {
        // Index and text are both checked, because an editable box can show text with no item
        // chosen, as SBLB does.
        QCOMPARE(dropDown->currentIndex(), -1);
        QCOMPARE(dropDown->currentText(), QString());
    }
    QVERIFY(form->flag("SBXH1")->isChecked());
    QVERIFY(!form->flag("SBXH2")->isChecked());
    QCOMPARE(form->flag("SBXH1")->text(), QStringLiteral("是"));
    QCOMPARE(form->flag("SBXH2")->text(), QStringLiteral("否"));
    for (QDateEdit *picker :
         {form->date("ZZRQ"), form->date("JGYSRQ"), form->date("TYRQ"), form->date("JYRQ"), form->date("XCJYRQ")})
        QCOMPARE(picker->date(), QDate::currentDate());
    // SBBDRQ opens at a fixed day instead of today, so it is compared apart from the loop above.
    QCOMPARE(form->date("SBBDRQ")->date(), QDate(2012, 8, 7));
    // The search covers all pickers on the form, not just the six named above, so one added later
    // must follow the same popup and format rules.
    for (QDateEdit *picker : form->findChildren<QDateEdit *>()) {
        QVERIFY(picker->calendarPopup());
        QCOMPARE(picker->displayFormat(), dateText::pattern());
        QCOMPARE(picker->displayedSections(), QDateTimeEdit::YearSection | QDateTimeEdit::MonthSection
                                                  | QDateTimeEdit::DaySection);
    }
    // isVisible() is also false for a field on a page that is not in front. The parent check rules
    // that out: ID sits on the form itself and is hidden in its own right. It stays empty here
    // because it carries the number of a stored device.
    QVERIFY(!form->ID->isVisible());
    QCOMPARE(form->ID->parentWidget(), form.data());
    QVERIFY(form->ID->text().isEmpty());
    form->close();
}

// Takes a label ending in a full-width colon as a field's label and its buddy as the field, then
// checks that the two stand together on the page.
void EditFormTest::labelsLeadToTheirFields()
{
    TestProgram program;
    QPointer<TEditForm> form = openNewForm(program);
    int labels = 0;
    for (int page = 0; page < form->PageControl1->count(); ++page) {
        // A page is laid out when it is shown.
        form->PageControl1->setCurrentIndex(page);
        for (QLabel *label : form->PageControl1->widget(page)->findChildren<QLabel *>()) {
            if (!label->text().endsWith(QStringLiteral("：")))
                continue;
            ++labels;
            QVERIFY2(label->buddy(), qPrintable(label->text()));
            // The label stands immediately left of its field (or of the field's
            // fixed first part), in the same row.
            const QRect field = label->buddy()->geometry();
            // In these two rows the disabled first part, SBZCDB1 or CNCLEDZH1, lies between the
            // label and its buddy, so the 40 pixel limit on the gap cannot apply.
            const bool pastFixedPart =
                label->buddy() == form->edit("SBZCDB2") || label->buddy() == form->edit("CNCLEDZH");
            // geometry() is relative to the parent widget, so these comparisons hold only while
            // label and field share the same parent.
            QVERIFY2(label->geometry().right() < field.left()
                         && (pastFixedPart || field.left() - label->geometry().right() < 40),
                     qPrintable(label->text()));
            // Centres are compared, not top edges, because a label and its field may differ in
            // height; 3 pixels allow for rounding and small offsets.
            QVERIFY2(qAbs(label->geometry().center().y() - field.center().y()) <= 3, qPrintable(label->text()));
            QVERIFY2(form->PageControl1->widget(page)->rect().contains(field), qPrintable(label->text()));
        }
    }
    // The count keeps the loop from passing with nothing checked, for example if the labels lost
    // their colon or a page came up empty.
    QCOMPARE(labels, 73);
    // Gives the buddy's name for the first label with exactly this text, or an empty string if
    // there is none, which then fails the comparison. It uses buddy() without a null test because
    // the loop above has already required one for labels ending in a colon.
    const auto buddyOf = [&](const QString &text) -> QString {
        for (QLabel *label : form->findChildren<QLabel *>()) {
            if (label->text() == text)
                return label->buddy()->objectName();
        }
        return QString();
    };
    QCOMPARE(buddyOf(QStringLiteral("使用单位名称：")), QStringLiteral("SBSYDW"));
    QCOMPARE(buddyOf(QStringLiteral("检验单位代码：")), QStringLiteral("JYDWDM"));
    // Past the fixed parts to the part that takes input.
    QCOMPARE(buddyOf(QStringLiteral("注册代码：")), QStringLiteral("SBZCDB2"));
    QCOMPARE(buddyOf(QStringLiteral("车辆牌照：")), QStringLiteral("CNCLEDZH"));
    QCOMPARE(buddyOf(QStringLiteral("是否拖车：")), QStringLiteral("SBXH1"));
    form->close();
}

void EditFormTest::tabKeyFollowsThePageOrder()
{
    TestProgram program;
    QPointer<TEditForm> form = openNewForm(program);
    QCOMPARE(focusName(), QStringLiteral("SBSYDW"));
    QStringList visited;
    // The name is noted before the key is pressed, so the first entry is the field focused at
    // opening. The 25 rounds cover 23 stops on the first page and then the two buttons; the
    // disabled SBZCDB1 is not a stop.
    for (int i = 0; i < 25; ++i) {
        visited << focusName();
        pressKey(Qt::Key_Tab);
    }
    QCOMPARE(visited, QStringList({"SBSYDW", "SYDWDM", "SBCQDW", "CQDWDM", "SYDWDZ", "GSGLDM", "SMGZS", "SBBZ",
                             "SBZCDB2", "SBZCDB3", "SBZCDB4", "CQDWZC", "CQDWYZBM", "SYDWYZBM", "AQGLBM", "TJYSDW",
                             "AQGLRY", "TJDW", "CQFRDBR", "CQDWGLR", "CQDWDH", "AQGLLXDH", "SBCZRY", "Button1",
                             "Button2"}));

    // The Tab key reaches only the checked one of the trailer pair.
    form->PageControl1->setCurrentIndex(1);
    // Starts again from SBSYDD on each call, so the result does not depend on where the last call
    // left the focus. Two presses are needed: the first must land on the checked flag and the
    // second must already be past the pair.
    const auto afterUseSite = [&] {
        form->edit("SBSYDD")->setFocus();
        QStringList next;
        for (int i = 0; i < 2; ++i) {
            pressKey(Qt::Key_Tab);
            next << focusName();
        }
        return next;
    };
    QCOMPARE(afterUseSite(), QStringList({"SBXH1", "QZJXZH"}));
    form->flag("SBXH2")->setChecked(true);
    QCOMPARE(afterUseSite(), QStringList({"SBXH2", "QZJXZH"}));
    form->edit("SBSYDD")->setFocus();
    pressKey(Qt::Key_Tab);
    // Backward movement is tried both as Tab with Shift, here, and as Backtab further down, which
    // is the key Qt commonly reports for Shift+Tab.
    pressKey(Qt::Key_Tab, Qt::ShiftModifier);
    QCOMPARE(focusName(), QStringLiteral("SBSYDD"));

    // Tab leaves a date picker at once, forwards and backwards.
    form->edit("TJYSBKBH")->setFocus();
    // A plain QDateEdit uses Tab to step through year, month and day before it lets go. Three
    // presses from TJYSBKBH reach JGYSRQ, TYRQ and WBZGZSH only if a picker is left after one
    // press.
    QStringList dates;
    for (int i = 0; i < 3; ++i) {
        pressKey(Qt::Key_Tab);
        dates << focusName();
    }
    pressKey(Qt::Key_Backtab, Qt::ShiftModifier);
    dates << focusName();
    QCOMPARE(dates, QStringList({"JGYSRQ", "TYRQ", "WBZGZSH", "TYRQ"}));
    // Ctrl+Tab turns the page from a picker as from any field.
    pressKey(Qt::Key_Tab, Qt::ControlModifier);
    QCOMPARE(form->PageControl1->currentIndex(), 2);
    form->close();
}

// Opens three forms in one program, a new device, device 1 and a new device again, to show that
// neither typed input nor a loaded record carries over to the next form.
void EditFormTest::everyOpeningIsAFreshForm()
{
    TestProgram program;
    QPointer<TEditForm> first = openNewForm(program);
    typeText(first->edit("SBSYDW"), QStringLiteral("穗港物流"));
    chooseItem(first->choice("SMGZS"), 0);
    first->flag("SBXH2")->setChecked(true);
    // Escape does not throw the input away.
    pressKey(Qt::Key_Escape);
    // The pointer is tested first, since it would be null if Escape had destroyed the form, and
    // the call would then crash instead of failing the test.
    QVERIFY(first && first->isVisible());
    // The close box saves nothing and frees the form.
    first->close();
    // Closing only schedules the deletion. Until the pending deletes are processed the object
    // still exists and the QPointer is not null.
    processDeferredDeletes();
    QVERIFY(!first);
    QVERIFY(!program.window().editForm());

    // The lookups are read again at the next opening.
    {
        // The braces end this reader before the form is opened and queries the same ledger.
        DatabaseReader ledger(program.folder.ledger());
        ledger.exec(QStringLiteral("insert into bumen (bmmc, xzqh) values ('新区', '440199')"));
    }
    QPointer<TEditForm> second = openDevice(program, 1);
    QCOMPARE(second->Tag, 2);
    // The fixture's eleven areas plus the one just inserted; a list kept from the first form would
    // still give 11.
    QCOMPARE(second->choice("GSGLDM")->count(), 12);
    QCOMPARE(second->edit("SBSYDW")->text(), QStringLiteral("穗港物流有限公司"));
    QTest::mouseClick(second->Button2, Qt::LeftButton);
    processDeferredDeletes();
    QVERIFY(!second);

    // After a modification a new device starts from the defaults.
    QPointer<TEditForm> third = openNewForm(program);
    QCOMPARE(third->Tag, 1);
    QVERIFY(third->edit("SBSYDW")->text().isEmpty());
    QVERIFY(third->ID->text().isEmpty());
    QCOMPARE(third->choice("SMGZS")->currentIndex(), -1);
    // Varieties are offered only after a category is chosen, so a new form has none, even though
    // the form before it showed a stored device.
    QCOMPARE(third->choice("SBBZ")->count(), 0);
    QVERIFY(third->flag("SBXH1")->isChecked());
    QCOMPARE(third->date("JGYSRQ")->date(), QDate::currentDate());
    QCOMPARE(third->date("SBBDRQ")->date(), QDate(2012, 8, 7));
    QVERIFY(program.dialogs.shown.isEmpty());
    // The ledger still has its ten devices, so neither the input typed into the first form nor the
    // later openings added a row.
    QCOMPARE(DatabaseReader(program.folder.ledger()).scalar(QStringLiteral("select count(*) from tz")).toInt(), 10);
    third->close();
}

void EditFormTest::lookupsOfferTheCatalogueInOrder()
{
    TestProgram program;
    {
        // Rows whose order by sbm differs from their order by name and by insertion.
        DatabaseReader ledger(program.folder.ledger());
        // Two rows must appear and two must not. 111001000 has nine characters and becomes the
        // first variety under 111001, and 111000 sorts ahead of the other categories. 1110010010
        // begins like a variety but has ten characters, and 112001 has a category's length but
        // does not begin with 111, so neither is offered.
        ledger.exec(QStringLiteral("insert into tzsbmlgl (sbm, mc, dm) values ('111001000', '阿甲车', '5101'), "
                                   "('1110010010', '编码过长的品种', '5199'), ('112001', '他类', '6100'), "
                                   "('111000', '最前类别', '5050')"));
    }
    QPointer<TEditForm> form = openNewForm(program);
    QCOMPARE(itemsOf(form->choice("GSGLDM")), (QStringList{"荔湾区", "越秀区", "海珠区", "天河区", "白云区", "黄埔区",
                                                           "番禺区", "花都区", "南沙区", "从化区", "增城区"}));
    // RegionCodes runs parallel to the drop-down: index 4 is 白云区 with 440111. The codes have gaps,
    // 440107 for one, so a code cannot be worked out from the position.
    QCOMPARE(form->RegionCodes, (QStringList{"440103", "440104", "440105", "440106", "440111", "440112", "440113",
                                             "440114", "440115", "440117", "440118"}));
    QCOMPARE(itemsOf(form->choice("SMGZS")), (QStringList{"最前类别", "机动工业车辆", "非公路用旅游观光车辆"}));
    // Both code lists must match the item order. Index 1 is 机动工业车辆 in the drop-down, 111001 here
    // and 5100 in CategoryCodes; one row missing from any of them would pair later names with
    // wrong codes.
    QCOMPARE(form->CategorySbmCodes, (QStringList{"111000", "111001", "111002"}));
    QCOMPARE(form->CategoryCodes, (QStringList{"5050", "5100", "5200"}));
    QVERIFY(form->choice("SBBZ")->count() == 0 && form->VarietyCodes.isEmpty());

    chooseItem(form->choice("SMGZS"), 1);
    QCOMPARE(itemsOf(form->choice("SBBZ")),
             (QStringList{"阿甲车", "叉车", "搬运车辆（原目录）", "牵引车辆（原目录）"}));
    QCOMPARE(form->VarietyCodes, (QStringList{"5101", "5110", "5120", "5130"}));
    QCOMPARE(form->choice("SBBZ")->currentIndex(), -1);
    // Choosing a variety by hand copies its code into block 1: index 3 of VarietyCodes is 5130.
    chooseItem(form->choice("SBBZ"), 3);
    QCOMPARE(form->edit("SBZCDB1")->text(), QStringLiteral("5130"));

    // Another category: its varieties, none chosen, block 1 as it was.
    chooseItem(form->choice("SMGZS"), 2);
    QCOMPARE(itemsOf(form->choice("SBBZ")), (QStringList{"观光车", "观光列车"}));
    QCOMPARE(form->VarietyCodes, (QStringList{"5210", "5220"}));
    QCOMPARE(form->choice("SBBZ")->currentIndex(), -1);
    QCOMPARE(form->edit("SBZCDB1")->text(), QStringLiteral("5130"));
    chooseItem(form->choice("SBBZ"), 1);
    QCOMPARE(form->edit("SBZCDB1")->text(), QStringLiteral("5220"));

    // A category without varieties offers none.
    chooseItem(form->choice("SMGZS"), 0);
    // List and codes are emptied together, so nothing from the category chosen before can still be
    // picked.
    QCOMPARE(form->choice("SBBZ")->count(), 0);
    QVERIFY(form->VarietyCodes.isEmpty());
    QVERIFY(program.dialogs.shown.isEmpty());
    form->close();
}

// Makes a lookup fail by renaming its table, first while the form opens and then while it is in
// use. In both cases the drop-down and its code list must end up empty together, since codes are
// found by index.
void EditFormTest::failedLookupsKeepListsAndCodesInStep()
{
    TestProgram program;
    {
        DatabaseReader ledger(program.folder.ledger());
        ledger.exec(QStringLiteral("alter table bumen rename to bumen_gone"));
    }
    QPointer<TEditForm> form = openNewForm(program);
    // Reported, the form still opens; the categories after the areas are not read.
    QVERIFY(form && form->isVisible());
    QCOMPARE(program.dialogs.texts(QStringLiteral("error")).size(), 1);
    QCOMPARE(form->choice("GSGLDM")->count(), 0);
    QCOMPARE(form->choice("SMGZS")->count(), 0);
    QVERIFY(form->RegionCodes.isEmpty() && form->CategoryCodes.isEmpty());
    form->close();
    processDeferredDeletes();

    {
        DatabaseReader ledger(program.folder.ledger());
        ledger.exec(QStringLiteral("alter table bumen_gone rename to bumen"));
    }
    // Drops the error of the first opening, so that the count of one below can only be the failure
    // provoked next.
    program.dialogs.clear();
    form = openNewForm(program);
    // This is made while the catalogue can still be read, to have something to lose: without added
    // rows, category 0 is 机动工业车辆 and its variety 0 has code 5110.
    chooseItem(form->choice("SMGZS"), 0);
    chooseItem(form->choice("SBBZ"), 0);
    {
        DatabaseReader ledger(program.folder.ledger());
        ledger.exec(QStringLiteral("alter table tzsbmlgl rename to tzsbmlgl_gone"));
    }
    chooseItem(form->choice("SMGZS"), 1);
    QCOMPARE(program.dialogs.texts(QStringLiteral("error")).size(), 1);
    QCOMPARE(form->choice("SBBZ")->count(), 0);
    QVERIFY(form->VarietyCodes.isEmpty());
    // The failed lookup empties the varieties but leaves block 1 as it was, just as a successful
    // change of category does.
    QCOMPARE(form->edit("SBZCDB1")->text(), QStringLiteral("5110"));
    form->close();
}

void EditFormTest::inspectionUnitCodeFollowsTheUnit()
{
    TestProgram program;
    QPointer<TEditForm> form = openNewForm(program);
    chooseItem(form->choice("JYDW"), 1);
    QCOMPARE(form->choice("JYDWDM")->currentText(), QStringLiteral("620471393"));
    chooseItem(form->choice("JYDW"), 0);
    QCOMPARE(form->choice("JYDWDM")->currentText(), QStringLiteral("731906258"));
    // Chosen by the program, the unit leaves its code alone.
    form->choice("JYDW")->setCurrentIndex(1);
    QCOMPARE(form->choice("JYDWDM")->currentText(), QStringLiteral("731906258"));
    form->close();
}

void EditFormTest::codeBlocksTakeDigitsAndAdvance()
{
    TestProgram program;
    QPointer<TEditForm> form = openNewForm(program);
    form->edit("SBZCDB2")->setFocus();
    for (const char key : {'1', '2', 'a', ' ', '-', '3', '4', '5'})
        QTest::keyClick(form->edit("SBZCDB2"), key);
    typeKeyWithText(form->edit("SBZCDB2"), QStringLiteral("中"));
    // A full-width digit counts as a digit in Unicode, so this key shows that only 0 to 9 are
    // accepted, not whatever QChar::isDigit() allows.
    typeKeyWithText(form->edit("SBZCDB2"), QStringLiteral("５"));
    QTest::keyClick(form->edit("SBZCDB2"), Qt::Key_Return);
    QCOMPARE(form->edit("SBZCDB2")->text(), QStringLiteral("12345"));
    // Five digits are one short of the limit of six, so neither the refused keys nor Return may
    // move the focus.
    QCOMPARE(focusName(), QStringLiteral("SBZCDB2"));
    QTest::keyClick(form->edit("SBZCDB2"), Qt::Key_Backspace);
    QCOMPARE(form->edit("SBZCDB2")->text(), QStringLiteral("1234"));
    QTest::keyClicks(form->edit("SBZCDB2"), "56");
    QCOMPARE(form->edit("SBZCDB2")->text(), QStringLiteral("123456"));
    QCOMPARE(focusName(), QStringLiteral("SBZCDB3"));
    // The key goes straight to block 2 although the focus is in block 3, to show that a full block
    // takes no seventh digit.
    QTest::keyClick(form->edit("SBZCDB2"), '7');
    QCOMPARE(form->edit("SBZCDB2")->text(), QStringLiteral("123456"));
    QVERIFY(form->isVisible());

    // Any key released in a full block moves on; the last block never does.
    form->edit("SBZCDB2")->setFocus();
    QTest::keyClick(form->edit("SBZCDB2"), Qt::Key_Left);
    QCOMPARE(focusName(), QStringLiteral("SBZCDB3"));
    QTest::keyClicks(form->edit("SBZCDB3"), "65432");
    QCOMPARE(focusName(), QStringLiteral("SBZCDB3"));
    // The sixth digit fills the block, and only then does the focus move; the five typed before
    // left it in place.
    QTest::keyClick(form->edit("SBZCDB3"), '1');
    QCOMPARE(focusName(), QStringLiteral("SBZCDB4"));
    // Five digits for a block of four: the last is dropped and 9876 remains.
    QTest::keyClicks(form->edit("SBZCDB4"), "98765");
    QCOMPARE(form->edit("SBZCDB4")->text(), QStringLiteral("9876"));
    QTest::keyClick(form->edit("SBZCDB4"), Qt::Key_Shift);
    QCOMPARE(focusName(), QStringLiteral("SBZCDB4"));
    form->edit("SBZCDB3")->setFocus();
    QTest::keyClick(form->edit("SBZCDB3"), Qt::Key_Shift);
    QCOMPARE(focusName(), QStringLiteral("SBZCDB4"));

    // Editing keys act as usual.
    QTest::keyClick(form->edit("SBZCDB4"), Qt::Key_Home);
    QTest::keyClick(form->edit("SBZCDB4"), Qt::Key_Delete);
    QCOMPARE(form->edit("SBZCDB4")->text(), QStringLiteral("876"));
    form->close();
}

void EditFormTest::plateNumberTakesAnyText()
{
    TestProgram program;
    QPointer<TEditForm> form = openNewForm(program);
    // The apostrophe, the middle dot and the trailing blank must all survive, so this field
    // neither filters like the code blocks nor trims.
    typeText(form->edit("CNCLEDZH"), QStringLiteral("粤B·12'3 "));
    QCOMPARE(form->edit("CNCLEDZH")->text(), QStringLiteral("粤B·12'3 "));
    QCOMPARE(form->edit("CNCLEDZH1")->text(), QStringLiteral("厂内-粤A·"));
    form->close();
}

void EditFormTest::unitCodeFieldShowsAWholeCode_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("neighbour");
    // Names the control whose width serves as the measure for the neighbour, which must be at
    // least half as wide.
    QTest::addColumn<QString>("below");
    QTest::newRow("使用单位代码") << "SYDWDM" << "SBSYDW" << "SYDWDZ";
    QTest::newRow("产权单位代码") << "CQDWDM" << "SBCQDW" << "CQDWZC";
}

void EditFormTest::unitCodeFieldShowsAWholeCode()
{
    QFETCH(QString, field);
    QFETCH(QString, neighbour);
    QFETCH(QString, below);
    TestProgram program;
    QPointer<TEditForm> form = openNewForm(program);
    auto *edit = form->findChild<QLineEdit *>(field);
    QVERIFY(edit);
    // A unified social credit code: 18 characters, digits and capitals, and
    // the widest of them.
    const QString code = QStringLiteral("91440101MA5CXXXX1X");
    typeText(edit, code);
    QCOMPARE(edit->text(), code);
    // QLineEdit's own initStyleOption() is protected, so the values the style needs to work out
    // the text area are filled in by hand.
    QStyleOptionFrame option;
    option.initFrom(edit);
    option.rect = edit->contentsRect();
    option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
    const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
    // The line edit keeps a margin of 2 on each side of its text.
    const int room = contents.width() - 4;
    // Measured with the field's own font, so the result depends on the fonts and style of the
    // machine; the message below gives both widths for that reason.
    const int needed = edit->fontMetrics().horizontalAdvance(code);
    QVERIFY2(needed <= room, qPrintable(QStringLiteral("%1 px of text in %2 px").arg(needed).arg(room)));
    // Its neighbour on the row keeps a useful width, and the window its designed size.
    QVERIFY(form->findChild<QWidget *>(neighbour)->width() >= form->findChild<QWidget *>(below)->width() / 2);
    QCOMPARE(form->size(), QSize(783, 509));
}

void EditFormTest::cleanup()
{
    // A test that failed half-way leaves no form behind for the next one: its
    // program's window took it along.
    processDeferredDeletes();
}

LUTING_TEST_MAIN(EditFormTest)
#include "edit_form_test.moc"

/*
 * Drives the main window, the roster and its dialogs with simulated mouse clicks and keys, then
 * checks what the widgets show and what reached the ledger. Each test builds its own TestProgram,
 * so rows inserted in one test are not counted in another. Scripted dialogs stand in for message,
 * question and file boxes: answers are queued before the click that needs them, and the texts
 * shown are collected for checking. The current date is shared by the whole run and held fixed,
 * which makes every expiry state and count predictable.
 */
#include "date_picker.h"
#include "date_text.h"
#include "edit_support.h"
#include "operator_form.h"
#include "operators.h"
#include "operators_commands.h"
#include "daily_checks.h"
#include "pin_dialog.h"
#include "pin_hash.h"
#include "roster_form.h"
#include "roster_model.h"
#include "vehicle_operators_form.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSpinBox>
#include <QStatusBar>
#include <QTableView>
#include <QTimer>
#include <QToolBar>

namespace {

// The expiry tests place certificates by their distance from this day, so day counts such as 20
// stay the same whenever the suite runs.
const QDate today(2024, 6, 1);
// Compared byte for byte with the stored attachment, line breaks included, so a conversion on the
// way into the database would show.
const QByteArray pdf = QByteArray("%PDF-1.4\n% a scan\n%%EOF\n");

// Builds an employed operator from the few values a test cares about. The issue date lies four
// years before the expiry: 2027-01-01 gives 2023-01-01. Without a certificate number the name
// supplies one, which keeps them distinct for distinct names, while the identity number is the
// same for everyone made here.
operators::Operator person(const QString &name, const QString &item, const QDate &expires,
                           const QString &certificate = QString())
{
    operators::Operator result;
    result.name = name;
    result.idNumber = QStringLiteral("440106198001011230");
    result.item = item;
    result.certificateNumber = certificate.isEmpty() ? QStringLiteral("T-") + name : certificate;
    result.issued = expires.addYears(-4);
    result.expires = expires;
    result.status = operators::employed;
    return result;
}

// Goes through the real button, then looks the roster up among the window's children. The result
// is null if no roster appeared or it was not exposed in time. A closed roster still awaiting
// deletion could be found instead of a new one, so deferred deletes must run before a second
// opening.
TRosterForm *openRoster(TestProgram &program)
{
    QTest::mouseClick(program.window().findChild<QPushButton *>(QStringLiteral("OperatorsButton")), Qt::LeftButton);
    auto *roster = program.window().findChild<TRosterForm *>();
    return roster && QTest::qWaitForWindowExposed(roster) ? roster : nullptr;
}

// Reads the model and not the painted cells. The names come in row order, so comparing with a list
// checks the sorting as well as the filter.
QStringList listedNames(const TRosterForm &roster)
{
    QStringList names;
    for (int row = 0; row < roster.rosterModel->rowCount(); ++row)
        names << roster.rosterModel->at(row).name;
    return names;
}

// Clears the picker with Ctrl+A and Delete, because typing alone would mix with the date already
// there. The closing Enter commits the text without moving the focus, so the picker's date can be
// read straight after the call.
void typeDate(DatePicker *picker, const QString &text)
{
    QTest::keyClick(picker, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(picker, Qt::Key_Delete);
    QTest::keyClicks(picker, text);
    QTest::keyClick(picker, Qt::Key_Enter);
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with initTestCase once before
// them and cleanupTestCase once after. The fixed date is therefore common state: a test that moves
// it has to put it back.
class OperatorsWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { dateText::setFixedToday(today); }
    void cleanupTestCase() { dateText::setFixedToday(QDate()); }
    void toolBarButtonComesBeforeExit();
    void addingChecksTheIdNumberAndSuggestsTheExpiry();
    void searchAsOneTypes();
    void deleteAsksAndNamesTheLinkedVehicles();
    void expiredAndExpiringAreMarkedAndCounted();
    void rosterColumnsFitTheirTextsAndKeepTheUsersWidths();
    void startupReminderOnceADay();
    void vehicleFormWarnsOfAMismatchAndFillsTheField();
    void linkSurvivesAnEditOfTheDevice();
    void pinIsSetTwiceTypedAndKeptOnlyAsItsHash();
};

void OperatorsWindowTest::toolBarButtonComesBeforeExit()
{
    TestProgram program;
    QStringList captions;
    // Actions whose widget is not a push button, separators for example, are skipped. The
    // positions compared below thus count buttons only.
    for (QAction *action : program.window().ToolBar1->actions()) {
        if (auto *button = qobject_cast<QPushButton *>(program.window().ToolBar1->widgetForAction(action)))
            captions << button->text();
    }
    // After the device's file, before the exit.
    QCOMPARE(captions.indexOf(QStringLiteral("作业人员")), captions.indexOf(QStringLiteral("设备档案")) + 1);
    // indexOf gives -1 for a missing caption. The comparison above already forces the operators'
    // button to index 0 or higher, so a missing exit button fails here too.
    QVERIFY(captions.indexOf(QStringLiteral("作业人员")) < captions.indexOf(QStringLiteral("退出")));
    TRosterForm *roster = openRoster(program);
    QVERIFY(roster);
    QCOMPARE(roster->windowTitle(), QStringLiteral("作业人员台账"));
    QCOMPARE(roster->rosterModel->headerData(RosterModel::ExpiryState, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("证书状态"));
    roster->close();
}

// Takes one form through two refused saves and a successful one, then opens the saved operator
// again for modification. The row count is read after each refusal to prove that nothing was
// written.
void OperatorsWindowTest::addingChecksTheIdNumberAndSuggestsTheExpiry()
{
    TestProgram program;
    TRosterForm *roster = openRoster(program);
    QTest::mouseClick(roster->AddButton, Qt::LeftButton);
    auto *form = roster->findChild<TOperatorForm *>();
    QVERIFY(form);
    QCOMPARE(form->Item->count(), 2);
    typeText(form->Name, QStringLiteral("张三"));
    // The last character is a wrong check digit. The weighted sum of the first 17 digits is 167,
    // and 167 mod 11 is 2, which calls for an X where this number has a 1.
    typeText(form->IdNumber, QStringLiteral("110105194912310021"));
    typeText(form->CertificateNumber, QStringLiteral("TS-0001"));
    typeDate(form->Issued, QStringLiteral("2021/3/15"));
    // The suggestion is the issue date plus four years: 2021-03-15 becomes 2025-03-15.
    QCOMPARE(form->Expires->date(), QDate(2025, 3, 15));

    QTest::mouseClick(form->SaveButton, Qt::LeftButton);
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")).size(), 1);
    QVERIFY(program.dialogs.texts(QStringLiteral("message")).front().contains(QStringLiteral("校验位")));
    // focusWidget tells which child of the form was last given the focus, even when the form is
    // not the active window, so the check does not depend on the desktop.
    QCOMPARE(form->focusWidget(), form->IdNumber);
    // Reads the ledger database itself, so the counts below show what was stored and not what the
    // form or the roster believes.
    DatabaseReader reader(program.folder.ledger());
    QCOMPARE(reader.scalar(QStringLiteral("select count(*) from operators")).toInt(), 0);

    // The x is typed in lower case on purpose: the stored number is expected with a capital X.
    retype(form->IdNumber, QStringLiteral("11010519491231002x"));
    // A date the user set stays when the issue date changes.
    typeDate(form->Expires, QStringLiteral("2025/1/31"));
    // This issue date alone would suggest 2025-02-01, one day later than the expiry typed just
    // before, so an overwritten value would be noticed.
    typeDate(form->Issued, QStringLiteral("2021/2/1"));
    QCOMPARE(form->Expires->date(), QDate(2025, 1, 31));
    // A typed text that is no date is refused, and the save says so.
    typeDate(form->Issued, QStringLiteral("2021/13/1"));
    QTest::mouseClick(form->SaveButton, Qt::LeftButton);
    // Month 13 does not exist. The message has to quote the text as typed, and last() skips the
    // earlier message about the check digit.
    QVERIFY(program.dialogs.texts(QStringLiteral("message")).last().contains(QStringLiteral("2021/13/1")));
    QCOMPARE(reader.scalar(QStringLiteral("select count(*) from operators")).toInt(), 0);
    // A valid issue date is needed again, or the next save would be refused for the same reason.
    typeDate(form->Issued, QStringLiteral("2021/2/1"));

    QTemporaryDir dir;
    const QString scan = dir.filePath(QStringLiteral("证书.pdf"));
    {
        // The block ends the life of the file object, which closes it and flushes the bytes to
        // disk before the form opens the scan.
        QFile file(scan);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pdf);
    }
    program.dialogs.openAnswers << scan;
    QTest::mouseClick(form->AddAttachment, Qt::LeftButton);
    QCOMPARE(form->AttachmentList->count(), 1);
    // The QPointer turns null when the form is destroyed. Once the deferred deletes have run, a
    // null pointer proves that the save was accepted and the form closed itself.
    QPointer<TOperatorForm> watched(form);
    QTest::mouseClick(form->SaveButton, Qt::LeftButton);
    processDeferredDeletes();
    QVERIFY(!watched);
    QCOMPARE(reader.scalar(QStringLiteral("select id_number || '|' || issued || '|' || expires from operators")).toString(),
             QStringLiteral("11010519491231002X|2021-02-01|2025-01-31"));
    QCOMPARE(reader.scalar(QStringLiteral("select content from operator_attachments")).toByteArray(), pdf);
    QCOMPARE(listedNames(*roster), QStringList{"张三"});
    // The open roster has picked up the new operator without a reload by the test, and the column
    // shows the number of attachments.
    QCOMPARE(roster->rosterModel->index(0, RosterModel::Attachments).data().toString(), QStringLiteral("1"));

    // Modified: the stored expiry differs from the suggestion and stays.
    roster->selectOperator(roster->rosterModel->at(0).id);
    // The stored expiry of 2025-01-31 is a day short of four years after the issue date, so the
    // form has to treat it as the user's own. The next issue date would suggest 2025-02-02.
    QTest::mouseClick(roster->ModifyButton, Qt::LeftButton);
    // The first form has been destroyed by now, so findChild can only return the one just opened.
    form = roster->findChild<TOperatorForm *>();
    QVERIFY(form);
    typeDate(form->Issued, QStringLiteral("2021/2/2"));
    QCOMPARE(form->Expires->date(), QDate(2025, 1, 31));
    // Escape keeps the window and what was typed.
    QTest::keyClick(form->Name, Qt::Key_Escape);
    QVERIFY(form->isVisible());
    form->close();
    roster->close();
}

void OperatorsWindowTest::searchAsOneTypes()
{
    TestProgram program;
    operators::insertOperator(*program.data, person(QStringLiteral("张三"), QStringLiteral("N1"), QDate(2027, 1, 1), QStringLiteral("AB-100")), {});
    operators::insertOperator(*program.data, person(QStringLiteral("李四"), QStringLiteral("N2"), QDate(2027, 1, 1), QStringLiteral("CD-200")), {});
    operators::insertOperator(*program.data, person(QStringLiteral("张五"), QStringLiteral("N1"), QDate(2027, 1, 1), QStringLiteral("CD-300")), {});
    TRosterForm *roster = openRoster(program);
    QCOMPARE(listedNames(*roster).size(), 3);
    // Two of the three names begin with this character. The third operator must disappear without
    // Enter or a search button.
    typeText(roster->SearchEdit, QStringLiteral("张"));
    QCOMPARE(listedNames(*roster), (QStringList{"张三", "张五"}));
    roster->SearchEdit->clear();
    // The certificate numbers are stored in capitals, so finding both CD-200 and CD-300 shows that
    // the search covers them and ignores case.
    typeText(roster->SearchEdit, QStringLiteral("cd-"));
    QCOMPARE(listedNames(*roster).size(), 2);
    // With the 3 typed as well, CD-200 drops out and only CD-300 is left.
    typeText(roster->SearchEdit, QStringLiteral("3"));
    QCOMPARE(listedNames(*roster), QStringList{"张五"});
    roster->close();
}

void OperatorsWindowTest::deleteAsksAndNamesTheLinkedVehicles()
{
    TestProgram program;
    const qint64 driver = operators::insertOperator(*program.data, person(QStringLiteral("张三"), QStringLiteral("N1"), QDate(2027, 1, 1)), {});
    // An assignment holds the operators first and the safety officer second, with 0 for none. The
    // driver operates device 1 and is only the safety officer of device 2, so the count of two
    // checks that both roles are included.
    operators::setAssignment(*program.data, 1, {{driver}, 0});
    operators::setAssignment(*program.data, 2, {{}, driver});
    TRosterForm *roster = openRoster(program);
    roster->selectOperator(driver);
    // Queued before the click, since the question is asked and answered while the click is being
    // handled.
    program.dialogs.questionAnswers << false;
    QTest::mouseClick(roster->DeleteButton, Qt::LeftButton);
    QVERIFY(program.dialogs.texts(QStringLiteral("question")).front().contains(QStringLiteral("2 台设备")));
    QCOMPARE(listedNames(*roster), QStringList{"张三"});
    // After a No both the operator and the two links must still be there.
    QCOMPARE(operators::vehicleCount(*program.data, driver), 2);

    program.dialogs.questionAnswers << true;
    QTest::mouseClick(roster->DeleteButton, Qt::LeftButton);
    QVERIFY(listedNames(*roster).isEmpty());
    DatabaseReader reader(program.folder.ledger());
    // Deleting the operator has to take the links along, or the devices would refer to an operator
    // who no longer exists.
    QCOMPARE(reader.scalar(QStringLiteral("select count(*) from vehicle_operators")).toInt(), 0);
    roster->close();
}

void OperatorsWindowTest::expiredAndExpiringAreMarkedAndCounted()
{
    TestProgram program;
    // The three cases around the fixed day: expired on 2024-05-29, expiring on 2024-06-21 within
    // the 90 days, and valid until 2025-07-06, well outside them.
    operators::insertOperator(*program.data, person(QStringLiteral("过期甲"), QStringLiteral("N1"), today.addDays(-3)), {});
    operators::insertOperator(*program.data, person(QStringLiteral("将到乙"), QStringLiteral("N1"), today.addDays(20)), {});
    operators::insertOperator(*program.data, person(QStringLiteral("有效丙"), QStringLiteral("N1"), today.addDays(400)), {});
    // The rows were inserted past the window, so FormShow is called to make it count the
    // certificates again.
    program.window().FormShow();
    QCOMPARE(program.window().findChild<QLabel *>(QStringLiteral("OperatorsStatus"))->text(), QStringLiteral("作业人员证书：已过期1人，90天内到期1人"));
    QCOMPARE(program.window().statusText(), QStringLiteral("设备总数：10个"));
    // Read from left to right, the device counts stand together, the certificates after them.
    const auto statusBarReading = [&program] {
        // findChildren returns labels in the order of the object tree, which need not be their
        // order on screen. Hidden and empty labels are dropped and the rest sorted by their x
        // position, giving the text as a user reads it.
        QList<QLabel *> labels = program.window().statusBar()->findChildren<QLabel *>();
        labels.removeIf([](const QLabel *label) { return !label->isVisible() || label->text().isEmpty(); });
        std::sort(labels.begin(), labels.end(),
                  [](const QLabel *a, const QLabel *b) { return a->geometry().x() < b->geometry().x(); });
        QStringList texts;
        for (const QLabel *label : labels)
            texts << label->text();
        return texts.join(QLatin1Char('|'));
    };
    // Retried for a while, because the labels get their final positions only after the layout has
    // been processed.
    QTRY_COMPARE(statusBarReading(), QStringLiteral("设备总数：10个|已超期：0个  30天内到期：0个|今日未点检：10台|"
                                                    "作业人员证书：已过期1人，90天内到期1人"));

    TRosterForm *roster = openRoster(program);
    const RosterModel &model = *roster->rosterModel;
    QStringList states;
    for (int row = 0; row < model.rowCount(); ++row)
        states << model.at(row).name + QLatin1Char('=') + model.index(row, RosterModel::ExpiryState).data().toString();
    // The rows are not in the order of insertion. The checks below rely on this order: row 0 is
    // expiring, row 1 is valid and row 2 has expired.
    QCOMPARE(states, (QStringList{"将到乙=20天内到期", "有效丙=", "过期甲=已过期"}));
    QVERIFY(model.index(2, 0).data(Qt::BackgroundRole).isValid());
    QVERIFY(!model.index(1, 0).data(Qt::BackgroundRole).isValid());

    // Selected, a marked row keeps a colour of its own and dark text.
    roster->RosterList->selectRow(2);
    QStyleOptionViewItem option;
    option.initFrom(roster->RosterList);
    option.state |= QStyle::State_Selected;
    // Taken before the delegate touches the option, to have the list's ordinary selection colour
    // for comparison.
    const QColor plainHighlight = option.palette.color(QPalette::Active, QPalette::Highlight);
    struct Probe : ExpiryMarkDelegate
    {
        using ExpiryMarkDelegate::ExpiryMarkDelegate;
        using ExpiryMarkDelegate::initStyleOption;
    } probe;
    // Qt declares initStyleOption protected, so Probe makes it public. Calling it directly gives
    // the palette a row would be painted with, without painting or comparing pixels.
    probe.initStyleOption(&option, model.index(2, 0));
    QVERIFY(option.palette.color(QPalette::Active, QPalette::Highlight) != plainHighlight);
    QCOMPARE(option.palette.color(QPalette::Active, QPalette::HighlightedText), QColor(Qt::black));

    // A narrower window: the one expiring leaves the count when the roster closes.
    roster->WarningDays->setValue(10);
    // 20 days left is more than the new limit of 10, so the state becomes empty. The expired
    // certificate does not depend on the limit and is still counted below.
    QCOMPARE(model.index(0, RosterModel::ExpiryState).data().toString(), QString());
    roster->close();
    processDeferredDeletes();
    QCOMPARE(program.window().findChild<QLabel *>(QStringLiteral("OperatorsStatus"))->text(), QStringLiteral("作业人员证书：已过期1人，10天内到期0人"));
}

void OperatorsWindowTest::rosterColumnsFitTheirTextsAndKeepTheUsersWidths()
{
    TestProgram program;
    // Long values in several columns, so that widths fitted to the headers alone would be too
    // small.
    operators::Operator wide = person(QStringLiteral("欧阳娜娜"), QStringLiteral("N1"), today.addDays(20),
                                      QStringLiteral("44010619800101123X"));
    wide.authority = QStringLiteral("广州市黄埔区市场监督管理局");
    wide.employer = QStringLiteral("广州港集团物流有限公司");
    wide.phone = QStringLiteral("020-82345678");
    wide.renewed = today.addYears(-1);

    // Opened on an empty roster, as at first, and filled afterwards.
    TRosterForm *roster = openRoster(program);
    QVERIFY(roster);
    operators::insertOperator(*program.data, wide, {});
    // The operator was inserted directly into the data, so the roster learns of it only through
    // this reload.
    roster->reload();
    const QTableView *list = roster->RosterList;
    // QTableView declares sizeHintForColumn protected, while it is public in QAbstractItemView.
    // The base pointer makes the call possible and still reaches the table's own version.
    const QAbstractItemView *view = list;
    // Nothing shown is cut short: each column takes its texts and its header.
    for (int column = 0; column < RosterModel::ColumnCount; ++column) {
        const QString header = roster->rosterModel->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        // The width must cover both the widest text and the header. The header's caption is passed
        // along so that a failure names its column.
        QVERIFY2(list->columnWidth(column) >= view->sizeHintForColumn(column), qPrintable(header));
        QVERIFY2(list->columnWidth(column) >= list->horizontalHeader()->sectionSizeHint(column), qPrintable(header));
    }
    // The user's width is there the next time.
    roster->RosterList->horizontalHeader()->resizeSection(RosterModel::Employer, 333);
    roster->close();
    // The first roster has to be gone before the next opening, otherwise the width could be read
    // from the old widget and prove nothing about its being kept.
    processDeferredDeletes();
    roster = openRoster(program);
    QVERIFY(roster);
    QCOMPARE(roster->RosterList->columnWidth(RosterModel::Employer), 333);
    roster->close();
}

void OperatorsWindowTest::startupReminderOnceADay()
{
    TestProgram program;
    // With no operators there is nothing to report. This silent call must not use up the day's
    // reminder, since the next one is expected to speak.
    remindOperatorCertificates(&program.window(), *program.data);
    QVERIFY(program.dialogs.texts(QStringLiteral("message")).isEmpty());
    operators::insertOperator(*program.data, person(QStringLiteral("过期甲"), QStringLiteral("N1"), today.addDays(-3)), {});
    remindOperatorCertificates(&program.window(), *program.data);
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")).size(), 1);
    QVERIFY(program.dialogs.texts(QStringLiteral("message")).front().contains(QStringLiteral("过期甲")));
    // The collected messages add up over the test, so an unchanged count of 1 means that the
    // second call on the same day stayed silent.
    remindOperatorCertificates(&program.window(), *program.data);
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")).size(), 1);

    // Turned off in the roster: not even on the next day.
    TRosterForm *roster = openRoster(program);
    QVERIFY(roster->RemindAtStart->isChecked());
    roster->RemindAtStart->click();
    roster->close();
    // On a new day the once-a-day limit no longer holds the reminder back, so only the switch can
    // keep it silent.
    dateText::setFixedToday(today.addDays(1));
    remindOperatorCertificates(&program.window(), *program.data);
    // Put back before the comparison, because a failing QCOMPARE leaves the function at once and
    // the later tests would run on the wrong day.
    dateText::setFixedToday(today);
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")).size(), 1);
}

void OperatorsWindowTest::vehicleFormWarnsOfAMismatchAndFillsTheField()
{
    TestProgram program;
    // A device not saved yet has no operators to choose.
    QPointer<TEditForm> fresh = openNewForm(program);
    QVERIFY(fresh);
    QTest::mouseClick(fresh->OperatorsButton, Qt::LeftButton);
    // value(0) yields an empty string when no message came, so the check fails cleanly where
    // front() on an empty list would be undefined.
    QVERIFY(program.dialogs.texts(QStringLiteral("message")).value(0).contains(QStringLiteral("请先保存设备")));
    QVERIFY(!fresh->findChild<TVehicleOperatorsForm *>());
    fresh->close();
    processDeferredDeletes();
    // Drops the message about the unsaved device, so that later checks see only new texts.
    program.dialogs.clear();

    const qint64 forklift = operators::insertOperator(*program.data, person(QStringLiteral("张三"), QStringLiteral("N1"), QDate(2027, 1, 1)), {});
    const qint64 sightseeing = operators::insertOperator(*program.data, person(QStringLiteral("李四"), QStringLiteral("N2"), QDate(2027, 1, 1)), {});
    // Device 1 is a forklift (5110).
    QPointer<TEditForm> edit = openDevice(program, 1);
    QVERIFY(edit);
    QTest::mouseClick(edit->OperatorsButton, Qt::LeftButton);
    auto *chooser = edit->findChild<TVehicleOperatorsForm *>();
    QVERIFY(chooser);
    QCOMPARE(chooser->OperatorList->count(), 2);
    for (int i = 0; i < chooser->OperatorList->count(); ++i)
        chooser->OperatorList->item(i)->setCheckState(Qt::Checked);
    // With both operators checked, the warning must name the one holding N2 and the N1 this device
    // needs, and leave out the one whose certificate fits.
    QVERIFY(chooser->Warnings->text().contains(QStringLiteral("李四")));
    QVERIFY(chooser->Warnings->text().contains(QStringLiteral("N1")));
    QVERIFY(!chooser->Warnings->text().contains(QStringLiteral("张三")));
    // The entries carry the operator's id as their data, so the officer is found by id and not by
    // position or name.
    chooser->SafetyOfficer->setCurrentIndex(chooser->SafetyOfficer->findData(forklift));

    // Asked about the warning in the real box: 否 is proposed, so Enter stores nothing.
    setDialogs(nullptr);
    QString asked;
    bool proposesNo = false;
    // Must be set up before the click: the message box runs its own event loop inside mouseClick,
    // and this timer fires there. If no box is open, asked stays empty and the check of its text
    // fails.
    QTimer::singleShot(0, chooser, [&asked, &proposesNo] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box)
            return;
        asked = box->text();
        proposesNo = box->defaultButton() == box->button(QMessageBox::No);
        // Return presses the default button, so the box is answered exactly as by a user who hits
        // Enter without reading.
        QTest::keyClick(box, Qt::Key_Return);
    });
    QTest::mouseClick(chooser->FillButton, Qt::LeftButton);
    // The scripted dialogs return before any check, since a failed check would leave the function
    // with the real boxes still in place.
    setDialogs(&program.dialogs);
    QVERIFY(asked.endsWith(QStringLiteral("使用无证或证书不符的人员驾驶属违法行为。仍要保存吗？")));
    QVERIFY(proposesNo);
    QVERIFY(operators::assignment(*program.data, 1).operators.empty());
    program.dialogs.questionAnswers << true;
    QPointer<TVehicleOperatorsForm> watched(chooser);
    QTest::mouseClick(chooser->FillButton, Qt::LeftButton);
    processDeferredDeletes();
    QVERIFY(!watched);
    // The Yes stores the assignment and also writes the names, joined by the Chinese enumeration
    // comma, into the text field of the device form behind.
    QCOMPARE(edit->edit("SBCZRY")->text(), QStringLiteral("张三、李四"));
    const operators::Assignment stored = operators::assignment(*program.data, 1);
    QCOMPARE(stored.operators, (std::vector<qint64>{forklift, sightseeing}));
    QCOMPARE(stored.safetyOfficer, forklift);
    edit->close();

    // From the list's menu, for a sightseeing car (5210): now 张三 is the one warned of.
    QAction *entry = nullptr;
    for (QAction *action : program.window().ListMenu->actions()) {
        if (action->text() == QStringLiteral("作业人员和安全员…"))
            entry = action;
    }
    QVERIFY(entry);
    qint64 car = 0;
    DatabaseReader reader(program.folder.ledger());
    // min(ID) is null when no such device exists and toLongLong turns that into 0, which the next
    // check catches.
    car = reader.scalar(QStringLiteral("select min(ID) from tz where SBBZ = '5210'")).toLongLong();
    QVERIFY(car > 0);
    program.selectRow(program.rowOf(car));
    entry->trigger();
    chooser = program.window().findChild<TVehicleOperatorsForm *>();
    QVERIFY(chooser);
    // Opened from the list there is no device form whose field could be filled, so the button is
    // hidden.
    QVERIFY(!chooser->FillButton->isVisible());
    // The assignment stored for device 1 must not show up on another device.
    QCOMPARE(chooser->OperatorList->item(0)->checkState(), Qt::Unchecked);
    // The same N1 certificate that suited the forklift does not suit this car, so the warning
    // depends on the device and not on the operator alone.
    chooser->OperatorList->item(0)->setCheckState(Qt::Checked);
    QVERIFY(chooser->Warnings->text().contains(QStringLiteral("张三")));
    chooser->close();
}

void OperatorsWindowTest::linkSurvivesAnEditOfTheDevice()
{
    TestProgram program;
    const qint64 driver = operators::insertOperator(*program.data, person(QStringLiteral("张三"), QStringLiteral("N1"), QDate(2027, 1, 1)), {});
    // The driver is operator and safety officer at once, so both parts of the link are checked
    // after the edit.
    operators::setAssignment(*program.data, 2, {{driver}, driver});
    QPointer<TEditForm> form = openDevice(program, 2);
    QVERIFY(form);
    retype(form->edit("SBCZRY"), QStringLiteral("张三"));
    retype(form->edit("SBMC"), QStringLiteral("CPCD50-改"));
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    processDeferredDeletes();
    // Comparing the whole list means the save showed this one message and nothing else.
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{"保存成功！"});
    DatabaseReader reader(program.folder.ledger());
    QCOMPARE(reader.scalar(QStringLiteral("select SBMC || '|' || SBCZRY from tz where ID = 2")).toString(),
             QStringLiteral("CPCD50-改|张三"));
    // The edit changed the name and the free text in tz. The links are kept separately and must
    // come through the rewrite of that row untouched.
    const operators::Assignment kept = operators::assignment(*program.data, 2);
    QCOMPARE(kept.operators, std::vector<qint64>{driver});
    QCOMPARE(kept.safetyOfficer, driver);
    // The form may already have closed itself after saving, in which case the QPointer is null.
    if (form)
        form->close();
}

// The PIN is typed twice into masked fields and stored as a hash the
// service's check accepts; clearing it and deleting the driver remove it,
// and the history never holds it.
void OperatorsWindowTest::pinIsSetTwiceTypedAndKeptOnlyAsItsHash()
{
    TestProgram program;
    const qint64 driver = operators::insertOperator(*program.data, person(QStringLiteral("张三"), QStringLiteral("N1"), QDate(2027, 1, 1)), {});
    TRosterForm *roster = openRoster(program);
    QVERIFY(roster);
    // The driver is selected first because the button works on the selected row. Null is returned
    // if no dialog came up or it was not exposed in time.
    const auto openPin = [&]() -> TPinDialog * {
        roster->selectOperator(driver);
        QTest::mouseClick(roster->PinButton, Qt::LeftButton);
        auto *dialog = roster->findChild<TPinDialog *>();
        return dialog && QTest::qWaitForWindowExposed(dialog) ? dialog : nullptr;
    };
    // The row is taken from the selection and not assumed. Without a selection value(0) is an
    // invalid index with row -1, the text read is empty and the comparison fails without a crash.
    const auto pinState = [&] {
        roster->selectOperator(driver);
        const int row = roster->RosterList->selectionModel()->selectedRows().value(0).row();
        return roster->rosterModel->index(row, RosterModel::PinState).data().toString();
    };
    QCOMPARE(roster->rosterModel->headerData(RosterModel::PinState, Qt::Horizontal, Qt::DisplayRole).toString(),
             QStringLiteral("点检密码"));
    // visualIndex is the place on screen, which can differ from the column's number in the model.
    // The PIN state is to stand directly after the certificate number.
    QCOMPARE(roster->RosterList->horizontalHeader()->visualIndex(RosterModel::PinState), RosterModel::CertificateNumber + 1);
    QCOMPARE(pinState(), QStringLiteral("未设置"));
    TPinDialog *dialog = openPin();
    QVERIFY(dialog);
    QCOMPARE(dialog->PinEdit->echoMode(), QLineEdit::Password);
    QCOMPARE(dialog->RepeatEdit->echoMode(), QLineEdit::Password);
    // No PIN is stored yet, so there is nothing to clear.
    QVERIFY(!dialog->ClearButton->isEnabled());

    struct Attempt
    {
        QString pin, repeated, said;
    };
    // One pair differs in the last digit, the other agrees but has 3 digits where 4 to 12 are
    // required. Each refusal must empty both fields, so the next attempt starts afresh, and must
    // store nothing.
    for (const Attempt &attempt : {Attempt{"24681", "24680", "不一致"}, Attempt{"123", "123", "4到12位"}}) {
        // Without this the error of the first attempt would still be in the list when the second
        // is checked.
        program.dialogs.clear();
        QTest::keyClicks(dialog->PinEdit, attempt.pin);
        QTest::keyClicks(dialog->RepeatEdit, attempt.repeated);
        QTest::mouseClick(dialog->SaveButton, Qt::LeftButton);
        QVERIFY2(program.dialogs.texts(QStringLiteral("error")).join(QString()).contains(attempt.said), qPrintable(attempt.said));
        QVERIFY(dialog->PinEdit->text().isEmpty() && dialog->RepeatEdit->text().isEmpty());
        QVERIFY(dailyChecks::pinHash(*program.data, driver).isEmpty());
    }
    // Letters never reach the field.
    QTest::keyClicks(dialog->PinEdit, QStringLiteral("24a68b10"));
    QCOMPARE(dialog->PinEdit->text(), QStringLiteral("246810"));
    QTest::keyClicks(dialog->RepeatEdit, QStringLiteral("246810"));
    // Return in the second field has to save just as the button does.
    QTest::keyClick(dialog->RepeatEdit, Qt::Key_Return);
    QTRY_VERIFY(!dialog->isVisible());
    const QByteArray hash = dailyChecks::pinHash(*program.data, driver);
    QVERIFY(!hash.contains("246810"));
    QVERIFY(pinHash::verify(hash, QStringLiteral("246810")));
    QVERIFY(!pinHash::verify(hash, QStringLiteral("246811")));
    // Fixes the cost of newly made hashes: Argon2id with 19456 KiB of memory, two passes and one
    // lane. A change of these limits has to be made here as well.
    QVERIFY2(hash.startsWith("$argon2id$v=19$m=19456,t=2,p=1$"), hash.constData());
    // A PIN set with the earlier, larger limits still lets its driver in.
    const QByteArray earlier = "$argon2id$v=19$m=65536,t=2,p=1$3vhjMnf9baP/SDzCFzh0CQ$WuNReYckfHWBrA3K9F4ZoD47zUPSDBrtVTQ3OQS2lo8";
    // This hash asks for 65536 KiB. Verification must take the cost from the stored text and not
    // from the present limits, or such drivers would be locked out.
    QVERIFY(pinHash::verify(earlier, QStringLiteral("246810")));
    QVERIFY(!pinHash::verify(earlier, QStringLiteral("246811")));
    // Removes the closed dialog, so that the next openPin cannot find it in place of the new one.
    processDeferredDeletes();
    QCOMPARE(pinState(), QStringLiteral("已设置"));

    // Clearing asks first; a No keeps the PIN.
    dialog = openPin();
    QVERIFY(dialog);
    QVERIFY(dialog->ClearButton->isEnabled());
    program.dialogs.clear();
    // The answers are used in order: the first click gets the No, the second the Yes.
    program.dialogs.questionAnswers << false << true;
    QTest::mouseClick(dialog->ClearButton, Qt::LeftButton);
    QCOMPARE(dailyChecks::pinHash(*program.data, driver), hash);
    QTest::mouseClick(dialog->ClearButton, Qt::LeftButton);
    QCOMPARE(program.dialogs.texts(QStringLiteral("question")).size(), 2);
    QVERIFY(dailyChecks::pinHash(*program.data, driver).isEmpty());
    // The dialog stays open after clearing and must notice that no PIN is left.
    QVERIFY(!dialog->ClearButton->isEnabled());
    QTest::keyClick(dialog, Qt::Key_Escape);
    QTRY_VERIFY(!dialog->isVisible());
    processDeferredDeletes();
    QCOMPARE(pinState(), QStringLiteral("未设置"));

    // The driver needs a PIN again, so that deleting the operator has one to take along. It is
    // stored directly because the dialog has been covered above.
    dailyChecks::setPinHash(*program.data, driver, pinHash::make(QStringLiteral("1357")));
    roster->selectOperator(driver);
    program.dialogs.questionAnswers << true;
    QTest::mouseClick(roster->DeleteButton, Qt::LeftButton);
    DatabaseReader reader(program.folder.ledger());
    QCOMPARE(reader.scalar(QStringLiteral("select count(*) from operator_pins")).toInt(), 0);
    // One entry comes from clearing the PIN in the dialog, the other from deleting the driver.
    QCOMPARE(reader.scalar(QStringLiteral("select count(*) from history where tbl = 'operator_pins' and action = 'delete'")).toInt(), 2);
    // The values are cast to text so that binary content is searched too. The hash text names its
    // algorithm at the start, so this pattern would find one in either column.
    QCOMPARE(reader.scalar(QStringLiteral("select count(*) from history where cast(old_value as text) like '%argon%'"
                                          " or cast(new_value as text) like '%argon%'")).toInt(), 0);
    roster->close();
}

// The test class with Q_OBJECT is defined in this source file, so the code moc generates for it
// has to be included below, after the class.
LUTING_TEST_MAIN(OperatorsWindowTest)
#include "operators_window_test.moc"

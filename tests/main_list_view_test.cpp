/*
 * Checks what the list derives from the ledger beyond its rows: the due status and its counts,
 * sorting, the text filter, the choice by status, and the settings a later window takes up. Most
 * tests write dates or units straight into the file, call reload() and compare the listed IDs in
 * order. Sort, filter and status work on keys that may still be pending after a load, so
 * KeysLoaded() comes before results that depend on them. All tests share a fixed today,
 * 2025-06-15, and the dates in setNextInspections are chosen around it. Changes reach the list
 * either by being told to it or by its noticing that the ledger has changed.
 */
#include "daily_checks.h"
#include "date_text.h"
#include "due_settings_form.h"
#include "edit_form.h"
#include "device_list_model.h"
#include "ledger.h"
#include "program_settings.h"
#include "pinyin.h"
#include "device_file.h"
#include "test_support.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QPushButton>
#include <QScreen>
#include <QSpinBox>
#include <QTableWidget>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>

// The list's due status, sort, filter and remembered columns, on the
// fixture ledger with a fixed today.
class MainListViewTest : public QObject
{
    Q_OBJECT

private slots:
    // Runs before each test and each data row, so a test may move the day forward without
    // affecting the next one.
    void init() { dateText::setFixedToday(today); }
    void cleanup() { dateText::setFixedToday(QDate()); }
    void statusTextsCountsAndChoice();
    void dailyChecksInTheList();
    void checksOfTheServiceReachTheFilter();
    void startupNoticeOnceADay();
    void sortByEachColumnKind_data();
    void sortByEachColumnKind();
    void sortSurvivesChangeSearchAndRestart();
    void pinyinInitialsReadPlaceNames_data();
    void pinyinInitialsReadPlaceNames();
    void filterMatchesAnyPartOfItsFields_data();
    void filterMatchesAnyPartOfItsFields();
    void filterNarrowsTheSearchAndEscClearsIt();
    void ownWritesTheListWasNotToldOfAreSeen();
    void idsAndDatesFarOutsideTheUsualKeepTheirPlace();
    void widthsAndOrderRemembered();
    void firstStartShowsEveryColumnWhole();
    void settingsWindowStoresAndTheListFollows();
    void nextInspectionProposedUntilTheUserSetsIt();

private:
    // The expected counts depend on this day: with the dates below, device 1 is overdue, 2 and 6
    // are due within 30 days, and 3 is 40 days away.
    const QDate today{2025, 6, 15};
};

namespace {

// Next inspection dates around today, in every form the ledger accepts.
void setNextInspections(const TestProgram &program, const QDate &today)
{
    const DatabaseReader reader(program.folder.ledger());
    // The entry at index n belongs to the device with ID n + 1. Devices 4, 5 and 7 have no
    // readable date for three different reasons: empty, words, and null.
    const QVariant dates[] = {QStringLiteral("2025/6/1"),              // 1: overdue
                              QStringLiteral("2025-06-20"),            // 2: in 5 days
                              QStringLiteral("2025-7-25"),             // 3: in 40 days
                              QStringLiteral(""),                      // 4: empty
                              QStringLiteral("明年"),                   // 5: unreadable
                              dateText::format(today.addDays(5)),      // 6: in 5 days, the locale's form
                              QVariant(),                              // 7: never set
                              QStringLiteral("2026/1/1"), QStringLiteral("2026/1/1"), QStringLiteral("2026/1/1")};
    for (int id = 1; id <= 10; ++id)
        reader.exec(QStringLiteral("update tz set XCJYRQ = ? where ID = ?"), {dates[id - 1], id});
}

// Names go to the IDs from 1 up. With fewer than ten names the remaining devices keep the
// fixture's unit.
void setUnits(const TestProgram &program, const QStringList &names)
{
    const DatabaseReader reader(program.folder.ledger());
    for (int id = 1; id <= names.size(); ++id)
        reader.exec(QStringLiteral("update tz set SBSYDW = ? where ID = ?"), {names.at(id - 1), id});
}

// The list read anew with its keys.
void reload(TMainForm &window)
{
    window.LoadDeviceList();
    // The load may return with keys still pending. This call brings them in, so that counts,
    // statuses and order are complete when a test looks.
    window.KeysLoaded();
}

// Gives the IDs in the order listed, after search, filter, choice and sort, in the list type that
// QCOMPARE needs for the expected values.
QList<qint64> listedIds(const TMainForm &window)
{
    QList<qint64> ids;
    for (const qint64 id : window.Query1.ids())
        ids << id;
    return ids;
}

void clickHeader(TMainForm &window, int section)
{
    // The signal is sent directly, so the test needs no mouse position and works for a column that
    // is out of view.
    emit window.ListView1->horizontalHeader()->sectionClicked(section);
}

} // namespace

void MainListViewTest::statusTextsCountsAndChoice()
{
    TestProgram program;
    setNextInspections(program, today);
    TMainForm &w = program.window();
    reload(w);
    // One text for each row, row 0 being device 1. The text names the days left, 5 here, and not
    // the length of the warning window.
    const QStringList expected = {"已超期", "5天内到期", "正常", "未填写/无法识别", "未填写/无法识别",
                                  "5天内到期", "未填写/无法识别", "正常", "正常", "正常"};
    const int status = DeviceListModel::statusColumn();
    QCOMPARE(w.listModel->headerData(status, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("检验状态"));
    QCOMPARE(w.listModel->headerData(status - 1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("下次检验日期"));
    for (int row = 0; row < 10; ++row)
        QCOMPARE(w.listModel->index(row, status).data().toString(), expected.at(row));
    QCOMPARE(w.listModel->index(0, status - 1).data().toString(), QStringLiteral("2025/6/1"));
    // Marked by more than the colour: the status is named in bold.
    QVERIFY(w.listModel->index(0, 2).data(Qt::BackgroundRole).isValid());
    QVERIFY(w.listModel->index(0, status).data(Qt::FontRole).value<QFont>().bold());
    QVERIFY(!w.listModel->index(2, 2).data(Qt::BackgroundRole).isValid());
    QCOMPARE(w.statusText(), QStringLiteral("设备总数：10个"));
    QCOMPARE(w.DueCountLabel->text(), QStringLiteral("已超期：1个  30天内到期：2个"));

    // Indexed by the entry in DueChoice: all, overdue, due soon, in order. Devices 4, 5 and 7
    // without a readable date appear under none but the first.
    const QList<QList<qint64>> chosen = {{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, {1}, {2, 6}, {3, 8, 9, 10}};
    // Counts down so that the loop ends at choice 0 with the whole list shown, which the status
    // text after it relies on.
    for (int choice = 3; choice >= 0; --choice) {
        w.DueChoice->setCurrentIndex(choice);
        QCOMPARE(listedIds(w), chosen.at(choice));
        // The counts stay those of every device the list could show.
        QCOMPARE(w.DueCountLabel->text(), QStringLiteral("已超期：1个  30天内到期：2个"));
    }
    QCOMPARE(w.statusText(), QStringLiteral("设备总数：10个"));

    // A device stopped in its safety file counts as neither overdue nor due soon.
    deviceFile::addRecord(*program.data, deviceFile::Kind::Status, 1,
                          {{QStringLiteral("ZT"), deviceFile::stopped}, {QStringLiteral("RQ"), QStringLiteral("2025/5/1")},
                           {QStringLiteral("YY"), QStringLiteral("大修")}});
    reload(w);
    // The overdue count falls from 1 to 0 because the stopped device was the only overdue one. Its
    // date in the ledger has not changed.
    QCOMPARE(w.DueCountLabel->text(), QStringLiteral("已超期：0个  30天内到期：2个"));
    // It is marked with its use status, and the choice "停用/报废/注销" lists it alone.
    QCOMPARE(w.listModel->index(0, status).data().toString(), QStringLiteral("停用"));
    QVERIFY(w.listModel->index(0, 2).data(Qt::BackgroundRole).isValid());
    w.DueChoice->setCurrentIndex(4);
    QCOMPARE(listedIds(w), QList<qint64>{1});
    // The stopped device has also left the choice of overdue ones, so the choice agrees with the
    // count.
    w.DueChoice->setCurrentIndex(1);
    QCOMPARE(listedIds(w), QList<qint64>{});
    w.DueChoice->setCurrentIndex(0);

    // A warning window of 40 days takes in device 3.
    ProgramSettings(*program.data).setDue({40, true, {}});
    // A second window on the same data, because it takes the changed settings when it is built.
    TMainForm again(*program.data);
    again.show();
    again.KeysLoaded();
    QCOMPARE(again.listModel->index(2, status).data().toString(), QStringLiteral("40天内到期"));
    // The three are devices 2, 3 and 6: 2025-06-15 and 40 days is 2025-07-25, device 3's date, so
    // the last day of the window counts. Device 1 is still stopped.
    QCOMPARE(again.DueCountLabel->text(), QStringLiteral("已超期：0个  40天内到期：3个"));
}

// A device with an open defect on a 停用项 is 停用待修 until its repair
// closes it; the devices in use without a check today are chosen and counted.
void MainListViewTest::dailyChecksInTheList()
{
    TestProgram program;
    setNextInspections(program, today);
    TMainForm &w = program.window();
    TData &data = *program.data;
    const QDateTime morning(today, QTime(7, 30));
    // Answers the whole checklist for one device. At most one item fails, the brakes, and a
    // failure there is what stops the device.
    const auto check = [&](qint64 device, bool brakesFail) {
        std::vector<dailyChecks::Answer> answers;
        for (const dailyChecks::ChecklistItem &item : dailyChecks::checklist(data, QString()))
            answers.push_back({item.position, brakesFail && item.item == QStringLiteral("制动"), {}, {}});
        dailyChecks::recordCheck(data, device, 1, QStringLiteral("10.0.0.7"), morning, answers);
    };
    check(1, true);
    // A check without a defect: device 2 leaves the unchecked ones but keeps its due status.
    check(2, false);
    reload(w);
    const int status = DeviceListModel::statusColumn();
    const QModelIndex stopped = w.listModel->index(0, status);
    QCOMPARE(stopped.data().toString(), QStringLiteral("停用待修"));
    QVERIFY(stopped.data(Qt::FontRole).value<QFont>().bold());
    // A tint of its own, apart from the overdue row's and the out-of-use one's.
    const QColor tint = stopped.data(Qt::BackgroundRole).value<QBrush>().color();
    QVERIFY(tint.isValid() && tint != QColor(0xf6, 0xc6, 0xc6) && tint != QColor(0xdd, 0xdd, 0xdd));
    // Device 1 was the overdue one: it counts no more, as a stopped device.
    QCOMPARE(w.DueCountLabel->text(), QStringLiteral("已超期：0个  30天内到期：2个"));
    // Ten devices less the two checked this morning.
    QCOMPARE(w.CheckCountLabel->text(), QStringLiteral("今日未点检：8台"));
    // 停用/报废/注销, 已超期, 今日未点检.
    const std::pair<int, QList<qint64>> chosen[] = {{4, {1}}, {1, {}}, {5, {3, 4, 5, 6, 7, 8, 9, 10}}};
    // Device 1 moves from the overdue choice to the out-of-use one, and the unchecked choice lists
    // exactly the eight devices counted above.
    for (const auto &[choice, ids] : chosen) {
        w.DueChoice->setCurrentIndex(choice);
        QCOMPARE(listedIds(w), ids);
    }
    QCOMPARE(w.DueChoice->currentText(), QStringLiteral("今日未点检"));
    // The next day yesterday's check counts no more.
    dateText::setFixedToday(today.addDays(1));
    // Nothing was written, only the day moved, so applying the view again must work the checks out
    // afresh.
    w.ApplyListView();
    // Nine and not ten: device 2 needs a check again, but device 1 is still stopped for repair and
    // is not asked for one.
    QCOMPARE(w.CheckCountLabel->text(), QStringLiteral("今日未点检：9台"));
    QVERIFY(listedIds(w).contains(2));
    // Back to the day of the check, which the counts at the end of the test assume.
    dateText::setFixedToday(today);
    w.DueChoice->setCurrentIndex(0);

    // The repair closes the defect: the list shows the device's due status again at once.
    const qint64 repair = deviceFile::addRecord(data, deviceFile::Kind::Maintenance, 1,
                                                {{QStringLiteral("RQ"), QStringLiteral("2025/6/15")},
                                                 {QStringLiteral("LB"), QStringLiteral("维修")},
                                                 {QStringLiteral("NR"), QStringLiteral("更换制动片")},
                                                 {QStringLiteral("DW"), QStringLiteral("维修部")}});
    // The maintenance record alone does not release the device, as the next line shows. Only
    // closing the defect with that record's ID does.
    w.ShowStoredDevice(1, false);
    QCOMPARE(w.listModel->index(0, status).data().toString(), QStringLiteral("停用待修"));
    // The result is the number of defects closed. There is exactly one, from the failed brake
    // item.
    QCOMPARE(dailyChecks::closeDefects(data, 1, {dailyChecks::openDefects(data, 1).front().id}, repair, morning), 1);
    w.ShowStoredDevice(1, false);
    QCOMPARE(w.listModel->index(0, status).data().toString(), QStringLiteral("已超期"));
    QCOMPARE(w.DueCountLabel->text(), QStringLiteral("已超期：1个  30天内到期：2个"));
    // Device 1 is in use again but had its check this morning, so the number stays at 8.
    QCOMPARE(w.CheckCountLabel->text(), QStringLiteral("今日未点检：8台"));
}

// The check service writes the ledger file from a process of its own: the
// next filter reads the keys of the devices it checked, and a change of
// anything else still has every key read again.
void MainListViewTest::checksOfTheServiceReachTheFilter()
{
    TestProgram program;
    TMainForm &w = program.window();
    reload(w);
    // A second data module with its own connection to the same ledger stands in for the service's
    // process.
    TData service;
    service.DataModuleCreate();
    std::vector<dailyChecks::Answer> answers;
    // Only the brake item fails, so this one check must change two things for device 3: its status
    // and the number of unchecked devices.
    for (const dailyChecks::ChecklistItem &item : dailyChecks::checklist(service, QString()))
        answers.push_back({item.position, item.item == QStringLiteral("制动"), {}, {}});
    dailyChecks::recordCheck(service, 3, 1, QStringLiteral("10.0.0.7"), QDateTime(today, QTime(7, 0)), answers);
    // The whole list shown again reads no key but those: none is pending.
    w.ApplyListView();
    // Must hold without a KeysLoaded() call. Pending keys here would mean that a single check made
    // the list read the whole ledger again.
    QVERIFY(!w.Query1.keysPending());
    QCOMPARE(w.listModel->index(2, DeviceListModel::statusColumn()).data().toString(), QStringLiteral("停用待修"));
    QCOMPARE(w.CheckCountLabel->text(), QStringLiteral("今日未点检：9台"));

    QCOMPARE(ledger::updateDevice(service, 4, {{QStringLiteral("SBSYDW"), QStringLiteral("别处改名的单位")}}), 1);
    w.ApplyListView();
    // A changed unit name is no check, so the list cannot tell which keys are out of date and
    // starts reading them all.
    QVERIFY(w.Query1.keysPending());
    // The filter below searches the keys, so they have to be in before it is set.
    w.KeysLoaded();
    w.FilterEdit->setText(QStringLiteral("别处改名"));
    QCOMPARE(listedIds(w), QList<qint64>{4});
}

void MainListViewTest::startupNoticeOnceADay()
{
    TestProgram program;
    setNextInspections(program, today);
    TMainForm &w = program.window();
    reload(w);
    w.ShowDueNotice();
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")).size(), 1);
    QVERIFY(program.dialogs.texts(QStringLiteral("message")).at(0).startsWith(
        QStringLiteral("台账中有 1 台设备已超期、2 台设备将在 30 天内到期")));
    w.ShowDueNotice();
    // Still 1: the second call on the same day shows nothing. All dialogs are counted here, not
    // just messages.
    QCOMPARE(program.dialogs.shown.size(), 1);
    dateText::setFixedToday(today.addDays(1));
    w.ShowDueNotice();
    QCOMPARE(program.dialogs.shown.size(), 2);
    // A third day, on which a notice would be due again. That none comes is therefore the
    // setting's doing and not the date's.
    dateText::setFixedToday(today.addDays(2));
    ProgramSettings(*program.data).setDue({30, false, {}});
    w.ShowDueNotice();
    QCOMPARE(program.dialogs.shown.size(), 2);
}

void MainListViewTest::sortByEachColumnKind_data()
{
    // units are the names for devices 1 to 10, clicks the header sections pressed in turn, order
    // the IDs expected at the end.
    QTest::addColumn<QStringList>("units");
    QTest::addColumn<QList<int>>("clicks");
    QTest::addColumn<QList<qint64>>("order");
    const QStringList units = {"中山港务公司", "广州白云机场有限公司", "安顺物流", "北京叉车", "深圳机场", "惠州港",
                               "东莞物流", "佛山物流", "江门港", "肇庆物流"};
    // The list starts sorted by ID, so the first click on that column already turns it round.
    QTest::newRow("ID again: reversed") << units << QList<int>{0} << QList<qint64>{10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
    // Devices 2 and 6 share a date and stay in order of ID, as do 8, 9 and 10. The three without a
    // readable date follow at the end, again by ID.
    QTest::newRow("date: unreadable last") << units << QList<int>{6} << QList<qint64>{1, 2, 6, 3, 8, 9, 10, 4, 5, 7};
    // The second click reverses the dates and the order of equal ones, but the unreadable ones
    // stay last: 7, 5, 4 among themselves.
    QTest::newRow("date reversed: unreadable still last")
        << units << QList<int>{6, 6} << QList<qint64>{10, 9, 8, 3, 6, 2, 1, 7, 5, 4};
    // The same order as by date. Sorted by its words the status column would mix days left with
    // the other texts.
    QTest::newRow("status as its date") << units << QList<int>{7} << QList<qint64>{1, 2, 6, 3, 8, 9, 10, 4, 5, 7};
    // By sound: an, bei, dong, fo, guang, hui, jiang, shen, zhao, zhong. Sorting by character code
    // would give another order.
    QTest::newRow("Chinese text by pinyin") << units << QList<int>{2} << QList<qint64>{3, 4, 7, 8, 2, 6, 9, 5, 10, 1};
    QTest::newRow("Chinese text reversed")
        << units << QList<int>{2, 2} << QList<qint64>{1, 10, 5, 9, 6, 2, 8, 7, 4, 3};
    // Read as the pinyin initials read them: 长隆 chang, 重庆 chong, 厦门 xia, 番禺 pan.
    QTest::newRow("place names as the initials read them")
        << QStringList{"海珠湿地公园", "长隆旅游度假区", "中山港务公司", "重庆物流", "白云机场", "长沙叉车",
                       "厦门港", "汕头港", "从化温泉", "番禺物流"}
        << QList<int>{2} << QList<qint64>{5, 2, 6, 4, 9, 1, 10, 8, 7, 3};
}

void MainListViewTest::sortByEachColumnKind()
{
    QFETCH(QStringList, units);
    QFETCH(QList<int>, clicks);
    QFETCH(QList<qint64>, order);
    TestProgram program;
    setNextInspections(program, today);
    setUnits(program, units);
    TMainForm &w = program.window();
    reload(w);
    for (const int section : clicks)
        clickHeader(w, section);
    QCOMPARE(listedIds(w), order);
    // The arrow stands at the column pressed last, so what the header shows agrees with the order
    // of the rows.
    QCOMPARE(w.ListView1->horizontalHeader()->sortIndicatorSection(), clicks.back());
}

void MainListViewTest::sortSurvivesChangeSearchAndRestart()
{
    TestProgram program;
    setUnits(program, {"中山港务公司", "广州白云机场有限公司", "安顺物流", "北京叉车", "深圳机场", "惠州港",
                       "东莞物流", "佛山物流", "江门港", "肇庆物流"});
    {
        const DatabaseReader reader(program.folder.ledger());
        // Just three devices share this code, so the search below gives a result smaller than the
        // ledger.
        reader.exec(QStringLiteral("update tz set SYDWDM = 'same' where ID in (1, 2, 3)"));
    }
    TMainForm &w = program.window();
    reload(w);
    clickHeader(w, 2);
    // Searched in capitals for a value stored in small letters. The result keeps the sort by unit
    // chosen before: an, guang, zhong.
    w.LoadDeviceList(ledger::searchStatement(*program.data, {{}, QStringLiteral("SAME"), {}, {}}));
    QCOMPARE(listedIds(w), (QList<qint64>{3, 2, 1}));

    // A new device goes where it sorts, selected and in view.
    const qint64 added = ledger::insertDevice(*program.data, {{QStringLiteral("SBSYDW"), QStringLiteral("白云叉车")}});
    // The new device has no unit code and so does not match the search. The list goes back to the
    // whole ledger to show it, 11 devices, with the sort kept.
    w.ShowStoredDevice(added, true);
    QCOMPARE(w.Query1.ids().size(), size_t(11));
    // 白云 (bai) belongs between 安顺 (an) and 北京 (bei), which is row 1.
    QCOMPARE(w.Query1.idAt(1), added);
    QCOMPARE(w.selectedRow(), 1);
    QCOMPARE(w.statusText(), QStringLiteral("设备总数：11个"));
    ledger::deleteDevice(*program.data, 3);
    // The list is told which device went. Device 3 stood first, so the new one moves up to row 0
    // and device 4 to row 1.
    w.ShowDeletedDevice(3);
    QCOMPARE(w.Query1.idAt(0), added);
    QCOMPARE(w.Query1.idAt(1), 4);
    QCOMPARE(w.statusText(), QStringLiteral("设备总数：10个"));

    // The old window is destroyed before the next is made, as in a restart, so the sort can only
    // come from what was stored.
    program.mainForm.reset();
    program.mainForm = program.makeWindow();
    program.mainForm->show();
    program.mainForm->KeysLoaded();
    QCOMPARE(program.mainForm->Query1.idAt(0), added);
    QCOMPARE(program.mainForm->Query1.idAt(1), 4);
    QCOMPARE(program.mainForm->ListView1->horizontalHeader()->sortIndicatorSection(), 2);
}

void MainListViewTest::pinyinInitialsReadPlaceNames_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("initials");
    QTest::newRow("airport") << "广州白云机场有限公司" << "gzbyjcyxgs";
    QTest::newRow("长 of 长隆 as chang") << "长隆旅游集团" << "cllyjt";
    QTest::newRow("重庆") << "重庆叉车" << "cqcc";
    QTest::newRow("厦门") << "厦门港务" << "xmgw";
    // Here 六 is read lu and 安 starts with a, which gives la.
    QTest::newRow("六安") << "六安物流" << "lawl";
    QTest::newRow("番禺") << "番禺区" << "pyq";
    QTest::newRow("黄埔") << "黄埔港务集团" << "hpgwjt";
    // Letters become small, digits stay and brackets are dropped, so text typed in either case can
    // be compared with one form.
    QTest::newRow("letters, digits, brackets") << "ABC(广州)叉车1号" << "abcgzcc1h";
}

void MainListViewTest::pinyinInitialsReadPlaceNames()
{
    QFETCH(QString, text);
    QFETCH(QString, initials);
    // Tested on the function itself, without a window, so a wrong reading is not mistaken for an
    // error in the filter or the sort.
    QCOMPARE(pinyin::initials(text), initials);
}

void MainListViewTest::filterMatchesAnyPartOfItsFields_data()
{
    QTest::addColumn<QString>("filter");
    QTest::addColumn<QList<qint64>>("listed");
    QTest::newRow("initials") << "gzby" << QList<qint64>{1};
    QTest::newRow("initials, capitals") << "GZBYJC" << QList<qint64>{1};
    QTest::newRow("polyphone read as in the name") << "clly" << QList<qint64>{2};
    // The reading zhang for 长 must find nothing: only the reading used in the name counts, not
    // every possible one.
    QTest::newRow("not the common reading") << "zlly" << QList<qint64>{};
    QTest::newRow("name part") << "机场" << QList<qint64>{1};
    QTest::newRow("unit code, case") << "ma5zzzz" << QList<qint64>{8};
    QTest::newRow("plate") << "x1234" << QList<qint64>{7};
    // The filter text begins inside the plate's fixed prefix and ends in the number, so the plate
    // has to be searched as one piece.
    QTest::newRow("plate across its prefix") << "粤a·X12" << QList<qint64>{7};
    QTest::newRow("plate prefix's end and more") << "·x1234" << QList<qint64>{7};
    QTest::newRow("factory number") << "CCBH-77" << QList<qint64>{7};
    QTest::newRow("frame number") << "lfv2a" << QList<qint64>{7};
    QTest::newRow("internal number") << "nb-007" << QList<qint64>{7};
    // A run of digits from the middle of the code 51104401202400999901, so a match need not start
    // at the beginning.
    QTest::newRow("registration code") << "2024009999" << QList<qint64>{9};
}

void MainListViewTest::filterMatchesAnyPartOfItsFields()
{
    QFETCH(QString, filter);
    QFETCH(QList<qint64>, listed);
    TestProgram program;
    // Five names for ten devices. Devices 7 to 9, changed below for the other fields, keep the
    // fixture's unit.
    setUnits(program, {"广州白云机场有限公司", "长隆旅游集团", "重庆叉车公司", "厦门港务", "番禺物流"});
    {
        const DatabaseReader reader(program.folder.ledger());
        // Stored in mixed case, while the filters differ from it in case, so matching must ignore
        // case in these fields.
        reader.exec(QStringLiteral("update tz set CNCLEDZH = '厂内-粤A·X1234', CCBH = 'Ccbh-77', ZXJL = 'LFV2A21K', "
                                   "DWNBBH = 'NB-007' where ID = 7"));
        reader.exec(QStringLiteral("update tz set SYDWDM = '91440101MA5ZZZZ' where ID = 8"));
        reader.exec(QStringLiteral("update tz set SBZCDB = '51104401202400999901' where ID = 9"));
    }
    TMainForm &w = program.window();
    reload(w);
    w.FilterEdit->setText(filter);
    QCOMPARE(listedIds(w), listed);
    // The status text counts the rows left by the filter, and 0 where nothing matches.
    QCOMPARE(w.statusText(), QStringLiteral("设备总数：%1个").arg(listed.size()));
}

// The ledger's data version tells of other programs' writes only: what this
// program commits without telling the list is read at the next list, and a
// change it is told of then does not hide an earlier one.
void MainListViewTest::ownWritesTheListWasNotToldOfAreSeen()
{
    TestProgram program;
    TMainForm &w = program.window();
    reload(w);
    {
        // The insert goes through the program's own connection and the list is not told of it. The
        // block ends the transaction before the list is read.
        ledger::Transaction transaction(*program.data);
        ledger::DeviceInserter inserter(*program.data, {"CCBH"});
        inserter.insert({QStringLiteral("untold-1")});
        transaction.commit();
    }
    reload(w);
    // The ten of the fixture and the untold one, which was given ID 11.
    QCOMPARE(w.Query1.recordCount(), 11);
    w.FilterEdit->setText(QStringLiteral("untold-1"));
    QCOMPARE(listedIds(w), (QList<qint64>{11}));

    w.FilterEdit->clear();
    QCOMPARE(ledger::updateDevice(*program.data, 2, {{QStringLiteral("SBZCDB"), QStringLiteral("later-2")}}), 1);
    QCOMPARE(ledger::updateDevice(*program.data, 3, {{QStringLiteral("SBZCDB"), QStringLiteral("later-3")}}), 1);
    // Only device 3 is reported, although device 2 was changed just before it.
    w.ShowStoredDevice(3, false);
    w.FilterEdit->setText(QStringLiteral("later-"));
    // Finding device 2 as well shows that taking in the reported change did not mark the ledger as
    // fully read.
    QCOMPARE(listedIds(w), (QList<qint64>{2, 3}));
    // The row's own text is new too, not only the key the filter searched.
    QCOMPARE(w.Query1.row(0).text("SBZCDB"), QStringLiteral("later-2"));
}

// The keys hold most IDs and dates in fewer bytes and the others beside
// them: a ledger someone else wrote may hold any.
void MainListViewTest::idsAndDatesFarOutsideTheUsualKeepTheirPlace()
{
    TestProgram program;
    setNextInspections(program, today);
    // Above 4294967295, the largest number 32 bits can hold, so a key that kept only the low 32
    // bits would give another ID.
    const qint64 wide = 5000000000;
    {
        const DatabaseReader reader(program.folder.ledger());
        // Together with 2100 below, this puts one date far before and one far after those of the
        // other devices.
        reader.exec(QStringLiteral("update tz set XCJYRQ = '1850/1/1' where ID = 1"));
        reader.exec(QStringLiteral("update tz set XCJYRQ = '2100/1/1' where ID = 3"));
        reader.exec(QStringLiteral("update tz set ID = ?, SBZCDB = 'WIDE-9' where ID = 9"), {wide});
        reader.exec(QStringLiteral("update tz set ID = -3 where ID = 10"));
    }
    TMainForm &w = program.window();
    reload(w);
    // Negative IDs sort before positive ones, and the wide one comes last.
    QCOMPARE(listedIds(w), (QList<qint64>{-3, 1, 2, 3, 4, 5, 6, 7, 8, wide}));
    QCOMPARE(w.DueCountLabel->text(), QStringLiteral("已超期：1个  30天内到期：2个"));
    clickHeader(w, 6);
    // By date: 1850, twice 2025-06-20, three times 2026-01-01, then 2100, and the unreadable ones
    // last. Devices with equal dates go by ID, so -3 leads its group and the wide ID ends it.
    QCOMPARE(listedIds(w), (QList<qint64>{1, 2, 6, -3, 8, wide, 3, 4, 5, 7}));
    w.FilterEdit->setText(QStringLiteral("wide-9"));
    QCOMPARE(listedIds(w), QList<qint64>{wide});
    w.DueChoice->setCurrentIndex(3);
    QCOMPARE(listedIds(w), QList<qint64>{wide});
    w.FilterEdit->clear();
    // Clearing the filter leaves the choice and the sort by date in force: the devices that are
    // neither overdue nor due soon.
    QCOMPARE(listedIds(w), (QList<qint64>{-3, 8, wide, 3}));
    w.DueChoice->setCurrentIndex(0);

    // This program's own change of such a device: its key alone is read again.
    QCOMPARE(ledger::updateDevice(*program.data, wide, {{QStringLiteral("XCJYRQ"), QStringLiteral("1800/1/1")}}), 1);
    w.ShowStoredDevice(wide, false);
    // 1800 comes before 1850, so the device moves from the middle of the list to its front, still
    // sorted by date.
    QCOMPARE(listedIds(w), (QList<qint64>{wide, 1, 2, 6, -3, 8, 3, 4, 5, 7}));
    // Device 1 and the wide one. After the delete below the count is back at 1.
    QCOMPARE(w.DueCountLabel->text(), QStringLiteral("已超期：2个  30天内到期：2个"));
    ledger::deleteDevice(*program.data, wide);
    w.ShowDeletedDevice(wide);
    QCOMPARE(listedIds(w), (QList<qint64>{1, 2, 6, -3, 8, 3, 4, 5, 7}));
    QCOMPARE(w.DueCountLabel->text(), QStringLiteral("已超期：1个  30天内到期：2个"));
    QVERIFY(program.dialogs.shown.isEmpty());
}

void MainListViewTest::filterNarrowsTheSearchAndEscClearsIt()
{
    TestProgram program;
    setNextInspections(program, today);
    {
        const DatabaseReader reader(program.folder.ledger());
        reader.exec(QStringLiteral("update tz set SYDWDM = 'same' where ID in (2, 3, 6, 7)"));
        // All ten devices get a number starting with Q-, so a filter on that text alone would list
        // the whole ledger. That four remain shows that it works within the search.
        reader.exec(QStringLiteral("update tz set CCBH = 'Q-' || ID"));
    }
    TMainForm &w = program.window();
    reload(w);
    w.LoadDeviceList(ledger::searchStatement(*program.data, {{}, QStringLiteral("same"), {}, {}}));
    QCOMPARE(listedIds(w), (QList<qint64>{2, 3, 6, 7}));
    w.FilterEdit->setText(QStringLiteral("q-"));
    QCOMPARE(listedIds(w), (QList<qint64>{2, 3, 6, 7}));
    w.FilterEdit->setText(QStringLiteral("q-7"));
    QCOMPARE(listedIds(w), (QList<qint64>{7}));
    w.FilterEdit->setText(QStringLiteral("q-"));
    w.DueChoice->setCurrentIndex(2);
    QCOMPARE(listedIds(w), (QList<qint64>{2, 6}));
    // Device 1 is overdue but not in the search result, so it is not counted: the counts cover the
    // search, not the ledger.
    QCOMPARE(w.DueCountLabel->text(), QStringLiteral("已超期：0个  30天内到期：2个"));

    // Another program's change is seen at the next filter change.
    {
        const DatabaseReader reader(program.folder.ledger());
        // One day after today, which brings device 3 into the 30 days of the choice still set.
        reader.exec(QStringLiteral("update tz set XCJYRQ = '2025/6/16' where ID = 3"));
    }
    // The text has to differ from the one before, since setting an equal text sends no change and
    // the list would not look again.
    w.FilterEdit->setText(QStringLiteral("q"));
    QCOMPARE(listedIds(w), (QList<qint64>{2, 3, 6}));

    w.FilterEdit->setFocus();
    QTest::keyClick(w.FilterEdit, Qt::Key_Escape);
    QVERIFY(w.FilterEdit->text().isEmpty());
    // Escape empties the filter alone. The choice is set back by hand, and the four devices after
    // it show that the search is still in force.
    w.DueChoice->setCurrentIndex(0);
    QCOMPARE(listedIds(w), (QList<qint64>{2, 3, 6, 7}));
}

void MainListViewTest::widthsAndOrderRemembered()
{
    TestProgram program;
    QHeaderView *header = program.window().ListView1->horizontalHeader();
    header->resizeSection(2, 333);
    // moveSection takes places on screen, not column numbers. On an unmoved header the two are the
    // same, so this puts column 5 second.
    header->moveSection(5, 1);
    program.mainForm.reset();
    program.mainForm = program.makeWindow();
    program.mainForm->show();
    const QHeaderView *again = program.mainForm->ListView1->horizontalHeader();
    QCOMPARE(again->sectionSize(2), 333);
    // Asked by column number: column 5 now stands at place 1.
    QCOMPARE(again->visualIndex(5), 1);
    QCOMPARE(program.mainForm->listModel->rowCount(), 10);
}

void MainListViewTest::firstStartShowsEveryColumnWhole()
{
    TestProgram program;
    TMainForm &w = program.window();
    // The sizes below are final only when the window is really on the screen.
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    const QHeaderView *header = w.ListView1->horizontalHeader();
    // Each header is whole with the sort indicator, whichever column is sorted.
    for (int column = 0; column < header->count(); ++column) {
        const QString caption = w.listModel->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString();
        // The size hint depends on the header's font and style, so the check holds on any machine
        // without a fixed number of pixels.
        QVERIFY2(header->sectionSize(column) >= header->sectionSizeHint(column), qPrintable(caption));
    }
    // The window opens wide enough for every column, or as wide as the screen.
    const int screenWidth = w.screen()->availableGeometry().width();
    // Either all columns fit into the view or the window already takes the whole screen width. The
    // second case lets the test pass on a small screen.
    QVERIFY2(header->length() <= w.ListView1->viewport()->width() || w.frameGeometry().width() == screenWidth,
             qPrintable(QStringLiteral("%1 of %2, window %3 of %4")
                            .arg(w.ListView1->viewport()->width())
                            .arg(header->length())
                            .arg(w.frameGeometry().width())
                            .arg(screenWidth)));
}

void MainListViewTest::settingsWindowStoresAndTheListFollows()
{
    TestProgram program;
    setNextInspections(program, today);
    TMainForm &w = program.window();
    reload(w);
    QPointer<TDueSettingsForm> form;
    // Called when a dialog is shown modally, it keeps the dialog in the outer form pointer. The
    // click returns while the dialog is still open, so the test can fill it in.
    program.dialogs.onModal = [&](QDialog *shown) { form = qobject_cast<TDueSettingsForm *>(shown); };
    w.DueSettings->click();
    QVERIFY(form);
    QCOMPARE(form->WarningDays->value(), 30);
    QVERIFY(form->StartupNotice->isChecked());
    QVERIFY(form->Periods->rowCount() > 0);
    form->WarningDays->setValue(45);
    form->StartupNotice->setChecked(false);
    // The periods are edited by spin boxes placed in column 1 of the table, so the value is set on
    // the cell's widget and not on a table item.
    qobject_cast<QSpinBox *>(form->Periods->cellWidget(0, 1))->setValue(24);
    form->Button1->click();
    processDeferredDeletes();
    // The QPointer is null, so the dialog has gone and the second click below must make a new one.
    QVERIFY(!form);
    // Stored in the ledger: the list reads its keys anew.
    w.KeysLoaded();
    // Read through new settings objects, so the values come from the ledger and not from the
    // dialog.
    const ProgramSettings stored(*program.data);
    QCOMPARE(stored.dueWarningDays(), 45);
    QVERIFY(!stored.dueStartupNotice());
    // Device 3, 40 days away, now falls within the 45 and joins 2 and 6. Its text in the next
    // check still says 40, the days left.
    QCOMPARE(w.DueCountLabel->text(), QStringLiteral("已超期：1个  45天内到期：3个"));
    QCOMPARE(w.listModel->index(2, DeviceListModel::statusColumn()).data().toString(), QStringLiteral("40天内到期"));
    // Kept for the next window.
    w.DueSettings->click();
    QVERIFY(form);
    QCOMPARE(form->WarningDays->value(), 45);
    QCOMPARE(qobject_cast<QSpinBox *>(form->Periods->cellWidget(0, 1))->value(), 24);
    // Left by the other button with nothing changed, so that no dialog stays open at the end of
    // the test.
    form->Button2->click();
}

void MainListViewTest::nextInspectionProposedUntilTheUserSetsIt()
{
    TestProgram program;
    program.window().Button2Click();
    QVERIFY(program.window().editForm());
    TEditForm &form = *program.window().editForm();
    form.choice("SMGZS")->setCurrentIndex(0);
    // Called by hand after the choice is set, because the codes read below depend on the chosen
    // kind.
    form.SMGZSChange();
    form.choice("SBBZ")->setCurrentIndex(0);
    // Stored while the form is already open, and the proposal must still use it: 12 months for the
    // first variety.
    ProgramSettings(*program.data).setDue({30, true, {{form.VarietyCodes.at(0), 12}}});
    form.date("JYRQ")->setDate(QDate(2025, 3, 1));
    // 2025-03-01 and 12 months.
    QCOMPARE(form.date("XCJYRQ")->date(), QDate(2026, 3, 1));
    form.date("XCJYRQ")->setDate(QDate(2027, 1, 1));
    // Would propose 2026-04-01, but the date set by hand on the line before must stay as it is.
    form.date("JYRQ")->setDate(QDate(2025, 4, 1));
    QCOMPARE(form.date("XCJYRQ")->date(), QDate(2027, 1, 1));
    form.close();
    processDeferredDeletes();
}

LUTING_TEST_MAIN(MainListViewTest)
#include "main_list_view_test.moc"

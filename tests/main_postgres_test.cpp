/*
 * Drives the program's windows with simulated clicks and typing, on the ledger file and on a
 * PostgreSQL server, and compares what the list, forms and dialogs show with what is stored. A
 * test begins with start(), which on the server also makes a database and keeps its name in
 * m_database. secondComputer() and onServerUntold() connect to that database, so both need a
 * server start first. One cluster is shared by the whole run, so a test that stops it has to start
 * it again before going on. Changes made elsewhere arrive through the event loop, which is why the
 * tests wait for them with the QTRY macros.
 */
#include "app_error.h"
#include "copy_form.h"
#include "daily_checks.h"
#include "date_text.h"
#include "device_list_model.h"
#include "device_query.h"
#include "edit_support.h"
#include "export.h"
#include "ledger.h"
#include "main_support.h"
#include "pg_cluster.h"
#include "search_form.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QComboBox>
#include <QSqlError>
#include <QSqlQuery>
#include <QPushButton>
#include <QTableView>
#include <memory>

// The main paths of the windows on both engines: the ledger file, and the
// ledger server on a throwaway cluster holding the same fixture ledger.
class MainPostgresTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PgCluster> m_cluster;
    // Set by start() on the server only. A file start leaves the former name in place.
    QString m_database;

    // The program on the fixture ledger of `engine`, its list shown.
    std::unique_ptr<TestProgram> start(const QString &engine)
    {
        const bool onServer = engine == QLatin1String("server");
        auto program = std::make_unique<TestProgram>(!onServer);
        if (onServer) {
            // The database is filled from the ledger in the program's own folder, so the program
            // has to exist before its server database can. The module is then pointed at the
            // server before DataModuleCreate(), and the list is loaded last, so that it shows the
            // server's devices.
            m_database = m_cluster->createDatabaseFrom(program->folder.ledger());
            program->data->useServer(m_cluster->server(m_database), m_cluster->password());
            program->data->DataModuleCreate();
            program->window().LoadDeviceList();
            // Dialogs recorded while starting are dropped: the tests compare exact lists and
            // numbers of dialogs and must count only their own.
            program->dialogs.clear();
        }
        return program;
    }

    // Another computer on the same server ledger.
    std::unique_ptr<TData> secondComputer()
    {
        // A data module without windows, owned by the caller. What it changes can reach the
        // program under test only by way of the server.
        auto data = std::make_unique<TData>();
        data->useServer(m_cluster->server(m_database), m_cluster->password());
        data->DataModuleCreate();
        return data;
    }

    // Statements run on the server as another program would, outside the
    // ledger layer, so that no notice tells of them; the first value of the
    // last one's row, -1 when one fails.
    qint64 onServerUntold(const QStringList &statements)
    {
        const QString name = QStringLiteral("untold");
        qint64 value = 0;
        {
            // The connection and the query live in this inner block because
            // QSqlDatabase::removeDatabase() may only be called once both are gone. Otherwise Qt
            // warns that the connection is still in use, and the name could not be cleanly used
            // again by the next call.
            QSqlDatabase db = m_cluster->connect(m_database, name);
            QSqlQuery query(db);
            for (const QString &sql : statements) {
                // The first failure ends the loop, so the statements after it are not run and -1
                // is what the caller sees.
                if (!query.exec(sql)) {
                    qWarning() << query.lastError().text();
                    value = -1;
                    break;
                }
                // Each statement overwrites the value of the one before. An update has no row and
                // gives 0, then a closing "insert ... returning ID" gives the new ID. A select of
                // pg_notify() has a row without a number in it, which also comes out as 0.
                value = query.next() ? query.value(0).toLongLong() : 0;
            }
        }
        QSqlDatabase::removeDatabase(name);
        return value;
    }

    // Reads one column through a query of its own, not through the rows the list holds, so it
    // tells what the ledger has and not what the window shows. For a device that is gone the call
    // ends in DeviceGoneError, which listSearchCopyDelete() relies on.
    static QString stored(TData &data, qint64 id, const QString &column)
    {
        DeviceQuery query(data);
        query.locate(id);
        return query.text(column);
    }

    // The rows carry the column "engine", which the tests fetch and hand to start().
    static void engines() { addEngineRows(); }

private slots:
    // Made once for the whole run; the tests are kept apart by the database that start() asks for
    // each time.
    void initTestCase() { m_cluster = std::make_unique<PgCluster>(); }
    void cleanupTestCase() { m_cluster.reset(); }
    void init()
    {
        // The tag is null for a test without data rows. Those tests all need the server for at
        // least a part of their work, so they count as "server". Only a row with another tag goes
        // on without PostgreSQL.
        const QByteArray tag = QTest::currentDataTag() ? QByteArray(QTest::currentDataTag()) : QByteArray("server");
        if (tag.startsWith("server"))
            SKIP_WITHOUT_POSTGRES(*m_cluster);
    }
    void cleanup()
    {
        // Runs after a failed test too, so the day fixed by countsAndFilterAgreeWithTheFile() does
        // not carry over into the next test.
        dateText::setFixedToday(QDate());
        processDeferredDeletes();
    }

    // Qt Test pairs a test with the slot of the same name ending in _data and runs it once for
    // each row added there.
    void listSearchCopyDelete_data() { engines(); }
    void listSearchCopyDelete();
    void saveAndLoad_data() { engines(); }
    void saveAndLoad();
    void exportIsTheSameFileOnBothEngines();
    void deviceChangedOnAnotherComputerKeepsTheForm();
    void serverGoneDuringASaveKeepsTheInput();
    void changesOfAnotherComputerAppearInTheList();
    void checksStoredElsewhereReachTheList();
    void filterWithTheServerAwayTellsAndFillsOnceBack();
    void noticesReadOnlyTheDevicesTheyName();
    void listIsWholeAgainAfterAReconnect();
    void countsAndFilterAgreeWithTheFile();
};

void MainPostgresTest::listSearchCopyDelete()
{
    QFETCH(QString, engine);
    const auto program = start(engine);
    TMainForm &w = program->window();
    // The fixture holds devices 1 to 10, which is why the first device added in a test is expected
    // to be 11.
    QCOMPARE(w.statusText(), QStringLiteral("设备总数：10个"));
    QCOMPARE(listedIds(w), (QList<qint64>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    QTest::mouseClick(w.Button1, Qt::LeftButton);
    QVERIFY(program->window().searchForm());
    typeText(program->window().searchForm()->SYDWDM, QStringLiteral("91440101ma001"));
    QTest::mouseClick(program->window().searchForm()->Button1, Qt::LeftButton);
    processDeferredDeletes();
    QCOMPARE(w.ListView1->model()->rowCount(), 2);

    // The search left two rows in the list. The full list has to be back before device 9 is looked
    // up by its row.
    program->window().LoadDeviceList();
    program->selectRow(program->rowOf(9));
    QTest::mouseClick(w.Button8, Qt::LeftButton);
    QVERIFY(program->window().copyForm());
    // Quotes and SQL words in the input must be stored exactly as typed. Pasted into a statement,
    // they would end the text early and break the insert.
    typeText(program->window().copyForm()->SBZCDB1, QStringLiteral("5110'; drop table tz"));
    typeText(program->window().copyForm()->CCPZBH1, QStringLiteral("JY-'新'"));
    typeText(program->window().copyForm()->CCBH1, QStringLiteral("F'9999"));
    QTest::mouseClick(program->window().copyForm()->Button1, Qt::LeftButton);
    processDeferredDeletes();
    QVERIFY2(program->dialogs.shown.isEmpty(), qPrintable(program->dialogs.texts(QStringLiteral("error")).join('\n')));
    QCOMPARE(w.statusText(), QStringLiteral("设备总数：11个"));
    QCOMPARE(listedIds(w).last(), qint64(11));
    // Rows count from 0, so row 10 is the eleventh: the new copy is the one selected.
    QCOMPARE(w.selectedRow(), 10);
    QCOMPARE(stored(*program->data, 11, QStringLiteral("SBZCDB")), QStringLiteral("5110'; drop table tz"));
    // The unit was not typed into the copy form, so it must have come from device 9.
    QCOMPARE(stored(*program->data, 11, QStringLiteral("SBSYDW")), stored(*program->data, 9, QStringLiteral("SBSYDW")));

    program->selectRow(program->rowOf(11));
    // The answer is queued before the click handler runs, because the question is asked and
    // answered within that call.
    program->dialogs.questionAnswers = {true};
    w.Button5Click();
    QCOMPARE(w.statusText(), QStringLiteral("设备总数：10个"));
    QCOMPARE(listedIds(w), (QList<qint64>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
    // Gone from the ledger as well, not just from the list.
    QVERIFY_THROWS_EXCEPTION(DeviceGoneError, stored(*program->data, 11, QStringLiteral("ID")));
}

void MainPostgresTest::saveAndLoad()
{
    QFETCH(QString, engine);
    const auto program = start(engine);
    // A QPointer turns null when its form is deleted. That is how the test sees that a successful
    // save closed the form, without touching freed memory.
    QPointer<TEditForm> form = openNewForm(*program);
    fillRequiredFields(*form);
    typeText(form->edit("CCBH"), QStringLiteral("N'1"));
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    // Deferred deletes take effect only when they are processed, so the check for a null form has
    // to come after this.
    processDeferredDeletes();
    QCOMPARE(program->dialogs.texts(QStringLiteral("message")), QStringList{QStringLiteral("保存成功！")});
    QVERIFY(!form);
    QCOMPARE(program->window().statusText(), QStringLiteral("设备总数：11个"));
    QCOMPARE(listedIds(program->window()).last(), qint64(11));
    QCOMPARE(program->window().selectedRow(), 10);
    QCOMPARE(stored(*program->data, 11, QStringLiteral("CCBH")), QStringLiteral("N'1"));

    // Without this the second save would leave two success messages, and the comparison with a
    // list of one would fail.
    program->dialogs.clear();
    form = openDevice(*program, 11);
    QVERIFY(form);
    QCOMPARE(form->edit("CCBH")->text(), QStringLiteral("N'1"));
    QCOMPARE(form->edit("SBSYDW")->text(), QStringLiteral("穗港物流有限公司"));
    retype(form->edit("CCBH"), QStringLiteral("N'2"));
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    processDeferredDeletes();
    QCOMPARE(program->dialogs.texts(QStringLiteral("message")), QStringList{QStringLiteral("保存成功！")});
    QCOMPARE(stored(*program->data, 11, QStringLiteral("CCBH")), QStringLiteral("N'2"));
    // Still 11 rows: saving an opened device changes it and adds none.
    QCOMPARE(program->window().ListView1->model()->rowCount(), 11);
    // Saved twice from the same program: the version read at each open is its own.
    form = openDevice(*program, 11);
    retype(form->edit("CCBH"), QStringLiteral("N'3"));
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    processDeferredDeletes();
    QCOMPARE(stored(*program->data, 11, QStringLiteral("CCBH")), QStringLiteral("N'3"));
}

void MainPostgresTest::exportIsTheSameFileOnBothEngines()
{
    QByteArray bytes[2];
    QString dumps[2];
    // Device 10 is handed over first, yet the dump below, sorted by rowid, has to begin with
    // device 1.
    const std::vector<qint64> ids{10, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    int i = 0;
    for (const QString &engine : {QStringLiteral("file"), QStringLiteral("server")}) {
        const auto program = start(engine);
        // The file lies in the folder of this round's program, so its bytes and dump are taken
        // before the round ends and kept in the arrays.
        const QString target = program->folder.path() + QStringLiteral("/export.mdb");
        QCOMPARE(output::exportDevices(program->window().Query1, ids, target), int(ids.size()));
        QFile file(target);
        QVERIFY(file.open(QIODevice::ReadOnly));
        bytes[i] = file.readAll();
        QProcess sqlite;
        // Needs the sqlite3 command-line tool. quote() writes an empty text as '' and a null as
        // NULL, so the dump tells the two apart, and typeof() shows how each value is stored.
        sqlite.start(QStringLiteral("sqlite3"), {target, QStringLiteral("select ID, typeof(ID), quote(SBSYDW), quote(CCBH), "
                                                                        "quote(ZZRQ), typeof(SGLB) from tz order by rowid")});
        QVERIFY(sqlite.waitForFinished(30000));
        QCOMPARE(sqlite.exitCode(), 0);
        dumps[i] = QString::fromUtf8(sqlite.readAllStandardOutput());
        ++i;
    }
    // ID an integer, every other column text, an unset one empty text.
    QVERIFY2(dumps[0].startsWith(QStringLiteral("1|integer|"))
                 && dumps[0].contains(QStringLiteral("\n10|integer|'从化温泉度假村'|''|''|text")),
             qPrintable(dumps[0]));
    // The dumps are compared first because a difference there can be read in the test's output,
    // while the byte comparison only says that the files differ.
    QCOMPARE(dumps[1], dumps[0]);
    QVERIFY(bytes[1] == bytes[0]);
}

void MainPostgresTest::deviceChangedOnAnotherComputerKeepsTheForm()
{
    const auto program = start(QStringLiteral("server"));
    QPointer<TEditForm> form = openDevice(*program, 2);
    QVERIFY(form);
    retype(form->edit("CCBH"), QStringLiteral("mine"));
    const auto other = secondComputer();
    // The form was opened before this change, so what it read is out of date by the time it is
    // saved.
    QCOMPARE(ledger::updateDevice(*other, 2, {{QStringLiteral("CCBH"), QStringLiteral("theirs")}}), 1);

    QTest::mouseClick(form->Button1, Qt::LeftButton);
    processDeferredDeletes();
    QCOMPARE(program->dialogs.texts(QStringLiteral("error")),
             QStringList{QStringLiteral("该设备已被其他电脑修改，请重新打开后再修改。")});
    // The pointer is tested first, as a form that closed would be null here.
    QVERIFY(form && form->isVisible());
    QCOMPARE(form->edit("CCBH")->text(), QStringLiteral("mine"));
    QCOMPARE(stored(*other, 2, QStringLiteral("CCBH")), QStringLiteral("theirs"));

    // Deleted on the other computer: reported as on the file.
    program->dialogs.clear();
    // The form left open by the refused save is used again, now for a device that no longer
    // exists.
    QCOMPARE(ledger::deleteDevice(*other, 2), 1);
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    // value(0) gives an empty text when no error was shown, so the check fails instead of reading
    // past the end of the list.
    QVERIFY(program->dialogs.texts(QStringLiteral("error")).value(0).contains(QStringLiteral("已不在台账中")));
    QVERIFY(form && form->isVisible());
}

void MainPostgresTest::serverGoneDuringASaveKeepsTheInput()
{
    const auto program = start(QStringLiteral("server"));
    // The keys read beside the list are in before the server goes: only the save meets it.
    program->window().KeysLoaded();
    QPointer<TEditForm> form = openNewForm(*program);
    fillRequiredFields(*form);
    retype(form->edit("CCBH"), QStringLiteral("lost?"));
    // The hook runs within the click on save, so the form is filled and the save under way when
    // the server stops.
    form->beforeWrite = [this] { QVERIFY(m_cluster->stopImmediately()); };
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    // Left in place, the hook would stop the server again at the second save below.
    if (form)
        form->beforeWrite = nullptr;
    processDeferredDeletes();
    // Started again before the outcome is checked: a failed check leaves the function at once, and
    // the tests after it use the same cluster.
    QVERIFY(m_cluster->startAgain());
    const QStringList errors = program->dialogs.texts(QStringLiteral("error"));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.first().contains(QStringLiteral("无法连接到服务器")), qPrintable(errors.first()));
    QVERIFY(program->dialogs.texts(QStringLiteral("message")).isEmpty());
    QVERIFY(form && form->isVisible());
    QCOMPARE(form->edit("CCBH")->text(), QStringLiteral("lost?"));
    QCOMPARE(form->edit("SBSYDW")->text(), QStringLiteral("穗港物流有限公司"));

    const auto other = secondComputer();
    // Counted over a separate connection: ten devices mean that the failed save left nothing
    // behind.
    other->OpenLookupQuery(Statement(QStringLiteral("select count(*) as n from tz")));
    QCOMPARE(other->Query1.text(QStringLiteral("n")), QStringLiteral("10"));

    // The server back, the same input is saved once; the list reads again.
    program->dialogs.clear();
    QTest::mouseClick(form->Button1, Qt::LeftButton);
    processDeferredDeletes();
    QCOMPARE(program->dialogs.texts(QStringLiteral("message")), QStringList{QStringLiteral("保存成功！")});
    QCOMPARE(program->window().statusText(), QStringLiteral("设备总数：11个"));
    QCOMPARE(stored(*other, 11, QStringLiteral("CCBH")), QStringLiteral("lost?"));
    // Connected anew, the program hears the other computers again.
    ledger::insertDevice(*other, {{QStringLiteral("CCBH"), QStringLiteral("heard")}});
    // The repeated save made 11 devices and the insert elsewhere makes 12. The macro keeps the
    // event loop running, without which the notice could not be taken in.
    QTRY_COMPARE_WITH_TIMEOUT(program->window().statusText(), QStringLiteral("设备总数：12个"), 5000);
}

void MainPostgresTest::changesOfAnotherComputerAppearInTheList()
{
    const auto program = start(QStringLiteral("server"));
    TMainForm &w = program->window();
    // The selection and the tick are set on different devices beforehand, to see that both stay
    // with their devices while the list changes around them.
    program->selectRow(program->rowOf(3));
    w.listModel->setTicked(program->rowOf(5), true);
    const auto other = secondComputer();
    const qint64 id = ledger::insertDevice(*other, {{QStringLiteral("CCBH"), QStringLiteral("elsewhere")}});
    QTRY_COMPARE_WITH_TIMEOUT(w.statusText(), QStringLiteral("设备总数：11个"), 5000);
    QCOMPARE(listedIds(w).last(), id);
    QCOMPARE(w.selectedRow(), program->rowOf(3));
    QCOMPARE(w.tickedRows(), std::vector<int>{program->rowOf(5)});

    QCOMPARE(ledger::deleteDevice(*other, 1), 1);
    QTRY_COMPARE_WITH_TIMEOUT(w.statusText(), QStringLiteral("设备总数：10个"), 5000);
    QVERIFY(!listedIds(w).contains(1));
    QCOMPARE(ledger::updateDevice(*other, 3, {{QStringLiteral("SBSYDW"), QStringLiteral("改了名的单位")}}), 1);
    // A changed unit leaves the number of devices as it was, so the wait is on the cell itself and
    // not on the status text.
    QTRY_COMPARE_WITH_TIMEOUT(w.Query1.row(program->rowOf(3)).text("SBSYDW"),
                              QStringLiteral("改了名的单位"), 5000);
    // With device 1 deleted, device 3 moved up from row 2 to row 1, and the selection had to move
    // with it.
    QCOMPARE(w.selectedRow(), program->rowOf(3));

    // Many devices at once name none: the whole list is read again.
    {
        // Both inserts belong to one commit, so the list is expected to go from 10 to 12.
        ledger::Transaction transaction(*other);
        ledger::DeviceInserter inserter(*other, {QStringLiteral("CCBH")});
        inserter.insert({QStringLiteral("M-1")});
        inserter.insert({QStringLiteral("M-2")});
        transaction.commit();
    }
    QTRY_COMPARE_WITH_TIMEOUT(w.statusText(), QStringLiteral("设备总数：12个"), 5000);

    // A search finds a device stored elsewhere before its notice has come.
    const qint64 unseen = ledger::insertDevice(*other, {{QStringLiteral("SYDWDM"), QStringLiteral("UNSEEN-1")}});
    w.LoadDeviceList(ledger::searchStatement(*program->data, {{}, QStringLiteral("UNSEEN-1"), {}, {}}));
    // Compared at once, without a QTRY macro: the search itself has to find the new device, with
    // no wait for a notice.
    QCOMPARE(listedIds(w), QList<qint64>{unseen});
    QVERIFY(program->dialogs.shown.isEmpty());
}

// A check stored by the service on the server tells the lists: its device is
// 停用待修 and checked today, read from that device's key alone.
void MainPostgresTest::checksStoredElsewhereReachTheList()
{
    const auto program = start(QStringLiteral("server"));
    TMainForm &w = program->window();
    // The count has to stand at ten before the check is recorded, or the nine expected at the end
    // could not be put down to it.
    QTRY_VERIFY_WITH_TIMEOUT(w.CheckCountLabel->text() == QStringLiteral("今日未点检：10台"), 5000);
    const auto service = secondComputer();
    std::vector<dailyChecks::Answer> answers;
    // One answer for each item of the checklist, matched by position. The flag is true for 制动
    // alone, and this record is what leads to the status 停用待修 awaited below.
    for (const dailyChecks::ChecklistItem &item : dailyChecks::checklist(*service, QString()))
        answers.push_back({item.position, item.item == QStringLiteral("制动"), {}, {}});
    // Dated with the program's own idea of today, so that the check counts for the current day.
    dailyChecks::recordCheck(*service, 3, 1, QStringLiteral("10.0.0.7"), QDateTime(dateText::todayDate(), QTime(7, 0)), answers);
    QTRY_COMPARE_WITH_TIMEOUT(w.listModel->index(program->rowOf(3), DeviceListModel::statusColumn()).data().toString(),
                              QStringLiteral("停用待修"), 5000);
    // Read without a further wait: by the time the status shows, the count must have gone from 10
    // to 9 too.
    QCOMPARE(w.CheckCountLabel->text(), QStringLiteral("今日未点检：9台"));
}

void MainPostgresTest::filterWithTheServerAwayTellsAndFillsOnceBack()
{
    const auto program = start(QStringLiteral("server"));
    TMainForm &w = program->window();
    // The filter is device 3's own unit, so at least one row matches. Fewer than ten rows then
    // prove that the filter narrows the list, and these rows are what must come back after the
    // outage.
    const QString unit = w.Query1.row(program->rowOf(3)).text("SBSYDW");
    QVERIFY(!unit.isEmpty());
    w.FilterEdit->setText(unit);
    const QList<qint64> filtered = listedIds(w);
    QVERIFY(!filtered.isEmpty() && filtered.size() < 10);
    w.FilterEdit->clear();
    QCOMPARE(listedIds(w).size(), 10);

    QVERIFY(m_cluster->stopImmediately());
    program->dialogs.clear();
    // Changing the filter is the first thing to meet the stopped server, and it has to tell so
    // exactly once.
    w.FilterEdit->setText(unit);
    const QStringList errors = program->dialogs.texts(QStringLiteral("error"));
    QCOMPARE(errors.size(), 1);
    // The message any other action gives.
    runAction(&w, [&] { w.Query1.locate(3); });
    const QStringList both = program->dialogs.texts(QStringLiteral("error"));
    QCOMPARE(both.size(), 2);
    QVERIFY2(both.at(1).contains(QStringLiteral("无法连接到服务器")), qPrintable(both.at(1)));
    QCOMPARE(both.at(0), both.at(1));

    // Back: the filtered rows come, filled, with no action of the user.
    QVERIFY(m_cluster->startAgain());
    QTRY_COMPARE_WITH_TIMEOUT(listedIds(w), filtered, 10000);
    // Matching IDs alone could come from keys without their rows, so the text of a column is
    // checked in each row as well.
    for (int row = 0; row < w.listModel->rowCount(); ++row)
        QVERIFY(!w.listModel->data(w.listModel->index(row, 2), Qt::DisplayRole).toString().isEmpty());
    // Still the two errors from before: the attempts to connect again must not add dialogs of
    // their own.
    QCOMPARE(program->dialogs.texts(QStringLiteral("error")).size(), 2);
}

void MainPostgresTest::noticesReadOnlyTheDevicesTheyName()
{
    const auto program = start(QStringLiteral("server"));
    TMainForm &w = program->window();
    // Keys still being read could pick up the changes made below, and the list would then show
    // them without a notice.
    QTRY_VERIFY(!w.Query1.keysPending());
    const QList<qint64> all{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
    const qint64 added = onServerUntold({QStringLiteral("update tz set SBSYDW = '未通知甲' where ID = 3"),
                                         QStringLiteral("update tz set SBSYDW = '未通知乙' where ID = 4"),
                                         QStringLiteral("delete from tz where ID = 1"),
                                         QStringLiteral("insert into tz (SBSYDW) values ('未通知甲') returning ID")});
    // The last statement returns the new ID. It lies above 10, as the fixture uses 1 to 10, and -1
    // would mean that a statement failed.
    QVERIFY(added > 10);
    // Untold, the changes stay out of the list: a full list is the keys held.
    w.LoadDeviceList();
    QCOMPARE(listedIds(w), all);
    w.FilterEdit->setText(QStringLiteral("未通知"));
    // Devices 3 and 4 and the new one match this text on the server, so an empty list shows that
    // the filter too goes by the keys held.
    QVERIFY(listedIds(w).isEmpty());
    w.FilterEdit->clear();

    program->selectRow(program->rowOf(5));
    w.listModel->setTicked(program->rowOf(7), true);
    // The payload of each notice is a device's ID. Devices 3, 1 and the new one are named, and 4
    // is left out on purpose. The expected 0 only says that the statement ran.
    QCOMPARE(onServerUntold({QStringLiteral("select pg_notify('luting_changes', '3'), pg_notify('luting_changes', '%1'), "
                                            "pg_notify('luting_changes', '1')")
                                 .arg(added)}),
             0);
    // One device goes and one comes, so the total stays at 10 and cannot show when the notices
    // were taken in. The wait is therefore on the new ID.
    QTRY_VERIFY_WITH_TIMEOUT(listedIds(w).contains(added), 5000);
    QVERIFY(!listedIds(w).contains(1));
    QCOMPARE(w.statusText(), QStringLiteral("设备总数：10个"));
    QCOMPARE(w.selectedRow(), program->rowOf(5));
    QCOMPARE(w.tickedRows(), std::vector<int>{program->rowOf(7)});
    // Only the devices named were read: device 4's change was never told.
    w.FilterEdit->setText(QStringLiteral("未通知"));
    // Had the whole list been read again, device 4 would be here too, since its new unit 未通知乙 also
    // holds the filter text.
    QCOMPARE(listedIds(w), (QList<qint64>{3, added}));
}

void MainPostgresTest::listIsWholeAgainAfterAReconnect()
{
    const auto program = start(QStringLiteral("server"));
    TMainForm &w = program->window();
    QTRY_VERIFY(!w.Query1.keysPending());
    QVERIFY(m_cluster->stopImmediately());
    // runAction() turns the failure of the load into the one error dialog counted next.
    runAction(&w, [&] { w.LoadDeviceList(); });
    QCOMPARE(program->dialogs.texts(QStringLiteral("error")).size(), 1);
    QVERIFY(m_cluster->startAgain());
    // Changed before the program is connected again: no notice reaches it.
    const qint64 added = onServerUntold({QStringLiteral("update tz set SBSYDW = '断线时改的' where ID = 3"),
                                         QStringLiteral("insert into tz (SBSYDW) values ('断线时加的') returning ID")});
    QVERIFY(added > 10);
    // Ten devices and the one added during the outage. With no notice to name it, only reading the
    // list again after connecting can bring it in.
    QTRY_COMPARE_WITH_TIMEOUT(w.statusText(), QStringLiteral("设备总数：11个"), 15000);
    // The text is common to the changed and the added unit, so one filter checks both changes.
    w.FilterEdit->setText(QStringLiteral("断线时"));
    QCOMPARE(listedIds(w), (QList<qint64>{3, added}));
    QCOMPARE(program->dialogs.texts(QStringLiteral("error")).size(), 1);
}

void MainPostgresTest::countsAndFilterAgreeWithTheFile()
{
    // Four devices overdue, two due within the 30 days, the rest later or undated.
    dateText::setFixedToday(QDate(2025, 4, 15));
    // Each pair is a filter text and an index in DueChoice. The first four go through the choices
    // without a filter, and the others mix texts of different kinds and cases with them.
    const std::pair<const char *, int> views[] = {
        {"", 0},     {"", 1},      {"", 2},       {"", 3},       {"穗港", 0}, {"sgwl", 0},
        {"MA00", 1}, {"00003", 0}, {"lq0003", 0}, {"f'1007", 0}, {"粤a", 2},  {"从化", 1},
    };
    QStringList seen[2];
    for (int i = 0; i < 2; ++i) {
        const auto program = start(i == 0 ? QStringLiteral("file") : QStringLiteral("server"));
        TMainForm &w = program->window();
        QTRY_VERIFY(!w.Query1.keysPending());
        for (const auto &[filter, due] : views) {
            // Both settings are made anew in each round, so nothing of the former view remains
            // when the rows are read.
            w.FilterEdit->setText(QString::fromUtf8(filter));
            w.DueChoice->setCurrentIndex(due);
            QStringList ids;
            for (const qint64 id : listedIds(w))
                ids << QString::number(id);
            // Taken beside the IDs in each view, so that the counts of the two engines are
            // compared under every filter as well.
            const DeviceIndex::Counts counts = w.Query1.counts();
            seen[i] << QStringLiteral("%1/%2: %3; %4 overdue, %5 due soon")
                           .arg(QString::fromUtf8(filter))
                           .arg(due)
                           .arg(ids.join(QLatin1Char(' ')))
                           .arg(counts.overdue)
                           .arg(counts.dueSoon);
        }
        QVERIFY(program->dialogs.shown.isEmpty());
    }
    // Only the first view is checked against a fixed text. It makes sure that the file's answers
    // are not empty or wrong in the same way on both sides, since the server is then measured
    // against them.
    QCOMPARE(seen[0].first(), QStringLiteral("/0: 1 2 3 4 5 6 7 8 9 10; 4 overdue, 2 due soon"));
    QCOMPARE(seen[1], seen[0]);
}

LUTING_TEST_MAIN(MainPostgresTest)
#include "main_postgres_test.moc"

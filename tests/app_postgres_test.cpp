/*
 * Runs the same ledger operations against the SQLite file and a PostgreSQL server and expects
 * equal results, then covers what only the server has: row versions, change notices and connection
 * faults. One cluster is created before the first test and shared by all of them, while each test
 * opens its own data modules on it. Tests with an engine column take the engine from their data
 * row, and the server-only ones skip themselves when PostgreSQL is not available. Another computer
 * is played by a further TData connected to the same database.
 */
#include "catalogue.h"
#include "concurrent_change.h"
#include "core_support.h"
#include "device_query.h"
#include "history.h"
#include "dialect.h"
#include "ledger.h"
#include "ledger_changes.h"
#include "ledger_rows.h"
#include "schema.h"
#include "migrations.h"
#include "pg_cluster.h"
#include "server_connection.h"

#include <QFile>
#include <QMutex>
#include <QThread>
#include <atomic>
#include <QSqlQuery>
#include <memory>

// The ledger layer on both engines: the file, and the ledger server on a
// throwaway cluster holding the same fixture ledger.
class AppPostgresTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PgCluster> m_cluster;

    // A data module on the fixture ledger of `engine`, connected.
    std::unique_ptr<TData> open(const QString &engine, const ProgramFolder &folder)
    {
        // Only the word server selects the cluster; any other engine name means the file.
        return openFixtureLedger(*m_cluster, engine == QLatin1String("server"), folder);
    }

    // Kept out of the slots section, because Qt Test would otherwise run it as a test of its own.
    static void engines() { addEngineRows(); }

private slots:
    void initTestCase() { m_cluster = std::make_unique<PgCluster>(); }
    // Released here and not in the destructor, once the tests' own data modules have gone out of
    // scope.
    void cleanupTestCase() { m_cluster.reset(); }
    // Qt Test calls init() before every data row, so this one line serves all tests with an engine
    // column. Tests without that column carry their own SKIP_WITHOUT_POSTGRES.
    void init() { SKIP_SERVER_ROW_WITHOUT_POSTGRES(*m_cluster); }

    void listSearchAndLocate_data() { engines(); }
    void listSearchAndLocate();
    void searchFoldsOnlyAsciiCase_data();
    void searchFoldsOnlyAsciiCase();
    void insertUpdateDeleteCopy_data() { engines(); }
    void insertUpdateDeleteCopy();
    void unfinishedTransactionLeavesNothing_data() { engines(); }
    void unfinishedTransactionLeavesNothing();
    void manyRowsLoggedAsStored_data() { engines(); }
    void manyRowsLoggedAsStored();
    void fileAndServerLedgersSideBySide();
    void deviceChangedOnAnotherComputerIsRefused();
    void changesAreNotifiedToTheOtherComputers();
    void concurrentWritersLoseNothing();
    void newServerDatabaseGetsTheShippedLedger();
    void wrongPasswordAndUnreachableServerAreNamed_data();
    void wrongPasswordAndUnreachableServerAreNamed();
    void passwordFromPgpassfileIsUsedByLibpqAlone();
};

void AppPostgresTest::listSearchAndLocate()
{
    QFETCH(QString, engine);
    ProgramFolder folder;
    // Counted straight from the fixture file, past the ledger layer, to give an independent
    // figure. It holds for the server as well, which carries the same fixture.
    const qint64 devices = DatabaseReader(folder.ledger()).scalar(QStringLiteral("select count(*) from tz")).toLongLong();
    const auto data = open(engine, folder);
    DeviceQuery list(*data);
    list.open(ledger::listStatement());
    // The IDs must rise strictly from row to row, which rules out duplicates as well as a wrong
    // order. Gaps are allowed.
    QCOMPARE(list.recordCount(), int(devices));
    for (int i = 1; i < list.recordCount(); ++i)
        QVERIFY(list.idAt(i - 1) < list.idAt(i));

    ledger::SearchValues search;
    search.sydwdm = QStringLiteral("91440101ma001");
    list.open(ledger::searchStatement(*data, search));
    QCOMPARE(list.recordCount(), 2);
    QCOMPARE(list.row(0).text("SBSYDW"), QStringLiteral("穗港物流有限公司"));

    // locate() loads one record but leaves the list's IDs in place; the idAt(1) calls further down
    // still mean the second search hit.
    list.locate(list.idAt(1));
    // The lower-case name is deliberate: fields are found whatever the case of their name.
    QCOMPARE(list.text(QStringLiteral("ccbh")), QStringLiteral("F1002"));
    // Only the server's records carry the row version that guards against stale saves.
    QCOMPARE(list.current().names().contains(QLatin1String(dialect::rowVersionColumn), Qt::CaseInsensitive),
             engine == QLatin1String("server"));
    // No device has this ID, and locate() answers that with an exception, not with an empty
    // record.
    QVERIFY_THROWS_EXCEPTION(DeviceGoneError, list.locate(999999));

    // Whole records in bulk, by a list statement and by IDs, as text.
    QList<QStringList> records;
    QCOMPARE(ledger::readRecords(*data, ledger::searchStatement(*data, search), [&](const QStringList &values) {
                 records << values;
                 return true;
             }),
             2);
    // The first value of a record is its ID as text, and both engines must deliver exactly as many
    // values as the schema has columns.
    QCOMPARE(records.at(1).constFirst(), QString::number(list.idAt(1)));
    QCOMPARE(records.at(1).size(), qsizetype(schema::columns().size()));
    // Two IDs are asked for and one exists, so the count is 1. Unlike locate(), the bulk read
    // passes over a missing device without an error.
    QCOMPARE(ledger::readRecords(*data, std::vector<qint64>{list.idAt(1), 999999}, [](const QStringList &) { return true; }), 1);
}

void AppPostgresTest::searchFoldsOnlyAsciiCase_data()
{
    QTest::addColumn<QString>("engine");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("found");
    // Each engine is crossed with the same four inputs, giving eight rows, since a difference
    // between the engines is what this test is after.
    for (const char *engine : {"file", "server"}) {
        const QString e = QLatin1String(engine);
        // The stored name is Äpfel Co. Folding only A to Z turns both sides into Äpfel co, so this
        // one matches, while a typed ä stays different from the stored Ä.
        QTest::addRow("%s: ascii case", engine) << e << QStringLiteral("ÄPFEL co") << true;
        QTest::addRow("%s: other letters keep case", engine) << e << QStringLiteral("äpfel co") << false;
        QTest::addRow("%s: blanks count", engine) << e << QStringLiteral("Äpfel Co ") << false;
        // The quotes must be taken as plain text to look for. If they reached the SQL itself, the
        // condition would be true for every device.
        QTest::addRow("%s: quote", engine) << e << QStringLiteral("' or '1'='1") << false;
    }
}

void AppPostgresTest::searchFoldsOnlyAsciiCase()
{
    QFETCH(QString, engine);
    QFETCH(QString, typed);
    QFETCH(bool, found);
    ProgramFolder folder;
    const auto data = open(engine, folder);
    // The one device meant to match, added through the normal insert so that both engines store it
    // their own way.
    const qint64 id = ledger::insertDevice(*data, {{QStringLiteral("SBSYDW"), QStringLiteral("Äpfel Co")}});
    ledger::SearchValues search;
    search.sbsydw = typed;
    DeviceQuery list(*data);
    list.open(ledger::searchStatement(*data, search));
    QCOMPARE(list.recordCount(), found ? 1 : 0);
    if (found)
        QCOMPARE(list.idAt(0), id);
}

void AppPostgresTest::insertUpdateDeleteCopy()
{
    QFETCH(QString, engine);
    ProgramFolder folder;
    // Read from the file before anything is added, as the mark that new IDs have to pass.
    const qint64 highest = DatabaseReader(folder.ledger()).scalar(QStringLiteral("select max(ID) from tz")).toLongLong();
    const auto data = open(engine, folder);

    // SBSYDW is handed over as a null QString on purpose; the lookup below checks what was stored
    // for it.
    const qint64 id = ledger::insertDevice(*data, {{QStringLiteral("CCBH"), QStringLiteral("N-1")},
                                                   {QStringLiteral("SBSYDW"), QString()}});
    QVERIFY2(id > highest, "a new device takes a number past every ID the ledger had");
    DeviceQuery query(*data);
    query.locate(id);
    QCOMPARE(query.text(QStringLiteral("CCBH")), QStringLiteral("N-1"));
    // In SQL a comparison with NULL is never true, so counting the row by equality proves that the
    // null string was not stored as NULL. The lookup leaves its result in Query1.
    data->OpenLookupQuery(Statement(QStringLiteral("select count(*) as n from tz where ID = ? and SBSYDW = ''"), {bind::id(id)}));
    QCOMPARE(data->Query1.text(QStringLiteral("n")), QStringLiteral("1"));

    // The return value is the number of devices changed: 1 here, and 0 for the same call once the
    // device is deleted.
    QCOMPARE(ledger::updateDevice(*data, id, {{QStringLiteral("CCBH"), QStringLiteral("N-2")}}), 1);
    // The copy starts from the record as it is now stored, so it must carry N-2 and not N-1. The
    // given values are laid over it, and the date goes into GXRQ.
    const qint64 copy = ledger::copyDevice(*data, id, {{QStringLiteral("SBZCDB"), QStringLiteral("X")}},
                                           QStringLiteral("2025/1/2"));
    QVERIFY(copy > id);
    query.locate(copy);
    QCOMPARE(query.text(QStringLiteral("CCBH")), QStringLiteral("N-2"));
    QCOMPARE(query.text(QStringLiteral("GXRQ")), QStringLiteral("2025/1/2"));

    // The columns are fixed once for the inserter, and each insert() then gives its values in the
    // same order. Its IDs must continue after those of single inserts.
    ledger::DeviceInserter inserter(*data, {QStringLiteral("CCBH")});
    const qint64 many = inserter.insert({QStringLiteral("M-1")});
    QVERIFY(many > copy);

    QCOMPARE(ledger::deleteDevice(*data, id), 1);
    // Deleting or updating a device that is already gone is no error and reports 0. Only locate()
    // throws for it.
    QCOMPARE(ledger::deleteDevice(*data, id), 0);
    QCOMPARE(ledger::updateDevice(*data, id, {{QStringLiteral("CCBH"), QStringLiteral("gone")}}), 0);
    QVERIFY_THROWS_EXCEPTION(DeviceGoneError, query.locate(id));
}

// An import's log: one statement for many devices, each device's entries
// its own values, empty fields making none.
void AppPostgresTest::manyRowsLoggedAsStored()
{
    QFETCH(QString, engine);
    ProgramFolder folder;
    const auto data = open(engine, folder);
    std::vector<qint64> ids;
    {
        // Devices and log entries are written inside the same transaction, so one commit stores
        // both.
        ledger::Transaction transaction(*data);
        ledger::DeviceInserter inserter(*data, {QStringLiteral("CCBH"), QStringLiteral("SBMC"), QStringLiteral("SBSYDW")});
        history::RowLog log(*data, history::Action::Import);
        for (int i = 0; i < 3; ++i) {
            ids.push_back(inserter.insert({QStringLiteral("F-%1").arg(i), QStringLiteral("叉车%1").arg(i), QString("")}));
            // The log is told only which device was added, not its values, so it has to take them
            // from the stored row. The call must therefore follow the insert.
            log.recordInsert(history::device(ids.back()));
        }
        transaction.commit();
    }
    for (int i = 0; i < 3; ++i) {
        QMap<QString, QString> logged;
        // Filtering by one device's ID shows up any mix-up: entries of device 0 turning up under
        // device 1 would carry F-0 where F-1 is expected.
        for (const history::Entry &entry : history::entries(*data, {{}, {}, ids[size_t(i)], {}, {}}, 0, 100)) {
            QCOMPARE(entry.action, QStringLiteral("import"));
            // An added device has no earlier value, and that is recorded as null.
            QVERIFY(entry.oldValue.isNull());
            // PostgreSQL folds unquoted names to lower case, so names are raised to upper case to
            // let the same lookups serve both engines.
            logged.insert(entry.column.toUpper(), history::valueText(entry.newValue));
        }
        QCOMPARE(logged.value(QStringLiteral("CCBH")), QStringLiteral("F-%1").arg(i));
        QCOMPARE(logged.value(QStringLiteral("SBMC")), QStringLiteral("叉车%1").arg(i));
        QCOMPARE(logged.value(QStringLiteral("ID")), QString::number(ids[size_t(i)]));
        QVERIFY(!logged.contains(QStringLiteral("SBSYDW")));
    }
}

// Two ledger objects of different engines in one process, used in turn:
// each speaks its own engine, whichever connected last.
void AppPostgresTest::fileAndServerLedgersSideBySide()
{
    SKIP_WITHOUT_POSTGRES(*m_cluster);
    ProgramFolder fileFolder;
    ProgramFolder serverFolder;
    // The server connects first and the file last, yet the loop starts with the server. An engine
    // setting shared by the whole process would then be the wrong one at once.
    const auto onServer = open(QStringLiteral("server"), serverFolder);
    const auto onFile = open(QStringLiteral("file"), fileFolder);
    for (TData *data : {onServer.get(), onFile.get()}) {
        // One device is added by the single insert and one by the bulk inserter, so both paths are
        // exercised on each engine. The search below must find the two.
        const qint64 first = ledger::insertDevice(*data, {{QStringLiteral("SBSYDW"), QStringLiteral("Äpfel Co")}});
        qint64 second = 0;
        {
            ledger::Transaction transaction(*data);
            ledger::DeviceInserter inserter(*data, {QStringLiteral("SBSYDW")});
            second = inserter.insert({QStringLiteral("Äpfel Co")});
            transaction.commit();
        }
        ledger::SearchValues search;
        search.sbsydw = QStringLiteral("ÄPFEL co");
        DeviceQuery list(*data);
        list.open(ledger::searchStatement(*data, search));
        QCOMPARE(list.recordCount(), 2);

        // In the order asked, a device not there left out.
        QList<qint64> read;
        // The middle ID lies above both new ones, so no device can have it. Asking for the later
        // device first shows that the result follows the request and not the ID order.
        ledger::readRecords(*data, {second, first + second + 1000, first}, [&](const QStringList &values) {
            read << values.constFirst().toLongLong();
            return true;
        });
        QCOMPARE(read, (QList<qint64>{second, first}));
        // insertDevice() writes its own history, without a RowLog being set up by the caller.
        QCOMPARE(history::entries(*data, {{}, {}, first, {}, {}}, 0, 100).empty(), false);
    }
}

void AppPostgresTest::unfinishedTransactionLeavesNothing()
{
    QFETCH(QString, engine);
    ProgramFolder folder;
    const auto data = open(engine, folder);
    data->OpenLookupQuery(Statement(QStringLiteral("select count(*) as n from tz")));
    const QString before = data->Query1.text(QStringLiteral("n"));
    {
        // commit() is never called, so leaving the scope has to undo the insert, even though the
        // last statement inside it failed.
        ledger::Transaction transaction(*data);
        data->ExecLedgerInsert(Statement(QStringLiteral("insert into tz (CCBH) values (?)"), {bind::text(QStringLiteral("half"))}));
        // A statement that fails inside the action, as a lost server would.
        QVERIFY_THROWS_EXCEPTION(AppError, data->ExecLedgerSql(Statement(QStringLiteral("update no_such_table set x = 1"))));
    }
    data->OpenLookupQuery(Statement(QStringLiteral("select count(*) as n from tz")));
    QCOMPARE(data->Query1.text(QStringLiteral("n")), before);
    // PostgreSQL refuses every further statement in a failed transaction until it is rolled back.
    // A normal update going through shows that the connection has been freed again.
    QCOMPARE(ledger::updateDevice(*data, 1, {{QStringLiteral("CCBH"), QStringLiteral("after")}}), 1);
}

void AppPostgresTest::deviceChangedOnAnotherComputerIsRefused()
{
    SKIP_WITHOUT_POSTGRES(*m_cluster);
    ProgramFolder folder;
    const auto first = open(QStringLiteral("server"), folder);
    // The second computer: the same database as the first.
    TData second;
    // The database name is asked of the first connection, so that the second is sure to join the
    // same database.
    QSqlQuery name(first->ledger());
    QVERIFY(name.exec(QStringLiteral("select current_database()")) && name.next());
    // The server has to be set before DataModuleCreate(), which does the connecting.
    second.useServer(m_cluster->server(name.value(0).toString()), m_cluster->password());
    second.DataModuleCreate();

    DeviceQuery onFirst(*first);
    onFirst.locate(2);
    // Remembered before the second computer saves, so this version is out of date by the time it
    // is used.
    const QString version = onFirst.text(QLatin1String(dialect::rowVersionColumn));
    DeviceQuery onSecond(second);
    onSecond.locate(2);
    // The second computer saves with the version it has just read, which is still current, so one
    // device is changed.
    QCOMPARE(ledger::updateDevice(second, 2, {{QStringLiteral("CCBH"), QStringLiteral("second")}},
                                  onSecond.text(QLatin1String(dialect::rowVersionColumn))),
             1);

    try {
        // The second save has moved the row version on, so this one must be refused and not
        // overwrite the other computer's work.
        ledger::updateDevice(*first, 2, {{QStringLiteral("CCBH"), QStringLiteral("first")}}, version);
        QFAIL("the stale save went through");
    } catch (const ConcurrentChangeError &error) {
        QCOMPARE(error.text(), QStringLiteral("该设备已被其他电脑修改，请重新打开后再修改。"));
    }
    // Reading again proves that the refused save left nothing behind, and it also fetches the
    // current version for the next attempt.
    onFirst.locate(2);
    QCOMPARE(onFirst.text(QStringLiteral("CCBH")), QStringLiteral("second"));
    // Opened again, the save goes through.
    QCOMPARE(ledger::updateDevice(*first, 2, {{QStringLiteral("CCBH"), QStringLiteral("first")}},
                                  onFirst.text(QLatin1String(dialect::rowVersionColumn))),
             1);
    // A device deleted elsewhere is gone, as on the file.
    QCOMPARE(ledger::deleteDevice(second, 2), 1);
    // The version held here is old too, but the device no longer exists. That must come back as 0
    // changed devices and not as a ConcurrentChangeError.
    QCOMPARE(ledger::updateDevice(*first, 2, {{QStringLiteral("CCBH"), QStringLiteral("late")}},
                                  onFirst.text(QLatin1String(dialect::rowVersionColumn))),
             0);
}

void AppPostgresTest::changesAreNotifiedToTheOtherComputers()
{
    SKIP_WITHOUT_POSTGRES(*m_cluster);
    ProgramFolder folder;
    const auto first = open(QStringLiteral("server"), folder);
    TData second;
    second.useServer(m_cluster->server(first->ledger().databaseName()), m_cluster->password());
    second.DataModuleCreate();
    QList<qint64> heardByFirst;
    QList<qint64> heardBySecond;
    // Both computers listen, the one that makes the changes included, to show that its own notices
    // are kept from it.
    QObject::connect(&first->changes(), &LedgerChanges::changed, [&](qint64 id) { heardByFirst << id; });
    QObject::connect(&second.changes(), &LedgerChanges::changed, [&](qint64 id) { heardBySecond << id; });

    // Insert, update, copy and delete each make one notice with the ID of the device concerned. A
    // copy names the new device and not the one it was taken from.
    const qint64 added = ledger::insertDevice(second, {{QStringLiteral("CCBH"), QStringLiteral("N")}});
    QCOMPARE(ledger::updateDevice(second, 3, {{QStringLiteral("CCBH"), QStringLiteral("U")}}), 1);
    const qint64 copied = ledger::copyDevice(second, 3, {}, QStringLiteral("2025/1/2"));
    QCOMPARE(ledger::deleteDevice(second, 4), 1);
    // Nothing changed, nothing told; an action undone tells nothing either.
    QCOMPARE(ledger::deleteDevice(second, 4), 0);
    // The unknown column makes the statement fail, so device 5 must not turn up among the notices.
    QVERIFY_THROWS_EXCEPTION(AppError, ledger::updateDevice(second, 5, {{QStringLiteral("NOPE"), QString()}}));
    {
        // PostgreSQL delivers a notice only when its transaction commits. This one is rolled back
        // at the end of the scope, so 77 must never arrive.
        ledger::Transaction undone(second);
        second.ExecLedgerSql(Statement(QStringLiteral("select pg_notify('luting_changes', '77')")));
    }
    {
        // Many devices in one action: one notice, no single device named.
        ledger::Transaction transaction(second);
        ledger::DeviceInserter inserter(second, {QStringLiteral("CCBH")});
        inserter.insert({QStringLiteral("M-1")});
        inserter.insert({QStringLiteral("M-2")});
        transaction.commit();
    }
    // Notices are expected in the order of the commits. The closing 0 stands for the bulk insert,
    // which names no single device.
    const QList<qint64> expected{added, 3, copied, 4, 0};
    // Notices come in through the event loop some time after the commit, so the comparison is
    // repeated for up to five seconds.
    QTRY_COMPARE_WITH_TIMEOUT(heardByFirst, expected, 5000);
    // The list may be right for a moment and then grow. The extra wait gives a surplus notice,
    // such as 77, time to show itself.
    QTest::qWait(200);
    QCOMPARE(heardByFirst, expected);
    QVERIFY2(heardBySecond.isEmpty(), "a computer is not told of its own changes");

    // The file has no other computers: nothing is told.
    QVERIFY(dialect::driver(dialect::Engine::SQLite).notifyChange().isEmpty());
}

void AppPostgresTest::concurrentWritersLoseNothing()
{
    SKIP_WITHOUT_POSTGRES(*m_cluster);
    ProgramFolder folder;
    const auto data = open(QStringLiteral("server"), folder);
    const ledgerSettings::Server server = m_cluster->server(data->ledger().databaseName());
    // The shared device serves as a counter: its CCBH starts at 0 and is raised once for every
    // device a writer adds.
    const qint64 counter = ledger::insertDevice(*data, {{QStringLiteral("CCBH"), QStringLiteral("0")}});
    constexpr int writers = 4;
    constexpr int devices = 40;
    // Counted from several threads at once, hence atomic. The failure texts need the mutex for the
    // same reason.
    std::atomic<int> refused{0};
    QStringList failures;
    QMutex failuresLock;
    std::vector<std::unique_ptr<QThread>> threads;
    for (int writer = 0; writer < writers; ++writer) {
        // The writer number is taken by value, because the loop variable moves on while the thread
        // is running.
        threads.emplace_back(QThread::create([&, writer] {
            try {
                // A Qt database connection may only be used in the thread that created it, so each
                // writer builds its own data module here and never touches data.
                TData computer;
                computer.useServer(server, m_cluster->password());
                computer.DataModuleCreate();
                DeviceQuery query(computer);
                for (int i = 0; i < devices; ++i) {
                    ledger::insertDevice(computer, {{QStringLiteral("SBSYDW"), QStringLiteral("writer %1").arg(writer)},
                                                    {QStringLiteral("CCBH"), QStringLiteral("W%1-%2").arg(writer).arg(i)}});
                    // Each raise of the shared device is read, then saved
                    // with the version read; a refused one is read again.
                    while (true) {
                        // Suppose two writers read 7 with the same version. The first saves 8, the
                        // second is refused, reads 8 and saves 9. Without the version both would
                        // save 8 and one raise would be lost.
                        query.locate(counter);
                        const int value = query.text(QStringLiteral("CCBH")).toInt();
                        try {
                            ledger::updateDevice(computer, counter, {{QStringLiteral("CCBH"), QString::number(value + 1)}},
                                                 query.text(QLatin1String(dialect::rowVersionColumn)));
                            break;
                        } catch (const ConcurrentChangeError &) {
                            ++refused;
                        }
                    }
                }
            } catch (const AppError &error) {
                // An exception must not escape from a thread, so its text is kept and checked in
                // the main thread after all writers have ended.
                const QMutexLocker locked(&failuresLock);
                failures << error.text();
            }
        }));
        threads.back()->start();
    }
    // The wait is limited to two minutes per thread, so writers blocking one another make the test
    // fail and not hang.
    for (const std::unique_ptr<QThread> &thread : threads)
        QVERIFY(thread->wait(120000));
    QVERIFY2(failures.isEmpty(), qPrintable(failures.join('\n')));
    // Each of the 4 writers adds 40 devices numbered W0-0 to W3-39. Both counts must be 160: a
    // lower n means lost devices, a lower d repeated ones.
    data->OpenLookupQuery(Statement(
        QStringLiteral("select count(*) as n, count(distinct CCBH) as d from tz where SBSYDW like 'writer %'")));
    QCOMPARE(data->Query1.text(QStringLiteral("n")).toInt(), writers * devices);
    QCOMPARE(data->Query1.text(QStringLiteral("d")).toInt(), writers * devices);
    DeviceQuery query(*data);
    query.locate(counter);
    // The counter must also stand at 160, one raise for each device. A single overwritten save
    // would leave it lower.
    QCOMPARE(query.text(QStringLiteral("CCBH")).toInt(), writers * devices);
    // How often writers collide depends on timing, so the number is only reported and nothing is
    // asserted about it.
    qInfo("row-version refusals retried: %d", refused.load());
}

void AppPostgresTest::newServerDatabaseGetsTheShippedLedger()
{
    SKIP_WITHOUT_POSTGRES(*m_cluster);
    ProgramFolder folder;
    TData data;
    // The new database has no ledger yet, so DataModuleCreate() must build it and say so in its
    // one notice.
    data.useServer(m_cluster->server(m_cluster->createDatabase()), m_cluster->password());
    const QStringList notices = data.DataModuleCreate();
    QCOMPARE(notices.size(), 1);
    QVERIFY(notices.first().contains(QStringLiteral("建立新的台账")));
    data.OpenLookupQuery(ledger::areaLookup());
    // The areas and categories show that the shipped content was brought over, and not just empty
    // tables.
    QCOMPARE(data.Query1.recordCount(), 11);
    QVERIFY(!catalogue::categories(data).empty());
    data.OpenLookupQuery(Statement(QStringLiteral("select version from luting_schema_version")));
    // A new ledger must be at the newest schema version from the start, with no migration left to
    // run.
    QCOMPARE(data.Query1.text(QStringLiteral("version")).toInt(), migrations::latestVersion());
    data.OpenLookupQuery(Statement(QStringLiteral("select count(*) as n from pg_indexes where indexname = 'tz_sbsydw_nocase'")));
    QCOMPARE(data.Query1.text(QStringLiteral("n")), QStringLiteral("1"));

    // Connected again, the ledger is taken as it is.
    TData again;
    // Connecting to the same database a second time must give no notice, which shows that an
    // existing ledger is not built again.
    again.useServer(m_cluster->server(data.ledger().databaseName()), m_cluster->password());
    QCOMPARE(again.DataModuleCreate(), QStringList());
}

void AppPostgresTest::wrongPasswordAndUnreachableServerAreNamed_data()
{
    QTest::addColumn<QString>("fault");
    // The fault travels as an int, so the enum needs no registration with Qt's type system to
    // serve as test data.
    QTest::addColumn<int>("expected");
    QTest::addColumn<QString>("message");
    QTest::newRow("wrong password") << QStringLiteral("password") << int(ServerConnectionError::Fault::WrongPassword)
                                    << QStringLiteral("用户名或密码不正确");
    QTest::newRow("no server at the address") << QStringLiteral("socket") << int(ServerConnectionError::Fault::Unreachable)
                                              << QStringLiteral("无法连接到服务器");
    QTest::newRow("no such database") << QStringLiteral("database") << int(ServerConnectionError::Fault::NoDatabase)
                                      << QStringLiteral("没有这个数据库");
}

void AppPostgresTest::wrongPasswordAndUnreachableServerAreNamed()
{
    QFETCH(QString, fault);
    QFETCH(int, expected);
    QFETCH(QString, message);
    SKIP_WITHOUT_POSTGRES(*m_cluster);
    ProgramFolder folder;
    // Starts from settings that would connect; each row then spoils just one of them, so the
    // reported fault can have no other cause.
    ledgerSettings::Server server = m_cluster->server(m_cluster->createDatabase());
    QString password = m_cluster->password();
    // A host that is a directory path makes libpq look there for a local socket. The program
    // folder holds none, which gives an unreachable server without touching the network.
    if (fault == QLatin1String("password"))
        password = QStringLiteral("not-the-password");
    else if (fault == QLatin1String("socket"))
        server.host = folder.path();
    else
        server.database = QStringLiteral("no_such_ledger");
    TData data;
    data.useServer(server, password);
    try {
        data.DataModuleCreate();
        QFAIL("connected");
    } catch (const ServerConnectionError &error) {
        // The kind of fault is checked apart from the text, since program code can act on the
        // first and only the user reads the second.
        QCOMPARE(int(error.fault()), expected);
        QVERIFY2(error.text().contains(message), qPrintable(error.text()));
        QVERIFY(!error.text().contains(QStringLiteral("not-the-password")));
    }
    // A failed attempt must not leave the module claiming to be connected.
    QVERIFY(!data.isLedgerConnected());
}

void AppPostgresTest::passwordFromPgpassfileIsUsedByLibpqAlone()
{
    SKIP_WITHOUT_POSTGRES(*m_cluster);
    ProgramFolder folder;
    const QString database = m_cluster->createDatabase();
    const QString passfile = folder.path() + QStringLiteral("/pgpass");
    {
        QFile file(passfile);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // libpq's format is host:port:database:user:password. The stars accept any host and port,
        // while database and user must match exactly.
        file.write(QStringLiteral("*:*:%1:%2:%3\n").arg(database, PgCluster::user(), m_cluster->password()).toUtf8());
        // On Unix, libpq ignores a password file that group or others can access, so the
        // permissions are part of the setup.
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    }
    // libpq looks the variable up while connecting, so it must be set before DataModuleCreate()
    // and is removed right after it, or the second attempt below would find the password as well.
    qputenv("PGPASSFILE", QFile::encodeName(passfile));
    TData data;
    data.useServer(m_cluster->server(database), QString());
    data.DataModuleCreate();
    qunsetenv("PGPASSFILE");
    QVERIFY(data.isLedgerConnected());
    // The connection succeeded although Qt's connection object holds no password, so libpq took it
    // from the file itself.
    QVERIFY(data.ledger().password().isEmpty());

    // Without it the server asks for a password the program does not have.
    TData without;
    without.useServer(m_cluster->server(database), QString());
    try {
        without.DataModuleCreate();
        QFAIL("connected without a password");
    } catch (const ServerConnectionError &error) {
        // A password that was never given is a fault of its own, distinct from WrongPassword in
        // the test above.
        QCOMPARE(error.fault(), ServerConnectionError::Fault::NoPassword);
    }
}

LUTING_CORE_TEST_MAIN(AppPostgresTest)
#include "app_postgres_test.moc"

/*
 * Runs device changes, saved lists, the recycle bin and ledger upgrades against a test ledger, and
 * compares what the history then holds with what the tables hold. A typical case notes the newest
 * history number, makes one change, and reads back only the lines logged after it. Stored rows are
 * compared through the separate sqlite3 client, so the program's own reading code cannot hide a
 * difference. The clock and the user name are pinned around each case, because both end up in the
 * entries. Raw SQL through DatabaseReader sets up states that the program's own calls would log or
 * refuse.
 */
#include "app_error.h"
#include "clock.h"
#include "core_support.h"
#include "data_module.h"
#include "date_text.h"
#include "device_file.h"
#include "history.h"
#include "history_labels.h"
#include "ledger.h"
#include "migrations.h"
#include "recycle_bin.h"

#include <QFile>
#include <QProcess>
#include <QSet>

namespace {

// Entries made at this moment read "2026-03-14 09:26:53", the text that several tests expect.
const QDateTime fixedNow(QDate(2026, 3, 14), QTime(9, 26, 53));

// What the sqlite3 client reads: one statement's rows, each as an INSERT
// with every value quoted by its stored type.
QString clientRows(const QString &path, const QString &table, const QString &select)
{
    // The client runs as its own process on the ledger file, so it sees only what has been
    // committed. A failed run comes back as text, which makes the caller's comparison show the
    // reason. A query without rows gives an empty string.
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), QStringLiteral("-cmd"),
                                              QStringLiteral(".mode insert ") + table, path, select});
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        return QStringLiteral("sqlite3 failed: ") + QString::fromUtf8(process.readAllStandardError());
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

qint64 lastSeq(TData &data)
{
    // The list is newest first and its limit counts entries, so asking for one is enough even when
    // that entry spans many columns. An empty history gives 0, which linesAfter takes as "from the
    // start".
    const std::vector<history::Entry> newest = history::entries(data, {}, 0, 1);
    return newest.empty() ? 0 : newest.front().seq;
}

// The lines of the entries after `seq`, oldest first, as the window reads them.
std::vector<history::Entry> linesAfter(TData &data, qint64 seq)
{
    std::vector<history::Entry> lines;
    for (const history::Entry &line : history::entries(data, {}, 0, 100000)) {
        if (line.seq > seq)
            lines.push_back(line);
    }
    // The sort has to be stable: the lines of one row entry share a seq, and their column order
    // must survive the turn to oldest first.
    std::stable_sort(lines.begin(), lines.end(), [](const auto &a, const auto &b) { return a.seq < b.seq; });
    return lines;
}

// Gives the whole row as one INSERT statement, or an empty string when tz has no such ID.
// Comparing two of these compares each value together with its stored type.
QString tzOf(const QString &ledger, qint64 id)
{
    return clientRows(ledger, QStringLiteral("tz"), QStringLiteral("select * from tz where ID = %1").arg(id));
}

// Travels through the QTest data columns as int and is cast back in the test.
enum class Change { Insert, Update, Copy, Delete, Restore };

// Makes the change; returns the device it touched.
qint64 make(TData &data, Change change)
{
    // Update, delete and restore work on device 1, while insert and copy return a newly given ID.
    // Restore takes the first item of the bin, so the caller must have deleted device 1
    // beforehand.
    switch (change) {
    case Change::Insert:
        return ledger::insertDevice(data, {{QStringLiteral("SBSYDW"), QStringLiteral("新单位")},
                                           {QStringLiteral("CCBH"), QStringLiteral("C-1")}});
    case Change::Update:
        ledger::updateDevice(data, 1, {{QStringLiteral("SBSYDW"), QStringLiteral("改后的单位")},
                                       {QStringLiteral("CCBH"), QStringLiteral("C-2")}});
        return 1;
    case Change::Copy:
        return ledger::copyDevice(data, 1, {{QStringLiteral("SBZCDB"), QStringLiteral("COPY-CODE")}},
                                  QStringLiteral("2026/3/14"));
    case Change::Delete:
        ledger::deleteDevice(data, 1);
        return 1;
    case Change::Restore:
        recycleBin::restore(data, recycleBin::items(data).at(0).binId);
        return 1;
    }
    // Reached only by a value outside the enum.
    return 0;
}

} // namespace

class HistoryChangesTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls init before and cleanup after each test function, and again for each data row,
    // so no case inherits another's clock.
    void init();
    void cleanup();
    void eachChangeIsLoggedPerColumn_data();
    void eachChangeIsLoggedPerColumn();
    void aChangeWhoseEntryFailsStoresNothing_data();
    void aChangeWhoseEntryFailsStoresNothing();
    void savedListsLogOnlyTheRowsThatChanged_data();
    void savedListsLogOnlyTheRowsThatChanged();
    void deleteThenRestoreGivesTheSameRow();
    void purgeAndEmptyEraseForGood();
    void filtersAndCsvExport();
    void entriesSpeakInLabelsAndNameTheCodes_data();
    void entriesSpeakInLabelsAndNameTheCodes();
    void upgradeFromVersionOneAddsTheTables();
    void entriesOfAnOlderLedgerReadAsBefore();
};

void HistoryChangesTest::init()
{
    appClock::setFixedNow(fixedNow);
    // The tests expect this name as the user of an entry and as the one who deleted a device.
    qputenv("USER", "clerk");
}

void HistoryChangesTest::cleanup()
{
    // A null date-time replaces the pinned one, which filtersAndCsvExport moves two days on.
    appClock::setFixedNow({});
}

void HistoryChangesTest::eachChangeIsLoggedPerColumn_data()
{
    QTest::addColumn<int>("change");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("columns"); // the logged columns; "*": every non-null column
    QTest::addColumn<QString>("column");
    // The word "old" here or in newValue stands for the unit name device 1 had before the change,
    // which the test reads from the ledger.
    QTest::addColumn<QString>("oldValue");
    QTest::addColumn<QString>("newValue");
    // A new device logs its ID besides the two columns given. The update below leaves the ID out,
    // since that did not change. Names are listed in sorted order because the test sorts what it
    // found.
    QTest::newRow("insert") << int(Change::Insert) << "insert" << "CCBH,ID,SBSYDW" << "SBSYDW" << "" << "新单位";
    QTest::newRow("update: only what changed") << int(Change::Update) << "update" << "CCBH,SBSYDW" << "SBSYDW" << "old"
                                               << "改后的单位";
    QTest::newRow("copy") << int(Change::Copy) << "copy" << "*" << "SBZCDB" << "" << "COPY-CODE";
    QTest::newRow("delete") << int(Change::Delete) << "delete" << "*" << "SBSYDW" << "old" << "";
    QTest::newRow("restore") << int(Change::Restore) << "restore" << "*" << "SBSYDW" << "" << "old";
}

void HistoryChangesTest::eachChangeIsLoggedPerColumn()
{
    QFETCH(int, change);
    QFETCH(QString, action);
    QFETCH(QString, columns);
    QFETCH(QString, column);
    QFETCH(QString, oldValue);
    QFETCH(QString, newValue);
    ProgramFolder folder;
    TData data;
    data.DataModuleCreate();
    const DatabaseReader reader(folder.ledger());
    // Read before the change, since afterwards device 1 may hold another unit name or be gone from
    // tz.
    const QString storedUnit = reader.scalar(QStringLiteral("select SBSYDW from tz where ID = 1")).toString();
    int nonNull = 0;
    for (const QVariant &value : reader.rows(QStringLiteral("select * from tz where ID = 1")).value(0))
        nonNull += value.isNull() ? 0 : 1;
    // The preparing delete comes before lastSeq, so that its own entries are not taken for those
    // of the restore.
    if (Change(change) == Change::Restore)
        ledger::deleteDevice(data, 1);
    const qint64 before = lastSeq(data);

    const qint64 id = make(data, Change(change));

    QStringList logged;
    for (const history::Entry &entry : linesAfter(data, before)) {
        QCOMPARE(entry.action, action);
        // For an insert or a copy this is the new device's ID, not that of device 1.
        QCOMPARE(entry.deviceId.toLongLong(), id);
        // A copy's first inspection record is logged with it.
        if (Change(change) == Change::Copy && entry.table == QLatin1String("jyjl"))
            continue;
        QCOMPARE(entry.table, QStringLiteral("tz"));
        QCOMPARE(entry.at, QStringLiteral("2026-03-14 09:26:53"));
        QCOMPARE(entry.user, QStringLiteral("clerk"));
        QCOMPARE(entry.host, history::hostName());
        logged << entry.column;
        // Values are compared only for the column the data row names; the other columns count by
        // name alone.
        if (logged.last() == column) {
            QCOMPARE(history::valueText(entry.oldValue), oldValue == "old" ? storedUnit : oldValue);
            QCOMPARE(history::valueText(entry.newValue), newValue == "old" ? storedUnit : newValue);
        }
    }
    // Without this check a change that never logged the named column would skip the value
    // comparison above and still pass.
    QVERIFY2(logged.contains(column), qPrintable(logged.join(',')));
    logged.sort();
    // For "*" the count may fall one short of device 1's non-null columns, and 83 is the upper
    // limit. The other cases must match the list of names exactly.
    if (columns == QLatin1String("*"))
        QVERIFY2(logged.size() >= nonNull - 1 && logged.size() <= 83, qPrintable(QString::number(logged.size())));
    else
        QCOMPARE(logged.join(QLatin1Char(',')), columns);
}

void HistoryChangesTest::aChangeWhoseEntryFailsStoresNothing_data()
{
    QTest::addColumn<int>("change");
    QTest::newRow("insert") << int(Change::Insert);
    QTest::newRow("update") << int(Change::Update);
    QTest::newRow("copy") << int(Change::Copy);
    QTest::newRow("delete") << int(Change::Delete);
    QTest::newRow("restore") << int(Change::Restore);
}

// A change and its history entry must be stored together or not at all. The test makes the entry
// impossible, then expects an AppError and both device tables exactly as they were.
void HistoryChangesTest::aChangeWhoseEntryFailsStoresNothing()
{
    QFETCH(int, change);
    ProgramFolder folder;
    TData data;
    data.DataModuleCreate();
    // This delete needs a working history itself, so it has to run before the table is swapped,
    // and before the snapshots, so that they show the device in the bin.
    if (Change(change) == Change::Restore)
        ledger::deleteDevice(data, 1);
    const QString tzBefore = clientRows(folder.ledger(), QStringLiteral("tz"), QStringLiteral("select * from tz"));
    const QString binBefore = clientRows(folder.ledger(), QStringLiteral("tz_deleted"), QStringLiteral("select * from tz_deleted"));
    // The history refuses every entry: a table of that name that takes none.
    {
        // The swap happens after DataModuleCreate, so opening the ledger still finds the real
        // table. SQLite fails a check that evaluates to 0, whatever the row holds.
        const DatabaseReader reader(folder.ledger());
        reader.exec(QStringLiteral("alter table history rename to history_kept"));
        reader.exec(QStringLiteral("create table history (seq integer primary key, at text check (0))"));
    }
    try {
        make(data, Change(change));
        QFAIL("a change without its history entry was stored");
    } catch (const AppError &error) {
        // The message must name the history (修改记录), which shows that the change failed at its
        // entry and not for some other reason.
        QVERIFY2(error.text().contains(QStringLiteral("修改记录")), qPrintable(error.text()));
    }
    // The client sees committed data only, so equal text means that no half of the change was
    // kept: no row added, altered or removed in tz, and none moved into or out of the bin.
    QCOMPARE(clientRows(folder.ledger(), QStringLiteral("tz"), QStringLiteral("select * from tz")), tzBefore);
    QCOMPARE(clientRows(folder.ledger(), QStringLiteral("tz_deleted"), QStringLiteral("select * from tz_deleted")), binBefore);
}

void HistoryChangesTest::savedListsLogOnlyTheRowsThatChanged_data()
{
    QTest::addColumn<QString>("list"); // "checklist", or "items" of a self-check
    QTest::addColumn<QStringList>("saved");
    QTest::addColumn<QStringList>("logged"); // "action column old→new", the rows' IDs left out
    // Must match the checklist a new ledger starts with, because the first case saves it unchanged
    // and expects no entry.
    const QStringList checklist = {"制动", "转向", "灯光", "喇叭", "轮胎", "货叉及链条", "护顶架", "安全带", "仪表", "液压系统", "电气线路"};
    QStringList renamed = checklist;
    renamed[2] = QStringLiteral("照明灯");
    QStringList removed = checklist;
    removed.removeAt(1);
    QTest::newRow("checklist as it was") << "checklist" << checklist << QStringList();
    QTest::newRow("checklist: one renamed") << "checklist" << renamed << QStringList{"update XM 灯光→照明灯"};
    // Only row 2 is logged. The rows behind it keep their XH, so 灯光 stays 3 and gives no "update
    // XH 3→2". An added item takes the number after the eleven present, 12.
    QTest::newRow("checklist: one removed") << "checklist" << removed << QStringList{"delete XH 2→", "delete XM 转向→"};
    QTest::newRow("checklist: one added") << "checklist" << (checklist + QStringList{"倒车蜂鸣器"})
                                          << QStringList{"insert XH →12", "insert XM →倒车蜂鸣器"};
    // Items as "name|state|note".
    QTest::newRow("items as they were") << "items" << QStringList{"制动|正常|", "喇叭|异常|不响"} << QStringList();
    // The first item is the same before and after and logs nothing. The second logs its state and
    // its emptied note, in that order, as the lists are compared in sequence.
    QTest::newRow("items: one mended") << "items" << QStringList{"制动|正常|", "喇叭|正常|"}
                                       << QStringList{"update ZT 异常→正常", "update SM 不响→"};
}

void HistoryChangesTest::savedListsLogOnlyTheRowsThatChanged()
{
    QFETCH(QString, list);
    QFETCH(QStringList, saved);
    QFETCH(QStringList, logged);
    ProgramFolder folder;
    TData data;
    data.DataModuleCreate();
    // Turns "喇叭|异常|不响" into name, state and note. "制动|正常|" ends in a bar and so gets an empty
    // note.
    const auto itemsOf = [](const QStringList &texts) {
        std::vector<deviceFile::CheckItem> items;
        for (const QString &text : texts)
            items.push_back({text.section('|', 0, 0), text.section('|', 1, 1), text.section('|', 2, 2)});
        return items;
    };
    // The same values go into addRecord and modifyRecord, so the second save differs only in its
    // items.
    const deviceFile::Values check{{"JCRQ", "2026/3/1"}, {"JCLX", "月度检查"}, {"JCR", "老王"}};
    // Doubles as the switch between the two kinds of list: 0 means the checklist template,
    // anything else is the self-check record to modify.
    const qint64 record =
        list == QLatin1String("items")
            ? deviceFile::addRecord(data, deviceFile::Kind::SelfCheck, 1, check, itemsOf({"制动|正常|", "喇叭|异常|不响"}))
            : 0;
    const DatabaseReader reader(folder.ledger());
    // Taken after addRecord, whose own entries would otherwise mix with those of the save under
    // test.
    const qint64 last = lastSeq(data);
    if (record)
        QVERIFY(deviceFile::modifyRecord(data, deviceFile::Kind::SelfCheck, 1, record, check, itemsOf(saved)));
    else
        deviceFile::setChecklistTemplate(data, saved);
    QStringList entries;
    for (const history::Entry &entry : linesAfter(data, last)) {
        // Keeps the rows of the saved list alone, zxjcxm for a record's items and zxjcmb for the
        // template, and drops the ID column, whose values the data rows do not state.
        if (entry.table == (record ? QStringLiteral("zxjcxm") : QStringLiteral("zxjcmb")) && entry.column != "ID")
            entries << QStringLiteral("%1 %2 %3→%4")
                           .arg(entry.action, entry.column, history::valueText(entry.oldValue),
                                history::valueText(entry.newValue));
    }
    QCOMPARE(entries, logged);
    // The entries alone would not show that the list was stored, so it is read back as well.
    if (record) {
        QCOMPARE(deviceFile::checkItems(data, record).size(), size_t(saved.size()));
        QCOMPARE(deviceFile::checkItems(data, record).back().state, saved.back().section('|', 1, 1));
    } else {
        QCOMPARE(deviceFile::checklistTemplate(data), saved);
    }
}

// Follows one device through delete and restore and demands the identical row, then checks that a
// restore gives way when its ID is taken.
void HistoryChangesTest::deleteThenRestoreGivesTheSameRow()
{
    ProgramFolder folder;
    {
        // Values of every stored kind: text with line ends, empty text,
        // null, a blob, a very long text.
        const DatabaseReader reader(folder.ledger());
        // Runs before the data module opens the ledger. The blob goes into JYRQ to see that a
        // value keeps its stored type whatever column it sits in.
        reader.exec(QStringLiteral("update tz set SBSYDW = ?, CCBH = '', SBMC = null, JYRQ = x'00ff80c0', SYDWDZ = ? where ID = 2"),
                    {QStringLiteral("甲\r\n乙\"丙'"), QString(5000, QLatin1Char('x'))});
    }
    const QString row = tzOf(folder.ledger(), 2);
    // These two checks prove that the snapshot really holds the row and its blob. An empty result
    // or the client's error text could otherwise pass as the row to compare with.
    QVERIFY(row.startsWith(QLatin1String("INSERT INTO tz VALUES(2,")));
    QVERIFY(row.contains(QLatin1String("X'00ff80c0'")));
    TData data;
    data.DataModuleCreate();

    QCOMPARE(ledger::deleteDevice(data, 2), 1);
    // The client prints nothing for a query without rows, so the empty string means the device has
    // left tz.
    QCOMPARE(tzOf(folder.ledger(), 2), QString());
    const std::vector<recycleBin::Item> items = recycleBin::items(data);
    QCOMPARE(items.size(), size_t(1));
    QCOMPARE(items.front().id, qint64(2));
    QCOMPARE(items.front().deletedAt, QStringLiteral("2026-03-14 09:26:53"));
    QCOMPARE(items.front().deletedBy, QStringLiteral("clerk"));

    QVERIFY(recycleBin::restore(data, items.front().binId));
    QCOMPARE(tzOf(folder.ledger(), 2), row);
    QVERIFY(recycleBin::items(data).empty());

    // A device whose ID tz holds again stays in the bin.
    ledger::deleteDevice(data, 2);
    {
        const DatabaseReader reader(folder.ledger());
        // Written past the program, as another program sharing the file might do, so that ID 2 is
        // in use while its former device lies in the bin.
        reader.exec(QStringLiteral("insert into tz (ID, SBSYDW) values (2, 'other program')"));
    }
    QVERIFY_THROWS_EXCEPTION(AppError, recycleBin::restore(data, recycleBin::items(data).at(0).binId));
    // The throw must come without loss: the binned device is still there to restore later.
    QCOMPARE(recycleBin::items(data).size(), size_t(1));
}

void HistoryChangesTest::purgeAndEmptyEraseForGood()
{
    ProgramFolder folder;
    TData data;
    data.DataModuleCreate();
    {
        const DatabaseReader reader(folder.ledger());
        // Clears the rows the ledger came with, so the joined texts below list only what this test
        // adds.
        reader.exec(QStringLiteral("delete from wbjl"));
        reader.exec(QStringLiteral("delete from vehicle_operators"));
        // Device 3 will be purged alone, device 4 with the emptied bin, and device 5 is never
        // deleted, so its row has to outlast both.
        reader.exec(QStringLiteral("insert into wbjl (SBID, NR) values (3, 'photo'), (4, 'scan'), (5, 'kept')"));
        // A link without a key of its own goes by its device.
        reader.exec(QStringLiteral("insert into operators (name, id_number, item, certificate_number, issued, expires) "
                                   "values ('甲', '1', 'N1', 'C1', '2024-01-01', '2030-01-01')"));
        // Gives the operator just added a link to devices 3 and 5, one row for each number in the
        // union.
        reader.exec(QStringLiteral("insert into vehicle_operators (device_id, operator_id, role) "
                                   "select d, (select max(id) from operators), '操作人员' from (select 3 as d union select 5)"));
    }
    for (const qint64 id : {3, 4})
        ledger::deleteDevice(data, id);
    const DatabaseReader reader(folder.ledger());
    // In the bin the child rows stay where they are.
    QCOMPARE(reader.scalar(QStringLiteral("select count(*) from wbjl")).toInt(), 3);

    // The bin lists the latest deletion first: device 4 is at 0 and device 3, deleted before it,
    // at 1.
    QVERIFY(recycleBin::purge(data, recycleBin::items(data).at(1).binId)); // device 3
    QCOMPARE(reader.scalar(QStringLiteral("select group_concat(ID) from tz_deleted")).toString(), QStringLiteral("4"));
    // Device 4 is still in the bin and could be restored, so its "scan" has to stay; only "photo"
    // of device 3 is gone.
    QCOMPARE(reader.scalar(QStringLiteral("select group_concat(NR) from wbjl order by ID")).toString(),
             QStringLiteral("scan,kept"));
    QCOMPARE(reader.scalar(QStringLiteral("select group_concat(device_id) from vehicle_operators")).toString(),
             QStringLiteral("5"));
    // Returns how many devices it erased, here just device 4.
    QCOMPARE(recycleBin::empty(data), 1);
    QCOMPARE(reader.scalar(QStringLiteral("select count(*) from tz_deleted")).toInt(), 0);
    QCOMPARE(reader.scalar(QStringLiteral("select group_concat(NR) from wbjl")).toString(), QStringLiteral("kept"));
    // The history keeps what was erased.
    QCOMPARE(reader.scalar(QStringLiteral("select count(distinct device_id) from history where action = 'purge'")).toInt(), 2);
    QStringList erased;
    // The filter asks for device 3, column NR and action purge, which leaves the one child row
    // erased with that device.
    for (const history::Entry &entry : history::entries(data, {{}, {}, 3, QStringLiteral("NR"), QStringLiteral("purge")}, 0, 100))
        erased << entry.table + ' ' + history::valueText(entry.oldValue);
    QCOMPARE(erased, QStringList{QStringLiteral("wbjl photo")});
    QCOMPARE(reader.scalar(QStringLiteral("select count(*) from tz where ID in (3, 4)")).toInt(), 0);
}

// Makes one change on 14 March and two on 16 March, so that each filter has something to find and
// something to leave out.
void HistoryChangesTest::filtersAndCsvExport()
{
    ProgramFolder folder;
    TData data;
    data.DataModuleCreate();
    ledger::updateDevice(data, 1, {{QStringLiteral("SBSYDW"), QStringLiteral("单位,\"引号\"\n第二行")}});
    appClock::setFixedNow(fixedNow.addDays(2));
    ledger::updateDevice(data, 2, {{QStringLiteral("CCBH"), QStringLiteral("N-2")}});
    ledger::deleteDevice(data, 3);

    // The count goes by column lines, not by entries: the two updates add one line each, and all
    // the rest belong to the delete of device 3.
    QCOMPARE(history::count(data, {}), history::count(data, {{}, {}, {}, {}, QStringLiteral("delete")}) + 2);
    const std::vector<history::Entry> device1 = history::entries(data, {{}, {}, 1, {}, {}}, 0, 10);
    QCOMPARE(device1.size(), size_t(1));
    QCOMPARE(device1.front().column, QStringLiteral("SBSYDW"));
    // A Filter holds first day, last day, device, column and action, and an empty member does not
    // restrict. The lower-case ccbh still finds CCBH.
    const history::Filter later{fixedNow.date().addDays(1), {}, {}, QStringLiteral("ccbh"), {}};
    QCOMPARE(history::count(data, later), 2); // device 2's change and the delete's CCBH
    const history::Filter earlier{{}, fixedNow.date(), {}, {}, {}};
    // The last day is included: the change made at 09:26 on 14 March is found by a filter that
    // ends on that date.
    QCOMPARE(history::count(data, earlier), 1);
    // Paging: the next page starts before the last entry shown; the delete's
    // row entry comes whole on the first page.
    const std::vector<history::Entry> first = history::entries(data, {}, 0, 2);
    // Passing the last seq shown continues below it. The first page takes the delete and the
    // change to device 2, which leaves the change to device 1 for this one. The sum of both must
    // equal the total, so no line is lost or given twice.
    const std::vector<history::Entry> next = history::entries(data, {}, first.back().seq, 1000);
    QCOMPARE(qint64(first.size() + next.size()), history::count(data, {}));
    QVERIFY(first.front().seq > next.front().seq);

    const QString csv = folder.path() + QStringLiteral("/history.csv");
    QCOMPARE(history::exportCsv(data, {{}, {}, 1, {}, {}}, csv), 1);
    QFile file(csv);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The file opens with the UTF-8 byte order mark, three bytes that are cut off before the text
    // is split.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF"));
    const QStringList lines = QString::fromUtf8(bytes.mid(3)).split(QStringLiteral("\r\n"));
    // Header, one record and the empty piece after the final line end make 3. The line break
    // inside the unit name is a bare \n, so splitting at \r\n does not cut the record.
    QCOMPARE(lines.size(), 3);
    QVERIFY(lines.at(0).startsWith(QStringLiteral("时间,操作,表,记录序号,设备序号,字段,原值,新值,用户,计算机")));
    // In the form's words: the table as the windows call it, the column's label.
    QVERIFY2(lines.at(1).startsWith(QStringLiteral("2026-03-14 09:26:53,修改,设备台账,1,1,使用单位名称,")), qPrintable(lines.at(1)));
    // A value with commas, quotes or line breaks is wrapped in quotes, and each quote inside it is
    // doubled.
    QVERIFY2(lines.at(1).contains(QStringLiteral(",\"单位,\"\"引号\"\"\n第二行\",clerk,")), qPrintable(lines.at(1)));
    QCOMPARE(lines.at(2), QString());
}

void HistoryChangesTest::entriesSpeakInLabelsAndNameTheCodes_data()
{
    // The first three columns are what an entry stores, the last three what the user reads. A
    // known code is followed by its name in brackets; an unknown code, table or column appears as
    // stored.
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("tableShown");
    QTest::addColumn<QString>("columnShown");
    QTest::addColumn<QString>("valueShown");
    QTest::newRow("area") << "tz" << "GSGLDM" << "440113" << "设备台账" << "归属管理区" << "440113（番禺区）";
    QTest::newRow("category") << "tz" << "SMGZS" << "5100" << "设备台账" << "设备类别" << "5100（机动工业车辆）";
    QTest::newRow("variety") << "tz" << "SBBZ" << "5110" << "设备台账" << "设备品种" << "5110（叉车）";
    QTest::newRow("plate") << "tz" << "CNCLEDZH" << "厂内-粤A·1" << "设备台账" << "车辆牌照" << "厂内-粤A·1";
    QTest::newRow("unknown code") << "tz" << "GSGLDM" << "999999" << "设备台账" << "归属管理区" << "999999";
    QTest::newRow("inspection body") << "jyjl" << "JYDWDM" << "620471393" << "检验记录" << "检验单位代码"
                                     << "620471393（青澄评价站）";
    QTest::newRow("attachment's record") << "fj" << "JLLX" << "wbjl" << "附件" << "所属" << "wbjl（维护保养/维修）";
    // The server folds names.
    QTest::newRow("operator item") << "operators" << "item" << "N1" << "作业人员台账" << "作业项目" << "N1（叉车司机）";
    QTest::newRow("folded") << "TZ" << "sbbz" << "5110" << "设备台账" << "设备品种" << "5110（叉车）";
    QTest::newRow("unknown table") << "elsewhere" << "X" << "1" << "elsewhere" << "X" << "1";
}

void HistoryChangesTest::entriesSpeakInLabelsAndNameTheCodes()
{
    QFETCH(QString, table);
    QFETCH(QString, column);
    QFETCH(QString, value);
    QFETCH(QString, tableShown);
    QFETCH(QString, columnShown);
    QFETCH(QString, valueShown);
    ProgramFolder folder;
    TData data;
    data.DataModuleCreate();
    const history::Wording wording(data);
    // Only the table and column are filled in, as the wording depends on these and on the value
    // passed.
    history::Entry entry;
    entry.table = table;
    entry.column = column;
    QCOMPARE(wording.table(entry), tableShown);
    QCOMPARE(wording.column(entry), columnShown);
    QCOMPARE(wording.value(entry, value), valueShown);
    // A null value reads as empty text, with no code or brackets around it.
    QCOMPARE(wording.value(entry, QVariant()), QString());
}

void HistoryChangesTest::upgradeFromVersionOneAddsTheTables()
{
    ProgramFolder folder;
    // Replaces the ledger that came with the folder by one of schema version 1, before any data
    // module has opened it.
    QFile::remove(folder.ledger());
    QVERIFY(makeFixtureLedger(folder.ledger(), 1));
    const QString rows = clientRows(folder.ledger(), QStringLiteral("tz"), QStringLiteral("select * from tz"));
    // Makes sure the snapshot holds ten real rows and not the client's error text.
    QCOMPARE(rows.count(QLatin1String("INSERT INTO")), 10);
    {
        // Opening the data module upgrades the ledger. The delete and restore then use the bin and
        // the history, and the block ends the module before the file is read from outside.
        TData data;
        data.DataModuleCreate();
        ledger::deleteDevice(data, 5);
        QVERIFY(recycleBin::restore(data, recycleBin::items(data).at(0).binId));
    }
    QCOMPARE(clientRows(folder.ledger(), QStringLiteral("tz"), QStringLiteral("select * from tz")), rows);
    // The name x only fills the client's INSERT text, so the stored version n prints as "INSERT
    // INTO x VALUES(n);".
    QCOMPARE(clientRows(folder.ledger(), QStringLiteral("x"), QStringLiteral("pragma user_version")),
             QStringLiteral("INSERT INTO x VALUES(%1);").arg(migrations::latestVersion()));
    const DatabaseReader reader(folder.ledger());
    // Just delete and restore: the upgrade itself leaves no entry with a third action.
    QCOMPARE(reader.scalar(QStringLiteral("select count(distinct action) from history")).toInt(), 2);
}

// The entries a ledger of version 5 holds, one per column, read as they
// were beside the row entries made after the upgrade.
void HistoryChangesTest::entriesOfAnOlderLedgerReadAsBefore()
{
    LedgerFolder folder(5);
    QVERIFY(folder.made());
    // Written while the ledger is still at version 5, so that these entries go through the upgrade
    // when the data module opens it.
    DatabaseReader(folder.ledger())
        .exec(QStringLiteral("insert into history (at, action, tbl, record_id, device_id, col, old_value, new_value, "
                             "os_user, host) values "
                             "('2025-01-02 03:04:05', 'import', 'tz', 1, 1, 'ID', null, 1, 'u', 'h'),"
                             "('2025-01-02 03:04:05', 'import', 'tz', 1, 1, 'CCBH', null, 'OLD-1', 'u', 'h'),"
                             "('2025-01-02 03:04:05', 'import', 'tz', 1, 1, 'GSGLDM', null, '440113', 'u', 'h'),"
                             "('2025-01-03 03:04:05', 'update', 'fj', 9, 1, 'nr', x'00ff', x'01', 'u', 'h')"));
    TData data;
    data.DataModuleCreate();
    const auto shown = [&data](const history::Filter &filter, qint64 beforeSeq) {
        QStringList lines;
        for (const history::Entry &entry : history::entries(data, filter, beforeSeq, 100))
            lines << QStringLiteral("%1 %2 %3 %4 %5→%6").arg(entry.at, entry.action, entry.table, entry.column,
                                                           history::valueText(entry.oldValue),
                                                           history::valueText(entry.newValue));
        return lines;
    };
    // Newest first, so the three import lines come in the reverse of the order they were inserted.
    // Null reads as empty text, and the blob x'00ff' as X'00FF'.
    const QStringList old = {"2025-01-03 03:04:05 update fj nr X'00FF'→X'01'",
                             "2025-01-02 03:04:05 import tz GSGLDM →440113", "2025-01-02 03:04:05 import tz CCBH →OLD-1",
                             "2025-01-02 03:04:05 import tz ID →1"};
    const history::Filter upToThen{{}, QDate(2025, 1, 3), 1, {}, {}};
    QCOMPARE(shown(upToThen, 0), old);
    // Finds the old CCBH line whatever the case of the name, and passes over the fj entry, which
    // belongs to the same device but to column nr.
    const history::Filter byColumn{{}, {}, 1, QStringLiteral("ccbh"), {}};
    QCOMPARE(shown(byColumn, 0), QStringList{old.at(2)});

    ledger::deleteDevice(data, 1);
    const history::Filter ofDevice{{}, {}, 1, {}, {}};
    const std::vector<history::Entry> deleted = history::entries(data, ofDevice, 0, 1);
    // The limit was one entry, yet more than ten lines come back: a delete is now stored as a
    // single entry for the row and spread into its columns on reading.
    QVERIFY(deleted.size() > 10);
    // All lines of the delete share one seq, so asking for what lies before it skips the whole
    // entry and leaves the four old lines.
    QCOMPARE(shown(ofDevice, deleted.front().seq), old);
    QCOMPARE(history::count(data, ofDevice), qint64(deleted.size() + old.size()));
    // The column filter has to look inside the row entry too: it gives the delete's CCBH first and
    // then the old line.
    QCOMPARE(shown(byColumn, 0).size(), 2);
    QCOMPARE(shown(byColumn, 0).at(1), old.at(2));
    // The delete is dated 14 March 2026, past the filter's last day, so only the four old lines
    // are exported.
    QCOMPARE(history::exportCsv(data, upToThen, folder.ledger() + QStringLiteral(".csv")), 4);
}

LUTING_CORE_TEST_MAIN(HistoryChangesTest)
#include "history_changes_test.moc"

/*
 * Drives a table of named scenarios through the ledger and checks the change history each one
 * leaves. changes() describes a scenario and the entry it should log, prepare() builds the state
 * it needs, change() makes the one change under test, and Made carries the new ids from these two
 * to the checks. One test looks for the expected entry among those newer than the preparation;
 * another makes the history refuse entries and compares the tables before and after. Two further
 * tests check how whole-row entries read back. The cluster must exist before a ledger is opened,
 * and today's date is pinned for each row.
 */
#include "app_error.h"
#include "attachments.h"
#include "core_support.h"
#include "data_module.h"
#include "date_text.h"
#include "device_file.h"
#include "history.h"
#include "ledger.h"
#include "operators.h"
#include "pg_cluster.h"
#include "program_settings.h"

#include <QFile>
#include <algorithm>
#include <memory>

using deviceFile::Kind;

namespace {

// The device under which the scenarios file their records, attachments and operator links. Rows
// whose entry belongs to no device expect 0 instead.
const qint64 device1 = 1;

// What a scenario made before its change: the ids the change and the
// expected entries refer to.
struct Made
{
    // Zero until a record is added: by prepare() when the change needs an existing one, by
    // change() when adding is the change itself.
    qint64 record = 0;
    // Also fills the '#' in expected texts, because the operator's id is known only at run time.
    qint64 person = 0;
    // Set for "detach" alone; the attachment of a record is left out, as it goes through the
    // record's deletion and not by its own id.
    qint64 attachment = 0;
};

// The tables compared before and after a refused change. The history is left out because that test
// renames and replaces it; a table missing here would go uncompared.
const QStringList ledgerTables = {"tz", "jyjl", "zxjc", "zxjcxm", "wbjl", "gzsg", "syzt", "zxjcmb", "fj",
                                  "operators", "operator_attachments", "vehicle_operators", "ledger_settings",
                                  "operator_items"};

// Gives the same values at each call, so "operator modify" can take a second copy and differ in
// the phone alone: 020-1 becomes 020-2.
operators::Operator person()
{
    operators::Operator result;
    result.name = QStringLiteral("张三");
    result.idNumber = QStringLiteral("11010519491231002X");
    result.item = QStringLiteral("N1");
    result.certificateNumber = QStringLiteral("T-1");
    result.authority = QStringLiteral("朔原市场监督管理局");
    result.issued = QDate(2024, 1, 1);
    result.expires = QDate(2028, 1, 1);
    result.employer = QStringLiteral("穗港物流有限公司");
    result.phone = QStringLiteral("020-1");
    result.status = operators::employed;
    return result;
}

// A scanned report of 100 000 bytes: far more than any entry may hold.
QByteArray scanContent()
{
    // The header is 9 bytes, so 99991 filler bytes bring the total to exactly 100000, the size
    // that the expected attachment texts quote.
    return QByteArray("%PDF-1.4\n") + QByteArray(100000 - 9, 'x');
}

// Rewrites the same scan.pdf at each call. The QFile is destroyed, and so flushed and closed,
// before the caller gets the path.
QString scanFile(const ProgramFolder &folder)
{
    const QString path = folder.path() + QStringLiteral("/scan.pdf");
    QFile file(path);
    // A Qt Test check returns without a value on failure, which a function giving a QString cannot
    // do; qFatal ends the run instead.
    if (!file.open(QIODevice::WriteOnly) || file.write(scanContent()) != 100000)
        qFatal("cannot write the scan");
    return path;
}

// Passed along for every kind of record; the "self-check items" row looks for the name 制动 in the
// items table.
const std::vector<deviceFile::CheckItem> checkItems = {{"制动", deviceFile::itemNormal, ""}};

// Hands over the device's assignment as a whole. The "link remove" scenario undoes it by handing
// over an empty one.
void link(TData &data, qint64 personId)
{
    operators::Assignment assignment;
    assignment.operators.push_back(personId);
    operators::setAssignment(data, device1, assignment);
}

// Everything the change needs in place, made (and logged) before it.
Made prepare(TData &data, const ProgramFolder &folder, const QString &scenario, int kind, const deviceFile::Values &first)
{
    Made made;
    // "record attachment" belongs here too: its attachment needs a record to hang on, and that
    // record is what change() later deletes.
    if (scenario == "modify" || scenario == "delete" || scenario == "record attachment")
        made.record = deviceFile::addRecord(data, Kind(kind), device1, first, checkItems);
    if (scenario == "record attachment")
        attachments::add(data, device1, deviceFile::info(Kind(kind)).table, made.record, scanFile(folder));
    // An empty table name and record 0 attach the scan to the device itself, whereas the call
    // above names the record's table and id.
    if (scenario == "detach")
        made.attachment = attachments::add(data, device1, QString(), 0, scanFile(folder));
    // "link" has no trailing space but "operator " does; the two prefixes cover every scenario
    // that involves a person. "operator add" and "operator attachment" are then left out because
    // inserting the operator is their change.
    if (scenario.startsWith("operator ") || scenario.startsWith("link")) {
        if (scenario != "operator add" && scenario != "operator attachment")
            made.person = operators::insertOperator(data, person(), {});
    }
    // Both scenarios expect a delete entry for the link, so the link must already stand, and be
    // logged, before the change.
    if (scenario == "link remove" || scenario == "operator unlinked")
        link(data, made.person);
    return made;
}

// Takes Made by reference because some ids arise only here. A failed check returns from this
// function alone: the test is marked failed, but the caller carries on. Exceptions pass through,
// which the refusal test relies on.
void change(TData &data, const ProgramFolder &folder, const QString &scenario, int kind, const deviceFile::Values &first,
            const deviceFile::Values &second, Made &made)
{
    // Three scenarios make the same change and differ in the entry their rows look for: the record
    // itself, the device's columns, or the check items.
    if (scenario == "add" || scenario == "device columns" || scenario == "items")
        made.record = deviceFile::addRecord(data, Kind(kind), device1, first, checkItems);
    else if (scenario == "modify")
        QVERIFY(deviceFile::modifyRecord(data, Kind(kind), device1, made.record, second, checkItems));
    else if (scenario == "delete" || scenario == "record attachment")
        QVERIFY(deviceFile::deleteRecord(data, Kind(kind), device1, made.record));
    else if (scenario == "template")
        deviceFile::setChecklistTemplate(data, deviceFile::checklistTemplate(data) << QStringLiteral("倒车蜂鸣器"));
    else if (scenario == "attach")
        attachments::add(data, device1, QString(), 0, scanFile(folder));
    else if (scenario == "detach")
        QVERIFY(attachments::remove(data, device1, made.attachment));
    else if (scenario == "operator add" || scenario == "operator attachment") {
        // Given as bytes in memory, not as a file path as for the device's attachments, but with
        // the same 100000-byte content.
        operators::Attachment scan;
        scan.fileName = QStringLiteral("证书.pdf");
        scan.content = scanContent();
        made.person = operators::insertOperator(data, person(), {scan});
    } else if (scenario == "operator modify") {
        // The id must be set by hand, since person() describes someone not yet stored; without it
        // the update would not name the row prepare() inserted.
        operators::Operator modified = person();
        modified.id = made.person;
        modified.phone = QStringLiteral("020-2");
        QCOMPARE(operators::updateOperator(data, modified, {}, {}), 1);
    } else if (scenario == "operator delete" || scenario == "operator unlinked")
        QCOMPARE(operators::deleteOperator(data, made.person), 1);
    else if (scenario == "link add")
        link(data, made.person);
    else if (scenario == "link remove")
        operators::setAssignment(data, device1, {});
    else if (scenario == "setting")
        ProgramSettings(data).setOperatorWarningDays(45);
    else if (scenario == "item")
        operators::addItem(data, {QStringLiteral("N9"), QStringLiteral("试用司机")});
    else
        QFAIL("unknown scenario");
}

// With person 3, "张三（作业人员序号 #）" becomes "张三（作业人员序号 3）"; a text without '#' comes back unchanged.
// Call it after change(), which may be what sets the id.
QString expanded(QString text, const Made &made)
{
    return text.replace(QLatin1Char('#'), QString::number(made.person));
}

} // namespace

// Every change of the device's safety file and of the operators roster
// leaves its entries in the change history, in the change's transaction.
// On the file and on the ledger server alike.
class HistoryFeaturesTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PgCluster> m_cluster;

    // A data module on the fixture ledger, on the file or on a new server database.
    std::unique_ptr<TData> open(bool server, const ProgramFolder &folder) { return openFixtureLedger(*m_cluster, server, folder); }

    // Fills the rows shared by two tests. With false it gives the file rows alone, for the test
    // that works on the ledger file directly.
    void changes(bool withServer);

private slots:
    // One cluster serves the whole run; open() dereferences it, so it has to be made before the
    // first test.
    void initTestCase() { m_cluster = std::make_unique<PgCluster>(); }
    void cleanupTestCase() { m_cluster.reset(); }
    // Runs before each row. Pinning 2025-06-15 keeps anything that asks for today's date the same
    // on whatever day the tests run.
    void init()
    {
        dateText::setFixedToday(QDate(2025, 6, 15));
        SKIP_SERVER_ROW_WITHOUT_POSTGRES(*m_cluster);
    }
    // Runs after each row, failed ones included, so the pinned day does not outlive it.
    void cleanup() { dateText::setFixedToday(QDate()); }
    void eachChangeIsLogged_data() { changes(true); }
    void eachChangeIsLogged();
    // File rows only: this test swaps the history table through a reader opened on the ledger
    // file.
    void aChangeWhoseEntryFailsStoresNothing_data() { changes(false); }
    void aChangeWhoseEntryFailsStoresNothing();
    void rowEntriesReadAsTheirColumns_data();
    void rowEntriesReadAsTheirColumns();
    void rowEntriesKeepTheStoredTypes();
};

namespace {

// A row as the history once logged it column by column: each column
// holding a value (neither null nor empty text), in the row's order.
QStringList heldLines(const Record &row)
{
    QStringList lines;
    // Names and values run in parallel, so one index serves both. Upper case evens out engines
    // that fold column names: sbmc and SBMC give the same line.
    for (int i = 0; i < row.names().size(); ++i) {
        // Only text is tested for emptiness. A number 0 or an empty byte array still counts as a
        // held value and gets its line.
        const QVariant &value = row.values().at(i);
        if (!value.isNull() && !(value.metaType().id() == QMetaType::QString && value.toString().isEmpty()))
            lines << row.names().at(i).toUpper() + '=' + history::valueText(value);
    }
    return lines;
}

// The lines of the history of one table, as entries() gives them: the new
// values of an insert, the old of a delete; the other side must be empty.
QStringList linesOf(const std::vector<history::Entry> &entries, const QString &table, bool asNew)
{
    // Keeps the order in which the entries come, so comparing with heldLines() also checks the
    // order of the columns.
    QStringList lines;
    for (const history::Entry &entry : entries) {
        // A value on the side that should be empty is appended as " beside ...", which makes the
        // comparison fail and shows the stray value in the message.
        const QString other = history::valueText(asNew ? entry.oldValue : entry.newValue);
        if (entry.table == table)
            lines << entry.column.toUpper() + '=' + history::valueText(asNew ? entry.newValue : entry.oldValue)
                         + (other.isEmpty() ? QString() : QStringLiteral(" beside ") + other);
    }
    return lines;
}

} // namespace

void HistoryFeaturesTest::rowEntriesReadAsTheirColumns_data()
{
    QTest::addColumn<bool>("server");
    QTest::newRow("file") << false;
    QTest::newRow("server") << true;
}

// An imported and a deleted row are one entry each, read back as the lines
// their columns once gave; the filter by column finds the row's column.
void HistoryFeaturesTest::rowEntriesReadAsTheirColumns()
{
    QFETCH(bool, server);
    ProgramFolder folder;
    const std::unique_ptr<TData> data = open(server, folder);
    std::vector<qint64> ids;
    {
        // The block ends the transaction before anything is read back.
        ledger::Transaction transaction(*data);
        // The values given to insert() below follow the order of these three columns.
        ledger::DeviceInserter inserter(*data, {QStringLiteral("CCBH"), QStringLiteral("SBMC"), QStringLiteral("SBSYDW")});
        history::RowLog log(*data, history::Action::Import);
        for (const QString &name : {QStringLiteral("叉车"), QStringLiteral("观光车")}) {
            // The third value is empty text, not null: it checks that a column holding "" gives no
            // line, just as a null one gives none.
            ids.push_back(inserter.insert({QStringLiteral("F-") + name, name, QString("")}));
            // The log gets the subject and no values, so the row must already be inserted when
            // this runs.
            log.recordInsert(history::device(ids.back()));
        }
        transaction.commit();
    }
    const qint64 id = ids.back();
    // Taken while the device still exists; the same lines later serve as the expected old values
    // of its deletion.
    const Record stored = history::snapshot(*data, history::device(id));
    const QStringList expected = heldLines(stored);
    // Guards the expectation itself: if heldLines() dropped everything or kept empty text, the
    // comparisons below would prove little.
    QVERIFY(expected.contains(QStringLiteral("SBMC=观光车")));
    QVERIFY(!expected.join(',').contains(QStringLiteral("SBSYDW")));

    // As used in this test, the third place is the device, the fourth the column and the fifth the
    // action's code; places left empty do not restrict.
    const history::Filter ofDevice{{}, {}, id, {}, {}};
    const std::vector<history::Entry> imported = history::entries(*data, ofDevice, 0, 10);
    QCOMPARE(linesOf(imported, QStringLiteral("tz"), true), expected);
    // First and last line share one sequence number, which shows that the columns were logged as
    // one entry and split on reading.
    QCOMPARE(imported.front().seq, imported.back().seq);
    QCOMPARE(imported.front().action, QStringLiteral("import"));
    // The count is of column lines, not of stored rows: one imported row counts as many times as
    // it has held columns.
    QCOMPARE(history::count(*data, ofDevice), qint64(expected.size()));

    // Both spellings must find the same lines, as the engines differ in the case of the names they
    // give.
    for (const QString &column : {QStringLiteral("sbmc"), QStringLiteral("SBMC")}) {
        const history::Filter byColumn{{}, {}, {}, column, {}};
        // Newest first: 观光车 was inserted second and so comes before 叉车.
        QCOMPARE(linesOf(history::entries(*data, byColumn, 0, 10), QStringLiteral("tz"), true),
                 (QStringList{QStringLiteral("SBMC=观光车"), QStringLiteral("SBMC=叉车")}));
        QCOMPARE(history::count(*data, byColumn), 2);
    }
    // Filtering by a column the row left empty finds nothing, although the row itself was logged.
    QVERIFY(history::entries(*data, {{}, {}, id, QStringLiteral("SBSYDW"), {}}, 0, 10).empty());

    QCOMPARE(ledger::deleteDevice(*data, id), 1);
    const std::vector<history::Entry> deleted =
        history::entries(*data, {{}, {}, id, {}, history::code(history::Action::Delete)}, 0, 10);
    QCOMPARE(linesOf(deleted, QStringLiteral("tz"), false), expected);
    // Paging by entry: the import comes on the page after the delete.
    const std::vector<history::Entry> next = history::entries(*data, ofDevice, deleted.front().seq, 1);
    QCOMPARE(linesOf(next, QStringLiteral("tz"), true), expected);
}

// A row's values come back with the type and bytes the engine held.
void HistoryFeaturesTest::rowEntriesKeepTheStoredTypes()
{
    ProgramFolder folder;
    const std::unique_ptr<TData> data = open(false, folder);
    // Apart from the key, the columns have no declared type, so SQLite applies no conversion and
    // stores each value as it is written.
    data->ExecLedgerSql(Statement(QStringLiteral("create table scratch (id integer primary key, t, i, r, w, b, n, e)")));
    // Values that a careless round trip would damage: quotes inside text, the largest 64-bit
    // integer, which a double cannot hold exactly, 1.0 that could turn into an integer, and bytes
    // that begin with zero. The last two, null and empty text, should leave no line.
    data->ExecLedgerSql(Statement(QStringLiteral(
        "insert into scratch values (7, '文本 \"引号\"', 9223372036854775807, 1.0, 0.1, x'00ff41', null, '')")));
    // Table, key column, key value, then the device the entry is filed under; the filter below
    // finds the entry by that device, 1.
    const history::Subject subject{QStringLiteral("scratch"), QStringLiteral("id"), 7, 1};
    // The row is never removed from the scratch table, so both passes log identical values, once
    // as the new side and once as the old.
    for (const history::Action action : {history::Action::Insert, history::Action::Purge}) {
        ledger::Transaction transaction(*data);
        history::RowLog log(*data, action);
        action == history::Action::Insert ? log.recordInsert(subject) : log.recordDelete(subject);
        transaction.commit();
        QVariantMap logged;
        // A limit of 1 takes the newest entry of this action and still gives all its column lines.
        for (const history::Entry &entry : history::entries(*data, {{}, {}, 1, {}, history::code(action)}, 0, 1)) {
            QCOMPARE(entry.table, QStringLiteral("scratch"));
            logged.insert(entry.column, action == history::Action::Insert ? entry.newValue : entry.oldValue);
        }
        // The map sorts by name, so the order of the columns does not matter here. The byte array
        // needs its explicit length of 3, since it begins with a zero byte that would otherwise
        // end it.
        const QVariantMap expected{{"id", qlonglong(7)},
                                   {"t", QStringLiteral("文本 \"引号\"")},
                                   {"i", qlonglong(9223372036854775807LL)},
                                   {"r", 1.0},
                                   {"w", 0.1},
                                   {"b", QByteArray("\x00\xff\x41", 3)}};
        // Equal key lists also prove that n and e, the null and the empty text, were left out.
        QCOMPARE(logged.keys(), expected.keys());
        // Bytes of the side the change gives, a zlib stream that an outside
        // reader inflates, with its set's dictionary, to the CBOR array
        // holding the text's UTF-8.
        QCOMPARE(DatabaseReader(folder.ledger())
                     .scalar(QStringLiteral("select typeof(old_value) || typeof(new_value) || typeof(old_row) || "
                                            "typeof(new_row) from history where col = '*' and tbl = 'scratch' and action = ?"),
                             {history::code(action)})
                     .toString(),
                 action == history::Action::Insert ? QStringLiteral("nullnullnullblob") : QStringLiteral("nullnullblobnull"));
        // Another process opens the file, so it sees committed data alone. coalesce picks
        // whichever side the action filled, and the highest seq is the entry just logged. The top
        // three bits of the first CBOR byte give the major type: 0x86, an array of six, shifted
        // right by 5 gives 4. The eof check shows that the stream is complete.
        QVERIFY(runPython(R"(
import sqlite3, sys, zlib
db = sqlite3.connect(sys.argv[1] + '/Data/Data.mdb')
row, dictionary = db.execute("select coalesce(new_row, old_row), dictionary from history "
                             "join history_column_sets on set_id = column_set where tbl = 'scratch' "
                             "order by seq desc limit 1").fetchone()
inflater = zlib.decompressobj(zdict=dictionary)
values = inflater.decompress(row) + inflater.flush()
assert inflater.eof
assert values[0] >> 5 == 4, values  # a CBOR array
assert '文本 "引号"'.encode() in values, values
)",
                          folder.path()));
        // The type is compared apart from the value because QVariant treats numbers of different
        // types as equal: an integer 1 would pass for 1.0.
        for (auto it = expected.constBegin(); it != expected.constEnd(); ++it) {
            QCOMPARE(logged.value(it.key()).metaType(), it.value().metaType());
            QCOMPARE(logged.value(it.key()), it.value());
        }
    }
}

void HistoryFeaturesTest::changes(bool withServer)
{
    // The order of these columns is the order in which every row below must stream its values;
    // QFETCH then finds them by name.
    QTest::addColumn<bool>("server");
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<int>("kind");
    QTest::addColumn<deviceFile::Values>("first");
    QTest::addColumn<deviceFile::Values>("second");
    QTest::addColumn<QString>("table");
    QTest::addColumn<QString>("action");
    QTest::addColumn<qint64>("device");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("oldValue"); // "?": not checked
    QTest::addColumn<QString>("newValue");
    const deviceFile::Values inspection1{{"JYRQ", "2030/3/1"}, {"JYLB", "定期检验"}, {"JYDW", "青澄评价站"},
                                         {"JYDWDM", "620471393"}, {"JYJL", "合格"},   {"BGSBH", "BG-9"},
                                         {"ZYWT", "无"},          {"XCJYRQ", "2031/3/1"}};
    // A copy with one field changed, so the update has a single known difference: BG-9 becomes
    // BG-10.
    deviceFile::Values inspection2 = inspection1;
    inspection2["BGSBH"] = "BG-10";
    // One line per kind of record: the values before and after, and the column in which they
    // differ, which is the one its rows check. For maintenance, FY goes from 120.50 to 99.00. The
    // order matters, as kinds[1] and kinds[2] are picked by index below.
    const struct
    {
        Kind kind;
        deviceFile::Values first;
        deviceFile::Values second;
        const char *column;
    } kinds[] = {
        {Kind::Inspection, inspection1, inspection2, "BGSBH"},
        {Kind::SelfCheck, {{"JCRQ", "2025/5/3"}, {"JCLX", "月度检查"}, {"JCR", "老王"}},
         {{"JCRQ", "2025/5/3"}, {"JCLX", "月度检查"}, {"JCR", "小李"}}, "JCR"},
        {Kind::Maintenance, {{"RQ", "2025/1/1"}, {"LB", "维护保养"}, {"NR", "换机油"}, {"DW", "维保公司"}, {"FY", "120.50"}},
         {{"RQ", "2025/1/1"}, {"LB", "维护保养"}, {"NR", "换机油"}, {"DW", "维保公司"}, {"FY", "99.00"}}, "FY"},
        {Kind::Fault, {{"RQ", "2025/2/1"}, {"SJ", "08:30"}, {"LB", "故障"}, {"MS", "漏油"}, {"SB", "否"}},
         {{"RQ", "2025/2/1"}, {"SJ", "08:30"}, {"LB", "故障"}, {"MS", "刹车失灵"}, {"SB", "否"}}, "MS"},
        {Kind::Status, {{"ZT", "停用"}, {"RQ", "2025/3/1"}, {"YY", "闲置"}},
         {{"ZT", "报废"}, {"RQ", "2025/3/1"}, {"YY", "闲置"}}, "ZT"},
    };
    // For scenarios that read no record values; the columns must still be filled.
    const deviceFile::Values none;
    const deviceFile::Values selfCheck = kinds[1].first;
    // What an entry says in place of an attachment's content: name, format and size. The size
    // matches the bytes scanFile() writes.
    const QString scan = QStringLiteral("scan.pdf（PDF，100000 字节）");
    // The 30 rows below are made for the file first, then once more for the server unless the
    // caller left it out.
    for (const bool server : {false, true}) {
        if (server && !withServer)
            break;
        // Starts a row with its first column already streamed, so the rows go on with the
        // scenario. The prefix keeps the tags of the two engines distinct.
        const auto row = [server](const QString &tag) -> QTestData & {
            return QTest::newRow(qPrintable((server ? QStringLiteral("server: ") : QStringLiteral("file: ")) + tag)) << server;
        };
        // An insert has its value on the new side, a delete on the old, an update on both; the
        // empty text stands for the side that holds nothing.
        for (const auto &kind : kinds) {
            const QString table = deviceFile::info(kind.kind).table;
            const QString column = QLatin1String(kind.column);
            const QString first = kind.first.value(column);
            const QString second = kind.second.value(column);
            row(table + " add") << "add" << int(kind.kind) << kind.first << kind.second << table
                << "insert" << device1 << column << "" << first;
            row(table + " modify") << "modify" << int(kind.kind) << kind.first << kind.second << table
                << "update" << device1 << column << first << second;
            row(table + " delete") << "delete" << int(kind.kind) << kind.first << kind.second << table
                << "delete" << device1 << column << first << "";
        }
        // The change is an added inspection, but the entry looked for is the update of the
        // device's own row. Its old report number comes from the ledger the test opens, hence the
        // "?".
        row("newest inspection rewrites the device") << "device columns" << int(Kind::Inspection) << inspection1
            << none << "tz" << "update" << device1 << "BGSBH" << "?" << "BG-9";
        row("self-check items") << "items" << int(Kind::SelfCheck) << selfCheck << none << "zxjcxm" << "insert"
            << device1 << "XM" << "" << "制动";
        // Device 0 is expected where the entry has none: a null device id also converts to 0.
        row("checklist template") << "template" << 0 << none << none << "zxjcmb" << "insert" << qint64(0) << "XM"
            << "" << "倒车蜂鸣器";
        row("attachment add") << "attach" << 0 << none << none << "fj" << "insert" << device1 << "NR" << "" << scan;
        row("attachment remove") << "detach" << 0 << none << none << "fj" << "delete" << device1 << "NR" << scan << "";
        // kinds[2] is the maintenance record. Only the record is deleted, yet its attachment must
        // log a deletion of its own.
        row("a record's attachment goes with it") << "record attachment" << int(Kind::Maintenance) << kinds[2].first
            << none << "fj" << "delete" << device1 << "NR" << scan << "";
        row("operator add") << "operator add" << 0 << none << none << "operators" << "insert" << qint64(0) << "name"
            << "" << "张三";
        row("operator attachment") << "operator attachment" << 0 << none << none << "operator_attachments"
            << "insert" << qint64(0) << "content" << ""
            << QStringLiteral("证书.pdf（PDF，100000 字节）");
        row("operator modify") << "operator modify" << 0 << none << none << "operators" << "update" << qint64(0)
            << "phone" << "020-1" << "020-2";
        row("operator delete") << "operator delete" << 0 << none << none << "operators" << "delete" << qint64(0)
            << "name" << "张三" << "";
        // The operator is deleted, but this row looks for the link's entry, filed under the
        // device, so the device's history shows who left it.
        row("deleted operator leaves the device") << "operator unlinked" << 0 << none << none << "vehicle_operators"
            << "delete" << device1 << "操作人员" << "张三（作业人员序号 #）" << "";
        row("link add") << "link add" << 0 << none << none << "vehicle_operators" << "insert" << device1 << "操作人员"
            << "" << "张三（作业人员序号 #）";
        row("link remove") << "link remove" << 0 << none << none << "vehicle_operators" << "delete" << device1
            << "操作人员" << "张三（作业人员序号 #）" << "";
        // The setting's key takes the place of a column name here, as the item's code N9 does in
        // the next row.
        row("operator setting") << "setting" << 0 << none << none << "ledger_settings" << "insert" << qint64(0)
            << "operator_warning_days" << "" << "45";
        row("operator item") << "item" << 0 << none << none << "operator_items" << "insert" << qint64(0) << "N9"
            << "" << "试用司机";
    }
}

// Looks for one matching entry among those the change left; other entries may stand beside it.
void HistoryFeaturesTest::eachChangeIsLogged()
{
    QFETCH(bool, server);
    QFETCH(QString, scenario);
    QFETCH(int, kind);
    QFETCH(deviceFile::Values, first);
    QFETCH(deviceFile::Values, second);
    QFETCH(QString, table);
    QFETCH(QString, action);
    QFETCH(qint64, device);
    QFETCH(QString, column);
    QFETCH(QString, oldValue);
    QFETCH(QString, newValue);
    ProgramFolder folder;
    const std::unique_ptr<TData> data = open(server, folder);
    // Must come before the newest sequence number is read, so that the entries of the preparation
    // fall below the mark.
    Made made = prepare(*data, folder, scenario, kind, first);
    // Entries come newest first, so a single one gives the highest number so far. With an empty
    // history the mark is 0 and every later entry counts.
    const std::vector<history::Entry> earlier = history::entries(*data, {}, 0, 1);
    const qint64 last = earlier.empty() ? 0 : earlier.front().seq;

    change(*data, folder, scenario, kind, first, second, made);

    // Drops what the preparation logged. For "modify", the insert of the record is at or below the
    // mark and cannot be taken for the change's own entry.
    std::vector<history::Entry> entries = history::entries(*data, {}, 0, 10000);
    entries.erase(std::remove_if(entries.begin(), entries.end(), [last](const history::Entry &entry) { return entry.seq <= last; }),
                  entries.end());
    QVERIFY(!entries.empty());
    bool found = false;
    // Gathers every new entry as text, so a failure lists what was logged instead of just saying
    // that nothing matched.
    QStringList seen;
    for (const history::Entry &entry : entries) {
        const QString oldText = history::valueText(entry.oldValue);
        const QString newText = history::valueText(entry.newValue);
        // No entry copies an attachment's content.
        QVERIFY(oldText.size() < 1000 && newText.size() < 1000);
        seen << QStringLiteral("%1 %2 %3 %4=%5→%6")
                    .arg(entry.table, entry.action, entry.deviceId.toString(), entry.column, oldText, newText);
        // The server folds the names of the columns.
        if (entry.table != table || entry.column.compare(column, Qt::CaseInsensitive) != 0 || entry.action != action)
            continue;
        // Checked for every entry of the wanted table, column and action, even one whose values do
        // not match.
        QCOMPARE(entry.deviceId.toLongLong(), device);
        // Rows rewritten as a whole log several entries of the column: one of them is the one wanted.
        found = found || ((oldValue == QLatin1String("?") || oldText == expanded(oldValue, made))
                          && newText == expanded(newValue, made));
    }
    QVERIFY2(found, qPrintable(seen.join(QLatin1Char('\n'))));
}

// Shows that a change and its history entry stand or fall together: with the entry refused, the
// change must throw and leave the listed tables as they were.
void HistoryFeaturesTest::aChangeWhoseEntryFailsStoresNothing()
{
    QFETCH(QString, scenario);
    QFETCH(int, kind);
    QFETCH(deviceFile::Values, first);
    QFETCH(deviceFile::Values, second);
    // Declared before the data module and so destroyed after it.
    ProgramFolder folder;
    TData data;
    data.DataModuleCreate();
    // Runs while the history still accepts entries; after the swap below, the preparation itself
    // would fail.
    Made made = prepare(data, folder, scenario, kind, first);
    const DatabaseReader reader(folder.ledger());
    // Reads the tables afresh at each call, through a reader separate from the module that makes
    // the change, so it compares what is stored.
    const auto contents = [&] {
        QList<QList<QVariantMap>> all;
        for (const QString &table : ledgerTables)
            all << reader.rows(QStringLiteral("select * from ") + table);
        return all;
    };
    const QList<QList<QVariantMap>> before = contents();
    // The history refuses every entry: a table of that name that takes none.
    reader.exec(QStringLiteral("alter table history rename to history_kept"));
    // A check of constant 0 fails whatever value is given, so no row can get in.
    reader.exec(QStringLiteral("create table history (seq integer primary key, at text check (0))"));
    // If the change returns normally, the failure below it ends the test; throwing is the one way
    // to get past.
    try {
        change(data, folder, scenario, kind, first, second, made);
        QFAIL("a change without its history entry was stored");
    } catch (const AppError &error) {
        // The message must name the change history (修改记录); an error raised for some other reason
        // would not prove the point.
        QVERIFY2(error.text().contains(QStringLiteral("修改记录")), qPrintable(error.text()));
    }
    QVERIFY(contents() == before);
}

LUTING_CORE_TEST_MAIN(HistoryFeaturesTest)
#include "history_features_test.moc"

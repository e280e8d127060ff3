/*
 * Checks how the history reads when a whole row is stored as one entry: it must come out as one
 * line per column that holds a value. Most tests change the ledger through the import, the device
 * functions or the recycle bin, or plant history rows directly, then turn history::entries into
 * text lines and compare these with a fixed list or with a snapshot of the row. Tests with a
 * server column run once on the file and once on PostgreSQL. The clock is fixed around each test,
 * since the expected lines contain the current date.
 */
#include "clock.h"
#include "core_support.h"
#include "data_module.h"
#include "date_text.h"
#include "history.h"
#include "import.h"
#include "import_rows.h"
#include "ledger.h"
#include "pg_cluster.h"
#include "recycle_bin.h"
#include "statement.h"
#include "table.h"

#include <QRegularExpression>
#include <QTest>
#include <tuple>
#include <memory>

namespace {

// The expected lines spell this day out as 2026/3/14 in GXRQ and ZCDJRQ, so changing it means
// changing importedLines too.
const QDateTime fixedNow(QDate(2026, 3, 14), QTime(9, 26, 53));

// An entry's lines as the window reads them, oldest entry first, each
// "table COLUMN old→new" in the order the entry gives them.
QStringList linesOf(std::vector<history::Entry> entries)
{
    // The sort has to be stable: entries with an equal seq keep the order they came in, which is
    // the column order the expected lists are written in. With std::sort that order could change.
    std::stable_sort(entries.begin(), entries.end(), [](const auto &a, const auto &b) { return a.seq < b.seq; });
    QStringList lines;
    for (const history::Entry &entry : entries)
        lines << QStringLiteral("%1 %2 %3→%4").arg(entry.table, entry.column.toUpper(), history::valueText(entry.oldValue),
                                                 history::valueText(entry.newValue));
    return lines;
}

// An empty action or column leaves that part of the filter open, so by default all lines of the
// device come back, whichever table they belong to.
QStringList linesOfDevice(TData &data, qint64 id, const QString &action = {}, const QString &column = {})
{
    return linesOf(history::entries(data, {{}, {}, id, column, action}, 0, 100000));
}

// A stored row as its entry gives it: each column holding a value (neither
// null nor empty text) as a new value, or as an old one.
QStringList heldLines(const QString &table, const Record &row, bool asNew)
{
    QStringList lines;
    for (int i = 0; i < row.names().size(); ++i) {
        // Only an empty QString is left out; values of other types are kept unless they are null.
        // With C-1 in CCBH the line is "tz CCBH →C-1" for a new row and "tz CCBH C-1→" for a
        // removed one.
        const QVariant &value = row.values().at(i);
        if (value.isNull() || (value.metaType().id() == QMetaType::QString && value.toString().isEmpty()))
            continue;
        const QString text = history::valueText(value);
        lines << QStringLiteral("%1 %2 %3→%4").arg(table, row.names().at(i).toUpper(), asNew ? QString() : text,
                                                 asNew ? text : QString());
    }
    return lines;
}

// The stored history rows of one table's record.
qint64 storedEntries(TData &data, const QString &table, qint64 record, const QString &action)
{
    data.OpenLookupQuery(Statement(QStringLiteral("select count(*) as n from history where tbl = ? and record_id = ? "
                                                  "and action = ?"),
                                   {bind::text(table), bind::id(record), bind::text(action)}));
    return data.Query1.current().value(QStringLiteral("n")).toLongLong();
}

// Takes the rows through the steps of an import: header mapping, preview, then the import itself.
// The cells of each row have to follow the order of goodHeader, and the lines of the report are
// later read in the order of the rows.
exchange::ImportReport importGood(TData &data, const QList<QStringList> &rows)
{
    exchange::Table table;
    table.header = goodHeader;
    for (const QStringList &row : rows)
        table.rows.push_back(row);
    const exchange::Preview preview = exchange::preview(data, table, exchange::mapByHeader(table.header), "t.csv");
    return exchange::importRows(data, preview, true);
}

} // namespace

// Rows stored or removed whole are logged as one entry each and read as
// the lines of their columns, as the history read them before, on the file
// and on the server.
class ExchangeHistoryTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PgCluster> m_cluster;

    // Shared by the _data functions below. It stands outside the private slots, because QTest
    // would run a slot as a test of its own.
    void engines()
    {
        QTest::addColumn<bool>("server");
        QTest::newRow("file") << false;
        QTest::newRow("server") << true;
    }

private slots:
    void initTestCase() { m_cluster = std::make_unique<PgCluster>(); }
    void cleanupTestCase() { m_cluster.reset(); }
    // Both clocks are set to the same day, as the entry times and the date texts have to agree.
    // The fixed values must not outlast the test, so cleanup resets both.
    void init()
    {
        appClock::setFixedNow(fixedNow);
        dateText::setFixedToday(fixedNow.date());
        SKIP_SERVER_ROW_WITHOUT_POSTGRES(*m_cluster);
    }
    void cleanup()
    {
        appClock::setFixedNow({});
        dateText::setFixedToday({});
    }
    void anImportReadsAsItsLinesDid_data() { engines(); }
    void anImportReadsAsItsLinesDid();
    void aLargerImportLogsEachRowAsItsOwn_data() { engines(); }
    void aLargerImportLogsEachRowAsItsOwn();
    void anImportedLedgerMovesToTheServerWithItsHistory();
    void rowEntriesOfThePreviousFormatReadAsBefore_data() { engines(); }
    void rowEntriesOfThePreviousFormatReadAsBefore();
    void rowEntriesThatAreNoRowReadAsStored();
    void eachRowStoredOrRemovedWholeIsOneEntry_data();
    void eachRowStoredOrRemovedWholeIsOneEntry();
};

namespace {

// The lines the history gave for the first of the devices importGood
// stores, captured when every stored column was an entry of its own.
QStringList importedLines(qint64 id)
{
    const QString tz = QStringLiteral(
        "ID %1|ZCDJJG 朔原登记署|GXRQ 2026/3/14|ZCDJRQ 2026/3/14|SBMC CPCD30|SBLB 场(厂)内专用机动车辆|JGYSRQ 2020/5/10|"
        "QZJXZH 36kW|QZJXTSLJ 3000kg|JYDW 蔚屿鉴定所|JYDWDM 731906258|JYRQ 2024/3/1|JYLB 定期检验|ZYWT 无|JYJL 合格|"
        "BGSBH BG-9|XCJYRQ 2025/3/1|SBSYDW 新港仓储|SYDWDM 91440101MA900|SBZCDB 51104401202490000001|ZXJL LH-1|GZJB 1|"
        "SMGZS 5100|SBBZ 5110|ZZRQ 2020/1/5|CNCLEDZH 厂内-粤A·H0001|GSGLDM 440106");
    const QString jyjl = QStringLiteral("ID %1|SBID %1|RQPX 2024-03-01|JYRQ 2024/3/1|JYLB 定期检验|JYDW 蔚屿鉴定所|"
                                        "JYDWDM 731906258|JYJL 合格|ZYWT 无|BGSBH BG-9|XCJYRQ 2025/3/1");
    QStringList lines;
    for (const auto &[table, pairs] : {std::pair{QStringLiteral("tz"), tz}, std::pair{QStringLiteral("jyjl"), jyjl}}) {
        // The first blank ends the column name and all that follows is the value, so a value may
        // itself contain blanks.
        for (const QString &pair : pairs.arg(id).split('|'))
            lines << QStringLiteral("%1 %2 →%3").arg(table, pair.section(' ', 0, 0), pair.section(' ', 1));
    }
    return lines;
}

QStringList only(const QStringList &lines, const QString &part)
{
    return lines.filter(part);
}

} // namespace

// Imports two devices that differ in code, plate, frame number and power, so that values landing
// in the wrong device's entries would show.
void ExchangeHistoryTest::anImportReadsAsItsLinesDid()
{
    QFETCH(bool, server);
    ProgramFolder folder;
    const std::unique_ptr<TData> data = openFixtureLedger(*m_cluster, server, folder);
    QStringList second = goodRow("51104401202490000002", "厂内-粤A·H0002", "LH-2");
    // Cell 8 is the one that arrives in QZJXZH, where the other device keeps 36kW.
    second[8] = QStringLiteral("45kW");
    const exchange::ImportReport report =
        importGood(*data, {goodRow("51104401202490000001", "厂内-粤A·H0001", "LH-1"), second});
    QCOMPARE(report.imported, 2);
    const qint64 id = report.lines.at(0).id;
    const qint64 other = report.lines.at(1).id;
    QCOMPARE(linesOfDevice(*data, id), importedLines(id));
    QStringList otherLines = importedLines(other);
    otherLines.replaceInStrings(QStringLiteral("36kW"), QStringLiteral("45kW"))
        .replaceInStrings(QStringLiteral("490000001"), QStringLiteral("490000002"))
        .replaceInStrings(QStringLiteral("LH-1"), QStringLiteral("LH-2"))
        .replaceInStrings(QStringLiteral("H0001"), QStringLiteral("H0002"));
    QCOMPARE(linesOfDevice(*data, other), otherLines);
    // The count is one of lines, not of stored history rows: the two rows written for this device,
    // one in tz and one in jyjl, count as 38.
    QCOMPARE(history::count(*data, {{}, {}, id, {}, {}}), qint64(importedLines(id).size()));

    // The filter by column finds the column inside each imported row.
    QCOMPARE(linesOf(history::entries(*data, {{}, {}, {}, QStringLiteral("cncledzh"), QStringLiteral("import")}, 0, 10)),
             only(importedLines(id), QStringLiteral("CNCLEDZH")) + only(otherLines, QStringLiteral("CNCLEDZH")));
    // One line for each imported device, as jyjl has no such column. The name was given in lower
    // case above and in upper case here: the filter must accept both.
    QCOMPARE(history::count(*data, {{}, {}, {}, QStringLiteral("CNCLEDZH"), QStringLiteral("import")}), 2);
    // The blank before JYRQ matters: without it the part would also match XCJYRQ. Two lines
    // remain, one from tz and one from jyjl.
    QCOMPARE(linesOfDevice(*data, id, {}, QStringLiteral("JYRQ")), only(importedLines(id), QStringLiteral(" JYRQ")));
}

// An import of more rows than are compressed one by one: each device's
// entries are its own, in its own order.
void ExchangeHistoryTest::aLargerImportLogsEachRowAsItsOwn()
{
    QFETCH(bool, server);
    ProgramFolder folder;
    const std::unique_ptr<TData> data = openFixtureLedger(*m_cluster, server, folder);
    QList<QStringList> rows;
    // The number is padded to 7 digits, so k = 1 gives 51104401202490000001, the code
    // importedLines contains. The plate is padded to 4 digits in the same way, and the
    // replacements below rely on both.
    const auto code = [](int k) { return QStringLiteral("5110440120249%1").arg(k, 7, 10, QLatin1Char('0')); };
    const auto plate = [](int k) { return QStringLiteral("厂内-粤A·H%1").arg(k, 4, 10, QLatin1Char('0')); };
    for (int k = 1; k <= 300; ++k)
        rows << goodRow(code(k), plate(k), QStringLiteral("LH-%1").arg(k));
    const exchange::ImportReport report = importGood(*data, rows);
    QCOMPARE(report.imported, 300);
    // Looks at every 37th device, from 1, 38 and 75 up to 297, which takes samples from the whole
    // import without reading all 300.
    for (int k = 1; k <= 300; k += 37) {
        const qint64 id = report.lines.at(k - 1).id;
        QStringList expected = importedLines(id);
        expected.replaceInStrings(code(1), code(k))
            .replaceInStrings(plate(1), plate(k))
            .replaceInStrings(QStringLiteral("LH-1"), QStringLiteral("LH-%1").arg(k));
        QCOMPARE(linesOfDevice(*data, id), expected);
    }
}

// "迁移到服务器" takes the row entries and their sets' dictionaries along
// byte for byte: the server reads the lines the file read.
void ExchangeHistoryTest::anImportedLedgerMovesToTheServerWithItsHistory()
{
    SKIP_WITHOUT_POSTGRES(*m_cluster);
    ProgramFolder folder;
    qint64 id = 0;
    // The inner block closes the file ledger before it is copied to the server, and the lines read
    // from it are kept here for the comparison.
    QStringList onFile;
    {
        TData data;
        data.DataModuleCreate();
        const exchange::ImportReport report = importGood(data, {goodRow("51104401202490000001", "厂内-粤A·H0001", "LH-1")});
        QCOMPARE(report.imported, 1);
        id = report.lines.at(0).id;
        // The delete adds entries with old values, so the move is checked for removed rows as well
        // as for stored ones.
        QVERIFY(ledger::deleteDevice(data, id) == 1);
        onFile = linesOfDevice(data, id);
    }
    QVERIFY(onFile.size() > importedLines(id).size()); // the import and the delete
    TData server;
    server.useServer(m_cluster->server(m_cluster->createDatabaseFrom(folder.ledger())), m_cluster->password());
    server.DataModuleCreate();
    QCOMPARE(linesOfDevice(server, id), onFile);
    // With the action given, the lines of the delete drop out and those of the import remain.
    QCOMPARE(linesOfDevice(server, id, QStringLiteral("import")), importedLines(id));
}

// Row entries as the history wrote them before: the values as a CBOR array
// in Base64 text in the new value, named by a column set.
void ExchangeHistoryTest::rowEntriesOfThePreviousFormatReadAsBefore()
{
    QFETCH(bool, server);
    ProgramFolder folder;
    const std::unique_ptr<TData> data = openFixtureLedger(*m_cluster, server, folder);
    const QString tzValues = QStringLiteral(
        "nwtv5pyU5Y6f55m76K6w572yaTIwMjYvMy8xNGkyMDI2LzMvMTRmQ1BDRDMweB3lnLoo5Y6CKeWGheS4k+eUqOacuuWKqOi9pui+hmkyMDIwLzUv"
        "MTBkMzZrV2YzMDAwa2dv6JSa5bG/6Ym05a6a5omAaTczMTkwNjI1OGgyMDI0LzMvMWzlrprmnJ/mo4Dpqoxj5pegZuWQiOagvGRCRy05aDIwMjUv"
        "My8xbOaWsOa4r+S7k+WCqG05MTQ0MDEwMU1BOTAwdDUxMTA0NDAxMjAyNDkwMDAwMDAxZExILTFhMWQ1MTAwZDUxMTBoMjAyMC8xLzVy5Y6C5YaF"
        "LeeypEHCt0gwMDAxZjQ0MDEwNv8=");
    const QString jyjlValues = QStringLiteral(
        "nwsLajIwMjQtMDMtMDFoMjAyNC8zLzFs5a6a5pyf5qOA6aqMb+iUmuWxv+mJtOWumuaJgGk3MzE5MDYyNThm5ZCI5qC8Y+aXoGRCRy05aDIwMjUv"
        "My8x/w==");
    {
        ledger::Transaction transaction(*data);
        // The sets are written before the entries that name them. The names have to stand in the
        // order of the values, because a value is matched to its column by position alone.
        data->ExecLedgerSql(Statement(
            QStringLiteral("insert into history_column_sets (set_id, columns) values (901, ?), (902, ?)"),
            {bind::text(QStringLiteral(
                 "[\"ID\",\"ZCDJJG\",\"GXRQ\",\"ZCDJRQ\",\"SBMC\",\"SBLB\",\"JGYSRQ\",\"QZJXZH\",\"QZJXTSLJ\",\"JYDW\","
                 "\"JYDWDM\",\"JYRQ\",\"JYLB\",\"ZYWT\",\"JYJL\",\"BGSBH\",\"XCJYRQ\",\"SBSYDW\",\"SYDWDM\",\"SBZCDB\","
                 "\"ZXJL\",\"GZJB\",\"SMGZS\",\"SBBZ\",\"ZZRQ\",\"CNCLEDZH\",\"GSGLDM\"]")),
             bind::text(QStringLiteral("[\"ID\",\"SBID\",\"RQPX\",\"JYRQ\",\"JYLB\",\"JYDW\",\"JYDWDM\",\"JYJL\",\"ZYWT\","
                                       "\"BGSBH\",\"XCJYRQ\"]"))}));
        // The column is '*' since the entry stands for the whole row; the names come from the set
        // given in column_set.
        for (const auto &[table, values, set] : {std::tuple{QStringLiteral("tz"), tzValues, 901},
                                                 std::tuple{QStringLiteral("jyjl"), jyjlValues, 902}})
            data->ExecLedgerSql(Statement(QStringLiteral("insert into history (at, action, tbl, record_id, device_id, col, "
                                                         "old_value, new_value, os_user, host, column_set) values "
                                                         "('2026-03-14 09:26:53', 'import', ?, 11, 11, '*', null, ?, "
                                                         "'clerk', 'pc', ?)"),
                                          {bind::text(table), bind::text(values), bind::id(set)}));
        transaction.commit();
    }
    QCOMPARE(linesOfDevice(*data, 11), importedLines(11));
    QCOMPARE(history::count(*data, {{}, {}, 11, {}, {}}), qint64(importedLines(11).size()));
    QCOMPARE(linesOfDevice(*data, 11, {}, QStringLiteral("cncledzh")), only(importedLines(11), QStringLiteral("CNCLEDZH")));
    // Only the jyjl row has an SBID, so one line is left of the 38.
    QCOMPARE(history::count(*data, {{}, {}, 11, QStringLiteral("SBID"), {}}), 1);
    const QString csv = folder.path() + QStringLiteral("/history.csv");
    // The export reports lines as well, so its result equals the count above although only two
    // history rows are stored.
    QCOMPARE(history::exportCsv(*data, {{}, {}, 11, {}, {}}, csv), qint64(importedLines(11).size()));
}

// Bytes another program put where a row's values belong: no stream, a
// stream of something else, one cut short, one that inflates past any row;
// each is one line of the bytes as stored.
void ExchangeHistoryTest::rowEntriesThatAreNoRowReadAsStored()
{
    ProgramFolder folder;
    // qCompress puts 4 bytes with the length in front of the zlib stream, and mid(4) takes them
    // off. The 80 MiB of one repeated letter shrink to a small stream, so only the unpacked size
    // is out of proportion.
    const QByteArray bomb = qCompress(QByteArray(80 * 1024 * 1024, 'x')).mid(4);
    // A zlib stream ends with a checksum of 4 bytes. Cutting off 5 removes that and the last byte
    // of the data before it.
    const QByteArray cut = qCompress(QByteArray(3000, 'y')).mid(4).chopped(5);
    const QList<QByteArray> planted = {QByteArray("\x78\x9c garbage"), qCompress("not CBOR").mid(4), cut, bomb};
    {
        const DatabaseReader reader(folder.ledger());
        reader.exec(QStringLiteral("insert into history_column_sets (set_id, columns) values (901, '[\"ID\"]')"));
        // The bytes go into new_row, not into new_value as in the previous format. They are
        // planted before TData opens the ledger, in the order the lines are expected in.
        for (const QByteArray &bytes : planted)
            reader.exec(QStringLiteral("insert into history (at, action, tbl, record_id, device_id, col, new_row, os_user, "
                                       "host, column_set) values ('2026-03-14 09:26:53', 'import', 'tz', 7, 7, '*', ?, "
                                       "'u', 'h', 901)"),
                        {bytes});
    }
    TData data;
    data.DataModuleCreate();
    QStringList expected;
    for (const QByteArray &bytes : planted)
        expected << QStringLiteral("tz * →") + history::valueText(bytes);
    QCOMPARE(linesOfDevice(data, 7), expected);
}

void ExchangeHistoryTest::eachRowStoredOrRemovedWholeIsOneEntry_data()
{
    QTest::addColumn<bool>("server");
    QTest::addColumn<QString>("action");
    // Two engines and five actions make 10 rows, named for example "server copy".
    for (const bool server : {false, true}) {
        for (const char *action : {"insert", "copy", "delete", "restore", "purge"})
            QTest::addRow("%s %s", server ? "server" : "file", action) << server << QString::fromLatin1(action);
    }
}

// The stored row, read after the change (or before a removal), is the
// entry's lines; the change writes one entry for it.
void ExchangeHistoryTest::eachRowStoredOrRemovedWholeIsOneEntry()
{
    QFETCH(bool, server);
    QFETCH(QString, action);
    ProgramFolder folder;
    const std::unique_ptr<TData> data = openFixtureLedger(*m_cluster, server, folder);
    TData &ledger = *data;
    // Reads a row in full through history::snapshot. The key column is a parameter because a
    // binned device is found by bin_id, not by ID.
    const auto row = [&ledger](const QString &table, const QString &key, qint64 id) {
        return history::snapshot(ledger, {table, key, id, id});
    };
    // A value that compresses far beyond its stream's length.
    data->ExecLedgerSql(Statement(QStringLiteral("update tz set SYDWDZ = ? where ID = 2"), {bind::text(QString(5000, 'x'))}));
    qint64 id = 2;
    QString table = QStringLiteral("tz");
    Record expected;
    if (action == QLatin1String("insert")) {
        id = ledger::insertDevice(ledger, {{QStringLiteral("SBSYDW"), QStringLiteral("新单位")},
                                           {QStringLiteral("CCBH"), QStringLiteral("C-1")}});
        expected = row(table, QStringLiteral("ID"), id);
    } else if (action == QLatin1String("copy")) {
        id = ledger::copyDevice(ledger, 2, {{QStringLiteral("SBZCDB"), QStringLiteral("COPY-CODE")}},
                                QStringLiteral("2026/3/14"));
        expected = row(table, QStringLiteral("ID"), id);
    } else if (action == QLatin1String("delete")) {
        // Read before the delete, since afterwards there is no row left to compare with.
        expected = row(table, QStringLiteral("ID"), id);
        QCOMPARE(ledger::deleteDevice(ledger, id), 1);
    } else {
        // Restore and purge both need a device in the bin, so device 2 is deleted first.
        QCOMPARE(ledger::deleteDevice(ledger, id), 1);
        const qint64 binId = recycleBin::items(ledger).at(0).binId;
        if (action == QLatin1String("restore")) {
            QVERIFY(recycleBin::restore(ledger, binId));
            // The device must come back under its old ID 2. Under another number this snapshot
            // would be empty and fail the check below.
            expected = row(table, QStringLiteral("ID"), id);
        } else {
            table = QStringLiteral("tz_deleted");
            expected = row(table, QStringLiteral("bin_id"), binId);
            QVERIFY(recycleBin::purge(ledger, binId));
            // The purge is logged under the number of the bin, so the entry is looked up by binId
            // and no longer by the device's ID.
            id = binId;
        }
    }
    // Without this an empty snapshot would expect no lines at all, and the comparison at the end
    // could pass without having shown anything.
    QVERIFY(!expected.isEmpty());
    QCOMPARE(storedEntries(ledger, table, id, action), 1);
    // A removed row stands on the old side of its lines, a stored one on the new side.
    const bool asNew = action != QLatin1String("delete") && action != QLatin1String("purge");
    // No device is given, so the fixture may hold no other entries of this action for the table.
    // The blank after the name keeps lines of tz_deleted out when the table is tz, and lines of
    // other tables, such as jyjl, are dropped as well.
    QCOMPARE(linesOf(history::entries(ledger, {{}, {}, {}, {}, action}, 0, 1000)).filter(QRegularExpression("^" + table + " ")),
             heldLines(table, expected, asNew));
}

LUTING_CORE_TEST_MAIN(ExchangeHistoryTest)
#include "exchange_history_test.moc"

/*
 * Runs each route into the ledger and then reads the database directly, so the checks rest on
 * stored rows and not on what the program reports. The local test is driven by a data table: a row
 * names a route and the history action expected, enter() carries the route out and returns the new
 * device's ID, and the test compares that device's tz row with its jyjl rows. The server test
 * repeats copy, import and restore through TData queries on a PostgreSQL cluster shared by the
 * whole class. The last test opens a ledger prepared with raw SQL and checks what the upgrade
 * adds.
 */
#include "data_module.h"
#include "device_file.h"
#include "edit_support.h"
#include "import.h"
#include "ledger.h"
#include "main_support.h"
#include "migrations.h"
#include "pg_cluster.h"
#include "recycle_bin.h"
#include "test_support.h"

#include <QPushButton>
#include <QTest>
#include <memory>

// Every way a device enters the ledger gives it its first inspection record,
// which then stays in its file when a newer inspection is added.
class FileFirstRecordTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PgCluster> m_cluster;

private slots:
    // The cluster is made once for the whole class, and only onTheServerToo uses it. The other
    // tests work on ledger files of their own.
    void initTestCase() { m_cluster = std::make_unique<PgCluster>(); }
    void cleanupTestCase() { m_cluster.reset(); }
    void everyWayInGivesTheFirstRecord_data();
    void everyWayInGivesTheFirstRecord();
    void onTheServerToo();
    void upgradeGivesStoredDevicesTheirFirstRecord();
};

namespace {

// Travels through the test data as an int and is cast back before enter() switches on it, so the
// enum needs no metatype registration.
enum class Way { Form, Copy, Import, Restore };

// A device 1 already stored, in a table as a spreadsheet gives it.
exchange::Table tableOfDevice(const DatabaseReader &reader, qint64 id, const QString &code)
{
    // If no device has this ID, value(0) gives an empty map and the cells not replaced below
    // become empty text.
    const QVariantMap row = reader.rows(QStringLiteral("select * from tz where ID = ?"), {id}).value(0);
    exchange::Table table;
    QStringList cells;
    for (const QString &column : schema::formColumnNames()) {
        table.header << column;
        // The code, plate and frame number are replaced so that the row does not repeat those of
        // the stored device. With the code 51104401202499912345 the plate ends in 12345 and ZXJL
        // becomes 912345; the other cells are copied as they are.
        cells << (column == QLatin1String("SBZCDB")                                  ? code
                  : column == QLatin1String("CNCLEDZH") ? QStringLiteral("厂内-粤A·") + code.right(5)
                  : column == QLatin1String("ZXJL")     ? code.right(6)
                                                        : row.value(column).toString());
    }
    table.rows.push_back(cells);
    return table;
}

// Returns the ID of the device that came in. A result of 0 means that none did, and the caller's
// check for an ID above 10 then fails.
qint64 enter(TestProgram &program, Way way)
{
    TData &data = *program.data;
    const DatabaseReader reader(program.folder.ledger());
    switch (way) {
    case Way::Form: {
        QPointer<TEditForm> form = openNewForm(program);
        fillRequiredFields(*form);
        QTest::mouseClick(form->Button1, Qt::LeftButton);
        // The form hands back no ID, so the highest one is taken. This works because each data row
        // starts its own TestProgram and nothing else inserts a device after the click.
        return reader.scalar(QStringLiteral("select max(ID) from tz")).toLongLong();
    }
    case Way::Copy:
        return ledger::copyDevice(data, 3, {{QStringLiteral("SBZCDB"), QStringLiteral("52104401202499900001")}},
                                  QStringLiteral("2026/1/2"));
    case Way::Import: {
        const exchange::Table table = tableOfDevice(reader, 1, QStringLiteral("51104401202499912345"));
        // The import takes the same two steps as in the program: the preview matches columns by
        // their header and judges the rows, then importRows stores what the preview holds.
        const exchange::Preview preview = exchange::preview(data, table, exchange::mapByHeader(table.header), "a.csv");
        const exchange::ImportReport report = exchange::importRows(data, preview, true);
        return report.lines.empty() ? 0 : report.lines.front().id;
    }
    case Way::Restore: {
        // Stored by an older program, without a record, then deleted.
        const qint64 id = insertCopy(program, 2, {{QStringLiteral("BGSBH"), QStringLiteral("BG-OLD")}});
        ledger::deleteDevice(data, id);
        // This insert is the only device deleted in this program, so the front item of the bin is
        // taken to be it. The ID is returned unchanged because a restored device has to come back
        // under its old one.
        recycleBin::restore(data, recycleBin::items(data).front().binId);
        return id;
    }
    }
    return 0;
}

} // namespace

void FileFirstRecordTest::everyWayInGivesTheFirstRecord_data()
{
    // The action is the word the history must carry for the route, so a record logged under
    // another route's name fails too.
    QTest::addColumn<int>("way");
    QTest::addColumn<QString>("action");
    QTest::newRow("registration form") << int(Way::Form) << "insert";
    QTest::newRow("copy") << int(Way::Copy) << "copy";
    QTest::newRow("import") << int(Way::Import) << "import";
    QTest::newRow("restore from the recycle bin") << int(Way::Restore) << "restore";
}

void FileFirstRecordTest::everyWayInGivesTheFirstRecord()
{
    QFETCH(int, way);
    QFETCH(QString, action);
    TestProgram program;
    const qint64 id = enter(program, Way(way));
    // The ledger's own devices have the IDs 1 to 10, so a higher ID proves that a new device was
    // stored.
    QVERIFY(id > 10);
    // An error dialog does not stop the program under test, so its texts are checked here and
    // printed as the reason of the failure.
    QVERIFY2(program.dialogs.texts("error").isEmpty(), qPrintable(program.dialogs.texts("error").join('\n')));

    const DatabaseReader reader(program.folder.ledger());
    const QStringList columns = deviceFile::inspectionColumns();
    const QVariantMap device = reader.rows(QStringLiteral("select * from tz where ID = ?"), {id}).value(0);
    const QList<QVariantMap> records = reader.rows(QStringLiteral("select * from jyjl where SBID = ?"), {id});
    // Exactly one: a route that stores the record twice fails just like one that forgets it.
    QCOMPARE(records.size(), 1);
    for (const QString &column : columns)
        QCOMPARE(records.front().value(column).toString(), device.value(column).toString());
    // The history entry must name both the record and its device. More than one matching entry is
    // allowed.
    QCOMPARE(reader.scalar(QStringLiteral("select count(*) from history where tbl = 'jyjl' and record_id = ? "
                                          "and device_id = ? and action = ?"),
                           {records.front().value("ID"), id, action})
                 .toInt()
                 > 0,
             true);

    // A newer inspection leaves the first in the file.
    deviceFile::addRecord(*program.data, deviceFile::Kind::Inspection, id,
                          {{"JYRQ", "2026/3/1"}, {"JYLB", "定期检验"}, {"JYDW", "蔚屿鉴定所"}, {"JYDWDM", "731906258"},
                           {"JYJL", "合格"}, {"ZYWT", "无"}, {"BGSBH", "BG-NEW"}, {"XCJYRQ", "2027/3/1"}});
    // The inner select sorts before group_concat joins the numbers. For the restored device the
    // result is "BG-OLD BG-NEW", which shows that the first record kept both its number and its
    // place.
    QCOMPARE(reader.scalar(QStringLiteral("select group_concat(BGSBH, ' ') from (select BGSBH from jyjl where SBID = ? "
                                          "order by RQPX)"),
                           {id})
                 .toString(),
             device.value("BGSBH").toString() + QStringLiteral(" BG-NEW"));
}

// The import, the copy and the restore on the ledger server.
void FileFirstRecordTest::onTheServerToo()
{
    SKIP_WITHOUT_POSTGRES(*m_cluster);
    ProgramFolder folder;
    const std::unique_ptr<TData> data = openFixtureLedger(*m_cluster, true, folder);
    // Gives the report number of each inspection record of a device and marks those without a
    // history entry as unlogged. Comparing with a list of one therefore checks the count, the
    // number and the logging at once.
    const auto records = [&data](qint64 id) {
        data->OpenLookupQuery(Statement(QStringLiteral("select j.BGSBH as b, (select count(*) from history h where "
                                                       "h.tbl = 'jyjl' and h.record_id = j.ID) as n from jyjl j "
                                                       "where j.SBID = ?"),
                                        {bind::id(id)}));
        QStringList found;
        for (data->Query1.first(); !data->Query1.atEnd(); data->Query1.next())
            found << data->Query1.text(QStringLiteral("b")) + (data->Query1.text(QStringLiteral("n")) != "0" ? "" : " unlogged");
        return found;
    };

    // Device 1 as a spreadsheet row, under a new code, plate and frame number.
    exchange::Table table;
    table.header = schema::formColumnNames();
    data->OpenLookupQuery(Statement(QStringLiteral("select * from tz where ID = 1")));
    // Held in a Record of its own, because the calls further down run new queries through the same
    // Query1.
    const Record device = data->Query1.current();
    QStringList cells;
    for (const QString &column : table.header)
        cells << (column == "SBZCDB"     ? QStringLiteral("51104401202499912345")
                  : column == "CNCLEDZH" ? QStringLiteral("厂内-粤A·12345")
                  : column == "ZXJL"     ? QStringLiteral("LC12345")
                  : column == "BGSBH"    ? QStringLiteral("BG-IMPORTED")
                                         : device.text(column));
    table.rows.push_back(cells);
    const exchange::Preview preview = exchange::preview(*data, table, exchange::mapByHeader(table.header), "a.csv");
    // An empty problem means that the preview accepts the row. Otherwise the test ends here,
    // before front() is called on a report that may have no lines.
    QCOMPARE(preview.rows.front().problem, QString());
    const qint64 imported = exchange::importRows(*data, preview, true).lines.front().id;
    QCOMPARE(records(imported), QStringList{"BG-IMPORTED"});

    // No value is changed for the copy, so its first record must show the same report number as
    // the imported device.
    const qint64 copied = ledger::copyDevice(*data, imported, {}, QStringLiteral("2026/1/2"));
    QCOMPARE(records(copied), QStringList{"BG-IMPORTED"});

    // Stored by an older program, without a record, then deleted.
    data->ExecLedgerSql(Statement(QStringLiteral("insert into tz (ID, SBSYDW, JYRQ, BGSBH) values (500, 'old', '2024/1/1', 'BG-OLD')")));
    ledger::deleteDevice(*data, 500);
    QVERIFY(recycleBin::restore(*data, recycleBin::items(*data).front().binId));
    QCOMPARE(records(500), QStringList{"BG-OLD"});
}

// A ledger whose imported devices got no record is given them once.
void FileFirstRecordTest::upgradeGivesStoredDevicesTheirFirstRecord()
{
    LedgerFolder folder(4);
    QVERIFY(folder.made());
    {
        // The reader lives in a block of its own, so it is gone before DataModuleCreate opens and
        // upgrades the same ledger.
        const DatabaseReader reader(folder.ledger());
        reader.exec(QStringLiteral("insert into tz (SBSYDW, JYRQ, BGSBH, XCJYRQ) values ('导入的', '2024/7/8', 'BG-IMP', '2025/7/8')"));
        reader.exec(QStringLiteral("insert into tz (SBSYDW) values ('没有检验')"));
    }
    TData data;
    data.DataModuleCreate();
    const DatabaseReader reader(folder.ledger());
    QCOMPARE(reader.scalar(QStringLiteral("pragma user_version")).toInt(), migrations::latestVersion());
    // Only device 11 is expected, since the second insert has no inspection to record. RQPX holds
    // the date with padded zeros so that it sorts as text: 2024-10-01 comes after 2024-07-08,
    // while 2024/10/1 would come before 2024/7/8.
    QCOMPARE(reader.rows(QStringLiteral("select SBID, RQPX, JYRQ, BGSBH, XCJYRQ from jyjl where SBID > 10")),
             (QList<QVariantMap>{{{"SBID", 11}, {"RQPX", "2024-07-08"}, {"JYRQ", "2024/7/8"}, {"BGSBH", "BG-IMP"},
                                  {"XCJYRQ", "2025/7/8"}}}));
    // The devices that had their record keep only it.
    QCOMPARE(reader.scalar(QStringLiteral("select count(*) from jyjl where SBID <= 10")).toInt(), 10);
}

// The class is declared in this source file, so its moc output has to be included here, after the
// declaration, for the program to link.
LUTING_TEST_MAIN(FileFirstRecordTest)
#include "device_file_first_record_test.moc"

/*
 * Damages a test ledger by direct SQL, then checks that the program's own calls cope. One set of
 * cases rewrites the ID of a binned device and expects the restore to throw; the other pushes
 * SQLite's ID counter to its maximum and expects a form entry, a copy and an import to number on
 * from the stored devices. TestProgram supplies the ledger and data module, and DatabaseReader
 * works on the same file beside them.
 */
#include "app_error.h"
#include "data_module.h"
#include "import.h"
#include "ledger.h"
#include "recycle_bin.h"
#include "test_support.h"

#include <QTest>

// A device ID outside the program's range neither comes back from the
// recycle bin nor stops the ledger from taking new devices.
class HistoryBinIdsTest : public QObject
{
    Q_OBJECT

private slots:
    void restoreRefusesIdsOutOfRange_data();
    void restoreRefusesIdsOutOfRange();
    void newDevicesAfterTheSequenceReachedItsCeiling_data();
    void newDevicesAfterTheSequenceReachedItsCeiling();
};

void HistoryBinIdsTest::restoreRefusesIdsOutOfRange_data()
{
    QTest::addColumn<qint64>("id");
    QTest::newRow("the engine's largest") << std::numeric_limits<qint64>::max();
    QTest::newRow("one past the range") << ledger::largestDeviceId + 1;
    // QTest's << needs the exact type of the column, so the int literal is widened to qint64.
    QTest::newRow("negative") << qint64(-5);
}

void HistoryBinIdsTest::restoreRefusesIdsOutOfRange()
{
    QFETCH(qint64, id);
    TestProgram program;
    TData &data = *program.data;
    ledger::deleteDevice(data, 3);
    const DatabaseReader reader(program.folder.ledger());
    // No where clause is needed: device 3 is the only row in the bin.
    reader.exec(QStringLiteral("update tz_deleted set ID = ?"), {id});
    const qint64 binId = recycleBin::items(data).front().binId;
    try {
        recycleBin::restore(data, binId);
        QFAIL("restored");
    } catch (const AppError &error) {
        QVERIFY2(error.text().contains(QStringLiteral("不在本程序使用的范围（1 至 2147483647）内，不能恢复")), qPrintable(error.text()));
    }
    QCOMPARE(recycleBin::items(data).size(), size_t(1));
    QCOMPARE(reader.scalar(QStringLiteral("select count(*) from tz")).toInt(), 9);
    // The refused restore must not have raised the numbering either, so the next insert still gets
    // an ID in range.
    QVERIFY(ledger::insertDevice(data, {{QStringLiteral("SBSYDW"), QStringLiteral("新")}}) <= ledger::largestDeviceId);
}

void HistoryBinIdsTest::newDevicesAfterTheSequenceReachedItsCeiling_data()
{
    QTest::addColumn<int>("way");
    QTest::newRow("form") << 0;
    QTest::newRow("copy") << 1;
    QTest::newRow("import") << 2;
}

// As a device restored under the largest ID by an earlier program and
// erased since leaves it.
void HistoryBinIdsTest::newDevicesAfterTheSequenceReachedItsCeiling()
{
    QFETCH(int, way);
    TestProgram program;
    TData &data = *program.data;
    const DatabaseReader reader(program.folder.ledger());
    // SQLite refuses an AUTOINCREMENT insert once seq holds the largest 64-bit integer, so the
    // ledger has to lower it first.
    reader.exec(QStringLiteral("update sqlite_sequence set seq = 9223372036854775807 where name = 'tz'"));
    qint64 id = 0;
    if (way == 0) {
        id = ledger::insertDevice(data, {{QStringLiteral("SBSYDW"), QStringLiteral("新")}});
    } else if (way == 1) {
        id = ledger::copyDevice(data, 2, {}, QStringLiteral("2026/1/2"));
    } else {
        exchange::Preview preview{QStringLiteral("a.csv"), {QStringLiteral("SBSYDW")}, {{2, {QStringLiteral("新")}, {}, {}}}, 0, 0};
        id = exchange::importRows(data, preview, true).lines.front().id;
    }
    // Ten devices are stored, so the new one becomes 11.
    QCOMPARE(id, qint64(11));
    QCOMPARE(reader.scalar(QStringLiteral("select seq from sqlite_sequence where name = 'tz'")).toLongLong(), qint64(11));
}

LUTING_TEST_MAIN(HistoryBinIdsTest)
#include "history_bin_ids_test.moc"

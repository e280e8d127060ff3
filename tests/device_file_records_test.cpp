/*
 * Exercises the device file from the stored tables up to the printed pages. Most tests start a
 * fresh TestProgram, call deviceFile, ledger, recycleBin or attachments on its data, and then read
 * the result back, often through a separate DatabaseReader that sees only what reached the ledger.
 * Today's date is pinned around each test, because due states and missing monthly checks are
 * counted from it. Device 1 is the usual subject, with its one inspection of 2024/3/1 as the
 * starting point; devices 2 and 3 serve as further cases or as controls that must stay untouched.
 */
#include "app_error.h"
#include "attachments.h"
#include "data_module.h"
#include "date_text.h"
#include "device_query.h"
#include "device_file.h"
#include "device_file_print.h"
#include "due_status.h"
#include "ledger.h"
#include "recycle_bin.h"
#include "migrations.h"
#include "record.h"
#include "report_render.h"
#include "report_template.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QPdfWriter>
#include <QProcess>
#include <QTemporaryDir>

using deviceFile::Kind;

// The records of the device's file in the ledger: their tables, the
// inspection kept with the device's columns, self-checks, status, attachments
// and the printed forms.
class FileRecordsTest : public QObject
{
    Q_OBJECT

private slots:
    // Expected values such as "30 days left" are written for 2025/6/15. The null date in cleanup
    // takes the fixed day away again, even after a failed test.
    void init() { dateText::setFixedToday(QDate(2025, 6, 15)); }
    void cleanup() { dateText::setFixedToday(QDate()); }
    void upgradeTurnsInspectionColumnsIntoFirstRecords();
    void recordsRoundTrip_data();
    void recordsRoundTrip();
    void badValuesAreRefusedWithTheFirstProblem_data();
    void badValuesAreRefusedWithTheFirstProblem();
    void newestInspectionIsTheDevicesInspection();
    void faultsOfOneDayOrderByTime();
    void missingMonthlyChecks();
    void statusHistoryAndCurrentStatus();
    void inspectionStatusFromTheNextDate_data();
    void inspectionStatusFromTheNextDate();
    void deletedDeviceLeavesNoRecords();
    void attachmentsAreCheckedByContentAndSize();
    void statusSheetAndWholeFileReadBack();
};

namespace {

const qint64 device1 = 1;

// Without a next date given, the next one a year on.
deviceFile::Values inspection(const QString &date, const QString &report, const QString &next = QString())
{
    // Null and empty differ here. Leaving out the next date gives a null string, so 2023/3/2 gets
    // 2024/3/2; passing "" keeps the field empty, which the test of a missing next date needs.
    // When the inspection date cannot be parsed, nothing is derived and the next date stays as
    // given.
    const std::optional<QDate> inspected = dateText::parse(date);
    const QString due = next.isNull() && inspected ? dateText::format(inspected->addYears(1)) : next;
    return {{"JYRQ", date},   {"JYLB", "定期检验"}, {"JYDW", "青澄评价站"}, {"JYDWDM", "620471393"},
            {"JYJL", "合格"}, {"ZYWT", "无"},       {"BGSBH", report},     {"XCJYRQ", due}};
}

QVariantMap deviceRow(const TestProgram &program, qint64 id)
{
    // Opens a reader for each call, so the row comes from the ledger file and not from anything
    // the program holds in memory. An unknown ID gives an empty map.
    return DatabaseReader(program.folder.ledger()).rows(QStringLiteral("select * from tz where ID = ?"), {id}).value(0);
}

int count(const TestProgram &program, const QString &sql, const QVariantList &values = {})
{
    return DatabaseReader(program.folder.ledger()).scalar(sql, values).toInt();
}

QString writeFile(const QTemporaryDir &dir, const QString &name, const QByteArray &bytes)
{
    // QVERIFY cannot be used in a function that returns a value, so a failed write ends the whole
    // run. The file is closed when the function returns, and the caller can open the path at once.
    QFile file(dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(name));
    return file.fileName();
}

// The length is given because the bytes include zeros, at which a plain C string would end: 8
// bytes of PNG signature, 4 of chunk length and 4 of chunk name make 16.
const QByteArray pngHead("\x89PNG\r\n\x1A\n\0\0\0\rIHDR", 16);

} // namespace

void FileRecordsTest::upgradeTurnsInspectionColumnsIntoFirstRecords()
{
    ProgramFolder folder;
    // The folder's ledger is replaced by one built for this test, which the program then has to
    // upgrade.
    QFile::remove(folder.ledger());
    QVERIFY(makeFixtureLedger(folder.ledger(), 1));
    {
        const DatabaseReader reader(folder.ledger());
        // One device without any inspection, one with only a next date.
        reader.exec(QStringLiteral("insert into tz (SBZCDB, JYDW, JYRQ) values ('NOINSPECTION', '', null)"));
        reader.exec(QStringLiteral("insert into tz (SBZCDB, XCJYRQ) values ('ONLYNEXT', '2026/1/2')"));
    }
    // Taken before the program opens the ledger, to prove below that the upgrade only adds records
    // and leaves every device row as it was.
    const QList<QVariantMap> before = DatabaseReader(folder.ledger()).rows(QStringLiteral("select * from tz order by ID"));
    // Opened twice, because the second start must find nothing left to do. If it added the first
    // records or the checklist again, the counts below would be too high.
    for (int open = 0; open < 2; ++open) {
        TData data;
        data.DataModuleCreate();
    }
    const DatabaseReader reader(folder.ledger());
    QCOMPARE(reader.scalar(QStringLiteral("pragma user_version")).toInt(), migrations::latestVersion());
    QCOMPARE(reader.rows(QStringLiteral("select * from tz order by ID")), before);
    int withInspection = 0;
    for (const QVariantMap &device : before) {
        const QList<QVariantMap> records = reader.rows(QStringLiteral("select * from jyjl where SBID = ?"), {device["ID"]});
        const bool any = !device["JYRQ"].toString().isEmpty() || !device["XCJYRQ"].toString().isEmpty()
                         || !device["JYDW"].toString().isEmpty();
        QCOMPARE(records.size(), any ? 1 : 0);
        if (!any)
            continue;
        ++withInspection;
        // Compared as text, so a null in one table equals an empty value in the other.
        for (const QString &column : deviceFile::inspectionColumns())
            QCOMPARE(records[0][column].toString(), device[column].toString());
    }
    // The loop looks only at records of known devices. The total also rules out records that
    // belong to no device.
    QCOMPARE(reader.scalar(QStringLiteral("select count(*) from jyjl")).toInt(), withInspection);
    // The sort column is filled by the upgrade too: 2024/3/1 becomes 2024-03-01.
    QCOMPARE(reader.scalar(QStringLiteral("select RQPX from jyjl where SBID = 1")).toString(), QStringLiteral("2024-03-01"));
    QCOMPARE(reader.scalar(QStringLiteral("select group_concat(XM, ',') from zxjcmb")).toString(),
             QStringLiteral("制动,转向,灯光,喇叭,轮胎,货叉及链条,护顶架,安全带,仪表,液压系统,电气线路"));
}

// Each row gives two sets of values for one kind: the first is added, the second replaces it.
// Together they cover filled and empty optional fields.
void FileRecordsTest::recordsRoundTrip_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<deviceFile::Values>("first");
    QTest::addColumn<deviceFile::Values>("second");
    // The second report number holds quotes and an SQL statement. It must come back letter for
    // letter, which it does only if values never become part of the statement.
    QTest::newRow("inspection") << int(Kind::Inspection) << inspection("2023/3/1", "BG-1", "2024/3/1")
                                << inspection("2023/3/2", "BG-1'\"; drop table tz;--");
    // The first date is written with dashes and has to be read back as 2025/5/3. The second note
    // has a line break that must survive.
    QTest::newRow("self-check") << int(Kind::SelfCheck)
                                << deviceFile::Values{{"JCRQ", "2025-5-3"}, {"JCLX", "月度检查"}, {"JCR", "老王"}, {"BZ", ""}}
                                << deviceFile::Values{{"JCRQ", "2025/5/4"}, {"JCLX", "日常检查"}, {"JCR", "小李"}, {"BZ", "多行\n备注"}};
    QTest::newRow("maintenance") << int(Kind::Maintenance)
                                 << deviceFile::Values{{"RQ", "2025/1/1"}, {"LB", "维护保养"}, {"NR", "换机油"}, {"DW", "维保公司"},
                                                       {"FY", "120.50"}, {"XCRQ", "2025/7/1"}}
                                 << deviceFile::Values{{"RQ", "2025/1/2"}, {"LB", "维修"}, {"NR", "换轮胎"}, {"DW", "自修"},
                                                       {"FY", ""}, {"XCRQ", ""}};
    QTest::newRow("fault") << int(Kind::Fault)
                           << deviceFile::Values{{"RQ", "2025/2/1"}, {"SJ", "08:30"}, {"LB", "事故"}, {"MS", "碰撞货架"},
                                                 {"SW", "无"}, {"CL", "停机检修"}, {"SB", "是"}, {"SBRQ", "2025/2/2"}}
                           << deviceFile::Values{{"RQ", "2025/2/1"}, {"SJ", "09:05"}, {"LB", "故障"}, {"MS", "漏油"},
                                                 {"SW", ""}, {"CL", ""}, {"SB", "否"}, {"SBRQ", ""}};
    QTest::newRow("status") << int(Kind::Status)
                            << deviceFile::Values{{"ZT", "停用"}, {"RQ", "2025/3/1"}, {"YY", "闲置"}}
                            << deviceFile::Values{{"ZT", "报废"}, {"RQ", "2025/3/2"}, {"YY", "老化"}};
}

void FileRecordsTest::recordsRoundTrip()
{
    QFETCH(int, kind);
    QFETCH(deviceFile::Values, first);
    QFETCH(deviceFile::Values, second);
    TestProgram program;
    const Kind which = Kind(kind);
    // Handed over for every kind, though only a self-check is expected to read them back. The
    // second item is abnormal, and this decides the overall result of the check.
    const std::vector<deviceFile::CheckItem> items = {{"制动", deviceFile::itemNormal, ""}, {"喇叭", deviceFile::itemAbnormal, "不响"}};
    // Device 1 already has an inspection, so the counts below are compared with this number and
    // not with zero.
    const size_t stored = deviceFile::records(*program.data, which, device1).size();
    const qint64 id = deviceFile::addRecord(*program.data, which, device1, first, items);
    // Looks the entry up by its ID, since the list is sorted by date and the new entry may stand
    // anywhere in it. When it is gone, the empty values make the comparison fail.
    const auto readBack = [&] {
        for (const deviceFile::Entry &entry : deviceFile::records(*program.data, which, device1)) {
            if (entry.id == id)
                return entry.values;
        }
        return deviceFile::Values();
    };
    // Builds what the ledger should return for the values entered. Dates come back in the
    // program's own style, other fields unchanged, and a field left out as empty text. A
    // self-check also gains JCJG, which nobody enters: it is derived from the items, here from the
    // horn marked abnormal.
    const auto expected = [&](const deviceFile::Values &values) {
        deviceFile::Values result;
        for (const deviceFile::Field &field : deviceFile::info(which).fields) {
            const QString value = values.value(field.column);
            result.insert(field.column, field.type == deviceFile::FieldType::Date && !value.isEmpty()
                                            ? dateText::format(*dateText::parse(value))
                                            : value);
        }
        if (which == Kind::SelfCheck)
            result.insert(QStringLiteral("JCJG"), QStringLiteral("发现异常"));
        return result;
    };
    QCOMPARE(readBack(), expected(first));
    QCOMPARE(deviceFile::records(*program.data, which, device1).size(), stored + 1);
    QVERIFY(deviceFile::modifyRecord(*program.data, which, device1, id, second, items));
    QCOMPARE(readBack(), expected(second));
    if (which == Kind::SelfCheck) {
        const std::vector<deviceFile::CheckItem> back = deviceFile::checkItems(*program.data, id);
        // The two items were passed when adding and again when modifying. Two in the end means
        // that the new list replaces the old one and is not appended to it.
        QCOMPARE(back.size(), size_t(2));
        QCOMPARE(back[1].note, QStringLiteral("不响"));
    }
    QVERIFY(deviceFile::deleteRecord(*program.data, which, device1, id));
    QCOMPARE(deviceFile::records(*program.data, which, device1).size(), stored);
    // A record that no longer exists is reported by false, not by an exception. The exception is
    // kept for bad values.
    QVERIFY(!deviceFile::modifyRecord(*program.data, which, device1, id, second, items));
    // The items of a self-check have to go with it, otherwise they would stay in zxjcxm without a
    // parent.
    QCOMPARE(count(program, QStringLiteral("select count(*) from zxjcxm where JCID = ?"), {id}), 0);
}

// Several rows hold more than one mistake, which pins down the order of the checks: the message
// must be about the first problem in that order.
void FileRecordsTest::badValuesAreRefusedWithTheFirstProblem_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<deviceFile::Values>("values");
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("message");
    // The report number is empty as well, but the date is checked before it and so is the one
    // reported.
    QTest::newRow("no date") << int(Kind::Inspection) << inspection("", "") << "JYRQ" << "检验日期不能为空！";
    QTest::newRow("bad date") << int(Kind::Inspection) << inspection("2025/2/30", "") << "JYRQ"
                              << "检验日期“2025/2/30”不是有效的日期，请按 yyyy/M/d 的样式填写！";
    QTest::newRow("bad next date") << int(Kind::Inspection) << inspection("2025/2/3", "BG", "明年") << "XCJYRQ"
                                   << "下次检验日期“明年”不是有效的日期，请按 yyyy/M/d 的样式填写！";
    // A device's inspection follows the registration form's rules, in its words.
    QTest::newRow("next before inspection") << int(Kind::Inspection) << inspection("2025/2/3", "BG", "2025/2/2")
                                            << "XCJYRQ" << "下次检验日期必须大于检验日期！";
    // The same day in another notation. Compared as text the two would differ; compared as dates
    // they are equal, and the next date must be strictly later.
    QTest::newRow("next on the same day") << int(Kind::Inspection) << inspection("2025/2/3", "BG", "2025-2-3")
                                          << "XCJYRQ" << "下次检验日期必须大于检验日期！";
    // The empty text is not null, so the helper does not fill in a date a year on.
    QTest::newRow("no next date") << int(Kind::Inspection) << inspection("2025/2/3", "BG", "") << "XCJYRQ"
                                  << "下次检验日期不能为空！";
    QTest::newRow("no report") << int(Kind::Inspection) << inspection("2025/2/3", "") << "BGSBH" << "检验报告编号不能为空！";
    // A value of blanks alone counts as not filled in.
    QTest::newRow("blank report") << int(Kind::Inspection) << inspection("2025/2/3", "  ") << "BGSBH"
                                  << "检验报告编号不能为空！";
    deviceFile::Values noProblems = inspection("2025/2/3", "BG");
    noProblems["ZYWT"] = QString();
    QTest::newRow("no problems text") << int(Kind::Inspection) << noProblems << "ZYWT" << "主要问题不能为空！";
    deviceFile::Values wrongConclusion = inspection("2025/2/3", "");
    wrongConclusion["JYJL"] = QStringLiteral("还行");
    // The report number is empty here too. The conclusion is named because its column is checked
    // before BGSBH.
    QTest::newRow("choice") << int(Kind::Inspection) << wrongConclusion << "JYJL" << "检验结论只能是合格、复检合格、不合格之一！";
    QTest::newRow("cost") << int(Kind::Maintenance)
                          << deviceFile::Values{{"RQ", "2025/1/1"}, {"LB", "维修"}, {"NR", "x"}, {"DW", "y"}, {"FY", "-5"}}
                          << "FY" << "费用（元）应是不小于零的金额，最多两位小数！";
    QTest::newRow("time") << int(Kind::Fault)
                          << deviceFile::Values{{"RQ", "2025/1/1"}, {"SJ", "25:00"}, {"LB", "故障"}, {"MS", "x"}, {"SB", "否"}}
                          << "SJ" << "发生时间应写作“时:分”，如 08:30！";
    // The report date is needed only because SB says yes. With no, an empty SBRQ is accepted, as
    // the second fault of the round trip shows.
    QTest::newRow("reported without date")
        << int(Kind::Fault) << deviceFile::Values{{"RQ", "2025/1/1"}, {"LB", "事故"}, {"MS", "x"}, {"SB", "是"}} << "SBRQ"
        << "上报日期不能为空！";
    // One day too early. The round trip covers the valid side, with a fault of 2025/2/1 reported
    // on 2025/2/2.
    QTest::newRow("reported before it happened")
        << int(Kind::Fault)
        << deviceFile::Values{{"RQ", "2025/1/2"}, {"LB", "事故"}, {"MS", "x"}, {"SB", "是"}, {"SBRQ", "2025/1/1"}} << "SBRQ"
        << "上报日期不能早于发生日期！";
    QTest::newRow("status reason") << int(Kind::Status) << deviceFile::Values{{"ZT", "停用"}, {"RQ", "2025/1/1"}} << "YY"
                                   << "变更原因不能为空！";
}

void FileRecordsTest::badValuesAreRefusedWithTheFirstProblem()
{
    QFETCH(int, kind);
    QFETCH(deviceFile::Values, values);
    QFETCH(QString, column);
    QFETCH(QString, message);
    // The check needs no ledger, so it runs before the program is started. The form and the
    // storing functions can thus rely on the same rules.
    const std::optional<deviceFile::Problem> problem = deviceFile::check(Kind(kind), values);
    QVERIFY(problem);
    QCOMPARE(problem->column, column);
    QCOMPARE(problem->message, message);
    TestProgram program;
    // The table name is joined into the statement because SQL cannot bind names, only values.
    const int before = count(program, QStringLiteral("select count(*) from ") + deviceFile::info(Kind(kind)).table);
    const QVariantMap device = deviceRow(program, device1);
    // Storing checks the values again by itself and does not count on the caller having asked
    // first. The count afterwards shows that nothing was left half written.
    QVERIFY_THROWS_EXCEPTION(AppError, deviceFile::addRecord(*program.data, Kind(kind), device1, values));
    QCOMPARE(count(program, QStringLiteral("select count(*) from ") + deviceFile::info(Kind(kind)).table), before);
    // Nor does a stored record take them, the device's inspection included.
    const std::vector<deviceFile::Entry> stored = deviceFile::records(*program.data, Kind(kind), device1);
    // Not every kind has an entry for device 1 at this point, and without one there is nothing to
    // modify.
    if (!stored.empty()) {
        QVERIFY_THROWS_EXCEPTION(AppError, deviceFile::modifyRecord(*program.data, Kind(kind), device1, stored.front().id, values));
        QCOMPARE(deviceFile::records(*program.data, Kind(kind), device1).front().values, stored.front().values);
    }
    // Matters most for inspections, since storing one may also write the device's own columns. A
    // refused one must not reach them.
    QCOMPARE(deviceRow(program, device1), device);
}

// Follows one device through adding, modifying and deleting inspections. The rule behind all steps
// is that the inspection columns in tz mirror the record with the latest date, whatever the order
// of entry.
void FileRecordsTest::newestInspectionIsTheDevicesInspection()
{
    TestProgram program;
    const QVariantMap original = deviceRow(program, device1);
    // Older than the device's inspection of 2024/3/1: the device keeps its own.
    const qint64 older = deviceFile::addRecord(*program.data, Kind::Inspection, device1, inspection("2023/3/1", "OLD"));
    // The whole row is compared, so a change in a column that has nothing to do with inspections
    // would be noticed as well.
    QCOMPARE(deviceRow(program, device1), original);
    const qint64 newer = deviceFile::addRecord(*program.data, Kind::Inspection, device1, inspection("2025/3/1", "NEW", "2026/3/1"));
    QVariantMap row = deviceRow(program, device1);
    QCOMPARE(row["BGSBH"].toString(), QStringLiteral("NEW"));
    QCOMPARE(row["JYDW"].toString(), QStringLiteral("青澄评价站"));
    QCOMPARE(row["XCJYRQ"].toString(), QStringLiteral("2026/3/1"));
    // Only the inspection columns follow the newest record. The registration code stands for the
    // rest of the device and has to stay.
    QCOMPARE(row["SBZCDB"], original["SBZCDB"]);
    QCOMPARE(deviceFile::records(*program.data, Kind::Inspection, device1).front().id, newer);

    // Modifying the older one leaves the device alone; the newest follows.
    QVERIFY(deviceFile::modifyRecord(*program.data, Kind::Inspection, device1, older, inspection("2023/3/2", "OLD2")));
    QCOMPARE(deviceRow(program, device1)["BGSBH"].toString(), QStringLiteral("NEW"));
    QVERIFY(deviceFile::modifyRecord(*program.data, Kind::Inspection, device1, newer, inspection("2025/3/1", "NEW2", "2026/3/1")));
    QCOMPARE(deviceRow(program, device1)["BGSBH"].toString(), QStringLiteral("NEW2"));
    // Deleting the newest gives the device the one before.
    QVERIFY(deviceFile::deleteRecord(*program.data, Kind::Inspection, device1, newer));
    // Two records remain, of 2023/3/2 and 2024/3/1. The device must fall back to the later of
    // them, not to the one entered last.
    QCOMPARE(deviceRow(program, device1)["BGSBH"], original["BGSBH"]);
    QCOMPARE(deviceRow(program, device1)["JYRQ"], original["JYRQ"]);

    // The registration form's save writes its inspection to the newest record.
    ledger::DeviceValues form;
    for (const QString &column : deviceFile::inspectionColumns())
        form.insert(column, original[column].toString());
    // All other columns keep the original values, so the new report number alone tells whether the
    // save reached the record.
    form[QStringLiteral("BGSBH")] = QStringLiteral("FORM");
    {
        // The device and its record are written in one transaction with a single commit, so the
        // two can never be stored out of step.
        ledger::Transaction transaction(*program.data);
        ledger::updateDeviceInTransaction(*program.data, device1, form);
        deviceFile::keepInspectionInTransaction(*program.data, device1, form);
        transaction.commit();
    }
    const std::vector<deviceFile::Entry> records = deviceFile::records(*program.data, Kind::Inspection, device1);
    // Still two: the save changed the newest record in place and did not add a third.
    QCOMPARE(records.size(), size_t(2));
    QCOMPARE(records.front().values["BGSBH"], QStringLiteral("FORM"));
    // A new device gets its first record with the same transaction.
    qint64 added = 0;
    {
        ledger::Transaction transaction(*program.data);
        // The record needs the ID of the device, so the insert comes first and its result is
        // passed on, still before the commit.
        added = ledger::insertDeviceInTransaction(*program.data, form);
        deviceFile::keepInspectionInTransaction(*program.data, added, form);
        transaction.commit();
    }
    QCOMPARE(deviceFile::records(*program.data, Kind::Inspection, added).size(), size_t(1));
    QCOMPARE(deviceFile::records(*program.data, Kind::Inspection, added).front().values["BGSBH"], QStringLiteral("FORM"));
    // A copy starts its file with the inspection it copied, and only that.
    const qint64 copy = ledger::copyDevice(*program.data, device1, {{"SBZCDB", "COPY"}}, dateText::today());
    const std::vector<deviceFile::Entry> copied = deviceFile::records(*program.data, Kind::Inspection, copy);
    // The source has two records by now. The copy takes over only the current inspection and
    // leaves the history behind.
    QCOMPARE(copied.size(), size_t(1));
    QCOMPARE(copied.front().values["BGSBH"], QStringLiteral("FORM"));
    // The date passed to copyDevice is today, 2025/6/15, yet the inspection keeps the day on which
    // it really took place.
    QCOMPARE(copied.front().values["JYRQ"], original["JYRQ"].toString());
}

void FileRecordsTest::faultsOfOneDayOrderByTime()
{
    TestProgram program;
    // Entered out of order on purpose. "8:30" is the hard case: as plain text it would sort after
    // "10:00", so it has to be stored as 08:30.
    for (const char *time : {"10:00", "8:30", "", "23:59"})
        deviceFile::addRecord(*program.data, Kind::Fault, device1,
                              {{"RQ", "2025/2/1"}, {"SJ", time}, {"LB", "故障"}, {"MS", "漏油"}, {"SB", "否"}});
    // Entered last and late in the day, but a day earlier. It must still come after all faults of
    // 2025/2/1, even the one without a time, because the date counts before the time.
    deviceFile::addRecord(*program.data, Kind::Fault, device1, {{"RQ", "2025/1/31"}, {"SJ", "23:00"}, {"LB", "故障"}, {"MS", "前一天"}, {"SB", "否"}});
    QStringList order;
    for (const deviceFile::Entry &entry : deviceFile::records(*program.data, Kind::Fault, device1))
        order << entry.values["SJ"];
    // Newest first. Within a day the fault without a time goes below those that have one.
    QCOMPARE(order, (QStringList{"23:59", "10:00", "08:30", "", "23:00"}));
}

void FileRecordsTest::missingMonthlyChecks()
{
    TestProgram program;
    const auto check = [&program](const QString &date, const QString &kind) {
        // The item list is empty, since only the date and the type of the check matter here.
        deviceFile::addRecord(*program.data, Kind::SelfCheck, device1,
                              {{"JCRQ", date}, {"JCLX", kind}, {"JCR", "老王"}}, {});
    };
    check(QStringLiteral("2024/6/30"), deviceFile::monthlyCheck); // before the year
    check(QStringLiteral("2024/7/1"), deviceFile::monthlyCheck);
    check(QStringLiteral("2024/12/31"), deviceFile::monthlyCheck);
    check(QStringLiteral("2025/3/10"), QStringLiteral("日常检查")); // not a monthly one
    check(QStringLiteral("2025/5/2"), deviceFile::monthlyCheck);
    check(QStringLiteral("2025/6/1"), deviceFile::monthlyCheck); // this month: not yet due
    std::vector<QDate> expected;
    // Each missing month is given by its first day, oldest first. July, December and May are
    // covered by checks, and the first or the last day of a month is enough for that. March stays
    // in the list, because a daily check does not replace the monthly one.
    for (int month : {8, 9, 10, 11})
        expected.emplace_back(2024, month, 1);
    for (int month : {1, 2, 3, 4})
        expected.emplace_back(2025, month, 1);
    QCOMPARE(deviceFile::monthsWithoutMonthlyCheck(*program.data, device1, dateText::todayDate()), expected);
    // Nothing was entered for device 2, so the list reaches its full length of twelve months.
    QCOMPARE(deviceFile::monthsWithoutMonthlyCheck(*program.data, 2, dateText::todayDate()).size(), size_t(12));
}

void FileRecordsTest::statusHistoryAndCurrentStatus()
{
    TestProgram program;
    // A device without any status record counts as in use, so a newly registered one needs no
    // entry.
    QCOMPARE(deviceFile::currentStatus(*program.data, device1), deviceFile::inUse);
    QVERIFY(deviceFile::statusesOutOfUse(*program.data).isEmpty());
    // The reason is filled in because a status record without one is refused.
    const auto change = [&program](qint64 id, const QString &status, const QString &date) {
        deviceFile::addRecord(*program.data, Kind::Status, id, {{"ZT", status}, {"RQ", date}, {"YY", "原因"}});
    };
    change(device1, deviceFile::stopped, QStringLiteral("2025/1/5"));
    change(device1, deviceFile::inUse, QStringLiteral("2025/3/5"));
    // Entered late, dated earlier: the history keeps its order by date.
    change(device1, deviceFile::scrapped, QStringLiteral("2024/12/1"));
    change(2, deviceFile::stopped, QStringLiteral("2025/2/1"));
    change(3, deviceFile::cancelled, QStringLiteral("2025/2/1"));
    // Both changes of device 3 bear the same date. The one entered later wins, so the device ends
    // as stopped and not as cancelled.
    change(3, deviceFile::stopped, QStringLiteral("2025/2/1"));
    // The latest date decides: in use on 2025/3/5 outweighs the scrapping entered after it but
    // dated 2024/12/1.
    QCOMPARE(deviceFile::currentStatus(*program.data, device1), deviceFile::inUse);
    QCOMPARE(deviceFile::records(*program.data, Kind::Status, device1).size(), size_t(3));
    const QHash<qint64, QString> out = deviceFile::statusesOutOfUse(*program.data);
    // Device 1 is missing from the result although it was stopped for a time, because only the
    // current status counts.
    QCOMPARE(out, (QHash<qint64, QString>{{2, deviceFile::stopped}, {3, deviceFile::stopped}}));
}

// Both edges are covered, with today fixed at 2025/6/15. The day itself is due but not overdue,
// 2025/7/15 is 30 days away and still inside the warning period, and 2025/7/16 is 31 days away and
// outside it.
void FileRecordsTest::inspectionStatusFromTheNextDate_data()
{
    QTest::addColumn<QString>("next");
    QTest::addColumn<QString>("text");
    QTest::newRow("yesterday") << "2025/6/14" << "已超期";
    QTest::newRow("today") << "2025/6/15" << "今天到期";
    QTest::newRow("tomorrow") << "2025/6/16" << "1天内到期";
    QTest::newRow("30 days") << "2025-07-15" << "30天内到期";
    QTest::newRow("31 days") << "2025/7/16" << "正常";
    QTest::newRow("empty") << "" << "未填写/无法识别";
    QTest::newRow("no date") << "明年三月" << "未填写/无法识别";
}

void FileRecordsTest::inspectionStatusFromTheNextDate()
{
    QFETCH(QString, next);
    QFETCH(QString, text);
    // The 30 is the warning period in days that the rows are written for.
    QCOMPARE(inspectionStatus(next, dateText::todayDate(), 30).text, text);
}

void FileRecordsTest::deletedDeviceLeavesNoRecords()
{
    TestProgram program;
    QTemporaryDir dir;
    const QString png = writeFile(dir, QStringLiteral("photo.png"), pngHead + QByteArray(100, 'x'));
    // Device 2 gets the same records as device 1. It is the control that shows whether a deletion
    // reaches further than it should.
    for (qint64 id : {device1, qint64(2)}) {
        deviceFile::addRecord(*program.data, Kind::SelfCheck, id, {{"JCRQ", "2025/1/1"}, {"JCLX", "月度检查"}, {"JCR", "王"}},
                              {{"制动", deviceFile::itemNormal, ""}});
        deviceFile::addRecord(*program.data, Kind::Status, id, {{"ZT", "停用"}, {"RQ", "2025/1/1"}, {"YY", "x"}});
        deviceFile::addRecord(*program.data, Kind::Maintenance, id, {{"RQ", "2025/1/1"}, {"LB", "维修"}, {"NR", "x"}, {"DW", "y"}});
        deviceFile::addRecord(*program.data, Kind::Fault, id, {{"RQ", "2025/1/1"}, {"LB", "故障"}, {"MS", "x"}, {"SB", "否"}});
        attachments::add(*program.data, id, QString(), 0, png);
    }
    // The result is the number of devices deleted. The device goes to the recycle bin first, from
    // where it could still be restored together with its file.
    QCOMPARE(ledger::deleteDevice(*program.data, device1), 1);
    // In the recycle bin the device keeps its file; erased for good, nothing of it is left.
    QVERIFY(count(program, QStringLiteral("select count(*) from jyjl where SBID = 1")) > 0);
    QCOMPARE(recycleBin::empty(*program.data), 1);
    // No inspection was added above: jyjl is filled from the ledger's own first records. The items
    // in zxjcxm carry the device's ID as well, so the same query fits every table.
    for (const char *table : {"jyjl", "zxjc", "zxjcxm", "wbjl", "gzsg", "syzt", "fj"}) {
        const QString name = QLatin1String(table);
        QCOMPARE(count(program, QStringLiteral("select count(*) from %1 where SBID = 1").arg(name)), 0);
        QVERIFY2(count(program, QStringLiteral("select count(*) from %1 where SBID = 2").arg(name)) > 0, table);
    }
    // The checklist template belongs to no device, so all eleven items have to outlast the
    // deletion.
    QCOMPARE(count(program, QStringLiteral("select count(*) from zxjcmb")), 11);
}

void FileRecordsTest::attachmentsAreCheckedByContentAndSize()
{
    TestProgram program;
    QTemporaryDir dir;
    const QString good = writeFile(dir, QStringLiteral("合格证.png"), pngHead + QByteArray(4096, '\x01'));
    // The name promises a PDF but the content is plain text, so it has to be refused.
    const QString renamed = writeFile(dir, QStringLiteral("report.pdf"), QByteArray("just text, not a PDF"));
    // The opposite case: no extension at all, but the first bytes of a JPEG, so it has to be
    // accepted.
    const QString jpeg = writeFile(dir, QStringLiteral("photo"), QByteArray("\xFF\xD8\xFF\xE0", 4) + QByteArray(10, 'j'));
    QFile large(dir.filePath(QStringLiteral("large.pdf")));
    QVERIFY(large.open(QIODevice::WriteOnly));
    large.write("%PDF-1.4\n");
    // Starting with a PDF header leaves the size as the only reason for a refusal. Resizing makes
    // the file one byte too large without building that much data in memory.
    QVERIFY(large.resize(attachments::maximumSize + 1));
    large.close();
    QFile exact(dir.filePath(QStringLiteral("exact.pdf")));
    QVERIFY(exact.open(QIODevice::WriteOnly));
    exact.write("%PDF-1.4\n");
    // Exactly the maximum is still allowed, so this file and the one above mark both sides of the
    // limit.
    QVERIFY(exact.resize(attachments::maximumSize));
    exact.close();

    const qint64 first = attachments::add(*program.data, device1, QString(), 0, good);
    attachments::add(*program.data, device1, QStringLiteral("jyjl"), 1, jpeg);
    attachments::add(*program.data, device1, QString(), 0, exact.fileName());
    // Each refusal has its own wording. Looking for a part of it makes sure that the file was
    // turned down for the expected reason and not for another one.
    const auto refused = [&](const QString &path, const QString &part) {
        try {
            attachments::add(*program.data, device1, QString(), 0, path);
            QFAIL("no refusal");
        } catch (const AppError &error) {
            QVERIFY2(error.text().contains(part), qPrintable(error.text()));
        }
    };
    refused(large.fileName(), QStringLiteral("超过了附件最大 20 MB 的限制"));
    refused(renamed, QStringLiteral("不是 PDF、JPEG 或 PNG 文件"));
    refused(dir.filePath(QStringLiteral("missing.png")), QStringLiteral("不存在"));
    const std::vector<attachments::Attachment> list = attachments::list(*program.data, device1);
    // The three refused files left no entry behind. The list runs from the newest to the oldest,
    // so the PNG added first stands at the back and the PDF of maximum size at the front.
    QCOMPARE(list.size(), size_t(3));
    QCOMPARE(list.back().name, QStringLiteral("合格证.png"));
    QCOMPARE(list.back().type, QStringLiteral("PNG"));
    QCOMPARE(list[1].type, QStringLiteral("JPEG"));
    QCOMPARE(list[1].recordTable, QStringLiteral("jyjl"));
    QCOMPARE(list.front().size, attachments::maximumSize);
    // The copy keeps the name of the attachment at the end of its path, Chinese characters
    // included, and must match the source byte for byte.
    QFile copy(attachments::writeCopy(*program.data, first));
    QVERIFY(copy.fileName().endsWith(QStringLiteral("合格证.png")));
    QVERIFY(copy.open(QIODevice::ReadOnly));
    QFile original(good);
    QVERIFY(original.open(QIODevice::ReadOnly));
    QCOMPARE(copy.readAll(), original.readAll());
    QVERIFY(attachments::remove(*program.data, device1, first));
    QCOMPARE(attachments::list(*program.data, device1).size(), size_t(2));
}

void FileRecordsTest::statusSheetAndWholeFileReadBack()
{
    TestProgram program;
    QTemporaryDir dir;
    // Forty entries are enough to fill several pages. The day never exceeds 28, so each date is
    // valid in its month, and no date repeats. Number 0 falls on 2024/1/1 and number 23 on
    // 2024/12/24, the newest of them.
    for (int i = 0; i < 40; ++i)
        deviceFile::addRecord(*program.data, Kind::Maintenance, device1,
                              {{"RQ", QStringLiteral("2024/%1/%2").arg(i % 12 + 1).arg(i % 28 + 1)}, {"LB", "维护保养"},
                               {"NR", QStringLiteral("第%1次保养").arg(i)}, {"DW", "维保公司"}});
    deviceFile::addRecord(*program.data, Kind::SelfCheck, device1, {{"JCRQ", "2025/5/3"}, {"JCLX", "月度检查"}, {"JCR", "老王"}},
                          {{"制动", deviceFile::itemNormal, ""}, {"喇叭", deviceFile::itemAbnormal, "不响"}});
    const qint64 change = deviceFile::addRecord(*program.data, Kind::Status, device1,
                                                {{"ZT", "停用"}, {"RQ", "2025/6/1"}, {"YY", "厂区改造暂停使用"}});
    DeviceQuery query(*program.data);
    // The query has to be placed on the device before current() is called, since the row printed
    // below is taken from there.
    query.locate(device1);
    const Record row = query.current();
    const QString code = row.text(QStringLiteral("SBZCDB"));

    const report::Sheet statusSheet =
        report::readTemplate(deviceFilePrint::statusSheetTemplate(), deviceFilePrint::statusSheetFields());
    // Written out by hand with the ID and values stored above, since the sheet is filled from an
    // entry and not from the ledger.
    deviceFile::Entry entry{change, {{"ZT", "停用"}, {"RQ", "2025/6/1"}, {"YY", "厂区改造暂停使用"}}};
    {
        // The writer finishes the PDF when it is destroyed, so the block must end before pdfText
        // reads the file. The same holds for the second document below.
        QPdfWriter writer(dir.filePath(QStringLiteral("status.pdf")));
        writer.setPageLayout(report::pageLayout());
        report::render(statusSheet, deviceFilePrint::statusSheetRecord(row, entry, QStringLiteral("2025/6/15")),
                       {writer, {}, dir.filePath(QStringLiteral("status.pdf"))});
    }
    const QString status = pdfText(dir.filePath(QStringLiteral("status.pdf")));
    // These parts come from different sources: the fixed title from the template, code and owner
    // from the device row, the change from the entry, and the print date from the argument.
    for (const QString &part : {QStringLiteral("特种设备停用报废注销登记表"), code, QStringLiteral("停用"),
                                QStringLiteral("2025/6/1"), QStringLiteral("厂区改造暂停使用"), QStringLiteral("2025/6/15"),
                                row.text(QStringLiteral("SBSYDW"))})
        QVERIFY2(status.contains(part), qPrintable(part));

    {
        QPdfWriter writer(dir.filePath(QStringLiteral("file.pdf")));
        writer.setPageLayout(report::pageLayout());
        deviceFilePrint::printFile({writer, {}, dir.filePath(QStringLiteral("file.pdf"))}, report::readTemplate(program.folder.reportTemplate()), row,
                                   deviceFilePrint::readContents(*program.data, device1));
    }
    const QString whole = pdfText(dir.filePath(QStringLiteral("file.pdf")));
    QVERIFY(whole.contains(QStringLiteral("场(厂)内专用机动车辆使用登记表")));
    // The line with the registration code is counted to find the number of pages. The page numbers
    // below are then held against this count.
    const int pages = int(whole.count(QStringLiteral("设备注册代码：") + code));
    QVERIFY2(pages >= 3, qPrintable(QString::number(pages)));
    // Each page must carry its own number and the same total, which is known only once everything
    // is laid out. With 4 pages, "第1页共4页" to "第4页共4页" must appear and "第5页" must not.
    for (int page = 1; page <= pages; ++page)
        QVERIFY(whole.contains(QStringLiteral("第%1页共%2页").arg(page).arg(pages)));
    QVERIFY(!whole.contains(QStringLiteral("第%1页").arg(pages + 1)));
    // Newest first, every record, the checklist with its notes.
    QVERIFY(whole.indexOf(QStringLiteral("第39次保养")) >= 0);
    QVERIFY(whole.indexOf(QStringLiteral("喇叭：异常（不响）")) >= 0);
    // The order of the text in the PDF stands for the order on paper: the entry of December has to
    // come before those of January.
    QVERIFY(whole.indexOf(QStringLiteral("2024/12/24")) < whole.indexOf(QStringLiteral("2024/1/1")));
    // The headings give the number of entries, so this also shows that no maintenance entry was
    // dropped at a page break and that inspections are printed first.
    QVERIFY(whole.indexOf(QStringLiteral("检验记录（共1条）")) < whole.indexOf(QStringLiteral("维护保养/维修（共40条）")));
}

// As the class is declared in this source file, the moc output included below is needed to link
// it.
LUTING_TEST_MAIN(FileRecordsTest)
#include "device_file_records_test.moc"

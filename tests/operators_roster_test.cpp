/*
 * Exercises the roster functions directly on a ledger, without windows: storing, searching,
 * changing and deleting operators with their scans, counting certificates that run out, matching
 * items to device varieties and upgrading an older ledger. Tests that need a current ledger create
 * a ProgramFolder and then open it with DataModuleCreate; the upgrade test builds its own folder
 * and points the paths at it. A DatabaseReader looks at the stored rows beside the program's own
 * reading, so an error made alike in writing and reading still shows.
 */
#include "app_error.h"
#include "core_support.h"
#include "data_module.h"
#include "ledger.h"
#include "recycle_bin.h"
#include "migrations.h"
#include "operators.h"
#include "paths.h"
#include "program_settings.h"

#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

namespace {

// Handed to the expiry functions in place of the system date, so 60 days ahead or one day back
// mean the same on whatever day the tests run.
const QDate today(2024, 6, 1);

// Builds an operator that passes the checks on saving; tests then spoil or change single fields.
// Issue lies four years before expiry, so 2026-03-09 gives 2022-03-09. The id number is the same
// for everyone, so tests that store several people also rely on it not having to be unique.
operators::Operator person(const QString &name, const QString &item, const QDate &expires)
{
    operators::Operator result;
    result.name = name;
    result.idNumber = QStringLiteral("11010519491231002X");
    result.item = item;
    result.certificateNumber = QStringLiteral("T-") + name;
    result.authority = QStringLiteral("朔原市场监督管理局");
    result.issued = expires.addYears(-4);
    result.expires = expires;
    result.employer = QStringLiteral("穗港物流有限公司");
    result.phone = QStringLiteral("020-12345678");
    result.status = operators::employed;
    return result;
}

// Kind and size are left unset: storing works out the kind from the content, as the round trip
// shows when it reads PDF and PNG back.
operators::Attachment scan(const QByteArray &content, const QString &name = QStringLiteral("证书.pdf"))
{
    operators::Attachment attachment;
    attachment.fileName = name;
    attachment.content = content;
    return attachment;
}

const QByteArray pdf = QByteArray("%PDF-1.4\n% a scan\n%%EOF\n");

} // namespace

class OperatorsRosterTest : public QObject
{
    Q_OBJECT

private slots:
    void idNumberCheck_data();
    void idNumberCheck();
    void rosterRoundTrip();
    void failedSaveStoresNothing_data();
    void failedSaveStoresNothing();
    void attachmentsCheckedByContent();
    void expiryWindowCounts_data();
    void expiryWindowCounts();
    void startupReminderOnceADayAndCanBeTurnedOff();
    void itemMustFitTheVariety_data();
    void itemMustFitTheVariety();
    void deleteUnlinksFromVehicles();
    void upgradeFromVersionOneKeepsEveryDevice();
};

void OperatorsRosterTest::idNumberCheck_data()
{
    QTest::addColumn<QString>("number");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("said");
    QTest::newRow("check X") << "11010519491231002X" << true << "";
    QTest::newRow("check x lower case") << "11010519491231002x" << true << "";
    // The weighted sum of the first 17 digits is 188, and 188 mod 11 is 1, which calls for the
    // check digit 0. The row further down that ends in 9 has the same 17 digits and must fail for
    // that reason.
    QTest::newRow("check 0") << "440106198001011230" << true << "";
    // 2000 is divisible by 400 and so a leap year, which makes 29 February a real birthday; 1999
    // in the row "no such day" is not.
    QTest::newRow("leap day") << "44010620000229456X" << true << "";
    QTest::newRow("check 5") << "511002199912310015" << true << "";
    QTest::newRow("blanks around") << " 440106198506157892 " << true << "";
    QTest::newRow("wrong check") << "110105194912310021" << false << "校验位";
    QTest::newRow("digit changed") << "440106198001011239" << false << "校验位";
    QTest::newRow("17 characters") << "11010519491231002" << false << "18 位";
    QTest::newRow("19 characters") << "11010519491231002X1" << false << "18 位";
    // Has the full 18 characters, so the complaint has to be about the letter and not about the
    // length.
    QTest::newRow("letter inside") << "1101051949123100AX" << false << "数字";
    // The last digit does not match here either, as the sum leaves 2, which calls for X. The
    // message must speak of the birth date all the same.
    QTest::newRow("no such day") << "440106199902294567" << false << "出生日期";
    QTest::newRow("month 13") << "440106199913014567" << false << "出生日期";
    QTest::newRow("born in the future") << "440106299901011239" << false << "出生日期";
    QTest::newRow("empty") << "" << false << "不能为空";
}

void OperatorsRosterTest::idNumberCheck()
{
    QFETCH(QString, number);
    QFETCH(bool, valid);
    QFETCH(QString, said);
    // The answer is a text for the person, with an empty one meaning that the number is good, so
    // validity is compared through isEmpty.
    const QString fault = operators::idNumberFault(number);
    QCOMPARE(fault.isEmpty(), valid);
    QVERIFY2(fault.contains(said), qPrintable(fault));
}

void OperatorsRosterTest::rosterRoundTrip()
{
    ProgramFolder folder;
    TData data;
    data.DataModuleCreate();
    operators::Operator first = person(QStringLiteral("张三"), QStringLiteral("N1"), QDate(2026, 3, 9));
    // Typed with a small x on purpose: it must be accepted, stored and read back with a capital X.
    first.idNumber = QStringLiteral("11010519491231002x");
    first.renewed = QDate(2024, 2, 1);
    first.id = operators::insertOperator(data, first, {scan(pdf)});
    const qint64 second = operators::insertOperator(data, person(QStringLiteral("李四"), QStringLiteral("N2"), QDate(2027, 1, 1)), {});

    const std::vector<operators::Operator> all = operators::roster(data);
    QCOMPARE(all.size(), size_t(2));
    const operators::Operator read = operators::find(data, first.id);
    QCOMPARE(read.name, first.name);
    QCOMPARE(read.idNumber, QStringLiteral("11010519491231002X"));
    QCOMPARE(read.item, first.item);
    QCOMPARE(read.certificateNumber, first.certificateNumber);
    QCOMPARE(read.authority, first.authority);
    QCOMPARE(read.issued, first.issued);
    QCOMPARE(read.expires, first.expires);
    QCOMPARE(read.renewed, first.renewed);
    QCOMPARE(read.employer, first.employer);
    QCOMPARE(read.phone, first.phone);
    QCOMPARE(read.status, operators::employed);
    QVERIFY(operators::find(data, second).renewed.isNull());

    // As another reader sees it: dates in text order, the scan whole.
    DatabaseReader reader(folder.ledger());
    // Text in the form year-month-day sorts in the order of the dates, so SQL can compare expiry
    // dates as plain strings.
    QCOMPARE(reader.scalar(QStringLiteral("select expires from operators where id = ?"), {first.id}).toString(),
             QStringLiteral("2026-03-09"));
    QCOMPARE(reader.scalar(QStringLiteral("select content from operator_attachments where operator_id = ?"), {first.id})
                 .toByteArray(),
             pdf);

    // Search as one types: by name or by certificate number, % a character like any other.
    QCOMPARE(operators::roster(data, QStringLiteral("张")).size(), size_t(1));
    // The certificate number begins with a capital T, so this also shows that the search ignores
    // the case of letters.
    QCOMPARE(operators::roster(data, QStringLiteral("t-李")).size(), size_t(1));
    // In an SQL LIKE pattern % matches any text. Passed on unescaped it would find both operators;
    // no name or certificate number here contains one.
    QCOMPARE(operators::roster(data, QStringLiteral("%")).size(), size_t(0));

    // A modification rewrites the fields and changes the attachments in the same step.
    operators::Operator changed = read;
    // Set on a copy of the record just read, so the fields left alone are written back with the
    // values they had.
    changed.status = operators::left;
    changed.phone = QStringLiteral("13800000000");
    const std::vector<operators::Attachment> before = operators::attachments(data, first.id);
    QCOMPARE(before.size(), size_t(1));
    QCOMPARE(before.front().kind, QStringLiteral("PDF"));
    QCOMPARE(before.front().size, qint64(pdf.size()));
    // Eight bytes of PNG signature and 100 zero bytes, 108 in all. The zeros show later that
    // content is stored and written by its length and is not cut at the first zero.
    const QByteArray png = QByteArray("\x89PNG\r\n\x1A\n", 8) + QByteArray(100, '\0');
    // One call adds the PNG and removes the PDF by its id. The 1 it returns counts the operator
    // changed, not the attachments.
    QCOMPARE(operators::updateOperator(data, changed, {scan(png, QStringLiteral("证书.png"))}, {before.front().id}), 1);
    QCOMPARE(operators::find(data, first.id).status, operators::left);
    QCOMPARE(operators::find(data, first.id).phone, QStringLiteral("13800000000"));
    const std::vector<operators::Attachment> after = operators::attachments(data, first.id);
    QCOMPARE(after.size(), size_t(1));
    QCOMPARE(after.front().kind, QStringLiteral("PNG"));

    // The scan written out is the one stored.
    QTemporaryDir out;
    const QString path = out.filePath(QStringLiteral("证书.png"));
    operators::writeAttachmentFile(data, after.front().id, path);
    // Reading goes through the same check of content as a scan newly offered, so the file written
    // must be accepted as well as equal.
    QCOMPARE(operators::readAttachmentFile(path).content, png);
}

void OperatorsRosterTest::failedSaveStoresNothing_data()
{
    QTest::addColumn<QString>("idNumber");
    QTest::addColumn<QByteArray>("attachment");
    QTest::addColumn<QString>("said");
    QTest::newRow("bad check digit") << "110105194912310021" << pdf << "校验位";
    QTest::newRow("attachment not a scan") << "11010519491231002X" << QByteArray("MZ\x90\x00 an executable") << "附件";
}

void OperatorsRosterTest::failedSaveStoresNothing()
{
    QFETCH(QString, idNumber);
    QFETCH(QByteArray, attachment);
    QFETCH(QString, said);
    ProgramFolder folder;
    TData data;
    data.DataModuleCreate();
    // A good operator that is already stored gives the failing update further down something it
    // could damage.
    const qint64 kept = operators::insertOperator(data, person(QStringLiteral("王五"), QStringLiteral("N1"), QDate(2026, 1, 1)), {});
    operators::Operator bad = person(QStringLiteral("赵六"), QStringLiteral("N1"), QDate(2026, 1, 1));
    bad.idNumber = idNumber;
    try {
        // The good scan comes first, so in the row with the bad attachment the fault lies behind a
        // part that could have been stored. Neither that scan nor the operator may remain.
        operators::insertOperator(data, bad, {scan(pdf), scan(attachment)});
        QFAIL("stored");
    } catch (const AppError &error) {
        QVERIFY2(error.text().contains(said), qPrintable(error.text()));
    }
    operators::Operator modified = operators::find(data, kept);
    // A new name makes a half-done update visible, since the names in the table are compared at
    // the end.
    modified.name = QStringLiteral("改了名");
    modified.idNumber = idNumber;
    QVERIFY_THROWS_EXCEPTION(AppError, operators::updateOperator(data, modified, {scan(pdf), scan(attachment)}, {}));

    DatabaseReader reader(folder.ledger());
    // A single unchanged name rules out two things at once: the refused operator was not inserted,
    // and the stored one was not renamed.
    QCOMPARE(reader.scalar(QStringLiteral("select group_concat(name) from operators")).toString(), QStringLiteral("王五"));
    QCOMPARE(reader.scalar(QStringLiteral("select count(*) from operator_attachments")).toInt(), 0);
}

void OperatorsRosterTest::attachmentsCheckedByContent()
{
    QTemporaryDir dir;
    // The file is closed when the lambda returns, so its content is complete before the reader
    // opens the path it gives back.
    const auto file = [&](const QString &name, const QByteArray &content) {
        QFile out(dir.filePath(name));
        out.open(QIODevice::WriteOnly);
        out.write(content);
        return out.fileName();
    };
    QCOMPARE(operators::readAttachmentFile(file(QStringLiteral("scan.jpg"), QByteArray("\xFF\xD8\xFF\xE0 jfif"))).kind,
             QStringLiteral("JPEG"));
    // The name says PDF, the content does not.
    QVERIFY_THROWS_EXCEPTION(AppError, operators::readAttachmentFile(file(QStringLiteral("fake.pdf"), "<html>")));
    QByteArray large = pdf;
    // One byte over the limit is refused, while the limit itself is accepted below, so the limit
    // counts as allowed. Both sizes keep the PDF signature in front, which leaves the size as the
    // reason for refusing.
    large.resize(operators::maxAttachmentBytes + 1);
    try {
        operators::readAttachmentFile(file(QStringLiteral("large.pdf"), large));
        QFAIL("read");
    } catch (const AppError &error) {
        QVERIFY(error.text().contains(QStringLiteral("20 MB")));
    }
    large.resize(operators::maxAttachmentBytes);
    QCOMPARE(operators::readAttachmentFile(file(QStringLiteral("whole.pdf"), large)).size, operators::maxAttachmentBytes);
}

void OperatorsRosterTest::expiryWindowCounts_data()
{
    QTest::addColumn<int>("window");
    QTest::addColumn<int>("expired");
    QTest::addColumn<int>("expiring");
    // Two expiries lie before today, at -400 and -1. Within 90 days, both ends included, are 0, 30
    // and 90, which makes three; 91 is just outside. A window of 30 leaves 0 and 30, a window of 0
    // leaves today alone.
    QTest::newRow("default 90 days") << 90 << 2 << 3;
    QTest::newRow("30 days") << 30 << 2 << 2;
    QTest::newRow("today only") << 0 << 2 << 1;
}

void OperatorsRosterTest::expiryWindowCounts()
{
    QFETCH(int, window);
    QFETCH(int, expired);
    QFETCH(int, expiring);
    ProgramFolder folder;
    TData data;
    data.DataModuleCreate();
    const std::pair<int, const char *> expiries[] = {
        {-400, "long ago"}, {-1, "yesterday"}, {0, "today"}, {30, "in 30"}, {90, "in 90"}, {91, "in 91"}, {2000, "later"}};
    for (const auto &[days, name] : expiries)
        operators::insertOperator(data, person(QString::fromLatin1(name), QStringLiteral("N1"), today.addDays(days)), {});
    // Out of service: never counted.
    operators::Operator gone = person(QStringLiteral("已离职"), QStringLiteral("N1"), today.addDays(-5));
    // Must be set before the insert. This certificate ran out five days ago, so with the status
    // ignored the expired count would be 3 and not 2.
    gone.status = operators::left;
    operators::insertOperator(data, gone, {});

    const operators::ExpiryCounts counts = operators::expiryCounts(data, today, window);
    QCOMPARE(counts.expired, expired);
    QCOMPARE(counts.expiring, expiring);
    QCOMPARE(operators::expiryText(today.addDays(-1), today, window), QStringLiteral("已过期"));
    QCOMPARE(operators::expiryText(today, today, window), QStringLiteral("今天到期"));
    // One day past the window there is nothing to say and the text is empty; for the window of 90
    // that is day 91.
    QCOMPARE(operators::expiryText(today.addDays(window + 1), today, window), QString());
}

void OperatorsRosterTest::startupReminderOnceADayAndCanBeTurnedOff()
{
    ProgramFolder folder;
    TData data;
    data.DataModuleCreate();
    ProgramSettings settings(data);
    QCOMPARE(settings.operatorWarningDays(), 90);
    QVERIFY(operators::startupReminder(data, today).isEmpty());
    // With 60 days left, this certificate falls inside the default window of 90 and outside the 30
    // set below, so the setting alone decides whether the reminder appears.
    operators::insertOperator(data, person(QStringLiteral("张三"), QStringLiteral("N1"), today.addDays(60)), {});
    QVERIFY(operators::startupReminder(data, today).contains(QStringLiteral("张三")));
    settings.setOperatorWarningDays(30);
    QVERIFY(operators::startupReminder(data, today).isEmpty());
    // Back to 90, so the next empty answer comes from the day noted as reminded and not from the
    // window.
    settings.setOperatorWarningDays(90);
    settings.setOperatorLastReminded(today);
    QVERIFY(operators::startupReminder(data, today).isEmpty());
    QVERIFY(!operators::startupReminder(data, today.addDays(1)).isEmpty());
    settings.setOperatorRemindAtStart(false);
    // The same day gave a reminder two lines before, so the silence now is due to the switch.
    QVERIFY(operators::startupReminder(data, today.addDays(1)).isEmpty());
    QVERIFY_THROWS_EXCEPTION(AppError, settings.setOperatorWarningDays(-1));
}

void OperatorsRosterTest::itemMustFitTheVariety_data()
{
    QTest::addColumn<QString>("variety");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("item");
    QTest::addColumn<QString>("fitting");
    QTest::addColumn<bool>("warned");
    QTest::newRow("forklift, N1") << "5110" << "5100" << "N1" << "N1" << false;
    QTest::newRow("forklift, N2") << "5110" << "5100" << "N2" << "N1" << true;
    QTest::newRow("earlier edition, N1") << "5130" << "5100" << "N1" << "N1" << false;
    // Without a variety the category alone decides which item fits, so a wrong item is still
    // warned of.
    QTest::newRow("earlier edition, category only") << "" << "5100" << "N2" << "N1" << true;
    QTest::newRow("sightseeing car, N1") << "5210" << "5200" << "N1" << "N2" << true;
    QTest::newRow("sightseeing train, N2") << "5220" << "5200" << "N2" << "N2" << false;
    // An unknown variety fits no item at all. There is nothing to compare with, so no warning is
    // given, where a bare test for membership would warn of everyone.
    QTest::newRow("unknown variety") << "5310" << "" << "N1" << "" << false;
}

void OperatorsRosterTest::itemMustFitTheVariety()
{
    QFETCH(QString, variety);
    QFETCH(QString, category);
    QFETCH(QString, item);
    QFETCH(QString, fitting);
    QFETCH(bool, warned);
    ProgramFolder folder;
    TData data;
    data.DataModuleCreate();
    const QStringList fits = operators::fittingItems(data, variety, category);
    QCOMPARE(fits.join(QLatin1Char(',')), fitting);
    // The certificate has 100 days left, so a warning here can come only from the item.
    const QStringList warnings =
        operators::assignmentWarnings({person(QStringLiteral("张三"), item, today.addDays(100))}, fits, today);
    QCOMPARE(!warnings.isEmpty(), warned);
    // An expired certificate is warned of whatever the item.
    const QStringList expired =
        operators::assignmentWarnings({person(QStringLiteral("李四"), fitting.isEmpty() ? item : fitting, today.addDays(-1))}, fits, today);
    // The fitting item was used where one exists, so the expiry must be the single warning. A
    // mismatch reported besides would make it two.
    QCOMPARE(expired.size(), 1);
    QVERIFY(expired.front().contains(QStringLiteral("过期")));
}

void OperatorsRosterTest::deleteUnlinksFromVehicles()
{
    ProgramFolder folder;
    TData data;
    data.DataModuleCreate();
    const qint64 driver = operators::insertOperator(data, person(QStringLiteral("张三"), QStringLiteral("N1"), QDate(2027, 1, 1)), {scan(pdf)});
    const qint64 officer = operators::insertOperator(data, person(QStringLiteral("李四"), QStringLiteral("N1"), QDate(2027, 1, 1)), {});
    // The inner list holds the operators of device 1, and the id after it is the safety officer,
    // who may be in the list too. For device 2 the 0 means that there is no officer.
    operators::setAssignment(data, 1, {{driver, officer}, officer});
    operators::setAssignment(data, 2, {{driver}, 0});
    // Counted over devices: the driver is on 1 and 2.
    QCOMPARE(operators::vehicleCount(data, driver), 2);
    const operators::Assignment first = operators::assignment(data, 1);
    QCOMPARE(first.operators, (std::vector<qint64>{driver, officer}));
    QCOMPARE(first.safetyOfficer, officer);
    // A device id that is not in the ledger is refused with an error, so no link is made to a
    // vehicle that does not exist.
    QVERIFY_THROWS_EXCEPTION(AppError, operators::setAssignment(data, 999999, {{driver}, 0}));

    QCOMPARE(operators::deleteOperator(data, driver), 1);
    DatabaseReader reader(folder.ledger());
    QCOMPARE(reader.scalar(QStringLiteral("select count(*) from vehicle_operators where operator_id = ?"), {driver}).toInt(), 0);
    QCOMPARE(reader.scalar(QStringLiteral("select count(*) from operator_attachments")).toInt(), 0);
    // Deleting the driver takes out that one link. The officer stays on device 1 in both roles,
    // and device 2 is left with an empty list.
    QCOMPARE(operators::assignment(data, 1).operators, std::vector<qint64>{officer});
    QCOMPARE(operators::assignment(data, 1).safetyOfficer, officer);
    QVERIFY(operators::assignment(data, 2).operators.empty());
    // The devices themselves stay.
    QCOMPARE(reader.scalar(QStringLiteral("select count(*) from tz where ID in (1, 2)")).toInt(), 2);

    // A device in the recycle bin keeps its links for a restore but counts for no operator;
    // erased for good, it takes them along.
    QCOMPARE(ledger::deleteDevice(data, 1), 1);
    // Zero although the next check still finds rows for the device: the count leaves out devices
    // in the recycle bin, while the links wait there for a restore.
    QCOMPARE(operators::vehicleCount(data, officer), 0);
    QVERIFY(reader.scalar(QStringLiteral("select count(*) from vehicle_operators where device_id = 1")).toInt() > 0);
    // Returns how many devices were erased. Their links must go in the same step, or rows would be
    // left pointing at a device that is gone.
    QCOMPARE(recycleBin::empty(data), 1);
    QCOMPARE(reader.scalar(QStringLiteral("select count(*) from vehicle_operators where device_id = 1")).toInt(), 0);
}

void OperatorsRosterTest::upgradeFromVersionOneKeepsEveryDevice()
{
    QTemporaryDir dir;
    QDir(dir.path()).mkpath(QStringLiteral("Data"));
    const QString ledgerPath = dir.filePath(QStringLiteral("Data/Data.mdb"));
    QVERIFY(makeFixtureLedger(ledgerPath, 1));
    QList<QVariantMap> devicesBefore;
    {
        DatabaseReader reader(ledgerPath);
        // Makes sure that the fixture really is at version 1; on a ledger already up to date the
        // test would prove nothing. The braces close this reader before the program opens the file
        // to upgrade it.
        QCOMPARE(reader.scalar(QStringLiteral("pragma user_version")).toInt(), 1);
        devicesBefore = reader.rows(QStringLiteral("select * from tz order by ID"));
    }
    // Two empty lists would compare equal at the end, so there must be devices to lose.
    QVERIFY(!devicesBefore.isEmpty());
    // Has to come before DataModuleCreate, which opens and upgrades the ledger found under the
    // program folder.
    paths::setProgramFolder(dir.path());
    {
        TData data;
        data.DataModuleCreate();
        QCOMPARE(operators::items(data).size(), size_t(2));
        QCOMPARE(operators::items(data).front().name, QStringLiteral("叉车司机"));
        operators::insertOperator(data, person(QStringLiteral("张三"), QStringLiteral("N1"), QDate(2027, 1, 1)), {scan(pdf)});
        // No operators, but the one just inserted as safety officer: the first row in a newly made
        // table has the id 1. This shows that the new tables can be written to, not just that they
        // exist.
        operators::setAssignment(data, 1, {{}, 1});
    }
    DatabaseReader reader(ledgerPath);
    QCOMPARE(reader.scalar(QStringLiteral("pragma user_version")).toInt(), migrations::latestVersion());
    // Compares entire rows, so a migration that adds or renames a column of tz would fail here as
    // well as one that loses a device.
    QCOMPARE(reader.rows(QStringLiteral("select * from tz order by ID")), devicesBefore);
    for (const char *table : {"operators", "operator_items", "operator_item_fits", "operator_attachments",
                              "vehicle_operators", "ledger_settings"})
        QCOMPARE(reader.scalar(QStringLiteral("select count(*) from sqlite_master where type = 'table' and name = ?"),
                               {QString::fromLatin1(table)})
                     .toInt(),
                 1);
    // The program folder is a setting for the whole process, so it is put back before the
    // temporary folder it names is deleted.
    paths::setProgramFolder(QString());
}

LUTING_CORE_TEST_MAIN(OperatorsRosterTest)
#include "operators_roster_test.moc"

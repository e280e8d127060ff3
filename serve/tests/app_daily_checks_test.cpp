/*
 * Tests the daily checks against a fixture ledger: label tokens, the storing of a check, defects
 * and their repair, checklists per variety, and what the history says of PINs. The first three
 * tests take an engine from their data rows and run on the file ledger or on a PostgreSQL cluster;
 * the last two use a CheckLedger. The clock is pinned before each test, so "today" is the day of
 * the check time the tests pass in. Results are read back through the dailyChecks functions and by
 * counting rows in the tables themselves.
 */
#include "app_error.h"
#include "daily_checks.h"
#include "data_module.h"
#include "date_text.h"
#include "device_file.h"
#include "device_query.h"
#include "ledger.h"
#include "recycle_bin.h"
#include "pg_cluster.h"
#include "serve_support.h"

#include <QTest>

namespace {

// The text is pasted after "from", so a caller may add a condition to the table's name, as in "fj
// where JLLX = 'daily_checks'".
qint64 count(TData &data, const QString &table)
{
    data.OpenLookupQuery(Statement(QStringLiteral("select count(*) as n from ") + table));
    const qint64 n = data.Query1.current().value(QStringLiteral("n")).toLongLong();
    data.Query1.close();
    return n;
}

// One answer per item of variety 5110's checklist, in its order, without note or photo: the
// smallest complete check, which the tests then alter.
std::vector<dailyChecks::Answer> allNormal(TData &data)
{
    std::vector<dailyChecks::Answer> answers;
    for (const dailyChecks::ChecklistItem &item : dailyChecks::checklist(data, QStringLiteral("5110")))
        answers.push_back({item.position, false, {}, {}});
    return answers;
}

// The time of the checks; its date is also the pinned today, which decides whether a device counts
// as checked today.
const QDateTime at(QDate(2025, 1, 15), QTime(7, 30));

} // namespace

class AppDailyChecksTest : public QObject
{
    Q_OBJECT

    PgCluster m_cluster;

    // The fixture ledger on the engine of the data row; none when that is a
    // server and no cluster runs.
    std::unique_ptr<TData> openEngineLedger(const ProgramFolder &folder)
    {
        QFETCH(QString, engine);
        const bool server = engine == QLatin1String("server");
        // The null is returned to the test, which does the skipping itself.
        if (server && !m_cluster.isRunning())
            return nullptr;
        return openFixtureLedger(m_cluster, server, folder);
    }

private slots:
    // Qt Test calls this before each test function, so a test that moves today does not affect the
    // next one.
    void init() { dateText::setFixedToday(at.date()); }

    // A label's token is random, kept, and renewed on demand; the old one
    // then names no device.
    void labelTokensAreKeptAndRenewed_data() { addEngineRows(); }
    void labelTokensAreKeptAndRenewed()
    {
        ProgramFolder folder;
        const std::unique_ptr<TData> data = openEngineLedger(folder);
        if (!data)
            SKIP_WITHOUT_POSTGRES(m_cluster);
        // Asking for the token is what gives the device one; the second call must return the same,
        // or a label already printed would stop working.
        const QString first = dailyChecks::labelToken(*data, 1);
        QCOMPARE(dailyChecks::labelToken(*data, 1), first);
        QVERIFY(dailyChecks::labelToken(*data, 2) != first);
        // Device 0 stands for no device here, so an unknown token fails the comparison instead of
        // raising an exception.
        QCOMPARE(dailyChecks::deviceOfToken(*data, first).value_or(0), 1);
        const QString renewed = dailyChecks::renewLabelToken(*data, 1);
        QVERIFY(renewed != first);
        QVERIFY(!dailyChecks::deviceOfToken(*data, first));
        QCOMPARE(dailyChecks::deviceOfToken(*data, renewed).value_or(0), 1);
        // No device 999 is in the ledger, and renewing must not make a label for it.
        QVERIFY_THROWS_EXCEPTION(AppError, dailyChecks::renewLabelToken(*data, 999));

        // The unknown 999 is left out without an error, and the rows keep the order asked for, 3
        // before 1, not the order of the numbers.
        const std::vector<dailyChecks::LabelRow> rows = dailyChecks::labelRows(*data, {3, 999, 1});
        QCOMPARE(rows.size(), size_t(2));
        QCOMPARE(rows[0].deviceId, 3);
        QCOMPARE(rows[0].device.text(QStringLiteral("CNCLEDZH")), QStringLiteral("厂内-粤A·00003"));
        QCOMPARE(dailyChecks::deviceOfToken(*data, rows[0].token).value_or(0), 3);
        QCOMPARE(rows[1].token, renewed);
    }

    // A check is stored whole: its items, a defect per abnormal item, the
    // photo; one that cannot be stored whole leaves nothing behind.
    void checksAreStoredWholeOrNotAtAll_data() { addEngineRows(); }
    void checksAreStoredWholeOrNotAtAll()
    {
        ProgramFolder folder;
        const std::unique_ptr<TData> data = openEngineLedger(folder);
        if (!data)
            SKIP_WITHOUT_POSTGRES(m_cluster);
        // The length is given because the literal holds raw bytes: the 8-byte PNG signature. The
        // filler after it is no real image, yet the check further down is stored with it.
        const QByteArray png = QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(100, 'p');

        std::vector<dailyChecks::Answer> answers = allNormal(*data);
        // The bad photo sits on the last answer, so a check written item by item would already
        // have left rows behind.
        answers.back().photo = QByteArray("not a picture");
        QVERIFY_THROWS_EXCEPTION(AppError, dailyChecks::recordCheck(*data, 1, 1, QStringLiteral("10.0.0.7"), at, answers));
        answers = allNormal(*data);
        // An item left unanswered refuses the check.
        answers.pop_back();
        QVERIFY_THROWS_EXCEPTION(AppError, dailyChecks::recordCheck(*data, 1, 1, QStringLiteral("10.0.0.7"), at, answers));
        answers = allNormal(*data);
        answers.front().abnormal = true;
        answers.front().photo = png;
        // The same position answered twice refuses the check, even though each answer is valid by
        // itself.
        answers.push_back(answers.front());
        QVERIFY_THROWS_EXCEPTION(AppError, dailyChecks::recordCheck(*data, 1, 1, QStringLiteral("10.0.0.7"), at, answers));
        // None of the three refusals may leave a row, whether a check, an item, a defect or a
        // photo.
        for (const QString &table : {QStringLiteral("daily_checks"), QStringLiteral("daily_check_items"), QStringLiteral("defects"),
                                     QStringLiteral("fj where JLLX = 'daily_checks'")})
            QCOMPARE(count(*data, table), 0);

        // Without the repeated answer the list is complete again, with its first item abnormal and
        // a photo on it.
        answers.pop_back();
        answers.front().note = QStringLiteral("刹车偏软");
        QVERIFY(dailyChecks::recordCheck(*data, 1, 1, QStringLiteral("10.0.0.7"), at, answers) > 0);
        QCOMPARE(count(*data, QStringLiteral("daily_checks")), 1);
        QCOMPARE(count(*data, QStringLiteral("daily_check_items")), qint64(answers.size()));
        QCOMPARE(count(*data, QStringLiteral("fj where JLLX = 'daily_checks'")), 1);
        // One abnormal item makes one defect, which takes over the item's name, its stop flag and
        // the driver's note.
        const std::vector<dailyChecks::Defect> defects = dailyChecks::openDefects(*data, 1);
        QCOMPARE(defects.size(), size_t(1));
        QCOMPARE(defects.front().item, QStringLiteral("制动"));
        QVERIFY(defects.front().stops);
        QCOMPARE(defects.front().note, QStringLiteral("刹车偏软"));
        QVERIFY(dailyChecks::devicePage(*data, 1, at.date(), 30).stopReasons.join(QLatin1Char(' ')).contains(QStringLiteral("停用待修：制动")));
        // A second check of the same device on the same day is stored beside the first. Its items
        // are all normal, so it adds no defect.
        dailyChecks::recordCheck(*data, 1, 1, QStringLiteral("10.0.0.8"), at.addSecs(3600), allNormal(*data));
        const std::vector<dailyChecks::Check> kept = dailyChecks::checks(*data, 1);
        QCOMPARE(kept.size(), size_t(2));
        QCOMPARE(kept[0].address, QStringLiteral("10.0.0.8"));
        QCOMPARE(kept[1].items.front().item, QStringLiteral("制动"));
        QCOMPARE(kept[1].items.front().result, QStringLiteral("异常"));
        QCOMPARE(kept[1].items.front().note, QStringLiteral("刹车偏软"));
        QCOMPARE(kept[1].items.size(), answers.size());
        QCOMPARE(kept[1].photos.size(), size_t(1));
        QVERIFY(kept[0].photos.empty());
        QVERIFY(dailyChecks::checks(*data, 2).empty());

        // A deleted device's label is invalid; its checks stay with it in the
        // recycle bin and go when it is erased.
        const QString token = dailyChecks::labelToken(*data, 1);
        // The return value is the number of devices deleted.
        QCOMPARE(ledger::deleteDevice(*data, 1), 1);
        QVERIFY(!dailyChecks::deviceOfToken(*data, token));
        // Deleting only moves the device to the recycle bin, so both checks are still counted; the
        // purge below is what removes them.
        QCOMPARE(count(*data, QStringLiteral("daily_checks")), 2);
        QVERIFY(recycleBin::purge(*data, recycleBin::items(*data).front().binId));
        // Nothing of device 1 may remain in any of these tables. In fj the device's column is
        // SBID, in the others device_id.
        for (const QString &table : {QStringLiteral("daily_checks"), QStringLiteral("daily_check_items"), QStringLiteral("defects"),
                                     QStringLiteral("device_labels"), QStringLiteral("fj")})
            QCOMPARE(count(*data, table + QStringLiteral(" where ") + (table == QLatin1String("fj") ? QStringLiteral("SBID") : QStringLiteral("device_id")) + QStringLiteral(" = 1")), 0);
        QVERIFY(dailyChecks::devicePage(*data, 2, at.date(), 30).stopReasons.isEmpty());
    }

    // A stop defect makes the device 停用待修 until a repair record of its
    // own closes it; the devices in use without a check today leave out
    // the checked and the stopped ones.
    void defectsStopUntilRepaired_data() { addEngineRows(); }
    void defectsStopUntilRepaired()
    {
        ProgramFolder folder;
        const std::unique_ptr<TData> data = openEngineLedger(folder);
        if (!data)
            SKIP_WITHOUT_POSTGRES(m_cluster);
        const auto check = [&](qint64 device, const QString &abnormalItem) {
            std::vector<dailyChecks::Answer> answers = allNormal(*data);
            // Marks the one item of the given name as abnormal. Positions count from 1, hence the
            // index less one. The names come from the common checklist, which fits because variety
            // 5110 has no list of its own here.
            for (dailyChecks::Answer &answer : answers)
                answer.abnormal = dailyChecks::checklist(*data, QString())[size_t(answer.position - 1)].item == abnormalItem;
            return dailyChecks::recordCheck(*data, device, 1, QStringLiteral("10.0.0.7"), at, answers);
        };
        check(1, QStringLiteral("制动"));
        check(2, QStringLiteral("喇叭"));
        // Both devices have a defect, but only the brake item stops a device; the horn leaves
        // device 2 in use.
        QCOMPARE(dailyChecks::devicesStoppedForRepair(*data), QSet<qint64>{1});
        // Device 3 is taken out of use by a status record instead of a defect, and has no check.
        deviceFile::addRecord(*data, deviceFile::Kind::Status, 3,
                              {{QStringLiteral("ZT"), deviceFile::stopped}, {QStringLiteral("RQ"), QStringLiteral("2025/1/10")},
                               {QStringLiteral("YY"), QStringLiteral("封存")}});
        // The list's keys hold both flags: the status choice and its count.
        DeviceQuery query(*data);
        query.open(ledger::listStatement());
        // Returned as a set, so the tests do not depend on the list's order.
        const auto listed = [&](DeviceIndex::DueChoice choice) {
            DeviceQuery::View view;
            view.due = choice;
            query.setView(view);
            return QSet<qint64>(query.ids().begin(), query.ids().end());
        };
        // Devices 1 and 2 were checked today and 3 is out of use; 4 is in use and unchecked.
        const QSet<qint64> unchecked = listed(DeviceIndex::DueChoice::NotCheckedToday);
        QVERIFY(!unchecked.contains(1) && !unchecked.contains(2) && !unchecked.contains(3));
        QVERIFY(unchecked.contains(4));
        // The count shown beside the choice must agree with the rows the choice lists.
        QCOMPARE(query.counts().notCheckedToday, unchecked.size());
        // A device stopped by a defect is listed as out of use, and no longer by its due date as
        // overdue or normal.
        QVERIFY(listed(DeviceIndex::DueChoice::OutOfUse).contains(1));
        QVERIFY(!listed(DeviceIndex::DueChoice::Overdue).contains(1) && !listed(DeviceIndex::DueChoice::Normal).contains(1));
        // The next day yesterday's checks count no more; the stopped device stays out.
        dateText::setFixedToday(at.date().addDays(1));
        // The same query object is used again: the new date must take effect without opening it
        // anew.
        const QSet<qint64> nextDay = listed(DeviceIndex::DueChoice::NotCheckedToday);
        QVERIFY(nextDay.contains(2) && !nextDay.contains(1));
        dateText::setFixedToday(at.date());

        const qint64 defect = dailyChecks::openDefects(*data, 1).front().id;
        const deviceFile::Values repair{{QStringLiteral("RQ"), QStringLiteral("2025/1/16")}, {QStringLiteral("LB"), QStringLiteral("维修")},
                                        {QStringLiteral("NR"), QStringLiteral("更换制动片")}, {QStringLiteral("DW"), QStringLiteral("维修部")}};
        // A repair of device 2 must not close a defect of device 1, so the first call closes none.
        // The device's own repair closes it, and a repeated call finds nothing open and returns 0.
        const qint64 otherRepair = deviceFile::addRecord(*data, deviceFile::Kind::Maintenance, 2, repair);
        QCOMPARE(dailyChecks::closeDefects(*data, 1, {defect}, otherRepair, at.addDays(1)), 0);
        const qint64 ownRepair = deviceFile::addRecord(*data, deviceFile::Kind::Maintenance, 1, repair);
        QCOMPARE(dailyChecks::closeDefects(*data, 1, {defect}, ownRepair, at.addDays(1)), 1);
        QCOMPARE(dailyChecks::closeDefects(*data, 1, {defect}, ownRepair, at.addDays(1)), 0);
        QVERIFY(dailyChecks::devicesStoppedForRepair(*data).isEmpty());
        // The open query is told which device changed, so that its index takes up the closed
        // defect without reading the whole list again.
        query.deviceChanged(1);
        QVERIFY(!query.index().stoppedForRepair(1));
        QVERIFY(listed(DeviceIndex::DueChoice::All).contains(1) && !listed(DeviceIndex::DueChoice::OutOfUse).contains(1));
        QVERIFY(dailyChecks::devicePage(*data, 1, at.date(), 30).stopReasons.isEmpty());
        // These are history rows, not closed defects: one defect was closed, and two update rows
        // are expected.
        QCOMPARE(count(*data, QStringLiteral("history where tbl = 'defects' and action = 'update'")), 2);
    }

    // A variety's own checklist replaces the one every variety starts
    // from; emptied, the variety uses that one again.
    void aVarietyHasItsOwnChecklist()
    {
        CheckLedger ledger;
        TData &data = *ledger.data;
        const std::vector<dailyChecks::ChecklistItem> common = dailyChecks::checklist(data, QStringLiteral("5210"));
        QCOMPARE(common.size(), size_t(11));
        // The positions passed in are 0; the list gets its numbers from its order, so the second
        // item comes back as position 2.
        dailyChecks::setChecklist(data, QStringLiteral("5210"), {{0, QStringLiteral("车门"), true}, {0, QStringLiteral("座椅"), false}});
        const std::vector<dailyChecks::ChecklistItem> own = dailyChecks::checklist(data, QStringLiteral("5210"));
        QCOMPARE(own.size(), size_t(2));
        QCOMPARE(own[1].item, QStringLiteral("座椅"));
        QCOMPARE(own[1].position, 2);
        QVERIFY(own[0].stops && !own[1].stops);
        // Another variety still gets the 11 common items.
        QCOMPARE(dailyChecks::checklist(data, QStringLiteral("5110")).size(), size_t(11));
        // A blank item name is refused, and the list stored before stays as it was.
        QVERIFY_THROWS_EXCEPTION(AppError, dailyChecks::setChecklist(data, QStringLiteral("5210"), {{0, QStringLiteral(" "), false}}));
        QCOMPARE(dailyChecks::checklist(data, QStringLiteral("5210")).size(), size_t(2));
        // An empty list means no list of its own, not a checklist without items.
        dailyChecks::setChecklist(data, QStringLiteral("5210"), {});
        QCOMPARE(dailyChecks::checklist(data, QStringLiteral("5210")).size(), size_t(11));
    }

    // The history says a PIN was set or removed, never its hash.
    void pinHashesStayOutOfTheHistory()
    {
        CheckLedger ledger;
        TData &data = *ledger.data;
        const qint64 id = dailyChecks::operatorByCertificate(data, CheckLedger::driver()).value().id;
        // The fixture's driver already has a PIN. Its hash is in libsodium's text form, whose
        // prefix names the algorithm; that is what the search of the history below looks for.
        const QByteArray hash = dailyChecks::pinHash(data, id);
        QVERIFY(hash.startsWith("$argon2id$"));
        // Setting and then removing covers both kinds of entry; after the removal the hash reads
        // back as empty.
        dailyChecks::setPinHash(data, id, hash);
        dailyChecks::setPinHash(data, id, {});
        QVERIFY(dailyChecks::pinHash(data, id).isEmpty());
        QCOMPARE(count(data, QStringLiteral("history where tbl = 'operator_pins' and record_id = %1").arg(id)), 4);
        // Searches the old and the new values of the whole history, not just the rows of
        // operator_pins, so a hash copied into another table's entry would be found too.
        QCOMPARE(count(data, QStringLiteral("history where new_value like '%argon%' or old_value like '%argon%'")), 0);
    }
};

// The test class is declared in a .cpp file, so the code moc makes for its Q_OBJECT has to be
// included here at the end.
LUTING_CORE_TEST_MAIN(AppDailyChecksTest)
#include "app_daily_checks_test.moc"

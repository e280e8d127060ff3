/*
 * Runs backups, restores, the recycle bin and the change history against a ledger folder or a
 * whole program that each test builds for itself. Copies are named after the fixed clock, so a
 * test sets the time, makes a copy or a change, and then compares file names, recorded details and
 * ledger contents. Work done by AutoBackup goes on after the call that caused it, so tests wait
 * for it or poll before they look. Form tests queue the answers to dialogs first, then press the
 * buttons through the forms' own click methods.
 */
#include "app_error.h"
#include "backup.h"
#include "clock.h"
#include "ledger.h"
#include "history_form.h"
#include "history_model.h"
#include "import.h"
#include "ledger_startup.h"
#include "program_settings.h"
#include "recycle_bin.h"
#include "recycle_bin_form.h"
#include "restore_form.h"
#include "test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>

namespace {

// Sorting by name is sorting by time, because the date and time follow the common "Data-" prefix:
// Data-20260506-100000.mdb comes before Data-20260506-180000.mdb. Expected lists are therefore
// written oldest first, the reverse of backup::list(). A folder that does not exist gives an empty
// list.
QStringList backupNames()
{
    return QDir(backup::folder()).entryList({QStringLiteral("*.mdb")}, QDir::Files, QDir::Name);
}

// Garbage over pages in the middle of the file: the schema on page 1 still
// reads, the tables do not.
void damage(const QString &path)
{
    // A failed QVERIFY here marks the test as failed but returns from this helper only; the
    // calling test goes on.
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadWrite));
    const qint64 size = file.size();
    // Every second block of 4096 bytes is overwritten, starting with the second: in a file of
    // 20480 bytes those at 4096 and 12288. The first 4096 bytes stay as they were.
    for (qint64 at = 4096; at < size; at += 8192) {
        file.seek(at);
        file.write(QByteArray(4096, '\x5a'));
    }
}

// A grid without rows, or a cell without an item, gives an empty string, so a comparison fails
// with a message instead of following a null pointer.
QString firstCell(const QTableWidget *grid, int column)
{
    return grid->rowCount() > 0 && grid->item(0, column) ? grid->item(0, column)->text() : QString();
}

} // namespace

// Qt Test runs the private slots in the order they are declared. A slot ending in _data fills the
// rows for the test of the same name, which then runs once a row.
class HistoryBackupTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void rotationKeepsDailyAndMonthlyCopies();
    void automaticBackupBeforeTheFirstChangeOfTheDay();
    void aLargeCopyHoldsTheLedgerAndRestoresIt();
    void aBackupThatCannotBeWrittenIsReportedOnce();
    void aCopyWhoseCheckDidNotRunIsCheckedAtTheNextStart_data();
    void aCopyWhoseCheckDidNotRunIsCheckedAtTheNextStart();
    void restoreFromTheWindow();
    void aDamagedBackupIsRefused_data();
    void aDamagedBackupIsRefused();
    void plantedFilesAreNoBackups();
    void aDamagedLedgerAtStartUp_data();
    void aDamagedLedgerAtStartUp();
    void deleteFromTheListThenRestoreFromTheBin();
    void historyOfOneDeviceFromTheListMenu();
};

void HistoryBackupTest::cleanup()
{
    // Qt Test calls this after every test function and every data row, failed ones too, so that no
    // test inherits the date of the one before it. The last two tests set no time of their own.
    appClock::setFixedNow({});
}

void HistoryBackupTest::rotationKeepsDailyAndMonthlyCopies()
{
    ProgramFolder folder;
    {
        // As a user would set them: the program offers no window for these.
        QSettings user(ProgramSettings::standardUserFile(), QSettings::IniFormat);
        // The settings object lives in a block of its own: its destructor writes the values to the
        // file before the first copy is made.
        user.setValue(QStringLiteral("backup/daily"), 3);
        user.setValue(QStringLiteral("backup/monthly"), 2);
    }
    // Two copies a day (first change, end of session) from 30 Jan to 4 Mar.
    for (QDate day(2026, 1, 30); day <= QDate(2026, 3, 4); day = day.addDays(1)) {
        // From 30 January to 4 March are 2 + 28 + 4 = 34 days, so 68 copies are written, and the
        // rotation has to bring them down to the five expected below.
        for (const QTime time : {QTime(8, 0), QTime(17, 30)}) {
            appClock::setFixedNow(QDateTime(day, time));
            backup::write(backup::request());
        }
    }
    // The newest of each of the last 3 days; the newest of each of the last
    // 2 months (March's is the newest of the days already); every copy of
    // the newest day.
    QCOMPARE(backupNames(), (QStringList{QStringLiteral("Data-20260228-173000.mdb"), QStringLiteral("Data-20260302-173000.mdb"),
                                         QStringLiteral("Data-20260303-173000.mdb"), QStringLiteral("Data-20260304-080000.mdb"),
                                         QStringLiteral("Data-20260304-173000.mdb")}));
    const std::vector<backup::Copy> copies = backup::list();
    // backup::list() gives the newest copy first, so front() is the one from 17:30 on the last
    // day.
    QCOMPARE(copies.front().time, QDateTime(QDate(2026, 3, 4), QTime(17, 30)));
    QCOMPARE(copies.front().devices, qint64(10));
    QVERIFY(copies.front().size > 0);
    // A copy kept before a restore is never pruned.
    appClock::setFixedNow(QDateTime(QDate(2026, 3, 5), QTime(9, 0)));
    const QString kept = backup::write(backup::request(backup::Kind::BeforeRestore));
    QVERIFY(kept.endsWith(QLatin1String("-before-restore.mdb")));
    appClock::setFixedNow(QDateTime(QDate(2026, 4, 20), QTime(9, 0)));
    backup::write(backup::request());
    QVERIFY(backupNames().contains(QFileInfo(kept).fileName()));
}

void HistoryBackupTest::automaticBackupBeforeTheFirstChangeOfTheDay()
{
    TestProgram program;
    // CCBH of device 1 serves as the marker in this test: its value in a copy tells which change
    // the copy was made before or after.
    const auto ccbhIn = [](const QString &name) {
        return DatabaseReader(backup::folder() + QLatin1Char('/') + name).scalar(QStringLiteral("select CCBH from tz where ID = 1")).toString();
    };
    const QString before = DatabaseReader(program.folder.ledger()).scalar(QStringLiteral("select CCBH from tz where ID = 1")).toString();
    appClock::setFixedNow(QDateTime(QDate(2026, 5, 6), QTime(10, 0)));
    QStringList reported;
    // The AutoBackup has to exist before the first change, since it is what makes the copy when
    // the ledger is about to change. Failures reach the test as texts through the callback; the
    // list must still be empty at the end.
    backup::AutoBackup autoBackup(*program.data, [&](const QString &text) { reported << text; });
    ledger::updateDevice(*program.data, 1, {{QStringLiteral("CCBH"), QStringLiteral("A")}});
    // The update returns while the copy may still be in work. Without this wait the folder could
    // be read before the file is there.
    autoBackup.wait();
    // The day's copy holds the ledger as it was before the change.
    QCOMPARE(backupNames(), QStringList{QStringLiteral("Data-20260506-100000.mdb")});
    QCOMPARE(ccbhIn(QStringLiteral("Data-20260506-100000.mdb")), before);
    // Later changes the same day make no copy until the session ends, and
    // the closing copy does not push the day's first one out.
    ledger::updateDevice(*program.data, 1, {{QStringLiteral("CCBH"), QStringLiteral("B")}});
    // No wait comes before this check: the second change must not even have started a copy.
    QVERIFY(!autoBackup.running());
    QCOMPARE(backupNames().size(), 1);
    appClock::setFixedNow(QDateTime(QDate(2026, 5, 6), QTime(18, 0)));
    // The closing copy is finished by a program of its own.
    backup::setFinisherProgram(QStringLiteral(LUTING_BACKUP_CHILD));
    // The finisher program has to be set before this call. Because another process completes the
    // copy, wait() cannot cover it and the folder is polled for up to 30 seconds.
    autoBackup.finishSession();
    QTRY_COMPARE_WITH_TIMEOUT(backupNames(),
                              (QStringList{QStringLiteral("Data-20260506-100000.mdb"), QStringLiteral("Data-20260506-180000.mdb")}),
                              30000);
    // In place, it is checked next.
    const auto allChecked = [] {
        // The file appears before its check is done, so a second poll looks at the recorded state.
        // Both the first copy and the closing one must be checked and of the daily kind.
        const std::vector<backup::Copy> copies = backup::list();
        return copies.size() == 2 && std::all_of(copies.begin(), copies.end(), [](const backup::Copy &copy) {
                   return copy.checked && copy.kind == backup::Kind::Daily;
               });
    };
    QTRY_VERIFY_WITH_TIMEOUT(allChecked(), 30000);
    QCOMPARE(ccbhIn(QStringLiteral("Data-20260506-180000.mdb")), QStringLiteral("B"));

    // The next day's copy before its first change; the day before keeps its newest.
    appClock::setFixedNow(QDateTime(QDate(2026, 5, 7), QTime(9, 0)));
    // The copy made before this change holds "B", the last value of the day before. With 7 May now
    // the newest day, 6 May is cut down to its newest copy, and the one from 10:00 goes.
    ledger::updateDevice(*program.data, 1, {{QStringLiteral("CCBH"), QStringLiteral("C")}});
    autoBackup.wait();
    QCOMPARE(backupNames(), (QStringList{QStringLiteral("Data-20260506-180000.mdb"), QStringLiteral("Data-20260507-090000.mdb")}));
    QCOMPARE(ccbhIn(QStringLiteral("Data-20260507-090000.mdb")), QStringLiteral("B"));

    // An erase from the recycle bin has a copy of its own before it.
    QCOMPARE(ledger::deleteDevice(*program.data, 2), 1);
    appClock::setFixedNow(QDateTime(QDate(2026, 5, 7), QTime(9, 30)));
    QCOMPARE(recycleBin::empty(*program.data), 1);
    autoBackup.wait();
    QVERIFY2(backupNames().contains(QStringLiteral("Data-20260507-093000-before-erase.mdb")), qPrintable(backupNames().join(' ')));
    // The erased row must still be in the copy's tz_deleted; a copy made after the erase would
    // count 0 here.
    const DatabaseReader erased(backup::folder() + QStringLiteral("/Data-20260507-093000-before-erase.mdb"));
    QCOMPARE(erased.scalar(QStringLiteral("select count(*) from tz_deleted where ID = 2")).toInt(), 1);
    // So has an import: the copy holds the ledger without what it brings.
    appClock::setFixedNow(QDateTime(QDate(2026, 5, 7), QTime(10, 0)));
    exchange::Preview preview;
    preview.columns = {QStringLiteral("SBSYDW"), QStringLiteral("CCBH")};
    // The values stand in the order of preview.columns: the first goes to SBSYDW, the second to
    // CCBH.
    preview.rows.push_back({2, {QStringLiteral("导入的单位"), QStringLiteral("IMPORTED-1")}, QString(), QString()});
    QCOMPARE(exchange::importRows(*program.data, preview, true).imported, 1);
    autoBackup.wait();
    const std::vector<backup::Copy> copies = backup::list();
    QCOMPARE(QFileInfo(copies.at(0).path).fileName(), QStringLiteral("Data-20260507-100000-before-import.mdb"));
    QCOMPARE(copies.at(0).kind, backup::Kind::BeforeImport);
    // Ten devices less the deleted one are 9. A copy taken after the import would show 10, so this
    // number proves that it was made before.
    QCOMPARE(copies.at(0).devices, qint64(9));
    QCOMPARE(copies.at(1).kind, backup::Kind::BeforeErase);
    QCOMPARE(copies.at(1).devices, qint64(9));
    QCOMPARE(reported, QStringList());
}

// A ledger of many megabytes, written out behind the copy a few megabytes at
// a time: the day's copy holds the ledger as the stock client reads it before
// the change that waited for it, the next copy holds that change, and a
// restore of the first gives the ledger back as it was.
void HistoryBackupTest::aLargeCopyHoldsTheLedgerAndRestoresIt()
{
    TestProgram program;
    const QString ledgerPath = program.folder.ledger();
    // The program's start-up check reads the ledger beside the list first.
    QTRY_VERIFY_WITH_TIMEOUT(ledgerIsFree(ledgerPath), 30000);
    // 48 blobs of 1048576 bytes make the ledger at least 48 MB larger. The statements print
    // nothing, so an empty answer means that the client ran them without a message.
    QCOMPARE(clientReads(ledgerPath, QStringLiteral("create table filler(b); with recursive n(i) as (select 1 union all "
                                                    "select i + 1 from n where i < 48) "
                                                    "insert into filler select randomblob(1048576) from n;")),
             QString());
    // The sqlite3 shell's .sha3sum hashes the content of the tables, not the bytes of the file, so
    // two files with the same rows compare equal even when their pages are laid out differently.
    const QString sum = QStringLiteral(".sha3sum");
    const QString before = clientReads(ledgerPath, sum);
    // The shell's default is a 224-bit hash, which is 224 / 4 = 56 hex digits. Any other length
    // means an error text was returned, and two equal error texts would make the later comparisons
    // pass.
    QCOMPARE(before.size(), 56);
    appClock::setFixedNow(QDateTime(QDate(2026, 8, 3), QTime(8, 0)));
    QStringList reported;
    {
        // The block ends the AutoBackup before the next steps, so the 9:00 copy and the restore
        // run without it watching the ledger.
        backup::AutoBackup autoBackup(*program.data, [&](const QString &text) { reported << text; });
        QCOMPARE(ledger::updateDevice(*program.data, 1, {{QStringLiteral("CCBH"), QStringLiteral("DURING")}}), 1);
        autoBackup.wait();
    }
    QCOMPARE(reported, QStringList());
    const QString dayCopy = backup::folder() + QStringLiteral("/Data-20260803-080000.mdb");
    QCOMPARE(clientReads(dayCopy, sum), before);
    const QString changed = clientReads(ledgerPath, sum);
    // Shows that the hash notices a change of one field; without this, the equal sums above and
    // below would prove little.
    QVERIFY(changed != before);
    appClock::setFixedNow(QDateTime(QDate(2026, 8, 3), QTime(9, 0)));
    QCOMPARE(clientReads(backup::write(backup::request()), sum), changed);

    appClock::setFixedNow(QDateTime(QDate(2026, 8, 3), QTime(10, 0)));
    backup::restore(*program.data, dayCopy);
    QCOMPARE(clientReads(ledgerPath, sum), before);
}

// A session that ended while its copy, already in place, was being checked
// leaves it whole but unchecked: until the next start checks it, it prunes no
// other copy and is offered only if it passes the check; then it is recorded
// with its devices, or, damaged, removed and said once.
void HistoryBackupTest::aCopyWhoseCheckDidNotRunIsCheckedAtTheNextStart_data()
{
    // The two rows share the test's steps up to the written copy; "damaged" then decides which
    // copy must survive.
    QTest::addColumn<bool>("damaged");
    QTest::newRow("whole") << false;
    QTest::newRow("damaged") << true;
}

void HistoryBackupTest::aCopyWhoseCheckDidNotRunIsCheckedAtTheNextStart()
{
    QFETCH(bool, damaged);
    ProgramFolder folder;
    {
        QSettings user(ProgramSettings::standardUserFile(), QSettings::IniFormat);
        // With one daily copy allowed, and both copies in the same month, the older one would be
        // pruned as soon as the newer one counted. That it is still there shows that an unchecked
        // copy does not count yet.
        user.setValue(QStringLiteral("backup/daily"), 1);
    }
    const QString olderName = QStringLiteral("Data-20260901-080000.mdb");
    const QString newerName = QStringLiteral("Data-20260902-080000.mdb");
    appClock::setFixedNow(QDateTime(QDate(2026, 9, 1), QTime(8, 0)));
    const QString older = backup::write(backup::request());
    appClock::setFixedNow(QDateTime(QDate(2026, 9, 2), QTime(8, 0)));
    // Puts the file in place without its check, which is the state an interrupted session leaves
    // behind.
    const QString unchecked = backup::writeUnchecked(backup::request());
    if (damaged)
        damage(unchecked);
    QCOMPARE(backupNames(), (QStringList{olderName, newerName}));
    QVERIFY(!backup::list().front().checked);
    const std::optional<backup::Copy> good = backup::newestGood();
    QVERIFY(good);
    // The record alone cannot settle this, as the newer copy is unchecked in both rows. Its
    // content decides: whole, it is offered itself; damaged, the search falls back to the copy of
    // 1 September.
    QCOMPARE(good->path, damaged ? older : unchecked);

    TData data;
    data.DataModuleCreate();
    QStringList reported;
    // Two starts in a row: the first settles the copy, the second must find nothing left to check.
    // This is what makes the single report below mean "said once".
    for (int start = 1; start <= 2; ++start) {
        backup::AutoBackup autoBackup(data, [&](const QString &text) { reported << text; });
        autoBackup.resumeChecks();
        autoBackup.wait();
    }
    if (damaged) {
        QCOMPARE(backupNames(), QStringList{olderName});
        QCOMPARE(reported.size(), 1);
        QVERIFY2(reported.first().contains(QStringLiteral("完整性检查没有通过")), qPrintable(reported.first()));
    } else {
        // Checked, it replaces the older copy the rotation no longer keeps.
        QCOMPARE(backupNames(), QStringList{newerName});
        QCOMPARE(reported, QStringList());
        const backup::Copy copy = backup::list().front();
        QVERIFY(copy.checked);
        // The number of devices is recorded by the check, not by writeUnchecked, so it shows that
        // the check ran to its end.
        QCOMPARE(copy.devices, qint64(10));
    }
}

void HistoryBackupTest::aBackupThatCannotBeWrittenIsReportedOnce()
{
    TestProgram program;
    // A file where the folder should be: the copy cannot be written.
    QFile blocker(backup::folder());
    // Opening for writing creates the file. It also fails if a folder of that name already exists,
    // so the test cannot go on with a usable backup folder.
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    QStringList reported;
    backup::AutoBackup autoBackup(*program.data, [&](const QString &text) { reported << text; });
    // Each new day asks for a copy again, so three attempts fail here, and the session end below
    // may add no second report.
    for (int day = 1; day <= 3; ++day) {
        appClock::setFixedNow(QDateTime(QDate(2026, 6, day), QTime(9, 0)));
        // A result of 1 means the row was updated: a failed backup must not hold back the user's
        // change.
        QCOMPARE(ledger::updateDevice(*program.data, 1, {{QStringLiteral("CCBH"), QString::number(day)}}), 1);
        autoBackup.wait();
    }
    autoBackup.finishSession();
    QCOMPARE(reported.size(), 1);
    QVERIFY2(reported.first().contains(QStringLiteral("备份")), qPrintable(reported.first()));
    const DatabaseReader reader(program.folder.ledger());
    QCOMPARE(reader.scalar(QStringLiteral("select CCBH from tz where ID = 1")).toString(), QStringLiteral("3"));
}

void HistoryBackupTest::restoreFromTheWindow()
{
    TestProgram program;
    appClock::setFixedNow(QDateTime(QDate(2026, 7, 1), QTime(8, 0)));
    backup::write(backup::request());
    // The devices are deleted behind the window's back, so the list is loaded again before its
    // total is compared: 10 - 2 = 8.
    ledger::deleteDevice(*program.data, 1);
    ledger::deleteDevice(*program.data, 2);
    program.window().LoadDeviceList();
    QCOMPARE(program.window().statusText(), QStringLiteral("设备总数：8个"));

    appClock::setFixedNow(QDateTime(QDate(2026, 7, 1), QTime(9, 0)));
    program.runCommand(QStringLiteral("RestoreAction"));
    // The form may be a child of the main window or a top-level widget without a parent; the loop
    // covers the second case.
    auto *form = program.window().findChild<TRestoreForm *>();
    if (!form) {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            if ((form = qobject_cast<TRestoreForm *>(widget)))
                break;
        }
    }
    QVERIFY(form);
    QCOMPARE(form->Grid->rowCount(), 1);
    QCOMPARE(firstCell(form->Grid, 0), QStringLiteral("2026-07-01 08:00:00"));
    QCOMPARE(firstCell(form->Grid, 2), QStringLiteral("10"));
    // Sizes as everywhere else in the program.
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d+ KB$")).match(firstCell(form->Grid, 1)).hasMatch(),
             qPrintable(firstCell(form->Grid, 1)));
    form->Grid->selectRow(0);
    // The answer is queued before the click, because the question is asked while Button1Click
    // runs.
    program.dialogs.questionAnswers = {true};
    form->Button1Click();
    QCOMPARE(program.dialogs.texts(QStringLiteral("error")), QStringList());
    // Nothing in the test reloads the list after the restore, so the total of 10 shows that the
    // restore itself brings the window up to date.
    QCOMPARE(program.window().statusText(), QStringLiteral("设备总数：10个"));
    // The ledger as it was before is kept, and the program writes the new one.
    QVERIFY(backupNames().contains(QStringLiteral("Data-20260701-090000-before-restore.mdb")));
    // The second row is the copy kept before the restore; the open form must show it without being
    // opened again.
    QCOMPARE(form->Grid->rowCount(), 2);
    QCOMPARE(ledger::updateDevice(*program.data, 1, {{QStringLiteral("CCBH"), QStringLiteral("after")}}), 1);
    form->close();
}

void HistoryBackupTest::aDamagedBackupIsRefused_data()
{
    QTest::addColumn<bool>("recorded");
    QTest::addColumn<QString>("reason");
    // The expected reason tells the two checks apart: a recorded copy is compared with its record,
    // while a file without one can only be judged by its content.
    QTest::newRow("a recorded copy changed since") << true << QStringLiteral("与备份记录不符");
    QTest::newRow("a damaged file the record does not name") << false << QStringLiteral("已损坏");
}

void HistoryBackupTest::aDamagedBackupIsRefused()
{
    QFETCH(bool, recorded);
    QFETCH(QString, reason);
    TestProgram program;
    appClock::setFixedNow(QDateTime(QDate(2026, 7, 2), QTime(8, 0)));
    QString copy = backup::write(backup::request());
    if (!recorded) {
        const QString other = backup::folder() + QStringLiteral("/other.mdb");
        // A copy under a new name has no entry in the record, although its content is the same
        // until it is damaged.
        QVERIFY(QFile::copy(copy, other));
        copy = other;
    }
    damage(copy);
    // The whole ledger is read into memory so that it can be compared byte for byte after the
    // refusal.
    const QByteArray before = [&] {
        QFile file(program.folder.ledger());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    try {
        backup::restore(*program.data, copy);
        // QFAIL returns from the test, so a restore that goes through cannot reach the checks
        // below.
        QFAIL("a damaged backup was restored");
    } catch (const AppError &error) {
        QVERIFY2(error.text().contains(reason), qPrintable(error.text()));
    }
    QFile file(program.folder.ledger());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), before);
    // The count is unchanged: the copy alone, or the copy and other.mdb. A further file would mean
    // that the ledger was set aside before the backup had been examined.
    QCOMPARE(backupNames().size(), recorded ? 1 : 2);
    QVERIFY(program.data->isLedgerConnected());
}

// Files someone else put into the backup folder: named like copies of the
// future, empty, a copy whose tz is an endless view, a valid ledger without
// devices. None of them is taken for a backup of the program's.
void HistoryBackupTest::plantedFilesAreNoBackups()
{
    ProgramFolder folder;
    appClock::setFixedNow(QDateTime(QDate(2026, 8, 1), QTime(8, 0)));
    backup::write(backup::request());
    QStringList planted;
    for (int day = 1; day <= 42; ++day) {
        // Builds 42 different valid dates: 1 gives 0102, 27 gives 0128, 28 moves on to 0201 and 42
        // ends at 0215.
        planted << QStringLiteral("Data-2099%1%2-120000.mdb").arg(1 + day / 28, 2, 10, QLatin1Char('0')).arg(1 + day % 28, 2, 10, QLatin1Char('0'));
        writeFile(backup::folder() + QLatin1Char('/') + planted.last(), QByteArray());
    }
    const QString endless = backup::folder() + QStringLiteral("/Data-20991231-235959.mdb");
    {
        const DatabaseReader db(endless);
        // The recursion has no end condition, so counting the rows of this tz would not finish. It
        // stands for a file that opens well and then holds up whoever reads it.
        db.exec(QStringLiteral("create view tz as with recursive n(ID) as (select 1 union all select ID + 1 from n) select ID from n"));
    }
    const QString empty = backup::folder() + QStringLiteral("/Data-20991230-120000.mdb");
    QVERIFY(QFile::copy(folder.ledger(), empty));
    DatabaseReader(empty).exec(QStringLiteral("delete from tz"));
    planted << QFileInfo(endless).fileName() << QFileInfo(empty).fileName();

    appClock::setFixedNow(QDateTime(QDate(2026, 8, 2), QTime(8, 0)));
    // This write prunes. Were the files dated 2099 counted as the newest days, they would use up
    // the places of the program's own copies.
    backup::write(backup::request());
    // Pruning goes by the program's own record: both copies stay, and so does every planted file.
    for (const QString &name : planted + QStringList{QStringLiteral("Data-20260801-080000.mdb"), QStringLiteral("Data-20260802-080000.mdb")})
        QVERIFY2(backupNames().contains(name), qPrintable(name));

    QElapsedTimer listing;
    listing.start();
    const std::vector<backup::Copy> copies = backup::list();
    // The limit is generous for 46 files but cannot be met if the endless view is read to its end.
    QVERIFY(listing.elapsed() < 10000);
    QCOMPARE(int(copies.size()), planted.size() + 2);
    for (const backup::Copy &copy : copies) {
        const bool ours = !planted.contains(QFileInfo(copy.path).fileName());
        QCOMPARE(copy.kind == backup::Kind::Unrecorded, !ours);
        if (ours)
            QCOMPARE(copy.devices, qint64(10));
        else
            QVERIFY(copy.time.date().year() < 2099);
    }

    // The damaged ledger is offered the program's newest copy, its devices
    // and time named.
    damage(folder.ledger());
    // The dialogs and their answer have to be ready before the ledger is connected, because the
    // question comes up inside that call.
    ScriptedDialogs dialogs;
    dialogs.questionAnswers = {true};
    TData data;
    connectLedgerAtStartup(data);
    const QStringList questions = dialogs.texts(QStringLiteral("question"));
    QCOMPARE(questions.size(), 1);
    QVERIFY2(questions.first().contains(QStringLiteral("“Data-20260802-080000.mdb”（2026-08-02 08:00:00 的备份，其中有 10 台设备）")),
             qPrintable(questions.first()));
    // Ten devices are read back from the ledger's own path, so the copy did take the place of the
    // damaged file.
    QCOMPARE(DatabaseReader(folder.ledger()).scalar(QStringLiteral("select count(*) from tz")).toInt(), 10);
}

void HistoryBackupTest::aDamagedLedgerAtStartUp_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("answer");
    // Damaged pages, and files put in the ledger's place that are no ledger.
    for (const char *fault : {"damaged pages", "not a database", "empty file", "database without tz"}) {
        QTest::addRow("%s, yes: the newest good backup takes its place", fault) << QString::fromLatin1(fault) << true;
        QTest::addRow("%s, no: nothing is touched", fault) << QString::fromLatin1(fault) << false;
    }
}

void HistoryBackupTest::aDamagedLedgerAtStartUp()
{
    QFETCH(QString, fault);
    QFETCH(bool, answer);
    ProgramFolder folder;
    ScriptedDialogs dialogs;
    appClock::setFixedNow(QDateTime(QDate(2026, 7, 3), QTime(8, 0)));
    backup::write(backup::request());
    appClock::setFixedNow(QDateTime(QDate(2026, 7, 4), QTime(8, 0)));
    const QString newer = backup::write(backup::request());
    // The newer copy is spoiled, so the offer has to pass over 4 July and name the copy of 3 July.
    damage(newer);
    if (fault == QLatin1String("damaged pages")) {
        damage(folder.ledger());
    } else if (fault == QLatin1String("database without tz")) {
        const DatabaseReader db(folder.ledger());
        db.exec(QStringLiteral("drop table tz"));
    } else {
        QVERIFY(QFile::remove(folder.ledger()));
        // An empty file and one full of text are separate cases: SQLite takes a file of no bytes
        // for a new, empty database, but rejects text without its header.
        writeFile(folder.ledger(), fault == QLatin1String("empty file") ? QByteArray() : QByteArray("鹭汀 台账\n").repeated(500));
    }
    QFile file(folder.ledger());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray damaged = file.readAll();
    // Closed before the start-up runs, as Windows does not let a file be replaced while it is held
    // open like this.
    file.close();

    TData data;
    dialogs.questionAnswers = {answer};
    QStringList notices;
    try {
        notices = connectLedgerAtStartup(data);
        // Together with the check in the handler this ties the result to the answer: yes must
        // return, no must end in an AppError.
        QVERIFY(answer);
    } catch (const AppError &error) {
        QVERIFY(!answer);
        QVERIFY2(error.text().contains(QStringLiteral("保持原样")), qPrintable(error.text()));
    }
    const QStringList questions = dialogs.texts(QStringLiteral("question"));
    QCOMPARE(questions.size(), 1);
    QVERIFY2(questions.first().contains(QStringLiteral("损坏"))
                 && questions.first().contains(QStringLiteral("“Data-20260703-080000.mdb”（2026-07-03 08:00:00 的备份，其中有 10 台设备）")),
             qPrintable(questions.first()));
    // Opened again by name, so it reads whatever file now stands in the ledger's place.
    QVERIFY(file.open(QIODevice::ReadOnly));
    if (answer) {
        QVERIFY(data.isLedgerConnected());
        QVERIFY(notices.last().contains(QStringLiteral("Data-20260703-080000.mdb")));
        QVERIFY(file.readAll() != damaged);
        // The replaced ledger is not thrown away: it is kept once in the backup folder under a
        // name ending in -damaged.mdb.
        QCOMPARE(QDir(backup::folder()).entryList({QStringLiteral("*-damaged.mdb")}).size(), 1);
    } else {
        QVERIFY(!data.isLedgerConnected());
        QCOMPARE(file.readAll(), damaged);
    }
}

void HistoryBackupTest::deleteFromTheListThenRestoreFromTheBin()
{
    TestProgram program;
    // The row is looked up by the device's ID, since its place in the list need not match that
    // number.
    program.selectRow(program.rowOf(4));
    program.dialogs.questionAnswers = {true};
    program.window().Button5Click();
    QCOMPARE(program.window().statusText(), QStringLiteral("设备总数：9个"));
    QCOMPARE(program.dialogs.texts(QStringLiteral("question")).size(), 1);
    QVERIFY(program.dialogs.texts(QStringLiteral("question")).first().startsWith(QStringLiteral("你确定要删除设备注册代码为(")));

    program.runCommand(QStringLiteral("RecycleBinAction"));
    TRecycleBinForm *form = nullptr;
    // qobject_cast gives null for widgets of other classes, so form is null after the loop unless
    // the bin was found.
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if ((form = qobject_cast<TRecycleBinForm *>(widget)))
            break;
    }
    QVERIFY(form);
    QCOMPARE(form->Grid->rowCount(), 1);
    QCOMPARE(firstCell(form->Grid, 0), QStringLiteral("4"));
    form->Grid->selectRow(0);
    form->Button1Click();
    QCOMPARE(form->Grid->rowCount(), 0);
    QCOMPARE(program.window().statusText(), QStringLiteral("设备总数：10个"));
    // A row of 0 or more means the device is back in the list under its old ID, not added as a new
    // one.
    QVERIFY(program.rowOf(4) >= 0);
    form->close();
}

void HistoryBackupTest::historyOfOneDeviceFromTheListMenu()
{
    TestProgram program;
    // Makes five records more than one page holds, with values from N-0 to N-(pageSize + 4), so
    // that a second, partly filled page is needed.
    for (int i = 0; i < HistoryModel::pageSize + 5; ++i)
        ledger::updateDevice(*program.data, 2, {{QStringLiteral("CCBH"), QStringLiteral("N-%1").arg(i)}});
    // A change to another device, which must not turn up in the count for device 2.
    ledger::updateDevice(*program.data, 5, {{QStringLiteral("CCBH"), QStringLiteral("other")}});
    program.window().LoadDeviceList();
    program.selectRow(program.rowOf(2));
    // The action is triggered directly, so no popup menu has to be opened; the device comes from
    // the row selected just before.
    QAction *action = program.window().ListMenu->findChild<QAction *>(QStringLiteral("DeviceHistoryAction"));
    QVERIFY(action);
    action->trigger();
    THistoryForm *form = nullptr;
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if ((form = qobject_cast<THistoryForm *>(widget)))
            break;
    }
    QVERIFY(form);
    QCOMPARE(form->DeviceId->text(), QStringLiteral("2"));
    QCOMPARE(form->Count->text(), QStringLiteral("共 %1 条").arg(HistoryModel::pageSize + 5));
    // A page at a time: the rest is read when the view reaches the end.
    QCOMPARE(form->model->rowCount(), HistoryModel::pageSize);
    // The first row holds the last value written, so the history runs from the newest change to
    // the oldest.
    QCOMPARE(form->model->data(form->model->index(0, 5), Qt::DisplayRole).toString(),
             QStringLiteral("N-%1").arg(HistoryModel::pageSize + 4));
    QVERIFY(form->model->canFetchMore({}));
    form->model->fetchMore({});
    QCOMPARE(form->model->rowCount(), HistoryModel::pageSize + 5);
    QVERIFY(!form->model->canFetchMore({}));

    form->DateFrom->setText(QStringLiteral("not a date"));
    // A date that cannot be read stops the search: the click returns false and one message is
    // shown.
    QVERIFY(!form->Button1Click());
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")).size(), 1);
    form->DateFrom->clear();
    // Device 2 was changed but not deleted, so this filter finds nothing. An empty result is still
    // a successful search, and the click returns true.
    form->Action->setCurrentIndex(form->Action->findData(QStringLiteral("delete")));
    QVERIFY(form->Button1Click());
    QCOMPARE(form->model->rowCount(), 0);

    // Back to the first entry and searched again, so that the export below covers all the records
    // of the device.
    form->Action->setCurrentIndex(0);
    form->Button1Click();
    const QString csv = program.folder.path() + QStringLiteral("/device-2.csv");
    program.dialogs.saveAnswers = {csv};
    form->Button2Click();
    // The message counts pageSize + 5 records, more than one page of the model: the export is not
    // limited to a page.
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")).last(),
             QStringLiteral("已导出 %1 条修改记录。").arg(HistoryModel::pageSize + 5));
    QVERIFY(QFileInfo(csv).size() > 0);
    form->close();
}

LUTING_TEST_MAIN(HistoryBackupTest)
#include "history_backup_test.moc"

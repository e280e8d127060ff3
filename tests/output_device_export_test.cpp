/*
 * Runs the device export against a ledger folder on disk and checks which rows arrive in the
 * target, what is refused and what a failure leaves behind. Each export test opens its own Ledger,
 * sends IDs through exportInto(), which turns an AppError into text, and then inspects the target
 * from outside the export. Several tests record file contents or folder listings first and compare
 * them afterwards, so that damage and leftover files show up as well as wrong messages. The last
 * test covers only the cleaning of the proposed file name.
 */
#include "app_error.h"
#include "core_support.h"
#include "device_query.h"
#include "export.h"
#include "schema.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

namespace {

// The open ledger and its list, as the export button has them.
struct Ledger : OpenLedger
{
    // Built from the base's open ledger, which C++ constructs before this member and destroys
    // after it.
    DeviceQuery query{data};
};

// What an export did: the devices written, or the error it raised.
struct Outcome
{
    // Stays 0 whenever error is set, even if some rows were written before the failure; the number
    // of those rows appears only in the message.
    int exported = 0;
    QString error;
};

// Folds an AppError into the outcome so that a test can look at its text; any other exception
// passes through. beforeWrite is handed on to the export and is empty unless a test wants to
// interfere part way.
Outcome exportInto(DeviceQuery &query, const std::vector<qint64> &ids, const QString &target,
                   const std::function<void()> &beforeWrite = {})
{
    try {
        return {output::exportDevices(query, ids, target, beforeWrite), QString()};
    } catch (const AppError &error) {
        return {0, error.text()};
    }
}

// The rollback journal of another database, as a program killed in the
// middle of a transaction leaves it: any reader applies it to the file
// whose name it carries.
QByteArray hotJournalOfAnotherDatabase(const QString &folder)
{
    const QString other = QDir(folder).filePath(QStringLiteral("other.db"));
    QProcess writer;
    // With only two pages of cache, the update has to spill changed pages to the file before the
    // commit, and the old pages must be in the journal first. The 200 rows of 3000 random bytes
    // make 600,000 bytes, enough for the journal to pass the 500,000 awaited below. The sleep
    // keeps the transaction open while the journal is read.
    writer.start(QStringLiteral("sqlite3"),
                 {other, QStringLiteral("pragma cache_size=2"), QStringLiteral("create table t(x)"),
                  QStringLiteral("insert into t select randomblob(3000) from (with recursive c(i) as "
                                 "(select 1 union all select i+1 from c where i<200) select i from c)"),
                  QStringLiteral("begin"), QStringLiteral("update t set x = randomblob(3000)"),
                  QStringLiteral(".shell sleep 5")});
    QByteArray journal;
    // Polls at most 100 times at 50 ms, about five seconds. A journal that stays too short is
    // still returned, so the caller has to check its size.
    for (int wait = 0; wait < 100 && journal.size() < 500000; ++wait) {
        QTest::qWait(50);
        journal = contents(other + QStringLiteral("-journal"));
    }
    // Killed rather than closed, so that the client does not carry on with its open transaction.
    writer.kill();
    writer.waitForFinished(5000);
    return journal;
}

} // namespace

// The export into a file of the hand-in format, on the ledger without windows.
class OutputDeviceExportTest : public QObject
{
    Q_OBJECT

private slots:
    void everyColumnAsTheLedgerHoldsIt_data();
    void everyColumnAsTheLedgerHoldsIt();
    void replacesAnExistingFile();
    void templateIsBesideTheProgramWhateverTheWorkingFolder();
    void refusesTheLedgerAndTheTemplate_data();
    void refusesTheLedgerAndTheTemplate();
    void failedCopyStopsTheExport_data();
    void failedCopyStopsTheExport();
    void refusesATemplateThatIsNotTheEmptyTz_data();
    void refusesATemplateThatIsNotTheEmptyTz();
    void deviceGonePartWayKeepsTheRowsBefore();
    void journalBesideTheTargetIsNotAppliedToTheExport_data();
    void journalBesideTheTargetIsNotAppliedToTheExport();
    void pathSwappedAfterTheCheckWritesNoProgramFile_data();
    void pathSwappedAfterTheCheckWritesNoProgramFile();
    void proposedNameIsClean_data();
    void proposedNameIsClean();
};

void OutputDeviceExportTest::everyColumnAsTheLedgerHoldsIt_data()
{
    QTest::addColumn<qint64>("id");
    QTest::newRow("quotes in the texts") << qint64(7);
    QTest::newRow("every column set") << qint64(9);
    QTest::newRow("unset columns") << qint64(10);
}

// Exports a single device and compares it with the ledger row column by column, in value and in
// stored type.
void OutputDeviceExportTest::everyColumnAsTheLedgerHoldsIt()
{
    QFETCH(qint64, id);
    Ledger program;
    QTemporaryDir targets;
    const QString target = targets.filePath(QStringLiteral("one.mdb"));
    QCOMPARE(exportInto(program.query, {id}, target).error, QString());

    const QList<QVariantMap> ledger =
        DatabaseReader(program.folder.ledger()).rows(QStringLiteral("select * from tz where ID = ?"), {id});
    DatabaseReader exported(target);
    const QList<QVariantMap> rows = exported.rows(QStringLiteral("select * from tz"));
    QCOMPARE(rows.size(), 1);
    // The loop below asks only for names the schema knows, so a surplus column would show up in
    // this count alone.
    QCOMPARE(rows[0].size(), 83);
    for (const QString &name : schema::allColumnNames()) {
        const QVariant held = ledger[0].value(name);
        const QString expected = held.isNull() ? QString() : held.toString();
        // A NULL also reads as an empty string and would pass the comparison below, so it is ruled
        // out first: an unset column must arrive as empty text.
        QVERIFY2(!rows[0].value(name).isNull(), qPrintable(name));
        QCOMPARE(rows[0].value(name).toString(), expected);
        // Read as a string, the number 5 and the text '5' look the same, so SQLite itself is asked
        // how the value is stored. ID alone is an integer.
        const QString type = exported.scalar(QStringLiteral("select typeof(%1) from tz").arg(name)).toString();
        QCOMPARE(type, name == QStringLiteral("ID") ? QStringLiteral("integer") : QStringLiteral("text"));
    }
}

void OutputDeviceExportTest::replacesAnExistingFile()
{
    Ledger program;
    QTemporaryDir targets;
    const QString target = targets.filePath(QStringLiteral("again.mdb"));
    QCOMPARE(exportInto(program.query, {1, 2}, target).exported, 2);
    QCOMPARE(exportedIds(target), (QList<qint64>{1, 2}));

    // The second export shares no ID with the first. Rows added to the old file instead of
    // replacing it would give 1, 2, 5.
    QCOMPARE(exportInto(program.query, {5}, target).exported, 1);
    QCOMPARE(exportedIds(target), QList<qint64>{5});
    // No temporary file of the copy is left beside it.
    QCOMPARE(entries(targets.path()), QStringList{QStringLiteral("again.mdb")});
}

void OutputDeviceExportTest::templateIsBesideTheProgramWhateverTheWorkingFolder()
{
    Ledger program;
    // A folder holding a template of its own, one that refuses every row.
    QTemporaryDir elsewhere;
    QDir(elsewhere.path()).mkpath(QStringLiteral("Data"));
    const QString decoy = elsewhere.filePath(QStringLiteral("Data/Temp.mdb"));
    QVERIFY(QFile::copy(program.folder.exportTemplate(), decoy));
    // Makes the copy writable whatever permissions it took over from the template, since the
    // trigger has to be added to it.
    QFile::setPermissions(decoy, QFile::ReadOwner | QFile::WriteOwner);
    DatabaseReader(decoy).exec(
        QStringLiteral("create trigger refuse before insert on tz begin select raise(abort, 'decoy'); end"));
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(elsewhere.path()));

    const QString target = elsewhere.filePath(QStringLiteral("out.mdb"));
    // If the template were looked up from the working folder, the decoy's trigger would abort the
    // insert and the error would not be empty.
    const Outcome outcome = exportInto(program.query, {4}, target);
    // The working folder belongs to the whole process. It is put back before the comparisons,
    // because a failed QCOMPARE returns at once and would leave later tests in a deleted folder.
    QDir::setCurrent(previous);
    QCOMPARE(outcome.error, QString());
    QCOMPARE(exportedIds(target), QList<qint64>{4});
}

void OutputDeviceExportTest::refusesTheLedgerAndTheTemplate_data()
{
    // Targets are relative to the program's folder; says is a piece of text that the refusal must
    // contain.
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("says");
    QTest::newRow("the ledger") << QStringLiteral("Data/Data.mdb") << QStringLiteral("台账文件");
    // Reaches the same file by a different spelling, which a plain comparison of path strings
    // would miss.
    QTest::newRow("the ledger, spelt another way") << QStringLiteral("Reports/../Data/./Data.mdb")
                                                   << QStringLiteral("台账文件");
    QTest::newRow("a link to the ledger") << QStringLiteral("link.mdb") << QStringLiteral("台账文件");
    QTest::newRow("the template") << QStringLiteral("Data/Temp.mdb") << QStringLiteral("导出模板");
    QTest::newRow("the report template") << QStringLiteral("Reports/Report_TZ.fr3") << QStringLiteral("报表模板");
    // The link's name holds %1, so a message that went through another arg() after the name was
    // put in would show it wrongly.
    QTest::newRow("a link to the report template") << QStringLiteral("%1.mdb") << QStringLiteral("报表模板");
    // SQLite forms the names of its side files from the database name plus -journal, -wal or -shm,
    // so an export written there would sit where SQLite looks for the ledger's own.
    QTest::newRow("the ledger's journal") << QStringLiteral("Data/Data.mdb-journal") << QStringLiteral("台账文件");
    QTest::newRow("the ledger's WAL") << QStringLiteral("Data/Data.mdb-wal") << QStringLiteral("台账文件");
    QTest::newRow("the ledger's shared memory") << QStringLiteral("Data/Data.mdb-shm") << QStringLiteral("台账文件");
    QTest::newRow("the template's journal") << QStringLiteral("Data/Temp.mdb-journal") << QStringLiteral("导出模板");
    QTest::newRow("a folder") << QStringLiteral("Reports") << QStringLiteral("是一个文件夹");
}

void OutputDeviceExportTest::refusesTheLedgerAndTheTemplate()
{
    QFETCH(QString, target);
    QFETCH(QString, says);
    Ledger program;
    QVERIFY(QFile::link(program.folder.ledger(), program.folder.path() + QStringLiteral("/link.mdb")));
    QVERIFY(QFile::link(program.folder.reportTemplate(), program.folder.path() + QStringLiteral("/%1.mdb")));
    // The contents show whether a protected file was altered, the listings whether a file was
    // added or removed beside it. Both are taken after the links are made, so that only the export
    // can cause a difference.
    const QByteArray ledger = contents(program.folder.ledger());
    const QByteArray exportTemplate = contents(program.folder.exportTemplate());
    const QByteArray report = contents(program.folder.reportTemplate());
    const QStringList data = entries(program.folder.path() + QStringLiteral("/Data"));
    const QStringList reports = entries(program.folder.path() + QStringLiteral("/Reports"));

    const Outcome outcome = exportInto(program.query, {1}, program.folder.path() + QStringLiteral("/") + target);
    QVERIFY2(outcome.error.contains(says), qPrintable(outcome.error));
    // The file is named as chosen: no part of it is read as a placeholder.
    QVERIFY2(outcome.error.contains(QFileInfo(target).fileName()), qPrintable(outcome.error));
    QCOMPARE(contents(program.folder.ledger()), ledger);
    QCOMPARE(contents(program.folder.exportTemplate()), exportTemplate);
    QCOMPARE(contents(program.folder.reportTemplate()), report);
    QCOMPARE(entries(program.folder.path() + QStringLiteral("/Data")), data);
    QCOMPARE(entries(program.folder.path() + QStringLiteral("/Reports")), reports);
    // A refusal must not leave the export connection open.
    QVERIFY(!program.data.isExportConnected());
    // The ledger reads on.
    program.query.locate(10);
    QVERIFY(program.query.hasCurrent());
}

void OutputDeviceExportTest::failedCopyStopsTheExport_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("template missing") << QStringLiteral("template");
    QTest::newRow("template corrupt") << QStringLiteral("corrupt");
    QTest::newRow("template without tz") << QStringLiteral("no table");
    QTest::newRow("folder missing") << QStringLiteral("folder");
    QTest::newRow("folder not writable") << QStringLiteral("readonly");
}

void OutputDeviceExportTest::failedCopyStopsTheExport()
{
    QFETCH(QString, failure);
    Ledger program;
    QTemporaryDir targets;
    QString target = targets.filePath(QStringLiteral("kept.mdb"));
    QString says;
    // The first three failures spoil the template and leave the target's folder usable, so an
    // older file there can be seen to survive. In the other two the folder is at fault, and no
    // target may appear at all.
    const bool templateFault = failure == QStringLiteral("template") || failure == QStringLiteral("corrupt")
                               || failure == QStringLiteral("no table");
    if (templateFault) {
        // An earlier export at the target stays as it was.
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("earlier export");
        old.close();
        // For "template missing" this removal is the whole fault; the other two cases put a
        // different file in its place.
        QVERIFY(QFile::remove(program.folder.exportTemplate()));
        if (failure == QStringLiteral("corrupt")) {
            QFile broken(program.folder.exportTemplate());
            QVERIFY(broken.open(QIODevice::WriteOnly));
            // The file exists and is not empty, but it lacks the header of an SQLite database.
            broken.write(QByteArray(4096, '\x5a'));
        } else if (failure == QStringLiteral("no table")) {
            // The old file is gone, so this makes a valid database that has no tz table.
            DatabaseReader(program.folder.exportTemplate()).exec(QStringLiteral("create table other (x text)"));
        }
        says = QStringLiteral("Temp.mdb");
    } else if (failure == QStringLiteral("folder")) {
        target = targets.filePath(QStringLiteral("no such folder/kept.mdb"));
        says = QStringLiteral("no such folder");
    } else {
        // Nobody, not even an administrator, can make a file here.
        target = QStringLiteral("/proc/kept.mdb");
        says = QStringLiteral("/proc");
    }
    // Taken after the setup, so it includes the earlier export. A temporary copy left behind, or a
    // missing folder created by the export, would change the list.
    const QStringList before = entries(targets.path());

    const Outcome outcome = exportInto(program.query, {1}, target);
    // The message has to say that nothing was exported and also name the file or folder at fault.
    QVERIFY2(outcome.error.contains(QStringLiteral("没有导出任何数据")), qPrintable(outcome.error));
    QVERIFY2(outcome.error.contains(says), qPrintable(outcome.error));
    QCOMPARE(entries(targets.path()), before);
    if (templateFault)
        QCOMPARE(contents(target), QByteArray("earlier export"));
    else
        QVERIFY(!QFileInfo::exists(target));
    QVERIFY(!program.data.isExportConnected());
}

void OutputDeviceExportTest::refusesATemplateThatIsNotTheEmptyTz_data()
{
    QTest::addColumn<QString>("change");
    // Fires for ID 7 only, the second of the two devices exported. If the fault came to light only
    // on inserting, row 3 would already have been written and the earlier export lost.
    QTest::newRow("a trigger that refuses a row")
        << QStringLiteral("create trigger refuse before insert on tz when new.ID = 7 "
                          "begin select raise(abort, '不收序号7'); end");
    // raise(ignore) skips the insert without an error, so the export would seem to succeed with an
    // empty table.
    QTest::newRow("a trigger that drops rows")
        << QStringLiteral("create trigger refuse before insert on tz begin select raise(ignore); end");
    // The line break separates two statements, which the test runs one at a time: first the table,
    // then the trigger that writes to it.
    QTest::newRow("a trigger that writes elsewhere")
        << QStringLiteral("create table log (x)\ncreate trigger copy after insert on tz "
                          "begin insert into log values (new.SBSYDW); end");
    // A view, a spare table or an index would not stop an insert, yet each is refused: the
    // template must hold the empty tz and nothing more.
    QTest::newRow("a view") << QStringLiteral("create view everything as select * from tz");
    QTest::newRow("rows") << QStringLiteral("insert into tz (ID, SBSYDW) values (99, '旧数据')");
    QTest::newRow("another table") << QStringLiteral("create table other (x text)");
    QTest::newRow("an index") << QStringLiteral("create index bySydw on tz (SYDWDM)");
    QTest::newRow("a column missing") << QStringLiteral("alter table tz drop column GSGLDM");
    QTest::newRow("a column more") << QStringLiteral("alter table tz add column EXTRA text");
}

void OutputDeviceExportTest::refusesATemplateThatIsNotTheEmptyTz()
{
    QFETCH(QString, change);
    Ledger program;
    {
        // The inner block ends the reader's life before the export has to open the same file.
        DatabaseReader reader(program.folder.exportTemplate());
        for (const QString &statement : change.split(QLatin1Char('\n')))
            reader.exec(statement);
    }
    QTemporaryDir targets;
    const QString target = targets.filePath(QStringLiteral("kept.mdb"));
    writeFile(target, "earlier export");
    const Outcome outcome = exportInto(program.query, {3, 7}, target);
    QVERIFY2(outcome.error.contains(QDir::toNativeSeparators(program.folder.exportTemplate())), qPrintable(outcome.error));
    QVERIFY(outcome.error.contains(QStringLiteral("没有导出任何数据")));
    QCOMPARE(contents(target), QByteArray("earlier export"));
    QCOMPARE(entries(targets.path()), QStringList{QStringLiteral("kept.mdb")});
    QVERIFY(!program.data.isExportConnected());
}

void OutputDeviceExportTest::deviceGonePartWayKeepsTheRowsBefore()
{
    Ledger program;
    // Deleted through a separate reader after the program has opened its ledger, so the export
    // meets the gap only when it reaches this ID.
    DatabaseReader(program.folder.ledger()).exec(QStringLiteral("delete from tz where ID = 7"));
    QTemporaryDir targets;
    // Parts of the name that look like placeholders are shown as they are.
    const QString target = targets.filePath(QStringLiteral("part%1%2.mdb"));
    // Device 3 is written, 7 is not found and 9 is not reached. The message therefore speaks of 1
    // row and the file holds ID 3 alone. Unlike a fault in the template, this one keeps the new
    // file.
    const Outcome outcome = exportInto(program.query, {3, 7, 9}, target);
    QVERIFY2(outcome.error.contains(QStringLiteral("已不在台账中")), qPrintable(outcome.error));
    QVERIFY2(outcome.error.contains(QStringLiteral("导出文件“") + QDir::toNativeSeparators(target)
                                    + QStringLiteral("”中只有此前写入的 1 条数据")),
             qPrintable(outcome.error));
    QVERIFY(!program.data.isExportConnected());
    // An export broken off half way must not keep the ledger locked.
    QVERIFY(ledgerIsFree(program.folder.ledger()));
    QCOMPARE(clientReads(target, QStringLiteral("select group_concat(ID) from tz")), QStringLiteral("3"));
    QCOMPARE(entries(targets.path()), QStringList{QStringLiteral("part%1%2.mdb")});
}

void OutputDeviceExportTest::journalBesideTheTargetIsNotAppliedToTheExport_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("folder");
    QTest::newRow("a hot journal of another database") << QStringLiteral("-journal") << false;
    QTest::newRow("a WAL file") << QStringLiteral("-wal") << false;
    QTest::newRow("a shared-memory file") << QStringLiteral("-shm") << false;
    QTest::newRow("a folder in the journal's place") << QStringLiteral("-journal") << true;
}

void OutputDeviceExportTest::journalBesideTheTargetIsNotAppliedToTheExport()
{
    QFETCH(QString, suffix);
    QFETCH(bool, folder);
    Ledger program;
    QTemporaryDir targets;
    const QString target = targets.filePath(QStringLiteral("out.mdb"));
    const QString beside = target + suffix;
    writeFile(target, "earlier export");
    if (folder) {
        // The inner folder keeps the outer one from being empty, so a plain removal of the
        // directory cannot clear the place.
        QVERIFY(QDir().mkpath(beside + QStringLiteral("/inside")));
    } else {
        // The same bytes are used under all three suffixes, though only as -journal do they have
        // the format SQLite expects there.
        const QByteArray journal = hotJournalOfAnotherDatabase(targets.path());
        QVERIFY(journal.size() >= 500000);
        writeFile(beside, journal);
        // Only the copy beside the target is wanted; the listing at the end allows no other file
        // in the folder.
        QFile::remove(targets.filePath(QStringLiteral("other.db")));
        QFile::remove(targets.filePath(QStringLiteral("other.db-journal")));
    }
    const Outcome outcome = exportInto(program.query, {1, 3, 5, 7, 9}, target);

    // An obstacle that cannot be cleared stops the export before the target is replaced: the
    // message names it and the earlier export stays whole.
    if (folder) {
        QVERIFY2(outcome.error.contains(QDir::toNativeSeparators(beside)), qPrintable(outcome.error));
        QCOMPARE(contents(target), QByteArray("earlier export"));
        QCOMPARE(entries(targets.path()), (QStringList{QStringLiteral("out.mdb"), QStringLiteral("out.mdb-journal")}));
        return;
    }
    QCOMPARE(outcome.error, QString());
    QCOMPARE(outcome.exported, 5);
    // The leftover must be gone afterwards, or the next program to open the target could still
    // apply it.
    QVERIFY(!QFileInfo::exists(beside));
    // The command-line client opens the file as any other reader would, journal handling included,
    // so a journal applied to it would show in the rows or in the integrity check.
    QCOMPARE(clientReads(target, QStringLiteral("select count(*), group_concat(ID) from tz; pragma integrity_check")),
             QStringLiteral("5|1,3,5,7,9\nok"));
    QCOMPARE(entries(targets.path()), QStringList{QStringLiteral("out.mdb")});
}

void OutputDeviceExportTest::pathSwappedAfterTheCheckWritesNoProgramFile_data()
{
    QTest::addColumn<QString>("swap");
    // False where the swap has to end in an error. A link put at the target itself does not stop
    // the export, but a replaced folder does.
    QTest::addColumn<bool>("exports");
    QTest::newRow("the target for a link to the template") << QStringLiteral("template") << true;
    QTest::newRow("the target for a link to the ledger") << QStringLiteral("ledger") << true;
    QTest::newRow("the folder for a link to the program's Data") << QStringLiteral("folder") << false;
}

void OutputDeviceExportTest::pathSwappedAfterTheCheckWritesNoProgramFile()
{
    QFETCH(QString, swap);
    QFETCH(bool, exports);
    Ledger program;
    QTemporaryDir targets;
    const QString folder = targets.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(folder));
    // Named as the template, so that a swapped folder would lead to it.
    const QString target = folder + QStringLiteral("/Temp.mdb");
    const QByteArray ledger = contents(program.folder.ledger());
    const QByteArray exportTemplate = contents(program.folder.exportTemplate());
    const QStringList data = entries(program.folder.path() + QStringLiteral("/Data"));
    // Called from within the export as beforeWrite. The target does not exist before the export,
    // and QFile::link does not overwrite, so the link can be made only while that name is still
    // free.
    const auto swapPath = [&] {
        if (swap == QStringLiteral("folder")) {
            // The real folder moves aside and a link to Data takes its name, so the unchanged
            // target path now leads to the program's own template.
            QDir().rename(folder, folder + QStringLiteral("-moved"));
            QFile::link(program.folder.path() + QStringLiteral("/Data"), folder);
        } else {
            QFile::link(swap == QStringLiteral("ledger") ? program.folder.ledger() : program.folder.exportTemplate(),
                        target);
        }
    };
    const Outcome outcome = exportInto(program.query, {2, 4}, target, swapPath);

    QCOMPARE(contents(program.folder.ledger()), ledger);
    QCOMPARE(contents(program.folder.exportTemplate()), exportTemplate);
    QCOMPARE(entries(program.folder.path() + QStringLiteral("/Data")), data);
    if (exports) {
        QCOMPARE(outcome.error, QString());
        QCOMPARE(outcome.exported, 2);
        // The link has to be replaced by a file of its own; writing through it would have changed
        // the ledger or template compared above.
        QVERIFY(!QFileInfo(target).isSymLink());
        QCOMPARE(clientReads(target, QStringLiteral("select group_concat(ID) from tz")), QStringLiteral("2,4"));
    } else {
        QVERIFY2(outcome.error.contains(QStringLiteral("被移走或替换")), qPrintable(outcome.error));
        // The folder that was moved away must be empty too, with no temporary copy left in it.
        QCOMPARE(entries(folder + QStringLiteral("-moved")), QStringList());
    }
}

void OutputDeviceExportTest::proposedNameIsClean_data()
{
    QTest::addColumn<QString>("unitCode");
    QTest::addColumn<QString>("proposed");
    QTest::newRow("a code") << QStringLiteral("91440101MA001") << QStringLiteral("91440101MA001");
    // Separators are taken out and the parts joined; the name is not cut down to its last part.
    QTest::newRow("an absolute path") << QStringLiteral("/etc/passwd") << QStringLiteral("etcpasswd");
    // Without its slashes this reads ....DataData.mdb. The leading dots go as well, while the one
    // before mdb stays.
    QTest::newRow("up the tree") << QStringLiteral("../../Data/Data.mdb") << QStringLiteral("DataData.mdb");
    QTest::newRow("backslashes") << QStringLiteral("..\\..\\x") << QStringLiteral("x");
    // The line feed, the tab and the escape character vanish without a space in their place, which
    // leaves 914401.
    QTest::newRow("control characters") << QStringLiteral("91\n44\t01\x1b") << QStringLiteral("914401");
    QTest::newRow("spaces around") << QStringLiteral("  91440101  ") << QStringLiteral("91440101");
    // Nothing usable remains of the dots, so the fixed name 导出数据 takes their place, as it does for
    // an empty code.
    QTest::newRow("dots only") << QStringLiteral("..") << QStringLiteral("导出数据");
    QTest::newRow("empty") << QString() << QStringLiteral("导出数据");
    // The percent sign is allowed in a name and must come through as it is, not be filled in as an
    // arg() placeholder.
    QTest::newRow("placeholders") << QStringLiteral("a%1b") << QStringLiteral("a%1b");
}

void OutputDeviceExportTest::proposedNameIsClean()
{
    QFETCH(QString, unitCode);
    QFETCH(QString, proposed);
    QCOMPARE(output::proposedExportName(unitCode), proposed);
}

LUTING_CORE_TEST_MAIN(OutputDeviceExportTest)
#include "output_device_export_test.moc"

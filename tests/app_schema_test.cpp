/*
 * Starts the program's data module on ledger files of several schema versions and judges the
 * result from outside, by the file's bytes and by what the sqlite3 command-line client answers.
 * The upgrade tests take bytes and rows before DataModuleCreate() and compare them afterwards with
 * the backup and the upgraded file. The list of migrations is shared by the whole process: one
 * test appends a migration that fails, and cleanup() cuts the list back after each row. For that
 * the shipped count and version have to be taken before the first append. The search test starts
 * the same way and then looks for a stored value by what a user typed.
 */
#include "app_error.h"
#include "backup.h"
#include "core_support.h"
#include "data_module.h"
#include "hostile_corpus.h"
#include "ledger.h"
#include "migrations.h"
#include "paths.h"
#include "table_description.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

namespace {

// Statements run on a file from outside the program, on a plain connection.
void execOn(const QString &path, const QStringList &statements, const QList<QVariantList> &values = {})
{
    // Qt keeps connections in one registry by name, and adding a name again replaces the
    // connection that had it. A fresh UUID keeps this one apart from the program's own.
    const QString name = QUuid::createUuid().toString();
    {
        // The handle and its queries live in this inner block so that they are gone before
        // removeDatabase() runs; Qt complains about a connection removed while still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        QVERIFY(db.open());
        for (int i = 0; i < statements.size(); ++i) {
            QSqlQuery query(db);
            QVERIFY2(query.prepare(statements.at(i)), qPrintable(statements.at(i)));
            // value(i) gives an empty list past the end, so statements without placeholders need
            // no entry in `values`.
            for (const QVariant &value : values.value(i))
                query.addBindValue(value);
            QVERIFY2(query.exec(), qPrintable(statements.at(i)));
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
}

// What the sqlite3 client reads from a file: its answer to a statement, or
// with `rowsOnly` the rows of tz as it dumps them (values with their types).
QString client(const QString &path, const QString &command, bool rowsOnly = false)
{
    QProcess process;
    process.start(QStringLiteral("sqlite3"), {QStringLiteral("-readonly"), path, command});
    // A client that is missing, hangs for 20 seconds or fails gives a text no test expects, so the
    // comparison fails and shows the reason.
    if (!process.waitForFinished(20000) || process.exitCode() != 0)
        return QStringLiteral("sqlite3 failed: ") + QString::fromUtf8(process.readAllStandardError());
    const QString output = QString::fromUtf8(process.readAllStandardOutput());
    if (!rowsOnly)
        return output.trimmed();
    QStringList rows;
    for (const QString &line : output.split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("INSERT INTO")) || line.startsWith(QLatin1String("CREATE TABLE")))
            rows << line;
    }
    return rows.join(QLatin1Char('\n'));
}

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened reads as empty, so a missing backup differs from the bytes of a
    // real ledger.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Values of every kind a ledger written by other programs may hold in tz.
void addHostileRows(const QString &ledger)
{
    QStringList statements;
    QList<QVariantList> values;
    for (const HostileValue &value : hostileCorpus()) {
        // One text goes into all four columns, and SBMC takes the name of the corpus entry, which
        // tells in a failed comparison which value was altered.
        statements << QStringLiteral("insert into tz (SBSYDW, SYDWDM, SBZCDB, CCBH, SBMC) values (?, ?, ?, ?, ?)");
        values << QVariantList{value.text, value.text, value.text, value.text, QString::fromLatin1(value.name)};
    }
    // SQLite stores a value of nearly any type in any column, hence numbers, a blob and a null
    // here. The ID 9007199254740993 is 2^53 + 1: passed through a double it would come back as
    // 9007199254740992.
    statements << QStringLiteral("insert into tz (SBSYDW, CCBH, SBMC, JYRQ, SBBZ) "
                                 "values (12, 0.1, x'00ff80c0', null, 1e300)")
               << QStringLiteral("insert into tz (ID, SBSYDW) values (9007199254740993, 'A1')");
    values << QVariantList{} << QVariantList{};
    execOn(ledger, statements, values);
}

} // namespace

class AppSchemaTest : public QObject
{
    Q_OBJECT

private slots:
    void cleanup();
    void upgradeKeepsEveryRowAndLeavesABackup_data();
    void upgradeKeepsEveryRowAndLeavesABackup();
    void anExistingBackupIsNeverReplaced();
    void aNewLedgerHasEveryDescribedTable();
    void failedMigrationLeavesTheLedgerAsItWas_data();
    void failedMigrationLeavesTheLedgerAsItWas();
    void newerLedgerOpensReadOnly();
    void searchIgnoresOnlyTheCaseOfAsciiLetters_data();
    void searchIgnoresOnlyTheCaseOfAsciiLetters();
};

namespace {
// The program's own migrations, counted before a test appends one.
size_t shippedMigrations()
{
    // Fixed by the first call, which has to come before a test appends a migration. In a full run
    // the cleanup() after the first test sees to that.
    static const size_t count = migrations::list().size();
    return count;
}
int shippedVersion()
{
    // Kept from the first call, so that shippedVersion() + 1 still means the appended migration
    // after it has joined the list.
    static const int version = migrations::latestVersion();
    return version;
}
} // namespace

void AppSchemaTest::cleanup()
{
    // Qt Test calls this after a failed row too, so the appended migration never reaches the next
    // row or test.
    migrations::list().resize(shippedMigrations());
}

void AppSchemaTest::upgradeKeepsEveryRowAndLeavesABackup_data()
{
    QTest::addColumn<bool>("hostile");
    QTest::newRow("ledger of the first release") << false;
    QTest::newRow("ledger with hostile values") << true;
}

void AppSchemaTest::upgradeKeepsEveryRowAndLeavesABackup()
{
    QFETCH(bool, hostile);
    LedgerFolder folder(0);
    QVERIFY(folder.made());
    if (hostile)
        addHostileRows(folder.ledger());
    // A failed check inside addHostileRows() returns from the helper alone; without this stop the
    // test would go on with a half-filled ledger.
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(client(folder.ledger(), QStringLiteral("pragma user_version")), QStringLiteral("0"));
    const QByteArray before = bytesOf(folder.ledger());
    const QString rowsBefore = client(folder.ledger(), QStringLiteral(".dump tz"), true);
    // Guards the comparison further down: two failed client calls would give equal texts, but such
    // a text holds no INSERT lines.
    QVERIFY(rowsBefore.count(QLatin1String("INSERT INTO")) >= 10);

    QStringList notices;
    {
        // `data` ends with this block, so the client and the byte comparisons below look at a
        // ledger this object no longer holds.
        TData data;
        notices = data.DataModuleCreate();
        QVERIFY(data.isLedgerConnected());
    }
    const QString backup = folder.ledger() + QStringLiteral(".v0.bak");
    // The copy has to equal the old file byte for byte, so it must be taken before the first
    // migration writes. The 0 in its name is the version upgraded from.
    QCOMPARE(bytesOf(backup), before);
    // The same copy is among those 从备份恢复 offers.
    const std::vector<backup::Copy> copies = backup::list();
    QCOMPARE(int(copies.size()), 1);
    QCOMPARE(copies.front().kind, backup::Kind::BeforeUpgrade);
    QCOMPARE(bytesOf(copies.front().path), before);
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices.first().contains(QDir::toNativeSeparators(backup)), qPrintable(notices.first()));
    QCOMPARE(client(folder.ledger(), QStringLiteral("pragma user_version")),
             QString::number(migrations::latestVersion()));
    QCOMPARE(client(folder.ledger(), QStringLiteral(".dump tz"), true), rowsBefore);
    QCOMPARE(client(folder.ledger(), QStringLiteral("pragma integrity_check")), QStringLiteral("ok"));

    // Upgraded once: the next start says nothing and backs up nothing.
    {
        TData again;
        QCOMPARE(again.DataModuleCreate(), QStringList());
    }
    QCOMPARE(QDir(QFileInfo(backup).path()).entryList({QStringLiteral("*.bak")}), QStringList{QStringLiteral("Data.mdb.v0.bak")});

    // An upgraded ledger has the schema of one made new.
    const QString schemaQuery = QStringLiteral("select type, name, sql from sqlite_master order by name");
    const LedgerFolder fresh;
    QVERIFY(fresh.made());
    // Sorting by name takes out the order in which tables were created. The sql column is compared
    // as text, so an upgrade must end with definitions worded exactly like those of a new ledger.
    QCOMPARE(client(folder.ledger(), schemaQuery), client(fresh.ledger(), schemaQuery));
}

// A description the migrations do not make (its version never run, a name
// mistyped) would leave the program writing into a table that is not there.
void AppSchemaTest::aNewLedgerHasEveryDescribedTable()
{
    const LedgerFolder fresh;
    QVERIFY(fresh.made());
    for (const table::Table *description : table::all()) {
        const QString columns = client(
            fresh.ledger(),
            QStringLiteral("select group_concat(name, ',') from pragma_table_info('%1')").arg(description->tableName()));
        // A table a later version dropped is gone.
        QCOMPARE(columns, description->dropped ? QString() : description->names().join(QLatin1Char(',')));
    }
}

void AppSchemaTest::anExistingBackupIsNeverReplaced()
{
    LedgerFolder folder(0);
    QVERIFY(folder.made());
    const QByteArray before = bytesOf(folder.ledger());
    const QString earlier = folder.ledger() + QStringLiteral(".v0.bak");
    QFile file(earlier);
    // Takes the name the backup would get. The text is no database, so an overwritten file could
    // not pass for this one.
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("an earlier backup");
    file.close();

    TData data;
    const QStringList notices = data.DataModuleCreate();
    // With Data.mdb.v0.bak taken, the next copy gets "-2" after the version, and the notice has to
    // name that file.
    const QString backup = folder.ledger() + QStringLiteral(".v0-2.bak");
    QCOMPARE(bytesOf(earlier), QByteArray("an earlier backup"));
    QCOMPARE(bytesOf(backup), before);
    QVERIFY2(notices.value(0).contains(QDir::toNativeSeparators(backup)), qPrintable(notices.value(0)));
}

void AppSchemaTest::failedMigrationLeavesTheLedgerAsItWas_data()
{
    QTest::addColumn<int>("from");
    // `from` is the version the ledger starts at, `left` the one it stays at after the failure. In
    // the second row the shipped migrations succeed and are kept, so a ledger of version 0 ends at
    // the shipped version.
    QTest::addColumn<int>("left");
    QTest::newRow("current ledger, the new migration fails") << shippedVersion() << shippedVersion();
    QTest::newRow("first-release ledger, the last one fails") << 0 << shippedVersion();
}

void AppSchemaTest::failedMigrationLeavesTheLedgerAsItWas()
{
    QFETCH(int, from);
    QFETCH(int, left);
    // A migration that writes far more than the engine keeps in memory, so
    // that its pages reach the file before it fails.
    migrations::list().push_back(
        {shippedVersion() + 1, QStringLiteral("测试用"),
         QStringLiteral("create table extra (x);"
                        "insert into extra with recursive c(n) as (select 1 union all select n + 1 from c where n < 20000) "
                        "select randomblob(1000) from c;"
                        "update tz set SBSYDW = 'changed';"
                        "insert into nosuchtable values (1);")});
    // The appended script writes 20,000 blobs of 1,000 bytes, about 20 MB, then changes each row
    // of tz and fails in its last statement, so all that work has to be undone.
    LedgerFolder folder(from);
    QVERIFY(folder.made());
    // Only here can the bytes be compared, as no migration succeeds. In the other row the earlier
    // ones rightly change the file. The start below then fails on the same ledger a second time,
    // in the same way.
    if (from == left) {
        const QByteArray before = bytesOf(folder.ledger());
        TData data;
        QVERIFY_THROWS_EXCEPTION(AppError, data.DataModuleCreate());
        QCOMPARE(bytesOf(folder.ledger()), before);
    }
    TData data;
    try {
        data.DataModuleCreate();
        QFAIL("a failed migration was not reported");
    } catch (const AppError &error) {
        // The message names the one step that failed, not the whole way: a ledger that began at 0
        // is reported as failing from `left` to the version after it.
        QVERIFY2(error.text().contains(QStringLiteral("第 %1 版升级到第 %2 版（测试用）失败").arg(left).arg(shippedVersion() + 1)), qPrintable(error.text()));
        QVERIFY2(error.text().contains(QStringLiteral("nosuchtable")), qPrintable(error.text()));
    }
    QVERIFY(!data.isLedgerConnected());
    QCOMPARE(client(folder.ledger(), QStringLiteral("pragma user_version")), QString::number(left));
    QCOMPARE(client(folder.ledger(), QStringLiteral("select count(*) from sqlite_master where name = 'extra'")), QStringLiteral("0"));
    QCOMPARE(client(folder.ledger(), QStringLiteral("select count(*) from tz where SBSYDW = 'changed'")), QStringLiteral("0"));
    // Only a backup of a ledger that a migration did change is kept.
    const QStringList backups = QDir(QFileInfo(folder.ledger()).path()).entryList({QStringLiteral("*.bak")});
    QCOMPARE(backups, from == left ? QStringList() : QStringList{QStringLiteral("Data.mdb.v0.bak")});
}

void AppSchemaTest::newerLedgerOpensReadOnly()
{
    LedgerFolder folder;
    QVERIFY(folder.made());
    const int newer = migrations::latestVersion() + 1;
    // Only the number is raised and the tables stay as they were, so opening read-only rests on
    // the version alone.
    execOn(folder.ledger(), {QStringLiteral("pragma user_version = %1").arg(newer)});
    const QByteArray before = bytesOf(folder.ledger());

    TData data;
    const QStringList notices = data.DataModuleCreate();
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices.first().contains(QStringLiteral("第 %1 版").arg(newer)) && notices.first().contains(QStringLiteral("只读")),
             qPrintable(notices.first()));
    data.OpenLookupQuery(Statement(QStringLiteral("select count(*) n from tz")));
    QCOMPARE(data.Query1.text(QStringLiteral("n")), QStringLiteral("10"));
    try {
        ledger::deleteDevice(data, 1);
        QFAIL("a newer ledger was written");
    } catch (const AppError &error) {
        QVERIFY2(error.text().contains(QStringLiteral("只读")), qPrintable(error.text()));
    }
    // Neither the start, the query nor the refused deletion may touch the file, and without an
    // upgrade there is nothing to back up.
    QCOMPARE(bytesOf(folder.ledger()), before);
    QVERIFY(QDir(QFileInfo(folder.ledger()).path()).entryList({QStringLiteral("*.bak")}).isEmpty());
}

void AppSchemaTest::searchIgnoresOnlyTheCaseOfAsciiLetters_data()
{
    QTest::addColumn<QString>("stored");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("found");
    QTest::newRow("lower finds upper") << "A1" << "a1" << true;
    QTest::newRow("upper finds lower") << "xyz-9" << "XYZ-9" << true;
    QTest::newRow("mixed") << "MaB01" << "mAb01" << true;
    QTest::newRow("accented letters keep their case") << "ÉCOLE" << "école" << false;
    QTest::newRow("accented letters, same case") << "ÉCOLE" << "ÉCOLE" << true;
    QTest::newRow("greek keeps its case") << "ΑΒΓ" << "αβγ" << false;
    QTest::newRow("full-width keeps its case") << "ＡＢ" << "ａｂ" << false;
    QTest::newRow("no trimming") << "A1" << "a1 " << false;
    QTest::newRow("no partial match") << "A12" << "a1" << false;
}

void AppSchemaTest::searchIgnoresOnlyTheCaseOfAsciiLetters()
{
    QFETCH(QString, stored);
    QFETCH(QString, typed);
    QFETCH(bool, found);
    LedgerFolder folder;
    QVERIFY(folder.made());
    TData data;
    data.DataModuleCreate();
    const qint64 id = ledger::insertDevice(data, {{QStringLiteral("SBSYDW"), stored}, {QStringLiteral("SYDWDM"), stored},
                                                  {QStringLiteral("SBZCDB"), stored}, {QStringLiteral("CCBH"), stored}});
    // Each search fills one field and leaves three empty. An empty field must not be compared, or
    // a search by one column would find nothing.
    const QList<ledger::SearchValues> searches = {{typed, {}, {}, {}}, {{}, typed, {}, {}}, {{}, {}, typed, {}}, {{}, {}, {}, typed}};
    for (const ledger::SearchValues &values : searches) {
        data.OpenLookupQuery(ledger::searchStatement(data, values));
        // The ledger already holds ten devices, so a count of 1 also shows that the search did not
        // pick up one of those.
        QCOMPARE(data.Query1.recordCount(), found ? 1 : 0);
        if (found)
            QCOMPARE(data.Query1.text(QStringLiteral("ID")), QString::number(id));
    }
}

QTEST_GUILESS_MAIN(AppSchemaTest)
#include "app_schema_test.moc"

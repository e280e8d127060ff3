/*
 * Moves SQLite ledgers into databases of a temporary PostgreSQL cluster with
 * serverMigration::migrate() and then asks the server what arrived. Each test makes its own
 * program folder and its own database and shares only the cluster, without which init() skips it.
 * The tests of success compare values, row counts and digests on both sides; the tests of refusal
 * expect an AppError that names the reason and a target left as it was. Connections are used in an
 * inner block and removed from Qt's registry after it, since the tests reuse the name "target".
 */
#include "app_error.h"
#include "core_support.h"
#include "dialect.h"
#include "hostile_corpus.h"
#include "ledger.h"
#include "pg_cluster.h"
#include "schema.h"
#include "migrations.h"
#include "server_migration.h"
#include "server_schema.h"

#include <QCryptographicHash>
#include <QSqlError>
#include <QSqlQuery>
#include <memory>

// "迁移到服务器" into a throwaway cluster.
class AppServerMigrationTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PgCluster> m_cluster;

    // The rows of table tz on the server, ID → column → text.
    static QString serverText(QSqlDatabase db, qint64 id, const QString &column)
    {
        QSqlQuery query(db);
        // A column name cannot be bound as a value, so it is put into the text of the statement;
        // the ID is bound.
        query.prepare(QStringLiteral("select %1 from tz where ID = ?").arg(column));
        query.addBindValue(id);
        // A failed statement and an absent row give the same marker, which lets the test check
        // that a deleted device stayed away.
        if (!query.exec() || !query.next())
            return QStringLiteral("<missing>");
        // A NULL also reads as an empty string here, so nulls are checked by a query of their own.
        return query.value(0).toString();
    }

private slots:
    void initTestCase() { m_cluster = std::make_unique<PgCluster>(); }
    void cleanupTestCase() { m_cluster.reset(); }
    // A skip in init() skips the test function about to run, so without PostgreSQL each one is
    // reported as skipped and not as failed.
    void init() { SKIP_WITHOUT_POSTGRES(*m_cluster); }

    void hostileLedgerArrivesWholeWithItsIds();
    void nonEmptyTargetIsRefused();
    void attachmentsArriveByteForByte();
    void longValuesOfIndexedColumnsArrive();
    void refusedRowNamesItsField_data();
    void refusedRowNamesItsField();
};

void AppServerMigrationTest::hostileLedgerArrivesWholeWithItsIds()
{
    ProgramFolder folder;
    // Despite its name this also runs the changes that prepare the ledger. It stays open during
    // the migration and is asked for the table names afterwards.
    const DatabaseReader file(folder.ledger());
    // Gaps in the IDs and a high one: the server keeps them as they are.
    file.exec(QStringLiteral("delete from tz where ID = 2"));
    QList<qint64> ids;
    const QList<HostileValue> corpus = hostileCorpus();
    for (int i = 0; i < corpus.size(); ++i) {
        // Gives 1000, 1007, 1014 and so on. Had the server numbered the rows itself, the lookups
        // by ID further down would miss them.
        const qint64 id = 1000 + 7 * i;
        file.exec(QStringLiteral("insert into tz (ID, SBSYDW, CCBH, ZYWT) values (?, ?, ?, ?)"),
                  {id, corpus.at(i).text, corpus.at(i).text, QStringLiteral("第 %1 条").arg(i)});
        ids << id;
    }
    // 5000000000 does not fit into 32 bits, so the server's ID column has to be wider. The null
    // must arrive as a null, not as an empty text.
    file.exec(QStringLiteral("insert into tz (ID, CCBH) values (?, null)"), {qint64(5000000000)});
    file.exec(QStringLiteral("insert into bumen (bmmc, xzqh) values (?, null)"), {corpus.first().text});

    const QString database = m_cluster->createDatabase();
    {
        QSqlDatabase target = m_cluster->connect(database, QStringLiteral("target"));
        const QList<serverMigration::TableCheck> checks = serverMigration::migrate(folder.ledger(), target);
        QStringList tables;
        for (const auto &check : checks)
            tables << check.table;
        // The ledger's own tables first, then every table of the features, none left behind.
        QCOMPARE(tables.mid(0, 3), QStringList({QStringLiteral("tz"), QStringLiteral("bumen"), QStringLiteral("tzsbmlgl")}));
        const QStringList fileTables =
            file.scalar(QStringLiteral("select group_concat(name, ',') from (select name from sqlite_master"
                                       " where type = 'table' and name not like 'sqlite_%' order by name)"))
                .toString()
                .split(QLatin1Char(','));
        // The order of the first three tables is checked above; here only the set counts, so a
        // sorted copy is compared with the names from the file.
        QStringList sortedTables = tables;
        sortedTables.sort();
        QCOMPARE(sortedTables, fileTables);

        // The same check on the file, computed again from outside the migration.
        QSqlDatabase source = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("source"));
        source.setDatabaseName(folder.ledger());
        QVERIFY(source.open());
        for (const auto &check : checks) {
            QStringList columns;
            QSqlQuery info(source);
            // The columns come from the file in their own order, and the same list goes to both
            // engines, so that both checksums cover the same values in the same sequence.
            QVERIFY(info.exec(QStringLiteral("select name from pragma_table_info('%1') order by cid").arg(check.table)));
            while (info.next())
                columns << info.value(0).toString();
            const auto fromFile = serverMigration::check(source, check.table, columns);
            const auto onServer = serverMigration::check(target, check.table, columns);
            QCOMPARE(onServer.rows, fromFile.rows);
            QCOMPARE(onServer.checksum, fromFile.checksum);
            // The checksum migrate() reported has to be that of the file too, not merely one on
            // which the two calls above agree.
            QCOMPARE(check.checksum, fromFile.checksum);
        }
        source.close();
        // Assigning an empty handle lets go of the last reference to the connection, which
        // removeDatabase() needs. The `info` queries ended with the loop.
        source = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("source"));

        for (int i = 0; i < corpus.size(); ++i)
            QCOMPARE(serverText(target, ids.at(i), QStringLiteral("SBSYDW")), corpus.at(i).text);
        QVERIFY(serverText(target, 2, QStringLiteral("CCBH")) == QStringLiteral("<missing>"));
        QSqlQuery null(target);
        // The server decides whether the value is null, since serverText() could not tell it from
        // an empty text.
        QVERIFY(null.exec(QStringLiteral("select CCBH is null from tz where ID = 5000000000")) && null.next());
        QVERIFY(null.value(0).toBool());

        // The next device takes a number past the highest.
        QSqlQuery insert(target);
        // PostgreSQL does not move an ID sequence on when rows come with their own IDs. The
        // migration has to set it past the highest one: after 5000000000 the next must be
        // 5000000001, or a later insert could meet an ID in use.
        QVERIFY2(insert.exec(QStringLiteral("insert into tz (CCBH) values ('new') returning ID")), qPrintable(insert.lastError().text()));
        QVERIFY(insert.next());
        QCOMPARE(insert.value(0).toLongLong(), qint64(5000000001));
        target.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("target"));
}

void AppServerMigrationTest::nonEmptyTargetIsRefused()
{
    ProgramFolder folder;
    const QString database = m_cluster->createDatabase();
    {
        QSqlDatabase target = m_cluster->connect(database, QStringLiteral("target"));
        // Both statements go in one call, which PostgreSQL accepts for a query without bound
        // values.
        QVERIFY(QSqlQuery(target).exec(QStringLiteral("create table notes (t text); insert into notes values ('mine')")));
        try {
            serverMigration::migrate(folder.ledger(), target);
            QFAIL("migrated into a database that holds data");
        } catch (const AppError &error) {
            QVERIFY2(error.text().contains(QStringLiteral("不是空的")), qPrintable(error.text()));
        }
        // The refusal has to come before anything is cleared: the foreign table and its row are
        // still there.
        QSqlQuery notes(target);
        QVERIFY(notes.exec(QStringLiteral("select t from notes")) && notes.next());
        QCOMPARE(notes.value(0).toString(), QStringLiteral("mine"));
        target.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("target"));
}

void AppServerMigrationTest::attachmentsArriveByteForByte()
{
    ProgramFolder folder;
    // Not text in any encoding: NUL, bytes no UTF-8 holds, a lone lead byte.
    QByteArray scan("%PDF-1.4\x00\xff\xfe\xc3", 13);
    // 131 is odd, so 256 steps in a row give each byte value once; 4,096 steps go through all of
    // them 16 times.
    for (int i = 0; i < 4096; ++i)
        scan += char((i * 131) & 0xff);
    // The length is given because these are bytes, not text. The line endings inside the PNG
    // signature would show a conversion on the way.
    const QByteArray photo = QByteArray("\x89PNG\r\n\x1a\n\x80\x81", 10);
    const DatabaseReader file(folder.ledger());
    file.exec(QStringLiteral("insert into fj (SBID, MC, LX, DX, NR) values (1, 'a.pdf', 'pdf', ?, ?)"), {scan.size(), scan});
    // An attachment without content: its null must not turn into an empty value of zero bytes.
    file.exec(QStringLiteral("insert into fj (SBID, MC, LX, DX, NR) values (1, 'empty.pdf', 'pdf', 0, null)"));
    file.exec(QStringLiteral("insert into operators (id, name, id_number, item, certificate_number, issued, expires) "
                             "values (5, '张三', '110101199003070014', 'N1', 'C1', '2024-01-01', '2028-01-01')"));
    file.exec(QStringLiteral("insert into operator_attachments (operator_id, file_name, kind, content) values (5, 'b.png', 'png', ?)"),
              {photo});
    const QString database = m_cluster->createDatabase();
    {
        QSqlDatabase target = m_cluster->connect(database, QStringLiteral("target"));
        const QList<serverMigration::TableCheck> checks = serverMigration::migrate(folder.ledger(), target);
        QVERIFY(!checks.isEmpty());
        // The server's own digest of what it holds.
        QSqlQuery stored(target);
        // md5() runs on the server over the stored bytes, so the comparison does not depend on how
        // the driver hands binary values back. The order by ID puts a.pdf first and empty.pdf
        // second.
        QVERIFY(stored.exec(QStringLiteral("select md5(NR), NR is null from fj order by ID")));
        QVERIFY(stored.next());
        QCOMPARE(stored.value(0).toByteArray(), QCryptographicHash::hash(scan, QCryptographicHash::Md5).toHex());
        QVERIFY(stored.next());
        QVERIFY(stored.value(1).toBool());
        QVERIFY(stored.exec(QStringLiteral("select content from operator_attachments")) && stored.next());
        QCOMPARE(stored.value(0).toByteArray(), photo);

        // One byte changed where text would read the same is a different table.
        const QStringList columns = {QStringLiteral("ID"), QStringLiteral("SBID"), QStringLiteral("MC"), QStringLiteral("NR")};
        const QByteArray before = serverMigration::check(target, QStringLiteral("fj"), columns).checksum;
        QByteArray changed = scan;
        // Index 8 holds the NUL and index 9 the byte ff. Neither ff nor fd can occur in UTF-8, so
        // a checksum made over decoded text would see the same replacement character twice and
        // miss the change.
        changed[9] = '\xfd';
        QSqlQuery update(target);
        QVERIFY(update.prepare(QStringLiteral("update fj set NR = ? where MC = 'a.pdf'")));
        update.addBindValue(changed);
        QVERIFY(update.exec());
        QVERIFY(serverMigration::check(target, QStringLiteral("fj"), columns).checksum != before);
        // Empty queries take the place of those that still hold results, so nothing uses the
        // connection when it is closed.
        stored = QSqlQuery();
        update = QSqlQuery();
        target.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("target"));
}

void AppServerMigrationTest::longValuesOfIndexedColumnsArrive()
{
    ProgramFolder folder;
    // Far past what one b-tree entry holds (about 2,700 bytes).
    // Varied, so that the server cannot compress them into an entry.
    QString name = QStringLiteral("广州港股份有限公司");
    QString code = QStringLiteral("X");
    // The name grows to 3,009 characters of three UTF-8 bytes each, about 9,000 bytes, and the
    // code to 3,001 bytes of ASCII. The added characters run from 4e00 to at most 9c1f, all within
    // the CJK ideographs.
    for (int i = 0; i < 3000; ++i) {
        name += QChar(0x4e00 + (i * 7919) % 20000);
        code += QChar(QLatin1Char("0123456789ABCDEFGHJKLMNPQRSTUVWXYZ"[(i * i + 7 * i) % 34]));
    }
    const DatabaseReader file(folder.ledger());
    file.exec(QStringLiteral("insert into tz (ID, SBSYDW, SYDWDM, SBZCDB, CCBH) values (77, ?, ?, ?, ?)"), {name, code, code, code});
    file.exec(QStringLiteral("insert into jyjl (SBID, RQPX, JYRQ) values (77, ?, '2024-01-01')"), {code});
    const QString database = m_cluster->createDatabase();
    {
        QSqlDatabase target = m_cluster->connect(database, QStringLiteral("target"));
        // Caught here so that a refusal shows its message in the test's report.
        try {
            serverMigration::migrate(folder.ledger(), target);
        } catch (const AppError &error) {
            QFAIL(qPrintable(error.text()));
        }
        // Found by the combined search's comparison, ASCII case ignored.
        QSqlQuery found(target);
        QVERIFY(found.prepare(QStringLiteral("select ID from tz where ")
                              + dialect::driverOf(target).equalsIgnoringAsciiCase(QStringLiteral("CCBH"))));
        // The stored code has capital letters only, so finding it by its lower-case form needs the
        // comparison that ignores ASCII case, over the full length.
        found.addBindValue(code.toLower());
        QVERIFY(found.exec() && found.next());
        QCOMPARE(found.value(0).toLongLong(), qint64(77));
        // And by its index, as the search asks it.
        QVERIFY(QSqlQuery(target).exec(QStringLiteral("set enable_seqscan = off")));
        // On a table this small the planner would rather read all rows. With sequential scans
        // discouraged for this session, the plan shows whether the index can serve the comparison
        // at all.
        QSqlQuery plan(target);
        // PostgreSQL uses an index on an expression only where the query contains that same
        // expression, so translate() and both alphabets must match the index definition.
        QVERIFY(plan.exec(QStringLiteral("explain select ID from tz where translate(CCBH, 'ABCDEFGHIJKLMNOPQRSTUVWXYZ', "
                                         "'abcdefghijklmnopqrstuvwxyz') = translate(cast('x' as text), "
                                         "'ABCDEFGHIJKLMNOPQRSTUVWXYZ', 'abcdefghijklmnopqrstuvwxyz')")));
        QString steps;
        while (plan.next())
            steps += plan.value(0).toString();
        QVERIFY2(steps.contains(QStringLiteral("tz_ccbh_nocase")), qPrintable(steps));
        plan = QSqlQuery();
        found = QSqlQuery();
        target.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("target"));

    // A server ledger of the version before takes such values after its upgrade.
    const QString older = m_cluster->createDatabase();
    {
        QSqlDatabase db = m_cluster->connect(older, QStringLiteral("older"));
        // Version 6 made these indexes take values of any length.
        const int previous = 5;
        serverSchema::create(db, previous);
        QSqlQuery insert(db);
        QVERIFY(insert.prepare(QStringLiteral("insert into tz (SBSYDW) values (?)")));
        insert.addBindValue(name);
        // The refusal at version 5 proves that the value is long enough to matter; without it the
        // success after the upgrade would show nothing.
        QVERIFY(!insert.exec());
        // upgrade() returns the version it started from, here 5.
        QCOMPARE(serverSchema::upgrade(db, migrations::latestVersion()), previous);
        // The statement prepared before the upgrade is run again, with its value bound anew for
        // the second run.
        insert.addBindValue(name);
        QVERIFY2(insert.exec(), qPrintable(insert.lastError().text()));
        insert = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("older"));
}

void AppServerMigrationTest::refusedRowNamesItsField_data()
{
    // A file prepared elsewhere: a table without the program's constraints.
    const QString loose = QStringLiteral("create table loose as select * from %1; drop table %1; alter table loose rename to %1;");
    // `prepare` holds statements for the ledger file, separated by semicolons, and `message` a
    // part of the error they must lead to. "create table as select" copies columns and rows but no
    // constraints, so a row the program's own table would refuse can be stored after it.
    QTest::addColumn<QString>("prepare");
    QTest::addColumn<QString>("message");
    // SQLite keeps a NUL inside a text, while PostgreSQL has no text that contains one.
    QTest::newRow("nul in text") << QStringLiteral("insert into tz (ID, SBSYDW) values (77, '叉车' || char(0) || '尾')")
                                 << QStringLiteral("设备（序号 77）的字段“使用单位名称”含有空字符");
    QTest::newRow("bytes") << QStringLiteral("insert into tz (ID, SBSYDW) values (77, X'00ff01')")
                           << QStringLiteral("设备（序号 77）的字段“使用单位名称”存的是二进制数据");
    // SQLite leaves 'abc' as text even in an integer column, because it does not read as a number;
    // the server's column could not take it.
    QTest::newRow("text in a number column")
        << QStringLiteral("insert into vehicle_operators (device_id, operator_id, role) values (1, 'abc', '操作人员')")
        << QStringLiteral("“设备作业人员”第 1 行的字段“operator_id”存的“abc”不是整数");
    QTest::newRow("empty required field")
        << loose.arg(QStringLiteral("operators"))
               + QStringLiteral("insert into operators (id, name, id_number, item, certificate_number, issued, expires) "
                                "values (9, null, 'x', 'N1', 'c', '2024-01-01', '2028-01-01')")
        << QStringLiteral("“作业人员台账”第 1 行的字段“姓名”");
    // The first row is fine by itself. The second 安全员 of device 1 is the one refused, so the
    // message has to name row 2.
    QTest::newRow("second safety officer")
        << loose.arg(QStringLiteral("vehicle_operators"))
               + QStringLiteral("insert into vehicle_operators (device_id, operator_id, role) values (1, 1, '安全员'), (1, 2, '安全员')")
        << QStringLiteral("“设备作业人员”第 2 行的字段“device_id”");
    QTest::newRow("bytes in a record's date")
        << QStringLiteral("insert into jyjl (SBID, JYRQ) values (1, X'00ff')")
        << QStringLiteral("的字段“检验日期”存的是二进制数据");
}

void AppServerMigrationTest::refusedRowNamesItsField()
{
    QFETCH(QString, prepare);
    QFETCH(QString, message);
    ProgramFolder folder;
    {
        const DatabaseReader file(folder.ledger());
        // Splitting at each semicolon works as long as no value in the rows above contains one.
        for (const QString &statement : prepare.split(QLatin1Char(';'), Qt::SkipEmptyParts))
            file.exec(statement);
    }
    const QString database = m_cluster->createDatabase();
    {
        QSqlDatabase target = m_cluster->connect(database, QStringLiteral("target"));
        try {
            serverMigration::migrate(folder.ledger(), target);
            QFAIL("migrated");
        } catch (const AppError &error) {
            QVERIFY2(error.text().contains(message), qPrintable(error.text()));
            QVERIFY(error.text().contains(QStringLiteral("没有迁移任何数据")));
        }
        QSqlQuery tables(target);
        QVERIFY(tables.exec(QStringLiteral("select count(*) from pg_tables where schemaname = current_schema()")) && tables.next());
        // Not even empty tables may remain, so the creation of the schema is undone together with
        // the rows, and the same database could be used for another try.
        QCOMPARE(tables.value(0).toInt(), 0);
        tables = QSqlQuery();
        target.close();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("target"));
}

LUTING_CORE_TEST_MAIN(AppServerMigrationTest)
#include "app_server_migration_test.moc"

/*
 * Checks that a ledger changed by another program is either refused with its bytes untouched, or
 * opened with its triggers and views having no effect. The data rows give the SQL run on the file
 * through a plain connection before TData opens it, whether opening must fail, and words that the
 * error or notice must contain. A last test cuts off a statement that would never end.
 */
#include "app_error.h"
#include "core_support.h"
#include "data_module.h"
#include "ledger.h"
#include "migrations.h"
#include "paths.h"
#include "schema.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>
#include <QUuid>

namespace {

// The statements another program ran on the ledger, on a plain connection.
bool execOn(const QString &path, const QStringList &statements)
{
    // Qt keeps connections in one table by name; a fresh name cannot replace a connection that is
    // in use.
    const QString name = QUuid::createUuid().toString();
    bool done = true;
    {
        // The inner block ends the life of the database and query objects before removeDatabase,
        // which requires that none still uses the connection.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        done = db.open();
        for (const QString &statement : statements) {
            QSqlQuery query(db);
            // After a failure the remaining statements are skipped, because they build on one
            // another: dropping tz_old after a failed copy would lose the rows.
            if (done && !query.exec(statement)) {
                qWarning("%s: %s", qPrintable(statement), qPrintable(query.lastError().text()));
                done = false;
            }
        }
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return done;
}

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// tz made anew from its rows, as another program may rebuild it.
QStringList rebuiltTz(const QString &definitionTail, const QString &columns = QStringLiteral("*"))
{
    // The order matters: the old table gives up its name, its indexes go because they would follow
    // it and keep their names taken, then the new tz is created, filled and the old one dropped.
    // `definitionTail` is the complete create statement.
    return {QStringLiteral("alter table tz rename to tz_old"),
            QStringLiteral("drop index if exists tz_sbsydw_nocase"), QStringLiteral("drop index if exists tz_sydwdm_nocase"),
            QStringLiteral("drop index if exists tz_sbzcdb_nocase"), QStringLiteral("drop index if exists tz_ccbh_nocase"),
            definitionTail, QStringLiteral("insert into tz select %1 from tz_old").arg(columns),
            QStringLiteral("drop table tz_old")};
}

} // namespace

class AppHostileLedgerTest : public QObject
{
    Q_OBJECT

private slots:
    void hostileLedgerIsRefusedOrMadeHarmless_data();
    void hostileLedgerIsRefusedOrMadeHarmless();
    void endlessStatementIsStopped();
};

void AppHostileLedgerTest::hostileLedgerIsRefusedOrMadeHarmless_data()
{
    QTest::addColumn<QStringList>("statements");
    QTest::addColumn<bool>("refused");
    QTest::addColumn<QString>("says");

    // "where 0" takes over the column names without rows. A table made from a select has no
    // primary key, so ID becomes an ordinary column.
    const QString plainTz = QStringLiteral("create table tz as select * from tz_old where 0");
    // If it ran, one insert would leave a single row in the table.
    QTest::newRow("trigger on insert deletes other rows")
        << QStringList{QStringLiteral("create trigger wipe after insert on tz begin delete from tz where ID <> new.ID; end")}
        << false << "触发器“wipe”";
    QTest::newRow("trigger on update changes the key")
        << QStringList{QStringLiteral("create trigger renumber after update on tz begin update tz set ID = ID + 1000; end")}
        << false << "触发器“renumber”";
    QTest::newRow("view of another name")
        << QStringList{QStringLiteral("create view spy as select * from tz")} << false << "视图“spy”";
    QTest::newRow("view named tz")
        << QStringList{QStringLiteral("alter table tz rename to tz_data"), QStringLiteral("create view tz as select * from tz_data")}
        << true << "视图";
    // Joined with the endless counter, the view returns real devices again and again, so it must
    // be refused without reading it to the end.
    QTest::newRow("endless recursive view named tz")
        << QStringList{QStringLiteral("alter table tz rename to tz_data"),
                       QStringLiteral("create view tz as with recursive c(n) as (select 1 union all select n + 1 from c) "
                                      "select tz_data.* from c, tz_data")}
        << true << "视图";
    QTest::newRow("no table tz") << QStringList{QStringLiteral("drop table tz")} << true << "没有设备表 tz";
    QTest::newRow("tz without integer primary key") << rebuiltTz(plainTz) << true << "INTEGER PRIMARY KEY";
    // The copied row is accepted only because the rebuilt table has no key; the same holds for the
    // ID of 2.5 below.
    QTest::newRow("duplicate ID")
        << (rebuiltTz(plainTz) << QStringLiteral("insert into tz select * from tz where ID = 1")) << true
        << "INTEGER PRIMARY KEY";
    QTest::newRow("fractional ID")
        << (rebuiltTz(plainTz) << QStringLiteral("update tz set ID = 2.5 where ID = 2")) << true << "INTEGER PRIMARY KEY";
    // This must match the wording in createTz() exactly. Otherwise replace() changes nothing, and
    // the next row would test an ordinary table.
    const QString key = QStringLiteral("integer primary key autoincrement");
    QTest::newRow("ID a key of text")
        << rebuiltTz(ledgerFile::driver().createTz().replace(key, QStringLiteral("text primary key"))) << true
        << "INTEGER PRIMARY KEY";
    // SQLite does not allow autoincrement in a table without rowid, so that word goes too. The ID
    // is still declared as an integer primary key here, so the declaration alone is not enough to
    // accept a table.
    QTest::newRow("table without row numbers")
        << rebuiltTz(ledgerFile::driver().createTz().replace(key, QStringLiteral("integer primary key"))
                     + QStringLiteral(" without rowid"))
        << true << "INTEGER PRIMARY KEY";
}

void AppHostileLedgerTest::hostileLedgerIsRefusedOrMadeHarmless()
{
    QFETCH(QStringList, statements);
    QFETCH(bool, refused);
    QFETCH(QString, says);
    LedgerFolder folder;
    QVERIFY(folder.made());
    QVERIFY(execOn(folder.ledger(), statements));
    // Taken after the foreign statements, so it is the changed ledger that must stay as it is.
    const QByteArray before = bytesOf(folder.ledger());

    TData data;
    if (refused) {
        try {
            data.DataModuleCreate();
            QFAIL("a hostile ledger was opened");
        } catch (const AppError &error) {
            QVERIFY2(error.text().contains(QStringLiteral("不能使用")) && error.text().contains(says), qPrintable(error.text()));
        }
        QVERIFY(!data.isLedgerConnected());
        QCOMPARE(bytesOf(folder.ledger()), before);
        return;
    }

    const QStringList notices = data.DataModuleCreate();
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices.first().contains(says), qPrintable(notices.first()));
    data.OpenLookupQuery(ledger::listStatement());
    QCOMPARE(data.Query1.recordCount(), 10);
    // Opening and listing must not write, not even to remove the trigger or view. The comparison
    // has to come before the changes below.
    QCOMPARE(bytesOf(folder.ledger()), before);

    // The ledger's own code never runs: a change touches its row only.
    const qint64 id = ledger::insertDevice(data, {{QStringLiteral("SBSYDW"), QStringLiteral("新单位")}});
    // One row changed, the device itself. The renumbering trigger would have moved it to 1003.
    QCOMPARE(ledger::updateDevice(data, 3, {{QStringLiteral("CCBH"), QStringLiteral("X3")}}), 1);
    data.OpenLookupQuery(Statement(QStringLiteral("select count(*) n, max(ID) m from tz")));
    // 10 devices and the new one make 11, which the wiping trigger would have cut to 1. The
    // highest ID must be the one insertDevice returned, which renumbering would have raised by
    // 1000.
    QCOMPARE(data.Query1.text(QStringLiteral("n")), QStringLiteral("11"));
    QCOMPARE(data.Query1.text(QStringLiteral("m")), QString::number(id));
    // In the row with the view, spy exists in the file and must still not be readable; in the
    // trigger rows there is no such name, so the statement fails there as well.
    QVERIFY_THROWS_EXCEPTION(AppError, data.OpenLookupQuery(Statement(QStringLiteral("select * from spy"))));
}

void AppHostileLedgerTest::endlessStatementIsStopped()
{
    LedgerFolder folder;
    QVERIFY(folder.made());
    TData data;
    data.DataModuleCreate();
    // The limit is shared by all of TData, so the old value is kept and put back.
    const int limit = TData::statementTimeLimit();
    TData::setStatementTimeLimit(300);
    QElapsedTimer timer;
    timer.start();
    QString message;
    try {
        // The count needs the last row of an endless series, so the statement cannot return by
        // itself.
        data.OpenLookupQuery(Statement(QStringLiteral(
            "with recursive c(n) as (select 1 union all select n + 1 from c) select count(*) from c")));
    } catch (const AppError &error) {
        message = error.text();
    }
    const qint64 elapsed = timer.elapsed();
    // Restored before the checks, because a failed QVERIFY2 leaves the function at once.
    TData::setStatementTimeLimit(limit);
    QVERIFY2(message.contains(QStringLiteral("运行时间过长")), qPrintable(message));
    // Far above the limit of 300, so a slow machine passes while a statement that is not stopped
    // fails.
    QVERIFY2(elapsed < 20000, qPrintable(QString::number(elapsed)));
    // The next statement runs as usual.
    data.OpenLookupQuery(ledger::listStatement());
    // Being cut off ends the statement, not the connection.
    QCOMPARE(data.Query1.recordCount(), 10);
}

QTEST_GUILESS_MAIN(AppHostileLedgerTest)
#include "app_hostile_ledger_test.moc"

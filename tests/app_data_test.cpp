/*
 * Tests the data layer on a program folder: the column catalogue, lookups and writes, the errors
 * for a missing, damaged or locked ledger, connection settings, paths and date texts. The database
 * tests make the folder first, let DataModuleCreate open the ledger in it, and use a separate
 * DatabaseReader where the file must be read or changed behind TData's back. The expected counts
 * and IDs come from the devices the folder starts with, so a change to those rows changes the
 * numbers here.
 */
#include "app_error.h"
#include "date_text.h"
#include "device_query.h"
#include "paths.h"
#include "schema.h"
#include "core_support.h"

#include <QDir>
#include <QFile>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>

class AppDataTest : public QObject
{
    Q_OBJECT

private slots:
    void catalogueHasTheColumnsInOrder();
    void lookupCountIsRightAtOnceAndExecClosesIt();
    void fieldsByNameWithoutCaseNullAsEmpty();
    void emptyTextIsStoredAsTextNotNull();
    void deleteMatchingNoRowIsSilent();
    void missingLedgerIsAnErrorAndNotCreated();
    void garbageLedgerIsAnErrorAndLeftAsItWas();
    void lockedLedgerIsWaitedForThenReported();
    void locateReadsTheLedgerAsItIsNow();
    void connectionsTreatTheFileAsDataOnly();
    void dataFilesAreFoundBesideTheExecutable();
    void dateTextRoundTrip_data();
    void dateTextRoundTrip();
    void dateTextReadsOtherForms();
};

void AppDataTest::catalogueHasTheColumnsInOrder()
{
    // The three sizes hang together: 82 data columns less the seven unedited names checked below
    // leave the 75 of the form. A new column changes these numbers and perhaps the position 46,
    // which counts from zero.
    QCOMPARE(schema::allColumnNames().size(), 83);
    QCOMPARE(schema::dataColumnNames().size(), 82);
    QCOMPARE(schema::formColumnNames().size(), 75);
    QCOMPARE(schema::allColumnNames().first(), QStringLiteral("ID"));
    QCOMPARE(schema::allColumnNames().at(46), QStringLiteral("SBZCDB"));
    QCOMPARE(schema::allColumnNames().last(), QStringLiteral("GSGLDM"));
    for (const char *unedited : {"SJDW", "SJDWDM", "ZZDWDH", "ZZZGZS", "AZDW", "AZDWDM", "ZZZGZSH"})
        QVERIFY(!schema::formColumnNames().contains(QLatin1String(unedited)));
    // The catalogue spells its names in capitals, so this lookup passes only if case is ignored.
    QVERIFY(schema::find(QStringLiteral("sydwdm")));

    // The shipped file has exactly the catalogue's columns, in its order.
    ProgramFolder folder;
    DatabaseReader reader(folder.ledger());
    QStringList stored;
    // Sorting by cid gives the order of the columns in the table itself. DatabaseReader returns
    // its keys in capitals, hence NAME below for the selected `name`.
    for (const QVariantMap &row : reader.rows(QStringLiteral("select name from pragma_table_info('tz') order by cid")))
        stored << row.value(QStringLiteral("NAME")).toString();
    QCOMPARE(stored, schema::allColumnNames());
}

void AppDataTest::lookupCountIsRightAtOnceAndExecClosesIt()
{
    ProgramFolder folder;
    TData data;
    data.DataModuleCreate();
    data.OpenLookupQuery(Statement(QStringLiteral("select bmmc,xzqh from bumen order by xzqh")));
    // Counted before any next(): Qt's SQLite driver does not report the size of a result, so the
    // number cannot be taken from it.
    QCOMPARE(data.Query1.recordCount(), 11);
    QCOMPARE(data.Query1.text(QStringLiteral("xzqh")), QStringLiteral("440103"));
    QCOMPARE(data.Query1.text(QStringLiteral("BMMC")), QStringLiteral("荔湾区"));
    // Opening already stands on the first row, so one next() reaches the second.
    data.Query1.next();
    QCOMPARE(data.Query1.text(QStringLiteral("bmmc")), QStringLiteral("越秀区"));

    data.ExecLedgerSql(Statement(QStringLiteral("delete from tz where ID = ?"), {bind::id(1)}));
    // A write closes the open lookup, and a closed query counts 0 rows rather than keeping the old
    // 11.
    QVERIFY(!data.Query1.isOpen());
    QCOMPARE(data.Query1.recordCount(), 0);
}

void AppDataTest::fieldsByNameWithoutCaseNullAsEmpty()
{
    ProgramFolder folder;
    TData data;
    data.DataModuleCreate();
    data.OpenLookupQuery(Statement(QStringLiteral("select * from tz where ID = ?"), {bind::id(1)}));
    const Record &row = data.Query1.current();
    QCOMPARE(row.text(QStringLiteral("sydwdm")), row.text(QStringLiteral("SYDWDM")));
    QCOMPARE(row.text(QStringLiteral("id")), QStringLiteral("1"));
    QVERIFY(row.isNull(QStringLiteral("SJDW")));
    QCOMPARE(row.text(QStringLiteral("SJDW")), QString());
    // QCOMPARE takes a null and an empty QString as equal, so the line above cannot tell them
    // apart; this one requires the empty, non-null kind for a NULL column.
    QVERIFY(!row.text(QStringLiteral("SJDW")).isNull());
    QCOMPARE(row.date(QStringLiteral("JYRQ")), std::optional<QDate>(QDate(2024, 3, 1)));
    // An unknown name must throw; read as empty text, a misspelt column would look like a blank
    // field.
    QVERIFY_THROWS_EXCEPTION(AppError, row.text(QStringLiteral("NOSUCHCOLUMN")));
}

void AppDataTest::emptyTextIsStoredAsTextNotNull()
{
    ProgramFolder folder;
    TData data;
    data.DataModuleCreate();
    // Qt binds a null QString as SQL NULL, so the first value shows that it is turned into empty
    // text on the way. The second holds a quote and a statement, which must be stored letter for
    // letter because values are bound and not pasted into the SQL.
    data.ExecLedgerSql(Statement(QStringLiteral("insert into tz (SBSYDW, SYDWDM) values (?, ?)"),
                                 {QString(), QStringLiteral("x'); drop table tz; --")}));
    DatabaseReader reader(folder.ledger());
    // The highest ID belongs to the row just inserted. typeof tells stored text from NULL, which
    // the value read back as a string would not.
    const QVariantMap row = reader.rows(QStringLiteral("select SBSYDW, typeof(SBSYDW) t, SYDWDM from tz order by ID desc limit 1")).first();
    QCOMPARE(row.value(QStringLiteral("T")).toString(), QStringLiteral("text"));
    QCOMPARE(row.value(QStringLiteral("SYDWDM")).toString(), QStringLiteral("x'); drop table tz; --"));
}

void AppDataTest::deleteMatchingNoRowIsSilent()
{
    ProgramFolder folder;
    TData data;
    data.DataModuleCreate();
    // No match is reported as 0 changed rows, not as an error.
    QCOMPARE(data.ExecLedgerSql(Statement(QStringLiteral("delete from tz where ID = ?"), {bind::id(99999)})), 0);
}

void AppDataTest::missingLedgerIsAnErrorAndNotCreated()
{
    ProgramFolder folder;
    QVERIFY(QFile::remove(folder.ledger()));
    TData data;
    try {
        data.DataModuleCreate();
        QFAIL("opening a missing ledger succeeded");
    } catch (const AppError &error) {
        QVERIFY2(error.text().contains(QStringLiteral("无法打开数据库文件")), qPrintable(error.text()));
    }
    // SQLite by default creates a file that is not there when opening it, which would leave an
    // empty ledger in place of the missing one.
    QVERIFY(!QFile::exists(folder.ledger()));
    QVERIFY(!data.isLedgerConnected());
}

void AppDataTest::garbageLedgerIsAnErrorAndLeftAsItWas()
{
    ProgramFolder folder;
    QFile file(folder.ledger());
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // SQLite checks the file header at the first read and not on opening, so an open call that
    // succeeds proves nothing about these 5000 bytes.
    const QByteArray garbage(5000, 'x');
    file.write(garbage);
    file.close();
    TData data;
    try {
        data.DataModuleCreate();
        QFAIL("opening a garbage ledger succeeded");
    } catch (const AppError &error) {
        QVERIFY2(error.text().contains(QStringLiteral("损坏")), qPrintable(error.text()));
    }
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), garbage);
}

void AppDataTest::lockedLedgerIsWaitedForThenReported()
{
    ProgramFolder folder;
    TData data;
    data.DataModuleCreate();
    DatabaseReader other(folder.ledger());
    // "begin immediate" takes the write lock at once, and this connection holds it until the
    // commit below. Other connections can still read but not write.
    other.exec(QStringLiteral("begin immediate"));
    other.exec(QStringLiteral("update tz set CCBH = 'other' where ID = 2"));
    QElapsedTimer timer;
    timer.start();
    try {
        data.ExecLedgerSql(Statement(QStringLiteral("delete from tz where ID = ?"), {bind::id(1)}));
        QFAIL("writing a locked ledger succeeded");
    } catch (const AppError &error) {
        QVERIFY2(error.text().contains(QStringLiteral("占用")), qPrintable(error.text()));
    }
    // Shows that the write waited for the lock instead of failing at once. Half the timeout leaves
    // room for inexact waiting.
    QVERIFY(timer.elapsed() >= TData::busyTimeout() / 2);
    other.exec(QStringLiteral("commit"));
    // The result 1 proves two things: the refused delete had left row 1 in place, and the
    // connection can write again once the lock is gone.
    QCOMPARE(data.ExecLedgerSql(Statement(QStringLiteral("delete from tz where ID = ?"), {bind::id(1)})), 1);
}

void AppDataTest::locateReadsTheLedgerAsItIsNow()
{
    ProgramFolder folder;
    TData data;
    data.DataModuleCreate();
    DeviceQuery query(data);
    query.open(Statement(QStringLiteral("select * from tz where SYDWDM = ? order by id"), {QStringLiteral("91440112MA005")}));
    QCOMPARE(query.recordCount(), 2);
    QCOMPARE(query.idAt(0), 5);

    DatabaseReader other(folder.ledger());
    other.exec(QStringLiteral("update tz set SBMC = 'changed' where ID = 5"));
    // The query was opened before the other connection's update, so seeing the new value means
    // that locating reads the row again. The ID is given as text here and as a number further
    // down.
    query.locate(QStringLiteral("5"));
    QCOMPARE(query.text(QStringLiteral("sbmc")), QStringLiteral("changed"));
    QCOMPARE(query.current().names().size(), 83);

    other.exec(QStringLiteral("delete from tz where ID = 6"));
    // Row 6 was listed at open() but is gone now. Locating it throws and leaves no current record,
    // so fields of the row located before cannot be taken for it.
    QVERIFY_THROWS_EXCEPTION(AppError, query.locate(6));
    QVERIFY(!query.hasCurrent());
}

void AppDataTest::connectionsTreatTheFileAsDataOnly()
{
    ProgramFolder folder;
    TData data;
    data.DataModuleCreate();
    QSqlQuery trusted(data.ledger());
    // With trusted_schema off, SQLite keeps views and triggers stored in the file from calling
    // functions not marked as harmless.
    QVERIFY(trusted.exec(QStringLiteral("pragma trusted_schema")) && trusted.next());
    QCOMPARE(trusted.value(0).toInt(), 0);
    // Defensive: the schema cannot be rewritten by hand.
    QSqlQuery(data.ledger()).exec(QStringLiteral("pragma writable_schema = on"));
    QSqlQuery rewrite(data.ledger());
    QVERIFY(!rewrite.exec(QStringLiteral("update sqlite_master set sql = 'create table tz (x)' where name = 'tz'")));
    QVERIFY(rewrite.lastError().text().contains(QStringLiteral("sqlite_master"), Qt::CaseInsensitive)
            || rewrite.lastError().text().contains(QStringLiteral("read"), Qt::CaseInsensitive));

    // An export template whose tz is an endless view is refused at once.
    DatabaseReader(folder.exportTemplate())
        .exec(QStringLiteral("alter table tz rename to tz_data"));
    // The rename has to come first, as a view cannot take the name of an existing table. The view
    // counts 1, 2, 3 and so on without end, so reading its rows would never finish.
    DatabaseReader(folder.exportTemplate())
        .exec(QStringLiteral("create view tz as with recursive c(n) as (select 1 union all select n + 1 from c) select n from c"));
    QElapsedTimer timer;
    timer.start();
    QVERIFY_THROWS_EXCEPTION(AppError, TData::checkExportTemplate(folder.exportTemplate(), folder.exportTemplate()));
    QVERIFY(timer.elapsed() < 10000);
}

void AppDataTest::dataFilesAreFoundBesideTheExecutable()
{
    const QString before = QDir::currentPath();
    // From the root folder a path taken relative to the current folder would differ from the
    // expected one.
    QVERIFY(QDir::setCurrent(QDir::rootPath()));
    const QString expected = QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Data/Data.mdb"));
    QCOMPARE(paths::ledger(), expected);
    QCOMPARE(paths::reportTemplate(),
             QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("Reports/Report_TZ.fr3")));
    // The current folder belongs to the whole process, so it is put back for the tests that
    // follow.
    QDir::setCurrent(before);
}

void AppDataTest::dateTextRoundTrip_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("written");
    QTest::newRow("C") << "C" << "2024/3/5";
    QTest::newRow("zh_CN") << "zh_CN" << "2024/3/5";
    // This locale's short format has a two-digit year, 3/5/24; the text must carry 2024 so that
    // the century survives reading it back.
    QTest::newRow("en_US two-digit year widened") << "en_US" << "3/5/2024";
    QTest::newRow("de_DE") << "de_DE" << "05.03.2024";
}

void AppDataTest::dateTextRoundTrip()
{
    QFETCH(QString, locale);
    QFETCH(QString, written);
    // The locale is built by name, so the result does not depend on the machine's settings.
    const QLocale l(locale);
    const QDate date(2024, 3, 5);
    QCOMPARE(dateText::format(date, l), written);
    QCOMPARE(dateText::parse(written, l), std::optional<QDate>(date));
    // A ledger written under another locale stays readable.
    QCOMPARE(dateText::parse(QStringLiteral("2024/3/5"), l), std::optional<QDate>(date));
    QCOMPARE(dateText::parse(QStringLiteral("2024-03-05"), l), std::optional<QDate>(date));
    // There is no month 13, and no other order of the parts may be tried to make a date of it.
    QVERIFY(!dateText::parse(QStringLiteral("2024/13/5"), l));
    QVERIFY(!dateText::parse(QString(), l));
}

void AppDataTest::dateTextReadsOtherForms()
{
    const QLocale c = QLocale::c();
    QCOMPARE(dateText::parse(QStringLiteral("2012-8-7"), c), std::optional<QDate>(QDate(2012, 8, 7)));
    // Both separators must be the same: 2012-8-7 is read, 2012-8/7 is not.
    QVERIFY(!dateText::parse(QStringLiteral("2012-8/7"), c));
    QVERIFY(!dateText::parse(QStringLiteral("明天"), c));
    // 2024 is a leap year, yet February ends on the 29th; the day must be refused, not carried
    // over into March.
    QVERIFY(!dateText::parse(QStringLiteral("2024/2/30"), c));
}

LUTING_CORE_TEST_MAIN(AppDataTest)
#include "app_data_test.moc"

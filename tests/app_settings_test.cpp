/*
 * Checks where ProgramSettings keeps each value and what it falls back to. Reminder values go into
 * the ledger's ledger_settings table and hold for every computer on that ledger; sorting, folders,
 * backup counts and the choice of ledger stay in a user file. A test opens a TData and hands it
 * over with the path of a user file, so two paths on one ledger act as two computers. Without a
 * path the standard user file is used, which takes over the values of earlier versions' files.
 * initTestCase() redirects the home folder before any of these paths is asked for.
 */
#include "app_error.h"
#include "core_support.h"
#include "data_module.h"
#include "history.h"
#include "history_labels.h"
#include "pg_cluster.h"
#include "program_settings.h"
#include "server_connection.h"
#include "server_schema.h"
#include "statement.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>
#include <sys/stat.h>

// The program's settings: the ledger's kept in the ledger on both engines,
// this computer's in one user file, the files of earlier versions moved in.
class AppSettingsTest : public QObject
{
    Q_OBJECT

    QTemporaryDir m_home;
    std::unique_ptr<PgCluster> m_cluster;

    // Both engine rows get their ledger here, so the same checks run on a file and on a server.
    std::unique_ptr<TData> open(bool server, const ProgramFolder &folder)
    {
        return openFixtureLedger(*m_cluster, server, folder);
    }

    // One name stands for one computer. The folder lasts as long as the test object, so a name
    // used again, in another row or test, finds what was stored under it before.
    QString userFile(const char *computer) const { return m_home.filePath(QLatin1String(computer) + QStringLiteral(".ini")); }

private slots:
    void initTestCase()
    {
        // The earlier versions' files live in the user's config folder: this
        // test's own, never the user's nor another test program's.
        qputenv("HOME", QFile::encodeName(m_home.path()));
        // Test mode moves the standard folders to separate places below the home folder. Both
        // settings have to be made before the first path is looked up.
        QStandardPaths::setTestModeEnabled(true);
        m_cluster = std::make_unique<PgCluster>();
    }
    void cleanupTestCase() { m_cluster.reset(); }
    void init() { SKIP_SERVER_ROW_WITHOUT_POSTGRES(*m_cluster); }
    void cleanup()
    {
        // Removing a link takes the link and not its target, and a missing file is no error here.
        // A folder under such a name is not removed this way; the test that makes one clears it
        // itself.
        for (const QString &earlier : {ProgramSettings::earlierChoiceFile(), ProgramSettings::earlierBackupFile()})
            QFile::remove(earlier);
    }

    void defaultsWithNothingStored();
    void earlierFilesMoveInOnceAndStay();
    void earlierReminderSettingsMoveIntoTheLedger();
    void twoComputersOfOneLedgerWarnAlike_data() { addEngineRows(); }
    void twoComputersOfOneLedgerWarnAlike();
    void upgradeMovesTheOperatorsSettings_data() { addEngineRows(); }
    void upgradeMovesTheOperatorsSettings();
    void unusableUserFileDoesNotStopTheProgram_data();
    void unusableUserFileDoesNotStopTheProgram();
};

void AppSettingsTest::defaultsWithNothingStored()
{
    ProgramFolder folder;
    TData data;
    data.DataModuleCreate();
    const ProgramSettings settings(data, userFile("defaults"));
    QCOMPARE(settings.dueWarningDays(), 30);
    QVERIFY(settings.dueStartupNotice());
    QCOMPARE(settings.inspectionMonths(QStringLiteral("5210")), 12);
    QCOMPARE(settings.operatorWarningDays(), 90);
    QVERIFY(settings.operatorRemindAtStart());
    QVERIFY(!settings.operatorLastReminded().isValid());
    QCOMPARE(settings.sortColumn(), 0);
    QVERIFY(!settings.sortDescending());
    QVERIFY(settings.headerState(QStringLiteral("list")).isEmpty());
    QVERIFY(settings.folder(QStringLiteral("export")).isEmpty());
    // Nothing stored gives an empty optional, which differs from a stored choice of the local
    // file.
    QVERIFY(!settings.ledgerChoice());
    QCOMPARE(settings.dailyBackups(), 30);
    QCOMPARE(settings.monthlyBackups(), 12);

    // Values in the ledger that no window could have stored read as the defaults.
    const DatabaseReader reader(folder.ledger());
    // Below the range, above it, no number and empty: a stored value may be any text, so reading
    // has to cope with each of them.
    for (const char *value : {"-5", "99999", "thirty", ""}) {
        reader.exec(QStringLiteral("insert or replace into ledger_settings (key, value) values (?, ?), (?, ?)"),
                    {QStringLiteral("due_warning_days"), QString::fromLatin1(value),
                     QStringLiteral("inspection_months/5210"), QString::fromLatin1(value)});
        // A new object in each pass, so that no value read earlier can answer for the one just
        // written.
        const ProgramSettings again(data, userFile("defaults"));
        QCOMPARE(again.dueWarningDays(), 30);
        QCOMPARE(again.inspectionMonths(QStringLiteral("5210")), 12);
    }
    // Reading is lenient but writing is strict: 3651 days and a period of -1 months are refused
    // with an error, not replaced by a default.
    QVERIFY_THROWS_EXCEPTION(AppError, ProgramSettings(data, userFile("defaults")).setDue({3651, true, {}}));
    QVERIFY_THROWS_EXCEPTION(AppError, ProgramSettings(data, userFile("defaults")).setDue({30, true, {{"5210", -1}}}));
}

void AppSettingsTest::earlierFilesMoveInOnceAndStay()
{
    ProgramFolder folder;
    {
        // QSettings writes its file at the latest when it is destroyed. The block ends all three
        // before their bytes are read below.
        QSettings list(ProgramSettings::earlierListFile(), QSettings::IniFormat);
        // The length is given because the value starts with a NUL; taken as a C string it would be
        // empty.
        list.setValue(QStringLiteral("list/header"), QByteArray("\x00\xffstate", 7));
        list.setValue(QStringLiteral("roster/header"), QByteArray("roster"));
        list.setValue(QStringLiteral("list/sortColumn"), 4);
        list.setValue(QStringLiteral("list/descending"), true);
        list.setValue(QStringLiteral("due/lastNotice"), QStringLiteral("2026-03-01"));
        QSettings choice(ProgramSettings::earlierChoiceFile(), QSettings::IniFormat);
        choice.setValue(QStringLiteral("ledger/engine"), QStringLiteral("server"));
        choice.setValue(QStringLiteral("ledger/host"), QStringLiteral("ledger.plant"));
        choice.setValue(QStringLiteral("ledger/port"), 5433);
        choice.setValue(QStringLiteral("ledger/dbname"), QStringLiteral("台账"));
        choice.setValue(QStringLiteral("ledger/sslmode"), QStringLiteral("verify-full"));
        choice.setValue(QStringLiteral("export/folder"), QStringLiteral("/srv/交出"));
        choice.setValue(QStringLiteral("attachments/folder"), QStringLiteral("/srv/scans"));
        QSettings backups(ProgramSettings::earlierBackupFile(), QSettings::IniFormat);
        backups.setValue(QStringLiteral("backup/daily"), 3);
        backups.setValue(QStringLiteral("backup/monthly"), 0);
    }
    const QStringList earlier = {ProgramSettings::earlierListFile(), ProgramSettings::earlierChoiceFile(),
                                 ProgramSettings::earlierBackupFile()};
    // The bytes are kept from before the move, so that even a rewrite with the same settings in
    // another form would be noticed.
    QList<QByteArray> bytesBefore;
    for (const QString &path : earlier) {
        QFile file(path);
        QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
        bytesBefore << file.readAll();
    }

    {
        // Made without a path, this uses the standard user file, where the earlier values have to
        // be found from the first read on.
        ProgramSettings settings;
        QCOMPARE(settings.headerState(QStringLiteral("list")), QByteArray("\x00\xffstate", 7));
        QCOMPARE(settings.headerState(QStringLiteral("roster")), QByteArray("roster"));
        QCOMPARE(settings.sortColumn(), 4);
        QVERIFY(settings.sortDescending());
        QCOMPARE(settings.lastDueNotice(), QDate(2026, 3, 1));
        const std::optional<ledgerSettings::Choice> choice = settings.ledgerChoice();
        QVERIFY(choice);
        QCOMPARE(choice->engine, ledgerSettings::Engine::Server);
        QCOMPARE(choice->server.host, QStringLiteral("ledger.plant"));
        QCOMPARE(choice->server.port, 5433);
        QCOMPARE(choice->server.database, QStringLiteral("台账"));
        QCOMPARE(choice->server.sslMode, QStringLiteral("verify-full"));
        QCOMPARE(settings.folder(QStringLiteral("export")), QStringLiteral("/srv/交出"));
        QCOMPARE(settings.folder(QStringLiteral("attachments")), QStringLiteral("/srv/scans"));
        QCOMPARE(settings.dailyBackups(), 3);
        // 0 is a real choice here and must not be taken for a missing value, which would read as
        // 12.
        QCOMPARE(settings.monthlyBackups(), 0);
        // Stored in the new file only; the end of the test relies on this 2.
        settings.setSort(2, false);
    }
    // An earlier version still finds its files as it left them.
    for (int i = 0; i < earlier.size(); ++i) {
        QFile file(earlier.at(i));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), bytesBefore.at(i));
    }
    // Moved once: what the user sets now is not undone by the earlier files.
    QSettings(ProgramSettings::earlierListFile(), QSettings::IniFormat).setValue(QStringLiteral("list/sortColumn"), 6);
    // The earlier file now says 6 and the user's own choice is 2. Reading 6 would mean that the
    // files were moved in again.
    QCOMPARE(ProgramSettings().sortColumn(), 2);
}

void AppSettingsTest::earlierReminderSettingsMoveIntoTheLedger()
{
    ProgramFolder folder;
    TData data;
    data.DataModuleCreate();
    // Another computer stored the period of 5210 in the ledger first.
    ProgramSettings(data, userFile("other")).setDue({30, true, {{QStringLiteral("5210"), 24}}});
    {
        QSettings list(ProgramSettings::earlierListFile(), QSettings::IniFormat);
        // Each value takes a different way: 5210 already has 24 in the ledger, so the 6 loses;
        // 5110 has none there, so 18 goes in; 500 months for 5120 is out of range and is dropped,
        // which leaves the default of 12.
        list.setValue(QStringLiteral("due/warningDays"), 45);
        list.setValue(QStringLiteral("due/startupNotice"), false);
        list.setValue(QStringLiteral("due/months/5210"), 6);
        list.setValue(QStringLiteral("due/months/5110"), 18);
        list.setValue(QStringLiteral("due/months/5120"), 500);
    }
    // Counted after the other computer's setDue(), which writes history of its own.
    const qint64 entriesBefore = history::count(data, {});
    ProgramSettings(data).moveEarlierValuesIntoLedger();

    const ProgramSettings here(data);
    const ProgramSettings there(data, userFile("other"));
    for (const ProgramSettings *computer : {&here, &there}) {
        // The ledger's own values win; this computer's fill what it had none of.
        QCOMPARE(computer->inspectionMonths(QStringLiteral("5210")), 24);
        QCOMPARE(computer->inspectionMonths(QStringLiteral("5110")), 18);
        QCOMPARE(computer->inspectionMonths(QStringLiteral("5120")), 12);
    }
    // The other computer left the window and the notice at their defaults:
    // the ledger held none of its own for them.
    QCOMPARE(here.dueWarningDays(), 45);
    // setDue() was given 30 and true by the other computer, both defaults, and still left no value
    // of the ledger's own. Otherwise this computer's 45 and false could not have gone in.
    QVERIFY(!here.dueStartupNotice());
    // Three values go in: the window, the notice and the period of 5110. The skipped ones for 5210
    // and 5120 leave no entry.
    QCOMPARE(history::count(data, {}), entriesBefore + 3);
    const std::vector<history::Entry> entries = history::entries(data, {}, 0, 3);
    QStringList logged;
    for (const history::Entry &entry : entries) {
        QCOMPARE(entry.table, QStringLiteral("ledger_settings"));
        QCOMPARE(entry.action, QStringLiteral("insert"));
        logged << entry.column + QLatin1Char('=') + entry.newValue.toString();
    }
    // The order in which the three were stored does not matter, so they are sorted before the
    // comparison. The switch is logged as 0, not as false.
    logged.sort();
    QCOMPARE(logged, QStringList({"due_startup_notice=0", "due_warning_days=45", "inspection_months/5110=18"}));

    // Taken once: a later change in the ledger stays.
    ProgramSettings(data, userFile("other")).setDue({30, true, {{QStringLiteral("5110"), 9}}});
    // The earlier file still holds 18 for 5110. A second move must leave the 9 that was set since.
    ProgramSettings(data).moveEarlierValuesIntoLedger();
    QCOMPARE(ProgramSettings(data).inspectionMonths(QStringLiteral("5110")), 9);
}

void AppSettingsTest::twoComputersOfOneLedgerWarnAlike()
{
    QFETCH(QString, engine);
    const bool server = engine == QLatin1String("server");
    ProgramFolder folder;
    const auto first = open(server, folder);
    // A second data module on the same ledger. For the server it takes the database name from the
    // first; for the file it opens the ledger of the same program folder.
    TData second;
    if (server)
        second.useServer(m_cluster->server(first->ledger().databaseName()), m_cluster->password());
    second.DataModuleCreate();

    ProgramSettings(*first, userFile("first")).setDue({45, false, {{QStringLiteral("5210"), 6}}});
    ProgramSettings(*first, userFile("first")).setOperatorWarningDays(60);
    // This goes into the user file and leaves no history entry, so the newest entry below is still
    // the operators' warning window set just before.
    ProgramSettings(*first, userFile("first")).setSort(3, true);
    const ProgramSettings onSecond(second, userFile("second"));
    QCOMPARE(onSecond.dueWarningDays(), 45);
    QVERIFY(!onSecond.dueStartupNotice());
    QCOMPARE(onSecond.inspectionMonths(QStringLiteral("5210")), 6);
    QCOMPARE(onSecond.operatorWarningDays(), 60);
    // How each computer sorts its list stays its own.
    QCOMPARE(onSecond.sortColumn(), 0);
    // Read through a new object, so the 3 comes from the first computer's file and not from
    // memory.
    QCOMPARE(ProgramSettings(*first, userFile("first")).sortColumn(), 3);

    // Each change is in the history, under the setting's label.
    const std::vector<history::Entry> entries = history::entries(second, {}, 0, 1);
    QVERIFY(!entries.empty());
    QCOMPARE(entries.front().column, QStringLiteral("operator_warning_days"));
    QCOMPARE(history::columnCaption(entries.front().table, entries.front().column), QStringLiteral("证书到期前提醒"));
    // The code after the slash is part of the key, so the caption has to be built from it and
    // cannot come from a fixed list of names.
    QCOMPARE(history::columnCaption(QStringLiteral("ledger_settings"), QStringLiteral("inspection_months/5210")),
             QStringLiteral("品种 5210 的检验周期（月）"));
}

void AppSettingsTest::upgradeMovesTheOperatorsSettings()
{
    QFETCH(QString, engine);
    // At version 7 the operators' settings still have a table of their own, operator_settings,
    // which the upgrade empties into the common one.
    const LedgerFolder folder(7);
    QVERIFY(folder.made());
    // All three differ from the defaults of 90 days, on and no date, so a value lost in the
    // upgrade cannot look like one that was moved.
    const QString rows = QStringLiteral("insert into operator_settings (key, value) values "
                                        "('warning_days', '45'), ('remind_at_start', '0'), ('last_reminded', '2026-02-03')");
    TData data;
    if (engine == QLatin1String("server")) {
        const QString database = m_cluster->createDatabase();
        const ledgerSettings::Server where = m_cluster->server(database);
        {
            // The old schema is made through a connection of its own, closed and removed before
            // the program opens the database and upgrades it.
            QSqlDatabase db = serverConnection::open(QStringLiteral("older"), where, m_cluster->password());
            serverSchema::create(db, 7);
            QSqlQuery insert(db);
            QVERIFY(insert.exec(rows));
            db.close();
        }
        QSqlDatabase::removeDatabase(QStringLiteral("older"));
        data.useServer(where, m_cluster->password());
    } else {
        // The reader is a temporary and ends with this statement, before the ledger is opened for
        // the upgrade.
        DatabaseReader(folder.ledger()).exec(rows);
    }
    data.DataModuleCreate();
    const ProgramSettings settings(data, userFile("upgraded"));
    QCOMPARE(settings.operatorWarningDays(), 45);
    QVERIFY(!settings.operatorRemindAtStart());
    QCOMPARE(settings.operatorLastReminded(), QDate(2026, 2, 3));
    // The old table has to be gone as well, or two places could hold different values for one
    // setting.
    QVERIFY_THROWS_EXCEPTION(AppError, data.OpenLookupQuery(Statement(QStringLiteral("select * from operator_settings"))));
}

void AppSettingsTest::unusableUserFileDoesNotStopTheProgram_data()
{
    QTest::addColumn<bool>("earlier");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("content");
    // Readable as a settings file, but with values out of range: a negative column, a port above
    // 65535, an unknown sslmode, a count that is no number.
    const QByteArray hostileValues(
        "[list]\nsortColumn=-7\ndescending=@Variant(\\0\\0\\0\\x7f\\0)\n[backup]\ndaily=-1\nmonthly=x\n"
        "[ledger]\nengine=server\nport=99999\nsslmode=evil\n[header]\nlist=@ByteArray(\\xff)\n");
    for (const bool earlier : {false, true}) {
        const QByteArray file = earlier ? "earlier file: " : "user file: ";
        QTest::newRow(file + "bytes of no settings file")
            << earlier << "file" << QByteArray("\x00\x01[\xff\xfe]\n=\x00@Variant(\x7f\x00", 16);
        // 2 MiB, twice the size from which the check at the end expects the file to be set aside.
        QTest::newRow(file + "larger than a settings file") << earlier << "file" << QByteArray(2 * 1024 * 1024, '[');
        QTest::newRow(file + "values no window writes") << earlier << "file" << hostileValues;
        QTest::newRow(file + "a folder") << earlier << "folder" << QByteArray();
        // Opening a pipe for reading waits until somebody writes, and /dev/zero never ends. The
        // kind of file has to be looked at before it is read, or the program would hang at its
        // start.
        QTest::newRow(file + "a pipe nobody writes") << earlier << "fifo" << QByteArray();
        QTest::newRow(file + "a link to an endless device") << earlier << "link" << QByteArray();
    }
}

void AppSettingsTest::unusableUserFileDoesNotStopTheProgram()
{
    QFETCH(bool, earlier);
    QFETCH(QString, kind);
    QFETCH(QByteArray, content);
    ProgramFolder folder;
    const QString path = earlier ? ProgramSettings::earlierChoiceFile() : ProgramSettings::standardUserFile();
    // Only the parent folder is made; what stands at the path itself depends on `kind`.
    QDir().mkpath(QFileInfo(path).path());
    if (kind == QLatin1String("file"))
        writeFile(path, content);
    else if (kind == QLatin1String("folder"))
        QVERIFY(QDir().mkpath(path));
    else if (kind == QLatin1String("fifo"))
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    else
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));

    TData data;
    data.DataModuleCreate();
    {
        ProgramSettings settings(data);
        QCOMPARE(settings.sortColumn(), 0);
        QVERIFY(!settings.sortDescending());
        QCOMPARE(settings.dailyBackups(), 30);
        QCOMPARE(settings.monthlyBackups(), 12);
        QCOMPARE(settings.dueWarningDays(), 30);
        // A choice may come out of the hostile values, which name a server. Then the port 99999
        // must have become 5432 and the unknown sslmode "prefer".
        if (const std::optional<ledgerSettings::Choice> choice = settings.ledgerChoice()) {
            QCOMPARE(choice->server.port, 5432);
            QCOMPARE(choice->server.sslMode, QStringLiteral("prefer"));
        }
        // Storing has to work too, whatever stood in the file's place; the next line reads the
        // value back through a new object.
        settings.setSort(5, true);
    }
    QCOMPARE(ProgramSettings().sortColumn(), 5);
    if (earlier) {
        // An earlier version's file is read or left alone, never moved.
        QVERIFY(QFileInfo(path).exists() || QFileInfo(path).isSymLink());
        // remove() clears a file, pipe or link and rmdir() a folder; the call that does not fit
        // fails without effect.
        QFile::remove(path);
        QDir().rmdir(path);
    } else if (kind != QLatin1String("file") || content.size() > 1024 * 1024) {
        // What stood in the file's place is kept beside it, untouched.
        const QStringList aside = QDir(folder.path()).entryList({QStringLiteral("luting-user.ini.damaged-*")},
                                                                QDir::AllEntries | QDir::System);
        // QDir::System is in the filter because pipes and devices are otherwise left out of a
        // listing. Exactly one entry means that later openings did not set anything aside again.
        QCOMPARE(aside.size(), 1);
        // isFile() follows links, and /dev/zero is no regular file, so it is true only for the
        // oversized file. The folder, pipe and link have to keep their kind under the new name.
        QVERIFY(QFileInfo(QDir(folder.path()).filePath(aside.front())).isFile() == (kind == QLatin1String("file")));
    }
}

LUTING_CORE_TEST_MAIN(AppSettingsTest)
#include "app_settings_test.moc"

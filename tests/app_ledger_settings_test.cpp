/*
 * Checks how ledgerSettings turns connection strings, ini files and saved choices into a ledger
 * Choice, and how it keeps server passwords on disk. Parsing yields a Choice, and resolve() then
 * weighs a command-line word, the user's saved choice and the administrator's ini against one
 * another. Refused input has to surface as an AppError whose text names the offending part without
 * giving a password away. The password file outlasts a test run, so its test clears it with
 * forgetPassword() both at the start and at the end.
 */
#include "app_error.h"
#include "core_support.h"
#include "ledger_settings.h"
#include "program_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <functional>
#include <vector>
#include <sys/stat.h>

// Which ledger the program opens, and where the server password is kept.
class AppLedgerSettingsTest : public QObject
{
    Q_OBJECT

private slots:
    // Test mode moves Qt's writable locations to a place of their own, so storing and forgetting
    // passwords here leaves the real user's files alone. It has to be on before any test asks for
    // a path.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }
    void connInfoIsRead_data();
    void connInfoIsRead();
    void badConnInfoIsNamed_data();
    void badConnInfoIsNamed();
    void commandLineThenUserThenAdministrator();
    void passwordFileIsTheUsersOnly();
    void oversizedOrSpecialIniIsRefused_data();
    void oversizedOrSpecialIniIsRefused();
};

void AppLedgerSettingsTest::connInfoIsRead_data()
{
    // The test function looks these columns up by name, so a renamed column must be renamed in its
    // QFETCH and QTEST lines too.
    QTest::addColumn<QString>("conninfo");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("sslMode");
    QTest::addColumn<QString>("service");
    QTest::newRow("plain") << "host=db.plant port=5433 dbname=ledger user=clerk sslmode=require" << "db.plant" << 5433
                           << "ledger" << "clerk" << "require" << "";
    // Covers blanks around the equals sign and a blank inside quotes. After C++ unescaping the
    // parser sees 'o\'brien' and must yield o'brien. Port and sslmode are not given, so the
    // defaults 5432 and prefer are expected.
    QTest::newRow("quoted with escapes") << "dbname='台账 一' user = 'o\\'brien' host=/run/pg" << "/run/pg" << 5432
                                         << "台账 一" << "o'brien" << "prefer" << "";
    // A service name is enough by itself, whereas a host without a database is refused in the bad
    // rows below.
    QTest::newRow("service") << "service=ledger_main" << "" << 5432 << "" << "" << "prefer" << "ledger_main";
}

void AppLedgerSettingsTest::connInfoIsRead()
{
    QFETCH(QString, conninfo);
    const ledgerSettings::Choice choice = ledgerSettings::fromConnInfo(conninfo);
    QCOMPARE(choice.engine, ledgerSettings::Engine::Server);
    // QTEST compares with the current row's column of that name, which is why only conninfo is
    // fetched by hand.
    QTEST(choice.server.host, "host");
    QTEST(choice.server.port, "port");
    QTEST(choice.server.database, "database");
    QTEST(choice.server.user, "user");
    QTEST(choice.server.sslMode, "sslMode");
    QTEST(choice.server.service, "service");
}

void AppLedgerSettingsTest::badConnInfoIsNamed_data()
{
    QTest::addColumn<QString>("conninfo");
    QTest::addColumn<QString>("message");
    // The database name is valid, so the password is the only ground for refusal. Its value is
    // searched for in the message later.
    QTest::newRow("password") << "dbname=l password=secret" << "不能写密码";
    QTest::newRow("unknown key") << "dbname=l options=-cfoo" << "不认识的设置项“options”";
    // TCP ports end at 65535, so 99999 is a number but not a port.
    QTest::newRow("bad port") << "dbname=l port=99999" << "端口“99999”";
    QTest::newRow("bad tls mode") << "dbname=l sslmode=maybe" << "加密方式“maybe”";
    QTest::newRow("open quote") << "dbname='l" << "缺少结束的引号";
    QTest::newRow("no database") << "host=x" << "没有给出数据库名";
    // The quotes make the blank part of the value, so the name itself is refused and not a stray
    // second word.
    QTest::newRow("service with spaces") << "service='a b'" << "服务名“a b”";
}

void AppLedgerSettingsTest::badConnInfoIsNamed()
{
    QFETCH(QString, conninfo);
    QFETCH(QString, message);
    try {
        ledgerSettings::fromConnInfo(conninfo);
        // Without this a string that was wrongly accepted would pass, because the checks sit in
        // the catch block.
        QFAIL("accepted");
    } catch (const AppError &error) {
        QVERIFY2(error.text().contains(message), qPrintable(error.text()));
        QVERIFY(!error.text().contains(QStringLiteral("secret")));
    }
}

void AppLedgerSettingsTest::commandLineThenUserThenAdministrator()
{
    // administratorIni() must point into the Data folder of this program folder, so the folder is
    // set up before the path is asked for.
    ProgramFolder folder;
    const QString ini = ledgerSettings::administratorIni();
    QCOMPARE(QFileInfo(ini).absolutePath(), QDir(folder.path()).filePath(QStringLiteral("Data")));
    ProgramSettings user(folder.path() + QStringLiteral("/user.ini"));

    // Nothing anywhere: the ledger file, as always.
    QCOMPARE(ledgerSettings::resolve(QString(), user.ledgerChoice(), ini).engine, ledgerSettings::Engine::File);

    {
        // The inner scope matters: QSettings writes its values out when destroyed, and resolve()
        // reads the file right afterwards. The server section is the standing choice, while test
        // is used only when asked for by name.
        QSettings administrator(ini, QSettings::IniFormat);
        administrator.setValue(QStringLiteral("server/engine"), QStringLiteral("server"));
        administrator.setValue(QStringLiteral("server/host"), QStringLiteral("ledger.plant"));
        administrator.setValue(QStringLiteral("server/dbname"), QStringLiteral("ledger"));
        administrator.setValue(QStringLiteral("server/user"), QStringLiteral("clerk"));
        administrator.setValue(QStringLiteral("test/dbname"), QStringLiteral("trial"));
    }
    ledgerSettings::Choice choice = ledgerSettings::resolve(QString(), user.ledgerChoice(), ini);
    QCOMPARE(choice.engine, ledgerSettings::Engine::Server);
    QCOMPARE(choice.server.host, QStringLiteral("ledger.plant"));

    ledgerSettings::Choice mine;
    mine.engine = ledgerSettings::Engine::Server;
    mine.server.host = QStringLiteral("my.server");
    mine.server.database = QStringLiteral("mine");
    user.setLedgerChoice(mine);
    // The user's saved my.server now wins over the administrator's ledger.plant.
    QCOMPARE(ledgerSettings::resolve(QString(), user.ledgerChoice(), ini).server.host, QStringLiteral("my.server"));

    // A command-line word beats both saved choices. The word file selects the ledger file, test
    // picks the ini section of that name, and dbname=cli is read as connection settings.
    QCOMPARE(ledgerSettings::resolve(QStringLiteral("file"), user.ledgerChoice(), ini).engine, ledgerSettings::Engine::File);
    QCOMPARE(ledgerSettings::resolve(QStringLiteral("test"), user.ledgerChoice(), ini).server.database, QStringLiteral("trial"));
    QCOMPARE(ledgerSettings::resolve(QStringLiteral("dbname=cli"), user.ledgerChoice(), ini).server.database, QStringLiteral("cli"));
    // An unknown section name is an error and does not fall back to the user's my.server.
    QVERIFY_THROWS_EXCEPTION(AppError, ledgerSettings::resolve(QStringLiteral("missing"), user.ledgerChoice(), ini));

    // The ini still names ledger.plant, yet the file is opened: saving a default Choice counts as
    // choosing the file and does not hand the decision back to the administrator.
    user.setLedgerChoice({});
    QCOMPARE(ledgerSettings::resolve(QString(), user.ledgerChoice(), ini).engine, ledgerSettings::Engine::File);
}

void AppLedgerSettingsTest::passwordFileIsTheUsersOnly()
{
    const QString path = ledgerSettings::passwordFile();
    QVERIFY(path.startsWith(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)));
    // Removes what an interrupted run may have left, or the next lookup could find a password.
    ledgerSettings::forgetPassword();
    ledgerSettings::Server typedFor;
    typedFor.host = QStringLiteral("ledger.plant");
    typedFor.database = QStringLiteral("ledger");
    typedFor.user = QStringLiteral("clerk");
    QCOMPARE(ledgerSettings::storedPassword(typedFor), QString());

    // The quote, blank, backslash and non-ASCII letters must all survive being written and read
    // back.
    ledgerSettings::storePassword(typedFor, QStringLiteral("p'a ss\\密码"));
    // Qt also reports the current user's own access as ReadUser and WriteUser. With those masked
    // off, exactly owner read and write must remain, which is mode 0600.
    QCOMPARE(QFileInfo(path).permissions() & ~(QFileDevice::ReadUser | QFileDevice::WriteUser),
             QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    QCOMPARE(ledgerSettings::storedPassword(typedFor), QStringLiteral("p'a ss\\密码"));

    // Kept per server: any other host, port, database or user gets none.
    const std::vector<std::function<void(ledgerSettings::Server &)>> others = {
        [](ledgerSettings::Server &s) { s.host = QStringLiteral("evil.example"); },
        [](ledgerSettings::Server &s) { s.port = 5433; },
        [](ledgerSettings::Server &s) { s.database = QStringLiteral("other"); },
        [](ledgerSettings::Server &s) { s.user = QStringLiteral("postgres"); },
        [](ledgerSettings::Server &s) { s.service = QStringLiteral("ledger"); },
    };
    for (const auto &change : others) {
        // A fresh copy each time, so that exactly one field differs from the stored server.
        ledgerSettings::Server other = typedFor;
        change(other);
        QCOMPARE(ledgerSettings::storedPassword(other), QString());
        QVERIFY(!ledgerSettings::hasStoredPassword(other));
    }
    // Typed where the certificate was checked, it goes nowhere unchecked.
    ledgerSettings::Server verified = typedFor;
    // A host of its own keeps this entry apart from the one stored for typedFor.
    verified.host = QStringLiteral("verified.plant");
    verified.sslMode = QStringLiteral("verify-full");
    ledgerSettings::storePassword(verified, QStringLiteral("verified"));
    for (const QString &mode : ledgerSettings::sslModes()) {
        verified.sslMode = mode;
        QCOMPARE(ledgerSettings::storedPassword(verified),
                 mode == QLatin1String("verify-full") ? QStringLiteral("verified") : QString());
    }
    ledgerSettings::Server second = typedFor;
    // Only the port differs from typedFor, so both entries must live side by side, and storing
    // typedFor again must replace its own password alone.
    second.port = 6543;
    ledgerSettings::storePassword(second, QStringLiteral("second"));
    ledgerSettings::storePassword(typedFor, QStringLiteral("changed"));
    QCOMPARE(ledgerSettings::storedPassword(typedFor), QStringLiteral("changed"));
    QCOMPARE(ledgerSettings::storedPassword(second), QStringLiteral("second"));

    // Readable by others, it is not used.
    QVERIFY(QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther));
    // Wrong permissions raise an error and are not reported as a missing password.
    try {
        ledgerSettings::storedPassword(typedFor);
        QFAIL("a password readable by others was used");
    } catch (const AppError &error) {
        QVERIFY(error.text().contains(QStringLiteral("可被其他用户读写")));
        QVERIFY(!error.text().contains(QStringLiteral("changed")));
    }
    ledgerSettings::forgetPassword();
    QVERIFY(!QFileInfo::exists(path));

    // The one password of an earlier version goes to the user's own server.
    {
        // The scope closes the file, so its content is on disk before it is adopted. Adopting
        // moves the password: the old file must be gone afterwards.
        QFile legacy(ledgerSettings::legacyPasswordFile());
        QVERIFY(legacy.open(QIODevice::WriteOnly));
        QVERIFY(legacy.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        legacy.write("old");
    }
    ledgerSettings::adoptLegacyPassword(typedFor);
    QCOMPARE(ledgerSettings::storedPassword(typedFor), QStringLiteral("old"));
    QCOMPARE(ledgerSettings::storedPassword(second), QString());
    QVERIFY(!QFileInfo::exists(ledgerSettings::legacyPasswordFile()));
    ledgerSettings::forgetPassword();
}

void AppLedgerSettingsTest::oversizedOrSpecialIniIsRefused_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("message");
    // An empty message marks the row that must be accepted.
    QTest::newRow("within the limit") << QStringLiteral("small") << QString();
    QTest::newRow("a valid section, then padding") << QStringLiteral("large") << QStringLiteral("大于 64 KB");
    QTest::newRow("a pipe") << QStringLiteral("fifo") << QStringLiteral("不是普通文件");
}

void AppLedgerSettingsTest::oversizedOrSpecialIniIsRefused()
{
    QFETCH(QString, kind);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString ini = dir.filePath(QStringLiteral("ledger.ini"));
    if (kind == QLatin1String("fifo")) {
        // Opening a pipe for reading normally blocks until a writer appears, so the file type has
        // to be checked before the open or this row would hang.
        QCOMPARE(::mkfifo(QFile::encodeName(ini).constData(), 0600), 0);
    } else {
        QFile file(ini);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Both regular files begin with a usable section. The padding alone is 65536 bytes, so the
        // large file exceeds 64 KB and must be refused whole, not read up to the limit.
        file.write("[server]\nengine=server\ndbname=ledger\n");
        // Just past the limit: nothing of it is read.
        if (kind == QLatin1String("large"))
            file.write("; " + QByteArray(64 * 1024, 'x') + "\n");
    }
    try {
        const ledgerSettings::Choice choice = ledgerSettings::fromIni(ini);
        QVERIFY2(message.isEmpty(), "refused nothing");
        QCOMPARE(choice.server.database, QStringLiteral("ledger"));
    } catch (const AppError &error) {
        QVERIFY2(!message.isEmpty() && error.text().contains(message), qPrintable(error.text()));
        QVERIFY(error.text().contains(QDir::toNativeSeparators(ini)));
    }
}

LUTING_CORE_TEST_MAIN(AppLedgerSettingsTest)
#include "app_ledger_settings_test.moc"

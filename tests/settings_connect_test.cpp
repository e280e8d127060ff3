/*
 * Drives ledgerConnect::connect against servers that refuse, cannot be reached or ask for a
 * password, and checks which ledger the program ends on and where the password went. In each test
 * the stored password and the scripted dialog answers have to be in place before the call, because
 * connect shows its boxes and acts on the answers before it returns. The callback passed to
 * connect plays the settings window: it returns a new choice, or nullopt when the user changes
 * nothing. The cluster is shared by the whole run and the stored password outlives a single test,
 * so tests that need separate data create their own database.
 */
#include "app_error.h"
#include "ledger_connect.h"
#include "pg_cluster.h"
#include "program_settings.h"
#include "server_connection.h"
#include "stand_in_server.h"
#include "ledger_settings_form.h"
#include "typing.h"
#include "test_support.h"

#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <memory>


// A ledger server that cannot be reached: try again, change the settings or
// open the ledger file.
class SettingsConnectTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PgCluster> m_cluster;

private slots:
    void initTestCase()
    {
        QStandardPaths::setTestModeEnabled(true);
        m_cluster = std::make_unique<PgCluster>();
    }
    void cleanupTestCase()
    {
        ledgerSettings::forgetPassword();
        m_cluster.reset();
    }
    // Qt Test runs this before each test function and each data row, so without PostgreSQL they
    // are skipped instead of failing.
    void init() { SKIP_WITHOUT_POSTGRES(*m_cluster); }

    void wrongPasswordThenTheLedgerFile();
    void unreachableRetriedThenSettingsChanged();
    void closedBoxGivesUp();
    void askedPasswordIsKeptForItsServer();
    void passwordGoesOnlyToItsServer_data();
    void passwordGoesOnlyToItsServer();
    void eachComputersEarlierRemindersReachTheSharedLedger();
};

void SettingsConnectTest::wrongPasswordThenTheLedgerFile()
{
    ProgramFolder folder;
    ScriptedDialogs answers;
    // Answers are button positions counted from 0. The box lists 输入密码|更改设置|打开台账文件, so 2 opens the
    // ledger file.
    answers.choiceAnswers = {2};
    ledgerSettings::Choice choice{ledgerSettings::Engine::Server, m_cluster->server(m_cluster->createDatabase())};
    ledgerSettings::storePassword(choice.server, QStringLiteral("wrong"));
    TData data;
    ledgerConnect::connect(data, nullptr, choice, [](QWidget *) { return std::nullopt; });
    QVERIFY(!data.isOnServer());
    QVERIFY(data.isLedgerConnected());
    const QStringList shown = answers.texts(QStringLiteral("choice"));
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.first().contains(QStringLiteral("用户名或密码不正确")), qPrintable(shown.first()));
    QVERIFY(shown.first().endsWith(QStringLiteral("输入密码|更改设置|打开台账文件")));
    // The refused password must not be repeated in the text the user sees.
    QVERIFY(!shown.first().contains(QStringLiteral("wrong")));
}

void SettingsConnectTest::unreachableRetriedThenSettingsChanged()
{
    ProgramFolder folder;
    ScriptedDialogs answers;
    // The first box is answered with 0, try again, which fails again because the host is
    // unchanged. The second is answered with 1, change the settings, and the callback then
    // supplies the good server. That makes two boxes and one settings window.
    answers.choiceAnswers = {0, 1};
    const ledgerSettings::Server good = m_cluster->server(m_cluster->createDatabase());
    ledgerSettings::storePassword(good, m_cluster->password());
    ledgerSettings::Server unreachable = good;
    // libpq takes a host that begins with a slash as the directory of a Unix socket. No server
    // listens in this temporary folder, so the attempt fails without waiting on a network.
    unreachable.host = folder.path();
    int settingsShown = 0;
    TData data;
    ledgerConnect::connect(data, nullptr, {ledgerSettings::Engine::Server, unreachable}, [&](QWidget *) {
        ++settingsShown;
        return std::optional<ledgerSettings::Choice>({ledgerSettings::Engine::Server, good});
    });
    QCOMPARE(settingsShown, 1);
    QVERIFY(data.isOnServer());
    QVERIFY(data.isLedgerConnected());
    const QStringList shown = answers.texts(QStringLiteral("choice"));
    QCOMPARE(shown.size(), 2);
    QVERIFY(shown.at(1).contains(QStringLiteral("无法连接到服务器")));
}

void SettingsConnectTest::closedBoxGivesUp()
{
    ProgramFolder folder;
    // No answer is scripted for the choice box. connect must then throw, and must not fall back to
    // the ledger file by itself.
    ScriptedDialogs answers;
    // The database is never created, since no attempt gets as far as a server.
    ledgerSettings::Server unreachable = m_cluster->server(QStringLiteral("x"));
    unreachable.host = folder.path();
    TData data;
    QVERIFY_THROWS_EXCEPTION(ServerConnectionError,
                             ledgerConnect::connect(data, nullptr, {ledgerSettings::Engine::Server, unreachable},
                                                    [](QWidget *) { return std::nullopt; }));
    QVERIFY(!data.isLedgerConnected());
}

void SettingsConnectTest::askedPasswordIsKeptForItsServer()
{
    ProgramFolder folder;
    ScriptedDialogs answers;
    // No password is stored for this new database, so button 0 is 输入密码 here and leads to the
    // password form handled below.
    answers.choiceAnswers = {0};
    const ledgerSettings::Server server = m_cluster->server(m_cluster->createDatabase());
    QString asked;
    answers.onModal = [&](QDialog *dialog) {
        auto *form = qobject_cast<TServerPasswordForm *>(dialog);
        QVERIFY(form);
        // Copied out while the form is open, because the check that it names the database comes
        // after connect has returned.
        asked = form->findChild<QLabel *>()->text();
        typeText(form->Password, m_cluster->password());
        QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("OkButton")), Qt::LeftButton);
    };
    TData data;
    ledgerConnect::connect(data, nullptr, {ledgerSettings::Engine::Server, server}, [](QWidget *) { return std::nullopt; });
    QVERIFY(data.isOnServer());
    QVERIFY2(asked.contains(server.database), qPrintable(asked));
    QCOMPARE(ledgerSettings::storedPassword(server), m_cluster->password());
    // Removed so that later tests do not start with a working password.
    ledgerSettings::forgetPassword();
}

// Qt Test pairs this with the test of the same name without _data and runs that once per row. The
// kept column says where the password is stored, sent whether the server must receive it, and
// shown which text the choice box must contain.
void SettingsConnectTest::passwordGoesOnlyToItsServer_data()
{
    QTest::addColumn<QString>("kept");
    QTest::addColumn<QString>("sslMode");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<QString>("shown");
    // The password belongs to the cluster, which has the same database name but another address.
    // It must stay unsent, and the user is offered to enter one.
    QTest::newRow("another server's password") << QStringLiteral("cluster") << QStringLiteral("disable") << false
                                               << QStringLiteral("输入密码|更改设置|打开台账文件");
    QTest::newRow("its own password") << QStringLiteral("stand-in") << QStringLiteral("disable") << true
                                      << QStringLiteral("用户名或密码不正确");
    QTest::newRow("libpq's password file") << QStringLiteral("pgpass") << QStringLiteral("disable") << true
                                           << QStringLiteral("用户名或密码不正确");
    // The password is the right one for this server, but it must be held back because the server's
    // identity could not be confirmed first.
    QTest::newRow("verify-full, not verified") << QStringLiteral("stand-in") << QStringLiteral("verify-full") << false
                                               << QStringLiteral("无法按加密方式 verify-full 核实服务器");
}

void SettingsConnectTest::passwordGoesOnlyToItsServer()
{
    QFETCH(QString, kept);
    QFETCH(QString, sslMode);
    QFETCH(bool, sent);
    QFETCH(QString, shown);
    ProgramFolder folder;
    ScriptedDialogs answers;
    StandInServer standIn;
    QVERIFY(standIn.port() > 0);
    const QString database = m_cluster->createDatabase();
    // As a --ledger conninfo or a ledger.ini section would name it.
    const ledgerSettings::Choice other = ledgerSettings::fromConnInfo(
        QStringLiteral("host=127.0.0.1 port=%1 dbname=%2 user=clerk sslmode=%3").arg(standIn.port()).arg(database, sslMode));
    // Each row gets its own marker, for example secret-pgpass, which can be searched for in both
    // the box text and the bytes received.
    const QString secret = QStringLiteral("secret-") + kept;
    const QString pgpass = folder.path() + QStringLiteral("/pgpass");
    if (kept == QLatin1String("cluster")) {
        ledgerSettings::storePassword(m_cluster->server(database), secret);
    } else if (kept == QLatin1String("stand-in")) {
        ledgerSettings::storePassword(other.server, secret);
    } else {
        QFile file(pgpass);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // libpq ignores a password file that group or others can access, so the permissions are
        // narrowed before the secret is written. The file is closed at the end of this block,
        // before connect needs it.
        QVERIFY(file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        file.write(QStringLiteral("127.0.0.1:%1:%2:clerk:%3\n").arg(standIn.port()).arg(database, secret).toUtf8());
    }
    // Set in all rows. Where the file was not written the path leads nowhere, which keeps the
    // user's own password file from supplying a password.
    qputenv("PGPASSFILE", QFile::encodeName(pgpass));
    TData data;
    QVERIFY_THROWS_EXCEPTION(ServerConnectionError,
                             ledgerConnect::connect(data, nullptr, other, [](QWidget *) { return std::nullopt; }));
    // Cleared before the checks below, because a failing QCOMPARE leaves the function at once.
    qunsetenv("PGPASSFILE");
    ledgerSettings::forgetPassword();
    const QStringList texts = answers.texts(QStringLiteral("choice"));
    QCOMPARE(texts.size(), 1);
    QVERIFY2(texts.first().contains(shown), qPrintable(texts.first()));
    QVERIFY2(!texts.first().contains(secret), qPrintable(texts.first()));
    // With sslmode=disable the traffic is not encrypted, so a password that was sent can be found
    // in the raw bytes.
    QCOMPARE(standIn.received().contains(secret.toUtf8()), sent);
}

void SettingsConnectTest::eachComputersEarlierRemindersReachTheSharedLedger()
{
    const ledgerSettings::Server server = m_cluster->server(m_cluster->createDatabase());
    // Stored once for both starts, so neither has to ask for it.
    ledgerSettings::storePassword(server, m_cluster->password());
    // A computer of its own (its program folder, user file and earlier files)
    // starts on the shared ledger: the window and the period it then warns by.
    const auto start = [&](int warningDays, int months) {
        ProgramFolder folder;
        {
            // The inner block destroys this object before connect runs, and its destructor writes
            // the values to disk. Without the block connect could miss them.
            QSettings earlier(ProgramSettings::earlierListFile(), QSettings::IniFormat);
            earlier.setValue(QStringLiteral("due/warningDays"), warningDays);
            earlier.setValue(QStringLiteral("due/months/5210"), months);
        }
        TData data;
        ledgerConnect::connect(data, nullptr, {ledgerSettings::Engine::Server, server}, [](QWidget *) { return std::nullopt; });
        const ProgramSettings settings(data);
        return QList<int>{settings.dueWarningDays(), settings.inspectionMonths(QStringLiteral("5210"))};
    };
    // The first start hands its 45 days and 6 months to the still empty ledger and reads them back
    // from there.
    QCOMPARE(start(45, 6), QList<int>({45, 6}));
    // The second computer warns as the ledger does, whatever it kept before.
    QCOMPARE(start(60, 24), QList<int>({45, 6}));
    ledgerSettings::forgetPassword();
}

LUTING_TEST_MAIN(SettingsConnectTest)
#include "settings_connect_test.moc"

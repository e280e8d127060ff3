#include "app_error.h"
#include "ledger_connect.h"
#include "pg_cluster.h"
#include "server_connection.h"
#include "test_support.h"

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
    void init() { SKIP_WITHOUT_POSTGRES(*m_cluster); }

    void wrongPasswordThenTheLedgerFile();
    void unreachableRetriedThenSettingsChanged();
    void closedBoxGivesUp();
};

void SettingsConnectTest::wrongPasswordThenTheLedgerFile()
{
    ProgramFolder folder;
    ScriptedDialogs answers;
    answers.choiceAnswers = {2};
    ledgerSettings::storePassword(QStringLiteral("wrong"));
    ledgerSettings::Choice choice{ledgerSettings::Engine::Server, m_cluster->server(m_cluster->createDatabase())};
    TData data;
    ledgerConnect::connect(data, nullptr, choice, [](QWidget *) { return std::nullopt; });
    QVERIFY(!data.isOnServer());
    QVERIFY(data.isLedgerConnected());
    const QStringList shown = answers.texts(QStringLiteral("choice"));
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown.first().contains(QStringLiteral("用户名或密码不正确")), qPrintable(shown.first()));
    QVERIFY(shown.first().endsWith(QStringLiteral("重试|更改设置|打开台账文件")));
    QVERIFY(!shown.first().contains(QStringLiteral("wrong")));
}

void SettingsConnectTest::unreachableRetriedThenSettingsChanged()
{
    ProgramFolder folder;
    ScriptedDialogs answers;
    answers.choiceAnswers = {0, 1};
    ledgerSettings::storePassword(m_cluster->password());
    const ledgerSettings::Server good = m_cluster->server(m_cluster->createDatabase());
    ledgerSettings::Server unreachable = good;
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
    ScriptedDialogs answers;
    ledgerSettings::Server unreachable = m_cluster->server(QStringLiteral("x"));
    unreachable.host = folder.path();
    TData data;
    QVERIFY_THROWS_EXCEPTION(ServerConnectionError,
                             ledgerConnect::connect(data, nullptr, {ledgerSettings::Engine::Server, unreachable},
                                                    [](QWidget *) { return std::nullopt; }));
    QVERIFY(!data.isLedgerConnected());
}

LUTING_TEST_MAIN(SettingsConnectTest)
#include "settings_connect_test.moc"

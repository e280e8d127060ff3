/*
 * Works the ledger settings and migration windows as a user would, by clicks and typing, and
 * checks what the program then shows, saves and connects to. A handler placed in dialogs.onModal
 * acts on the window while it is open, so it must be set before the menu entry is triggered, and
 * trigger returns only after the window has closed. The home folder and the cluster are shared by
 * all tests, while each test builds its own TestProgram. Saved passwords live in the shared home,
 * which is why they are forgotten before each test.
 */
#include "ledger_settings_form.h"
#include "main_support.h"
#include "pg_cluster.h"
#include "program_settings.h"
#include "test_support.h"
#include "typing.h"

#include <QComboBox>
#include <QLabel>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenuBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <memory>

// "台账设置" and "迁移到服务器" from the main window's menu.
class SettingsFormTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<PgCluster> m_cluster;
    // Serves as HOME for the whole run. It is a member so that it outlives every test, and it is
    // deleted with its contents when the test object goes.
    QTemporaryDir m_userSettings;

    // Fills the window shown next with the clerk's server and presses 确定.
    void answerWithServer(TestProgram &program, const QString &database, const QString &password)
    {
        // The handler runs after this function has returned, so it holds copies of the database
        // and password rather than references.
        program.dialogs.onModal = [this, database, password](QDialog *dialog) {
            auto *form = qobject_cast<TLedgerSettingsForm *>(dialog);
            QVERIFY(form);
            const ledgerSettings::Server server = m_cluster->server(database);
            QTest::mouseClick(form->ServerButton, Qt::LeftButton);
            typeText(form->Host, server.host);
            typeText(form->Database, database);
            typeText(form->User, server.user);
            form->Port->setValue(server.port);
            // Chosen by the item's data, the libpq mode name, so the test does not depend on the
            // displayed text.
            form->SslMode->setCurrentIndex(form->SslMode->findData(QStringLiteral("disable")));
            typeText(form->Password, password);
            QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("OkButton")), Qt::LeftButton);
        };
    }

    // Looks one level below the menu bar and returns the first entry whose text matches exactly,
    // dots included, or nullptr. Submenus are not searched, and each item on the bar must have a
    // menu of its own.
    static QAction *menuEntry(TMainForm &window, const QString &text)
    {
        for (QAction *menu : window.menuBar()->actions()) {
            for (QAction *entry : menu->menu()->actions()) {
                if (entry->text() == text)
                    return entry;
            }
        }
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        // The user's own settings and password file are never touched, nor
        // those of another test program running beside this one.
        qputenv("HOME", QFile::encodeName(m_userSettings.path()));
        // Test mode moves the standard paths into separate test folders, and with HOME set above
        // those lie in the temporary folder too.
        QStandardPaths::setTestModeEnabled(true);
        m_cluster = std::make_unique<PgCluster>();
    }
    void cleanupTestCase() { m_cluster.reset(); }
    void init()
    {
        SKIP_WITHOUT_POSTGRES(*m_cluster);
        // missingDatabaseKeepsTheWindowOpen checks that no password file exists, and
        // savedPasswordShownOnlyForItsServer that no password is hinted at first. Both would fail
        // on what an earlier test had saved.
        ledgerSettings::forgetPassword();
    }

    void settingsChooseTheServerAndKeepThePasswordPrivate();
    void missingDatabaseKeepsTheWindowOpen();
    void migrationCopiesTheFileAndSwitchesToTheServer();
    void savedPasswordShownOnlyForItsServer();
};

// Two rounds through the same menu entry: the first moves from the file to the server, the second
// back to the file. In between, the saved files are examined directly.
void SettingsFormTest::settingsChooseTheServerAndKeepThePasswordPrivate()
{
    TestProgram program;
    const QString database = m_cluster->createDatabase();
    answerWithServer(program, database, m_cluster->password());
    QAction *entry = menuEntry(program.window(), QStringLiteral("台账设置..."));
    QVERIFY(entry);
    entry->trigger();
    // On failure the message lists the errors the program showed, which usually name the cause.
    QVERIFY2(program.data->isOnServer(), qPrintable(program.dialogs.texts(QStringLiteral("error")).join('\n')));
    // An empty database got a new ledger: no devices, and the user was told.
    QCOMPARE(program.window().statusText(), QStringLiteral("设备总数：0个"));
    QVERIFY(program.dialogs.texts(QStringLiteral("message")).value(0).contains(QStringLiteral("建立新的台账")));

    // Read through a new ProgramSettings, so this is what was saved and not what the window still
    // holds. If nothing was saved, value_or gives a default choice and the comparisons below fail
    // without touching an empty optional.
    const ledgerSettings::Choice saved = ProgramSettings().ledgerChoice().value_or(ledgerSettings::Choice());
    QCOMPARE(int(saved.engine), int(ledgerSettings::Engine::Server));
    QCOMPARE(saved.server.database, database);
    QCOMPARE(saved.server.sslMode, QStringLiteral("disable"));
    QFile userFile(ProgramSettings::standardUserFile());
    QVERIFY(userFile.open(QIODevice::ReadOnly));
    // The settings file must not hold the password in plain text. It belongs in the separate
    // password file checked next.
    QVERIFY(!userFile.readAll().contains(m_cluster->password().toUtf8()));
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // The mask drops the owner's bits and the rest must be empty. Mode 0600 passes, while 0640
    // leaves ReadGroup and fails.
    QCOMPARE(QFile(ledgerSettings::passwordFile()).permissions() & others, QFileDevice::Permissions());
    QCOMPARE(ledgerSettings::storedPassword(saved.server), m_cluster->password());

    // Shown again: the fields as saved, the password never.
    program.dialogs.onModal = [&](QDialog *dialog) {
        auto *form = qobject_cast<TLedgerSettingsForm *>(dialog);
        QVERIFY(form->ServerButton->isChecked());
        QCOMPARE(form->Database->text(), database);
        QVERIFY(form->Password->text().isEmpty());
        QCOMPARE(form->Password->echoMode(), QLineEdit::Password);
        QVERIFY(!form->Password->placeholderText().isEmpty());
        // Back to the file.
        QTest::mouseClick(form->FileButton, Qt::LeftButton);
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("OkButton")), Qt::LeftButton);
    };
    entry->trigger();
    QVERIFY(!program.data->isOnServer());
    QCOMPARE(program.window().statusText(), QStringLiteral("设备总数：10个"));
    // Going back to the file does not forget the server's password, so a later return needs no new
    // typing.
    QCOMPARE(ledgerSettings::storedPassword(saved.server), m_cluster->password());
}

void SettingsFormTest::missingDatabaseKeepsTheWindowOpen()
{
    TestProgram program;
    // Starts false, so the test also fails if the window never opened and the handler never ran.
    bool stillOpen = false;
    program.dialogs.onModal = [&](QDialog *dialog) {
        auto *form = qobject_cast<TLedgerSettingsForm *>(dialog);
        QTest::mouseClick(form->ServerButton, Qt::LeftButton);
        typeText(form->User, QStringLiteral("clerk"));
        typeText(form->Password, QStringLiteral("typed"));
        QTest::mouseClick(dialog->findChild<QPushButton *>(QStringLiteral("OkButton")), Qt::LeftButton);
        // mouseClick delivers the event before it returns, so the refusal is over by now. The
        // window must still be there with the typed password in it.
        stillOpen = dialog->isVisible() && form->Password->text() == QStringLiteral("typed");
        // The refused window stays open, and without this its modal loop would not end.
        dialog->reject();
    };
    program.runCommand(QStringLiteral("LedgerSettingsAction"));
    QVERIFY(stillOpen);
    QCOMPARE(program.dialogs.texts(QStringLiteral("error")), QStringList{QStringLiteral("请填写台账服务器上的数据库名。")});
    QVERIFY(!program.data->isOnServer());
    // A refused entry must save nothing at all, neither the password here nor the choice below.
    QVERIFY(!QFileInfo::exists(ledgerSettings::passwordFile()));
    QVERIFY(!ProgramSettings().ledgerChoice());
}

// Three attempts with one database: a migration that succeeds, one started while already on the
// server, and one from the file into the database that is now filled.
void SettingsFormTest::migrationCopiesTheFileAndSwitchesToTheServer()
{
    TestProgram program;
    const QString database = m_cluster->createDatabase();
    answerWithServer(program, database, m_cluster->password());
    // Says yes to the confirmation, which must name the target database, as checked further down.
    program.dialogs.questionAnswers = {true};
    QAction *entry = menuEntry(program.window(), QStringLiteral("迁移到服务器..."));
    QVERIFY(entry);
    entry->trigger();
    const QStringList messages = program.dialogs.texts(QStringLiteral("message"));
    QVERIFY2(!messages.isEmpty(), qPrintable(program.dialogs.texts(QStringLiteral("error")).join('\n')));
    // In the windows' words: no table names of the ledger's own.
    QVERIFY2(messages.first().contains(QStringLiteral("设备台账：10 行，校验和一致")), qPrintable(messages.first()));
    QVERIFY(messages.first().contains(QStringLiteral("检验记录：")));
    QVERIFY(messages.first().contains(QStringLiteral("作业人员台账：")));
    for (const char *name : {"tz：", "jyjl", "operators", "tz_deleted"})
        QVERIFY2(!messages.first().contains(QLatin1String(name)), name);
    QVERIFY(program.dialogs.texts(QStringLiteral("question")).value(0).contains(database));
    QVERIFY(program.data->isOnServer());
    // The ids must match in number and in order, which a row count alone would not show.
    QCOMPARE(listedIds(program.window()), (QList<qint64>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));

    // From the server ledger there is nothing to move; into a database
    // that holds a ledger nothing is copied.
    program.dialogs.clear();
    entry->trigger();
    QCOMPARE(program.dialogs.texts(QStringLiteral("error")).size(), 1);
    // Back to the file ledger: useFile drops the server and DataModuleCreate opens the ledger
    // again. Without this the third attempt would stop for the same reason as the second.
    program.data->useFile();
    program.data->DataModuleCreate();
    // Empties the recorded texts, so the counts below cover the last attempt alone.
    program.dialogs.clear();
    answerWithServer(program, database, QString());
    program.dialogs.questionAnswers = {true};
    entry->trigger();
    // Even with the question answered yes, one error and no success message are expected, and the
    // program stays on the file.
    QCOMPARE(program.dialogs.texts(QStringLiteral("error")).size(), 1);
    QVERIFY(program.dialogs.texts(QStringLiteral("message")).isEmpty());
    QVERIFY(!program.data->isOnServer());
}

void SettingsFormTest::savedPasswordShownOnlyForItsServer()
{
    TestProgram program;
    // This database need not exist, because the window is cancelled before anything connects.
    const ledgerSettings::Server kept = m_cluster->server(QStringLiteral("ledger"));
    ledgerSettings::storePassword(kept, QStringLiteral("kept"));
    bool checked = false;
    program.dialogs.onModal = [&](QDialog *dialog) {
        auto *form = qobject_cast<TLedgerSettingsForm *>(dialog);
        QVERIFY(form);
        // Nothing named yet: no password is saved for it.
        QVERIFY(form->Host->text().isEmpty() && form->Database->text().isEmpty() && form->User->text().isEmpty());
        QVERIFY(form->Password->placeholderText().isEmpty());
        typeText(form->Host, kept.host);
        form->Port->setValue(kept.port);
        typeText(form->Database, kept.database);
        typeText(form->User, kept.user);
        QVERIFY(form->Password->placeholderText().contains(QStringLiteral("已保存")));
        // A different user alone is enough to make the hint disappear, even though host, port and
        // database still match.
        typeText(form->User, QStringLiteral("2"));
        QVERIFY(form->Password->placeholderText().isEmpty());
        // Each TLS mode says what it checks of the server.
        const QList<std::pair<QString, QString>> notes = {
            {QStringLiteral("disable"), QStringLiteral("明文")},
            {QStringLiteral("prefer"), QStringLiteral("不核实服务器")},
            {QStringLiteral("require"), QStringLiteral("不核实服务器")},
            {QStringLiteral("verify-ca"), QStringLiteral("核实服务器的证书")},
            {QStringLiteral("verify-full"), QStringLiteral("核实服务器的证书和名称")},
        };
        for (const auto &[mode, note] : notes) {
            // findData gives -1 for a missing mode, and setCurrentIndex(-1) would merely clear the
            // selection, so this is checked first.
            QVERIFY2(form->SslMode->findData(mode) >= 0, qPrintable(mode));
            form->SslMode->setCurrentIndex(form->SslMode->findData(mode));
            QVERIFY2(form->SslNote->text().contains(note), qPrintable(mode + form->SslNote->text()));
        }
        // A failed QVERIFY in the handler leaves only the handler. This line is reached when all
        // checks passed, and the test function looks at it afterwards.
        checked = true;
        // Cancelling ends the modal loop without starting a migration.
        dialog->reject();
    };
    program.runCommand(QStringLiteral("MigrateToServerAction"));
    QVERIFY(checked);
}

LUTING_TEST_MAIN(SettingsFormTest)
#include "settings_form_test.moc"

#include "backup.h"
#include "clock.h"
#include "restore_form.h"
#include "session.h"
#include "test_support.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QTableWidget>
#include <QTimer>

namespace {

// Turns the fixture ledger into one the program cannot use.
void spoil(const QString &ledger, const QString &fault)
{
    if (fault == QLatin1String("missing")) {
        QVERIFY(QFile::remove(ledger));
        return;
    }
    const DatabaseReader db(ledger);
    if (fault == QLatin1String("duplicate ID")) {
        // The same rows in a tz whose ID is no key, one of them twice.
        db.exec(QStringLiteral("create table tz_copy as select * from tz"));
        db.exec(QStringLiteral("drop table tz"));
        db.exec(QStringLiteral("alter table tz_copy rename to tz"));
        db.exec(QStringLiteral("insert into tz select * from tz where ID = 1"));
    } else {
        db.exec(QStringLiteral("drop table tz"));
        db.exec(QStringLiteral("create view tz as with recursive n(ID) as (select 1 union all select ID + 1 from n) "
                               "select ID from n"));
    }
}

template<typename Window>
Window *shownWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (auto *window = qobject_cast<Window *>(widget); window && window->isVisible())
            return window;
    }
    return nullptr;
}

bool hasEnabledAction(const QWidget *window, const QString &text)
{
    for (const QAction *action : window->findChildren<QAction *>()) {
        if (action->text() == text && action->isEnabled())
            return true;
    }
    return false;
}

} // namespace

class AppStartupTest : public QObject
{
    Q_OBJECT

private slots:
    void anUnusableLedgerOpensAnEmptyWindow_data();
    void anUnusableLedgerOpensAnEmptyWindow();
};

void AppStartupTest::anUnusableLedgerOpensAnEmptyWindow_data()
{
    QTest::addColumn<QString>("fault");
    QTest::newRow("missing") << QStringLiteral("missing");
    QTest::newRow("duplicate ID") << QStringLiteral("duplicate ID");
    QTest::newRow("endless view") << QStringLiteral("endless view");
}

// The session as the program runs it: the error, then an empty window from
// which the backups and the ledger settings are reached, closed normally.
void AppStartupTest::anUnusableLedgerOpensAnEmptyWindow()
{
    QFETCH(QString, fault);
    ProgramFolder folder;
    appClock::setFixedNow(QDateTime(QDate(2026, 3, 2), QTime(8, 0)));
    backup::write(backup::request());
    appClock::setFixedNow({});
    spoil(folder.ledger(), fault);
    ScriptedDialogs dialogs;

    bool restoreListed = false;
    bool settingsReached = false;
    QString restored;
    QTimer user;
    user.setSingleShot(true);
    connect(&user, &QTimer::timeout, this, [&] {
        TMainForm *window = shownWindow<TMainForm>();
        if (!window) {
            QApplication::exit(2);
            return;
        }
        window->RestoreClick();
        if (TRestoreForm *restore = shownWindow<TRestoreForm>()) {
            restoreListed = restore->Grid->rowCount() == 1;
            restore->Grid->selectRow(0);
            dialogs.questionAnswers = {true};
            restore->Button1Click();
            restore->close();
        }
        restored = window->statusText();
        settingsReached = hasEnabledAction(window, QStringLiteral("台账设置..."));
        window->Button7Click();
    });
    user.start(0);
    QTimer giveUp;
    giveUp.setSingleShot(true);
    connect(&giveUp, &QTimer::timeout, this, [] { QApplication::exit(3); });
    giveUp.start(20000);

    const int result = runSession({QStringLiteral("luting")});
    processDeferredDeletes();
    QCOMPARE(result, 0);
    const QStringList errors = dialogs.texts(QStringLiteral("error"));
    QVERIFY(!errors.isEmpty());
    QVERIFY2(errors.first().contains(QStringLiteral("Data.mdb")), qPrintable(errors.first()));
    QVERIFY(restoreListed);
    QVERIFY(settingsReached);
    // The copy took the ledger's place; what stood there is kept.
    QCOMPARE(restored, QStringLiteral("设备总数：10个"));
    QCOMPARE(DatabaseReader(folder.ledger()).scalar(QStringLiteral("select count(*) from tz")).toInt(), 10);
    QCOMPARE(QDir(backup::folder()).entryList({QStringLiteral("*-before-restore.mdb")}).size(),
             fault == QLatin1String("missing") ? 0 : 1);
}

LUTING_TEST_MAIN(AppStartupTest)
#include "app_startup_test.moc"

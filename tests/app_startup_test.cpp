#include "backup.h"
#include "clock.h"
#include "ledger.h"
#include "ledger_startup.h"
#include "restore_form.h"
#include "session.h"
#include "test_support.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QTableWidget>
#include <QTemporaryDir>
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

QByteArray bytesOf(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Garbage over the one page of the history table: the file opens, the
// list reads, only the engine's check of every page finds it.
void spoilHistoryPage(const QString &ledger)
{
    qint64 page = 0;
    qint64 size = 0;
    {
        const DatabaseReader db(ledger);
        page = db.scalar(QStringLiteral("select rootpage from sqlite_master where name = 'history'")).toLongLong();
        size = db.scalar(QStringLiteral("pragma page_size")).toLongLong();
    }
    QVERIFY(page > 1);
    QFile file(ledger);
    QVERIFY(file.open(QIODevice::ReadWrite));
    file.seek((page - 1) * size);
    file.write(QByteArray(int(size), '\x5a'));
}

QString CCBHof(const QString &path)
{
    return DatabaseReader(path).scalar(QStringLiteral("select CCBH from tz where ID = 1")).toString();
}

// The copies the record names, newest first.
QStringList recordedCopies()
{
    QStringList names;
    for (const backup::Copy &copy : backup::list()) {
        if (copy.kind != backup::Kind::Unrecorded)
            names << QFileInfo(copy.path).fileName();
    }
    return names;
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

// The program's session with `act` as its user: called with the main window
// once it is shown, and again every 20 ms until it says it is done (it has
// closed the window then). Returns the session's exit code.
int runSessionAs(const std::function<bool(TMainForm &)> &act)
{
    QTimer user;
    QObject::connect(&user, &QTimer::timeout, [&] {
        TMainForm *window = shownWindow<TMainForm>();
        if (!window) {
            QApplication::exit(2);
            return;
        }
        if (act(*window))
            user.stop();
    });
    user.start(20);
    QTimer giveUp;
    giveUp.setSingleShot(true);
    QObject::connect(&giveUp, &QTimer::timeout, [] { QApplication::exit(3); });
    giveUp.start(20000);
    const int result = runSession({QStringLiteral("luting")});
    processDeferredDeletes();
    return result;
}

} // namespace

class AppStartupTest : public QObject
{
    Q_OBJECT

private slots:
    void anUnusableLedgerOpensAnEmptyWindow_data();
    void anUnusableLedgerOpensAnEmptyWindow();
    void aDamagedLedgerIsReportedBeforeAnyWrite();
    void closingLeavesTheCopyToAProgramOfItsOwn();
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
    const int result = runSessionAs([&](TMainForm &window) {
        window.findChild<QAction *>(QStringLiteral("RestoreAction"))->trigger();
        if (TRestoreForm *restore = shownWindow<TRestoreForm>()) {
            restoreListed = restore->Grid->rowCount() == 1;
            restore->Grid->selectRow(0);
            dialogs.questionAnswers = {true};
            restore->Button1Click();
            restore->close();
        }
        restored = window.statusText();
        settingsReached = hasEnabledAction(&window, QStringLiteral("台账设置..."));
        window.Button7Click();
        return true;
    });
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

// The check of every page no longer stands between the start and the list,
// yet nothing is written to a damaged ledger: the first write waits for the
// check's answer, and the newest good backup is offered once it is known.
void AppStartupTest::aDamagedLedgerIsReportedBeforeAnyWrite()
{
    ProgramFolder folder;
    appClock::setFixedNow(QDateTime(QDate(2026, 3, 2), QTime(8, 0)));
    backup::write(backup::request());
    appClock::setFixedNow({});
    spoilHistoryPage(folder.ledger());
    const QByteArray damaged = bytesOf(folder.ledger());
    ScriptedDialogs dialogs;
    {
        TData data;
        connectLedgerAtStartup(data);
        QVERIFY(data.isLedgerConnected());
        QCOMPARE(dialogs.texts(QStringLiteral("question")), QStringList());
        try {
            ledger::updateDevice(data, 1, {{QStringLiteral("CCBH"), QStringLiteral("after")}});
            QFAIL("a damaged ledger was written");
        } catch (const LedgerDamagedError &error) {
            QVERIFY2(error.text().contains(QStringLiteral("已损坏")), qPrintable(error.text()));
        }
        QCOMPARE(bytesOf(folder.ledger()), damaged);
    }

    // The session asks while its window is up; yes puts the copy in place.
    dialogs.questionAnswers = {true};
    QCOMPARE(runSessionAs([&](TMainForm &window) {
                 if (dialogs.texts(QStringLiteral("question")).isEmpty())
                     return false;
                 window.Button7Click();
                 return true;
             }),
             0);
    const QStringList questions = dialogs.texts(QStringLiteral("question"));
    QCOMPARE(questions.size(), 1);
    QVERIFY2(questions.first().contains(QStringLiteral("Data-20260302-080000.mdb")), qPrintable(questions.first()));
    QCOMPARE(DatabaseReader(folder.ledger()).scalar(QStringLiteral("pragma integrity_check")).toString(), QStringLiteral("ok"));
    QCOMPARE(QDir(backup::folder()).entryList({QStringLiteral("*-damaged.mdb")}).size(), 1);
}

// Closing after a change does not wait for the closing copy: a program of
// its own writes it, and it is whole and recorded when that program ends.
void AppStartupTest::closingLeavesTheCopyToAProgramOfItsOwn()
{
    ProgramFolder folder;
    const QString before = CCBHof(folder.ledger());
    ScriptedDialogs dialogs;
    QTemporaryDir holdFolder;
    const QString hold = holdFolder.filePath(QStringLiteral("hold"));
    writeFile(hold, QByteArray());
    // The finishing program stops after its first page while `hold` is there.
    qputenv("LUTING_BACKUP_HOLD", QFile::encodeName(hold));
    backup::setFinisherProgram(QStringLiteral(LUTING_BACKUP_CHILD));
    appClock::setFixedNow(QDateTime(QDate(2026, 9, 2), QTime(8, 0)));

    const int result = runSessionAs([](TMainForm &window) {
        runAction(&window, [&window] { ledger::updateDevice(window.Query1.data(), 1, {{QStringLiteral("CCBH"), QStringLiteral("closing")}}); });
        appClock::setFixedNow(QDateTime(QDate(2026, 9, 2), QTime(17, 0)));
        window.Button7Click();
        return true;
    });
    qunsetenv("LUTING_BACKUP_HOLD");
    QCOMPARE(result, 0);
    QCOMPARE(dialogs.texts(QStringLiteral("error")), QStringList());
    QCOMPARE(CCBHof(folder.ledger()), QStringLiteral("closing"));
    // The session has ended and its closing copy is not yet there.
    QCOMPARE(recordedCopies(), QStringList{QStringLiteral("Data-20260902-080000.mdb")});
    QCOMPARE(CCBHof(backup::folder() + QStringLiteral("/Data-20260902-080000.mdb")), before);

    QVERIFY(QFile::remove(hold));
    QTRY_COMPARE_WITH_TIMEOUT(recordedCopies(),
                              (QStringList{QStringLiteral("Data-20260902-170000.mdb"), QStringLiteral("Data-20260902-080000.mdb")}),
                              30000);
    QCOMPARE(CCBHof(backup::folder() + QStringLiteral("/Data-20260902-170000.mdb")), QStringLiteral("closing"));
    // Finished, so the next start has nothing to report.
    TData data;
    data.DataModuleCreate();
    QStringList reported;
    backup::AutoBackup next(data, [&](const QString &text) { reported << text; });
    next.reportUnfinished();
    QCOMPARE(reported, QStringList());
    appClock::setFixedNow({});
}

LUTING_TEST_MAIN(AppStartupTest)
#include "app_startup_test.moc"

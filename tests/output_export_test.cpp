#include "device_list_model.h"
#include "export.h"
#include "schema.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QPushButton>
#include <QTableView>
#include <QTimer>

namespace {

const QString noTick = QStringLiteral("请在需要导出的数据上打勾！");

// Ticks a row as the user does: the row made current, then the space bar.
void tick(TMainForm &w, int row)
{
    w.ListView1->setCurrentIndex(w.listModel->index(row, 0));
    QTest::keyClick(w.ListView1, Qt::Key_Space);
}

void pressExport(TMainForm &w)
{
    QTest::mouseClick(w.Button6, Qt::LeftButton);
}

QList<qint64> exportedIds(const QString &path)
{
    QList<qint64> ids;
    DatabaseReader reader(path);
    for (const QVariantMap &row : reader.rows(QStringLiteral("select ID from tz order by rowid")))
        ids << row.value(QStringLiteral("ID")).toLongLong();
    return ids;
}

QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// Whether another program can take the ledger for writing at once: the
// export has let go of it.
bool ledgerIsFree(const QString &ledger)
{
    QProcess client;
    client.start(QStringLiteral("sqlite3"), {ledger, QStringLiteral("begin exclusive; rollback;")});
    return client.waitForFinished(10000) && client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;
}

// What the error box showed, in one text.
QString errors(const ScriptedDialogs &dialogs)
{
    return dialogs.texts(QStringLiteral("error")).join(QStringLiteral("\n"));
}

// What another program reads from an export file: the stock command-line
// client, which applies any journal it finds beside the file.
QString clientReads(const QString &path, const QString &sql)
{
    QProcess client;
    client.start(QStringLiteral("sqlite3"), {path, sql});
    if (!client.waitForFinished(10000))
        return QStringLiteral("(no answer)");
    return QString::fromUtf8(client.readAllStandardOutput() + client.readAllStandardError()).trimmed();
}

// The rollback journal of another database, as a program killed in the
// middle of a transaction leaves it: any reader applies it to the file
// whose name it carries.
QByteArray hotJournalOfAnotherDatabase(const QString &folder)
{
    const QString other = QDir(folder).filePath(QStringLiteral("other.db"));
    QProcess writer;
    writer.start(QStringLiteral("sqlite3"),
                 {other, QStringLiteral("pragma cache_size=2"), QStringLiteral("create table t(x)"),
                  QStringLiteral("insert into t select randomblob(3000) from (with recursive c(i) as "
                                 "(select 1 union all select i+1 from c where i<200) select i from c)"),
                  QStringLiteral("begin"), QStringLiteral("update t set x = randomblob(3000)"),
                  QStringLiteral(".shell sleep 5")});
    QByteArray journal;
    for (int wait = 0; wait < 100 && journal.size() < 500000; ++wait) {
        QTest::qWait(50);
        journal = contents(other + QStringLiteral("-journal"));
    }
    writer.kill();
    writer.waitForFinished(5000);
    return journal;
}

// The folder the save dialog starts in before any export.
QString firstFolder()
{
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    return !documents.isEmpty() && QFileInfo(documents).isDir() ? documents : QDir::homePath();
}

} // namespace

class OutputExportTest : public QObject
{
    Q_OBJECT

private slots:
    void exportsTheTickedRowsInListOrder();
    void everyColumnAsTheLedgerHoldsIt_data();
    void everyColumnAsTheLedgerHoldsIt();
    void replacesAnExistingFile();
    void exportsWhatASearchShows();
    void templateIsBesideTheProgramWhateverTheWorkingFolder();
    void noTickOrCancelWritesNothing();
    void refusesTheLedgerAndTheTemplate_data();
    void refusesTheLedgerAndTheTemplate();
    void failedCopyStopsTheExport_data();
    void failedCopyStopsTheExport();
    void refusesATemplateThatIsNotTheEmptyTz_data();
    void refusesATemplateThatIsNotTheEmptyTz();
    void errorPartWayKeepsTheRowsBefore();
    void journalBesideTheTargetIsNotAppliedToTheExport_data();
    void journalBesideTheTargetIsNotAppliedToTheExport();
    void pathSwappedAfterTheCheckWritesNoProgramFile_data();
    void pathSwappedAfterTheCheckWritesNoProgramFile();
    void proposesACleanFileName_data();
    void proposesACleanFileName();
    void startsInTheLastExportFolderAndAsksBeforeReplacing();
    void realSaveDialogAddsTheExtension_data();
    void realSaveDialogAddsTheExtension();

private:
};

void OutputExportTest::exportsTheTickedRowsInListOrder()
{
    TestProgram program;
    TMainForm &w = program.window();
    QTemporaryDir targets;
    const QString target = targets.filePath(QStringLiteral("12440111A003.mdb"));
    tick(w, 6);
    tick(w, 2);
    // Selected without a tick: not exported.
    program.selectRow(0);
    program.dialogs.saveAnswers = {target};
    pressExport(w);

    QCOMPARE(program.dialogs.lastSaveProposal, QDir(firstFolder()).filePath(QStringLiteral("12440111A003")));
    QCOMPARE(program.dialogs.lastSaveFilter, QStringLiteral("Microsoft Access 文件 (*.mdb)"));
    QCOMPARE(program.dialogs.lastSaveSuffix, QStringLiteral("mdb"));
    QCOMPARE(errors(program.dialogs), QString());
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{QStringLiteral("共有2条数据导出！")});
    QVERIFY(!program.data->isExportConnected());
    QVERIFY(ledgerIsFree(program.folder.ledger()));
    // The shared cursor is left on the last exported device.
    QVERIFY(w.Query1.hasCurrent());
    QCOMPARE(w.Query1.text(QStringLiteral("ID")), QStringLiteral("7"));

    // Read as another program would, with the command-line client.
    QProcess client;
    client.start(QStringLiteral("sqlite3"),
                 {QStringLiteral("-readonly"), target,
                  QStringLiteral("select ID, typeof(ID), SBSYDW, typeof(SJDW) from tz order by rowid")});
    QVERIFY(client.waitForFinished(10000));
    QCOMPARE(client.exitCode(), 0);
    QCOMPARE(QString::fromUtf8(client.readAllStandardOutput()),
             QStringLiteral("3|integer|白云山景区管理处|text\n7|integer|老王's 叉车租赁部|text\n"));

    // The window is as it was, and a second press does the same again.
    QCOMPARE(w.tickedRows(), (std::vector<int>{2, 6}));
    QCOMPARE(w.selectedRow(), 0);
    QCOMPARE(w.listModel->rowCount(), 10);
    program.dialogs.clear();
    program.dialogs.saveAnswers = {target};
    program.dialogs.questionAnswers = {true};
    pressExport(w);
    QCOMPARE(program.dialogs.lastSaveProposal, targets.filePath(QStringLiteral("12440111A003")));
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{QStringLiteral("共有2条数据导出！")});
    QCOMPARE(exportedIds(target), (QList<qint64>{3, 7}));
}

void OutputExportTest::everyColumnAsTheLedgerHoldsIt_data()
{
    QTest::addColumn<qint64>("id");
    QTest::newRow("quotes in the texts") << qint64(7);
    QTest::newRow("every column set") << qint64(9);
    QTest::newRow("unset columns") << qint64(10);
}

void OutputExportTest::everyColumnAsTheLedgerHoldsIt()
{
    QFETCH(qint64, id);
    TestProgram program;
    TMainForm &w = program.window();
    QTemporaryDir targets;
    const QString target = targets.filePath(QStringLiteral("one.mdb"));
    tick(w, program.rowOf(id));
    program.dialogs.saveAnswers = {target};
    pressExport(w);
    QCOMPARE(errors(program.dialogs), QString());

    const QList<QVariantMap> ledger =
        DatabaseReader(program.folder.ledger()).rows(QStringLiteral("select * from tz where ID = ?"), {id});
    DatabaseReader exported(target);
    const QList<QVariantMap> rows = exported.rows(QStringLiteral("select * from tz"));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].size(), 83);
    for (const QString &name : schema::allColumnNames()) {
        const QVariant held = ledger[0].value(name);
        const QString expected = held.isNull() ? QString() : held.toString();
        QVERIFY2(!rows[0].value(name).isNull(), qPrintable(name));
        QCOMPARE(rows[0].value(name).toString(), expected);
        const QString type = exported.scalar(QStringLiteral("select typeof(%1) from tz").arg(name)).toString();
        QCOMPARE(type, name == QStringLiteral("ID") ? QStringLiteral("integer") : QStringLiteral("text"));
    }
}

void OutputExportTest::replacesAnExistingFile()
{
    TestProgram program;
    TMainForm &w = program.window();
    QTemporaryDir targets;
    const QString target = targets.filePath(QStringLiteral("again.mdb"));
    tick(w, 0);
    tick(w, 1);
    program.dialogs.saveAnswers = {target};
    pressExport(w);
    QCOMPARE(exportedIds(target), (QList<qint64>{1, 2}));

    w.listModel->setTicked(0, false);
    w.listModel->setTicked(1, false);
    tick(w, 4);
    program.dialogs.saveAnswers = {target};
    program.dialogs.questionAnswers = {true};
    pressExport(w);
    QCOMPARE(exportedIds(target), QList<qint64>{5});
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")).last(), QStringLiteral("共有1条数据导出！"));
    // No temporary file of the copy is left beside it.
    QCOMPARE(entries(targets.path()), QStringList{QStringLiteral("again.mdb")});
}

void OutputExportTest::exportsWhatASearchShows()
{
    TestProgram program;
    TMainForm &w = program.window();
    w.LoadDeviceList(Statement(QStringLiteral("select * from tz where SBCQDW = ? order by ID"),
                               {bind::text(QStringLiteral("黄埔港务集团"))}));
    QCOMPARE(w.listModel->rowCount(), 2);
    QTemporaryDir targets;
    const QString target = targets.filePath(QStringLiteral("found.mdb"));
    tick(w, 1);
    tick(w, 0);
    program.dialogs.saveAnswers = {target};
    pressExport(w);
    QCOMPARE(QFileInfo(program.dialogs.lastSaveProposal).fileName(), QStringLiteral("91440112MA005"));
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{QStringLiteral("共有2条数据导出！")});
    QCOMPARE(exportedIds(target), (QList<qint64>{5, 6}));
    QCOMPARE(w.listModel->rowCount(), 2);
}

void OutputExportTest::templateIsBesideTheProgramWhateverTheWorkingFolder()
{
    TestProgram program;
    TMainForm &w = program.window();
    // A folder holding a template of its own, one that refuses every row.
    QTemporaryDir elsewhere;
    QDir(elsewhere.path()).mkpath(QStringLiteral("Data"));
    const QString decoy = elsewhere.filePath(QStringLiteral("Data/Temp.mdb"));
    QVERIFY(QFile::copy(program.folder.exportTemplate(), decoy));
    QFile::setPermissions(decoy, QFile::ReadOwner | QFile::WriteOwner);
    DatabaseReader(decoy).exec(
        QStringLiteral("create trigger refuse before insert on tz begin select raise(abort, 'decoy'); end"));
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(elsewhere.path()));

    tick(w, 3);
    const QString target = elsewhere.filePath(QStringLiteral("out.mdb"));
    program.dialogs.saveAnswers = {target};
    pressExport(w);
    QDir::setCurrent(previous);
    QCOMPARE(errors(program.dialogs), QString());
    QCOMPARE(exportedIds(target), QList<qint64>{4});
}

void OutputExportTest::noTickOrCancelWritesNothing()
{
    TestProgram program;
    TMainForm &w = program.window();
    const QStringList before = entries(program.folder.path() + QStringLiteral("/Data"));
    pressExport(w);
    QCOMPARE(program.dialogs.shown.size(), 1);
    QCOMPARE(program.dialogs.shown[0].kind, QStringLiteral("message"));
    QCOMPARE(program.dialogs.shown[0].text, noTick);

    // An empty list has nothing to tick either.
    w.LoadDeviceList(Statement(QStringLiteral("select * from tz where SBCQDW = ? order by ID"),
                               {bind::text(QStringLiteral("没有这个单位"))}));
    program.dialogs.clear();
    pressExport(w);
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{noTick});
    QCOMPARE(program.dialogs.shown.size(), 1);

    w.LoadDeviceList();
    tick(w, 5);
    program.dialogs.clear();
    pressExport(w);
    QCOMPARE(program.dialogs.shown.size(), 1);
    QCOMPARE(program.dialogs.shown[0].kind, QStringLiteral("save"));
    QCOMPARE(entries(program.folder.path() + QStringLiteral("/Data")), before);
    QVERIFY(!program.data->isExportConnected());
    QCOMPARE(w.tickedRows(), std::vector<int>{5});
}

void OutputExportTest::refusesTheLedgerAndTheTemplate_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("says");
    QTest::newRow("the ledger") << QStringLiteral("Data/Data.mdb") << QStringLiteral("台账文件");
    QTest::newRow("the ledger, spelt another way") << QStringLiteral("Reports/../Data/./Data.mdb")
                                                   << QStringLiteral("台账文件");
    QTest::newRow("a link to the ledger") << QStringLiteral("link.mdb") << QStringLiteral("台账文件");
    QTest::newRow("the template") << QStringLiteral("Data/Temp.mdb") << QStringLiteral("导出模板");
    QTest::newRow("the report template") << QStringLiteral("Reports/Report_TZ.fr3") << QStringLiteral("报表模板");
    QTest::newRow("a link to the report template") << QStringLiteral("%1.mdb") << QStringLiteral("报表模板");
    QTest::newRow("the ledger's journal") << QStringLiteral("Data/Data.mdb-journal") << QStringLiteral("台账文件");
    QTest::newRow("the ledger's WAL") << QStringLiteral("Data/Data.mdb-wal") << QStringLiteral("台账文件");
    QTest::newRow("the ledger's shared memory") << QStringLiteral("Data/Data.mdb-shm") << QStringLiteral("台账文件");
    QTest::newRow("the template's journal") << QStringLiteral("Data/Temp.mdb-journal") << QStringLiteral("导出模板");
    QTest::newRow("a folder") << QStringLiteral("Reports") << QStringLiteral("是一个文件夹");
}

void OutputExportTest::refusesTheLedgerAndTheTemplate()
{
    QFETCH(QString, target);
    QFETCH(QString, says);
    TestProgram program;
    TMainForm &w = program.window();
    QVERIFY(QFile::link(program.folder.ledger(), program.folder.path() + QStringLiteral("/link.mdb")));
    QVERIFY(QFile::link(program.folder.reportTemplate(), program.folder.path() + QStringLiteral("/%1.mdb")));
    const QByteArray ledger = contents(program.folder.ledger());
    const QByteArray exportTemplate = contents(program.folder.exportTemplate());
    const QByteArray report = contents(program.folder.reportTemplate());
    const QStringList data = entries(program.folder.path() + QStringLiteral("/Data"));
    const QStringList reports = entries(program.folder.path() + QStringLiteral("/Reports"));

    tick(w, 0);
    program.dialogs.saveAnswers = {program.folder.path() + QStringLiteral("/") + target};
    program.dialogs.questionAnswers = {true};
    pressExport(w);
    QVERIFY2(errors(program.dialogs).contains(says), qPrintable(errors(program.dialogs)));
    // The file is named as chosen: no part of it is read as a placeholder.
    QVERIFY2(errors(program.dialogs).contains(QFileInfo(target).fileName()), qPrintable(errors(program.dialogs)));
    QVERIFY(program.dialogs.texts(QStringLiteral("message")).isEmpty());
    QCOMPARE(contents(program.folder.ledger()), ledger);
    QCOMPARE(contents(program.folder.exportTemplate()), exportTemplate);
    QCOMPARE(contents(program.folder.reportTemplate()), report);
    QCOMPARE(entries(program.folder.path() + QStringLiteral("/Data")), data);
    QCOMPARE(entries(program.folder.path() + QStringLiteral("/Reports")), reports);
    QVERIFY(!program.data->isExportConnected());
    w.LoadDeviceList();
    QCOMPARE(w.listModel->rowCount(), 10);
}

void OutputExportTest::failedCopyStopsTheExport_data()
{
    QTest::addColumn<QString>("failure");
    QTest::newRow("template missing") << QStringLiteral("template");
    QTest::newRow("template corrupt") << QStringLiteral("corrupt");
    QTest::newRow("template without tz") << QStringLiteral("no table");
    QTest::newRow("folder missing") << QStringLiteral("folder");
    QTest::newRow("folder not writable") << QStringLiteral("readonly");
}

void OutputExportTest::failedCopyStopsTheExport()
{
    QFETCH(QString, failure);
    TestProgram program;
    TMainForm &w = program.window();
    QTemporaryDir targets;
    QString target = targets.filePath(QStringLiteral("kept.mdb"));
    QString says;
    const bool templateFault = failure == QStringLiteral("template") || failure == QStringLiteral("corrupt")
                               || failure == QStringLiteral("no table");
    if (templateFault) {
        // An earlier export at the target stays as it was.
        QFile old(target);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("earlier export");
        old.close();
        QVERIFY(QFile::remove(program.folder.exportTemplate()));
        if (failure == QStringLiteral("corrupt")) {
            QFile broken(program.folder.exportTemplate());
            QVERIFY(broken.open(QIODevice::WriteOnly));
            broken.write(QByteArray(4096, '\x5a'));
        } else if (failure == QStringLiteral("no table")) {
            DatabaseReader(program.folder.exportTemplate()).exec(QStringLiteral("create table other (x text)"));
        }
        says = QStringLiteral("Temp.mdb");
    } else if (failure == QStringLiteral("folder")) {
        target = targets.filePath(QStringLiteral("no such folder/kept.mdb"));
        says = QStringLiteral("no such folder");
    } else {
        // Nobody, not even an administrator, can make a file here.
        target = QStringLiteral("/proc/kept.mdb");
        says = QStringLiteral("/proc");
    }
    const QStringList before = entries(targets.path());

    tick(w, 0);
    program.dialogs.saveAnswers = {target};
    program.dialogs.questionAnswers = {true};
    pressExport(w);
    QVERIFY2(errors(program.dialogs).contains(QStringLiteral("没有导出任何数据")), qPrintable(errors(program.dialogs)));
    QVERIFY2(errors(program.dialogs).contains(says), qPrintable(errors(program.dialogs)));
    QVERIFY(program.dialogs.texts(QStringLiteral("message")).isEmpty());
    QCOMPARE(entries(targets.path()), before);
    if (templateFault)
        QCOMPARE(contents(target), QByteArray("earlier export"));
    else
        QVERIFY(!QFileInfo::exists(target));
    QVERIFY(!program.data->isExportConnected());
}

void OutputExportTest::refusesATemplateThatIsNotTheEmptyTz_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("a trigger that refuses a row")
        << QStringLiteral("create trigger refuse before insert on tz when new.ID = 7 "
                          "begin select raise(abort, '不收序号7'); end");
    QTest::newRow("a trigger that drops rows")
        << QStringLiteral("create trigger refuse before insert on tz begin select raise(ignore); end");
    QTest::newRow("a trigger that writes elsewhere")
        << QStringLiteral("create table log (x)\ncreate trigger copy after insert on tz "
                          "begin insert into log values (new.SBSYDW); end");
    QTest::newRow("a view") << QStringLiteral("create view everything as select * from tz");
    QTest::newRow("rows") << QStringLiteral("insert into tz (ID, SBSYDW) values (99, '旧数据')");
    QTest::newRow("another table") << QStringLiteral("create table other (x text)");
    QTest::newRow("an index") << QStringLiteral("create index bySydw on tz (SYDWDM)");
    QTest::newRow("a column missing") << QStringLiteral("alter table tz drop column GSGLDM");
    QTest::newRow("a column more") << QStringLiteral("alter table tz add column EXTRA text");
}

void OutputExportTest::refusesATemplateThatIsNotTheEmptyTz()
{
    QFETCH(QString, change);
    TestProgram program;
    TMainForm &w = program.window();
    {
        DatabaseReader reader(program.folder.exportTemplate());
        for (const QString &statement : change.split(QLatin1Char('\n')))
            reader.exec(statement);
    }
    QTemporaryDir targets;
    const QString target = targets.filePath(QStringLiteral("kept.mdb"));
    writeFile(target, "earlier export");
    tick(w, 2);
    tick(w, 6);
    program.dialogs.saveAnswers = {target};
    program.dialogs.questionAnswers = {true};
    pressExport(w);
    QVERIFY2(errors(program.dialogs).contains(QDir::toNativeSeparators(program.folder.exportTemplate())),
             qPrintable(errors(program.dialogs)));
    QVERIFY(errors(program.dialogs).contains(QStringLiteral("没有导出任何数据")));
    QVERIFY(program.dialogs.texts(QStringLiteral("message")).isEmpty());
    QCOMPARE(contents(target), QByteArray("earlier export"));
    QCOMPARE(entries(targets.path()), QStringList{QStringLiteral("kept.mdb")});
    QVERIFY(!program.data->isExportConnected());
}

void OutputExportTest::errorPartWayKeepsTheRowsBefore()
{
    TestProgram program;
    TMainForm &w = program.window();
    DatabaseReader(program.folder.ledger()).exec(QStringLiteral("delete from tz where ID = 7"));

    QTemporaryDir targets;
    // Parts of the name that look like placeholders are shown as they are.
    const QString target = targets.filePath(QStringLiteral("part%1%2.mdb"));
    tick(w, 2);
    tick(w, 6);
    tick(w, 8);
    program.dialogs.saveAnswers = {target};
    pressExport(w);
    const QString error = errors(program.dialogs);
    QVERIFY2(error.contains(QStringLiteral("已不在台账中")), qPrintable(error));
    QVERIFY2(error.contains(QStringLiteral("导出文件“") + QDir::toNativeSeparators(target)
                            + QStringLiteral("”中只有此前写入的 1 条数据")),
             qPrintable(error));
    QVERIFY(program.dialogs.texts(QStringLiteral("message")).isEmpty());
    QVERIFY(!program.data->isExportConnected());
    QVERIFY(ledgerIsFree(program.folder.ledger()));
    QCOMPARE(clientReads(target, QStringLiteral("select group_concat(ID) from tz")), QStringLiteral("3"));
    QCOMPARE(w.tickedRows(), (std::vector<int>{2, 6, 8}));
    QCOMPARE(entries(targets.path()), QStringList{QStringLiteral("part%1%2.mdb")});

    // Once the trouble is gone the next export is whole again.
    w.LoadDeviceList();
    tick(w, 2);
    program.dialogs.clear();
    program.dialogs.saveAnswers = {target};
    program.dialogs.questionAnswers = {true};
    pressExport(w);
    QCOMPARE(errors(program.dialogs), QString());
    QCOMPARE(exportedIds(target), QList<qint64>{3});
}

void OutputExportTest::journalBesideTheTargetIsNotAppliedToTheExport_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<bool>("folder");
    QTest::newRow("a hot journal of another database") << QStringLiteral("-journal") << false;
    QTest::newRow("a WAL file") << QStringLiteral("-wal") << false;
    QTest::newRow("a shared-memory file") << QStringLiteral("-shm") << false;
    QTest::newRow("a folder in the journal's place") << QStringLiteral("-journal") << true;
}

void OutputExportTest::journalBesideTheTargetIsNotAppliedToTheExport()
{
    QFETCH(QString, suffix);
    QFETCH(bool, folder);
    TestProgram program;
    TMainForm &w = program.window();
    QTemporaryDir targets;
    const QString target = targets.filePath(QStringLiteral("out.mdb"));
    const QString beside = target + suffix;
    writeFile(target, "earlier export");
    if (folder) {
        QVERIFY(QDir().mkpath(beside + QStringLiteral("/inside")));
    } else {
        const QByteArray journal = hotJournalOfAnotherDatabase(targets.path());
        QVERIFY(journal.size() >= 500000);
        writeFile(beside, journal);
        QFile::remove(targets.filePath(QStringLiteral("other.db")));
        QFile::remove(targets.filePath(QStringLiteral("other.db-journal")));
    }
    for (const int row : {0, 2, 4, 6, 8})
        tick(w, row);
    program.dialogs.saveAnswers = {target};
    program.dialogs.questionAnswers = {true};
    pressExport(w);

    if (folder) {
        QVERIFY2(errors(program.dialogs).contains(QDir::toNativeSeparators(beside)), qPrintable(errors(program.dialogs)));
        QVERIFY(program.dialogs.texts(QStringLiteral("message")).isEmpty());
        QCOMPARE(contents(target), QByteArray("earlier export"));
        QCOMPARE(entries(targets.path()), (QStringList{QStringLiteral("out.mdb"), QStringLiteral("out.mdb-journal")}));
        return;
    }
    QCOMPARE(errors(program.dialogs), QString());
    QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{QStringLiteral("共有5条数据导出！")});
    QVERIFY(!QFileInfo::exists(beside));
    QCOMPARE(clientReads(target, QStringLiteral("select count(*), group_concat(ID) from tz; pragma integrity_check")),
             QStringLiteral("5|1,3,5,7,9\nok"));
    QCOMPARE(entries(targets.path()), QStringList{QStringLiteral("out.mdb")});
}

void OutputExportTest::pathSwappedAfterTheCheckWritesNoProgramFile_data()
{
    QTest::addColumn<QString>("swap");
    QTest::addColumn<bool>("exports");
    QTest::newRow("the target for a link to the template") << QStringLiteral("template") << true;
    QTest::newRow("the target for a link to the ledger") << QStringLiteral("ledger") << true;
    QTest::newRow("the folder for a link to the program's Data") << QStringLiteral("folder") << false;
}

void OutputExportTest::pathSwappedAfterTheCheckWritesNoProgramFile()
{
    QFETCH(QString, swap);
    QFETCH(bool, exports);
    TestProgram program;
    TMainForm &w = program.window();
    QTemporaryDir targets;
    const QString folder = targets.filePath(QStringLiteral("out"));
    QVERIFY(QDir().mkpath(folder));
    // Named as the template, so that a swapped folder would lead to it.
    const QString target = folder + QStringLiteral("/Temp.mdb");
    const QByteArray ledger = contents(program.folder.ledger());
    const QByteArray exportTemplate = contents(program.folder.exportTemplate());
    const QStringList data = entries(program.folder.path() + QStringLiteral("/Data"));
    program.seams.beforeExportWrite = [&] {
        if (swap == QStringLiteral("folder")) {
            QDir().rename(folder, folder + QStringLiteral("-moved"));
            QFile::link(program.folder.path() + QStringLiteral("/Data"), folder);
        } else {
            QFile::link(swap == QStringLiteral("ledger") ? program.folder.ledger() : program.folder.exportTemplate(),
                        target);
        }
    };
    tick(w, 1);
    tick(w, 3);
    program.dialogs.saveAnswers = {target};
    pressExport(w);

    QCOMPARE(contents(program.folder.ledger()), ledger);
    QCOMPARE(contents(program.folder.exportTemplate()), exportTemplate);
    QCOMPARE(entries(program.folder.path() + QStringLiteral("/Data")), data);
    if (exports) {
        QCOMPARE(errors(program.dialogs), QString());
        QCOMPARE(program.dialogs.texts(QStringLiteral("message")), QStringList{QStringLiteral("共有2条数据导出！")});
        QVERIFY(!QFileInfo(target).isSymLink());
        QCOMPARE(clientReads(target, QStringLiteral("select group_concat(ID) from tz")), QStringLiteral("2,4"));
    } else {
        QVERIFY2(errors(program.dialogs).contains(QStringLiteral("被移走或替换")), qPrintable(errors(program.dialogs)));
        QVERIFY(program.dialogs.texts(QStringLiteral("message")).isEmpty());
        QCOMPARE(entries(folder + QStringLiteral("-moved")), QStringList());
    }
}

void OutputExportTest::proposesACleanFileName_data()
{
    QTest::addColumn<QString>("unitCode");
    QTest::addColumn<QString>("proposed");
    QTest::newRow("a code") << QStringLiteral("91440101MA001") << QStringLiteral("91440101MA001");
    QTest::newRow("an absolute path") << QStringLiteral("/etc/passwd") << QStringLiteral("etcpasswd");
    QTest::newRow("up the tree") << QStringLiteral("../../Data/Data.mdb") << QStringLiteral("DataData.mdb");
    QTest::newRow("backslashes") << QStringLiteral("..\\..\\x") << QStringLiteral("x");
    QTest::newRow("control characters") << QStringLiteral("91\n44\t01\x1b") << QStringLiteral("914401");
    QTest::newRow("spaces around") << QStringLiteral("  91440101  ") << QStringLiteral("91440101");
    QTest::newRow("dots only") << QStringLiteral("..") << QStringLiteral("导出数据");
    QTest::newRow("empty") << QString() << QStringLiteral("导出数据");
    QTest::newRow("placeholders") << QStringLiteral("a%1b") << QStringLiteral("a%1b");
}

void OutputExportTest::proposesACleanFileName()
{
    QFETCH(QString, unitCode);
    QFETCH(QString, proposed);
    TestProgram program;
    TMainForm &w = program.window();
    DatabaseReader(program.folder.ledger()).exec(QStringLiteral("update tz set SYDWDM = ? where ID = 2"), {unitCode});
    w.LoadDeviceList();
    tick(w, program.rowOf(2));
    tick(w, program.rowOf(5));
    pressExport(w);
    QCOMPARE(program.dialogs.lastSaveProposal, QDir(firstFolder()).filePath(proposed));
    QCOMPARE(program.dialogs.texts(QStringLiteral("save")).size(), 1);
    QVERIFY(program.dialogs.texts(QStringLiteral("error")).isEmpty());
}

void OutputExportTest::startsInTheLastExportFolderAndAsksBeforeReplacing()
{
    TestProgram program;
    TMainForm &w = program.window();
    auto targets = std::make_unique<QTemporaryDir>();
    const QString existing = targets->filePath(QStringLiteral("12440111A003.mdb"));
    const QString other = targets->filePath(QStringLiteral("other.mdb"));
    writeFile(existing, "someone's file");
    tick(w, 2);

    // No: the dialog comes back, and the file is kept.
    program.dialogs.saveAnswers = {existing, other};
    program.dialogs.questionAnswers = {false};
    pressExport(w);
    QCOMPARE(program.dialogs.texts(QStringLiteral("question")),
             QStringList{QStringLiteral("文件“") + QDir::toNativeSeparators(existing)
                         + QStringLiteral("”已存在。\n要替换它吗？")});
    QCOMPARE(program.dialogs.texts(QStringLiteral("save")).size(), 2);
    QCOMPARE(program.dialogs.lastSaveProposal, existing);
    QCOMPARE(contents(existing), QByteArray("someone's file"));
    QCOMPARE(exportedIds(other), QList<qint64>{3});

    // The next export starts where this one went; Yes replaces.
    program.dialogs.clear();
    program.dialogs.saveAnswers = {existing};
    program.dialogs.questionAnswers = {true};
    pressExport(w);
    QCOMPARE(program.dialogs.shown.first().text, targets->filePath(QStringLiteral("12440111A003")));
    QCOMPARE(program.dialogs.texts(QStringLiteral("question")).size(), 1);
    QCOMPARE(exportedIds(existing), QList<qint64>{3});

    // A remembered folder that is gone: the first folder again.
    targets.reset();
    program.dialogs.clear();
    pressExport(w);
    QCOMPARE(program.dialogs.lastSaveProposal, QDir(firstFolder()).filePath(QStringLiteral("12440111A003")));
}

void OutputExportTest::realSaveDialogAddsTheExtension_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("chosen");
    QTest::newRow("the proposal as it stands") << QString() << QStringLiteral("91440101MA001.mdb");
    QTest::newRow("a name without extension") << QStringLiteral("导出给局里") << QStringLiteral("导出给局里.mdb");
    QTest::newRow("a name with the extension") << QStringLiteral("b.mdb") << QStringLiteral("b.mdb");
}

void OutputExportTest::realSaveDialogAddsTheExtension()
{
    QFETCH(QString, typed);
    QFETCH(QString, chosen);
    QTemporaryDir folder;
    const QString previous = QDir::currentPath();
    QVERIFY(QDir::setCurrent(folder.path()));
    QStringList filters;
    QString proposal;
    QString shownFolder;
    QTimer::singleShot(0, [&] {
        for (QWidget *widget : QApplication::topLevelWidgets()) {
            auto *dialog = qobject_cast<QFileDialog *>(widget);
            if (!dialog || !dialog->isVisible())
                continue;
            filters = dialog->nameFilters();
            shownFolder = dialog->directory().absolutePath();
            auto *name = dialog->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            proposal = name->text();
            if (!typed.isEmpty())
                name->setText(typed);
            QTest::keyClick(name, Qt::Key_Return);
            return;
        }
    });
    const QString result = dialogs().saveFileName(nullptr, QStringLiteral("91440101MA001"),
                                                  QStringLiteral("Microsoft Access 文件 (*.mdb)"),
                                                  QStringLiteral("mdb"));
    QDir::setCurrent(previous);
    QCOMPARE(proposal, QStringLiteral("91440101MA001"));
    QCOMPARE(filters, QStringList{QStringLiteral("Microsoft Access 文件 (*.mdb)")});
    QCOMPARE(QFileInfo(result).absolutePath(), shownFolder);
    QCOMPARE(QFileInfo(result).fileName(), chosen);
}

LUTING_TEST_MAIN(OutputExportTest)
#include "output_export_test.moc"

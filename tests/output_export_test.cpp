#include "device_list_model.h"
#include "schema.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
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
    void errorPartWayKeepsTheRowsBefore_data();
    void errorPartWayKeepsTheRowsBefore();
    void realSaveDialogAddsTheExtension_data();
    void realSaveDialogAddsTheExtension();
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

    QCOMPARE(program.dialogs.lastSaveProposal, QStringLiteral("12440111A003"));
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
    pressExport(w);
    QCOMPARE(program.dialogs.lastSaveProposal, QStringLiteral("12440111A003"));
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
    QCOMPARE(program.dialogs.lastSaveProposal, QStringLiteral("91440112MA005"));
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
    QTest::newRow("a folder") << QStringLiteral("Reports") << QStringLiteral("是一个文件夹");
}

void OutputExportTest::refusesTheLedgerAndTheTemplate()
{
    QFETCH(QString, target);
    QFETCH(QString, says);
    TestProgram program;
    TMainForm &w = program.window();
    QVERIFY(QFile::link(program.folder.ledger(), program.folder.path() + QStringLiteral("/link.mdb")));
    const QByteArray ledger = contents(program.folder.ledger());
    const QByteArray exportTemplate = contents(program.folder.exportTemplate());
    const QStringList reports = entries(program.folder.path() + QStringLiteral("/Reports"));

    tick(w, 0);
    program.dialogs.saveAnswers = {program.folder.path() + QStringLiteral("/") + target};
    pressExport(w);
    QVERIFY2(errors(program.dialogs).contains(says), qPrintable(errors(program.dialogs)));
    QVERIFY(program.dialogs.texts(QStringLiteral("message")).isEmpty());
    QCOMPARE(contents(program.folder.ledger()), ledger);
    QCOMPARE(contents(program.folder.exportTemplate()), exportTemplate);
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

void OutputExportTest::errorPartWayKeepsTheRowsBefore_data()
{
    QTest::addColumn<QString>("trouble");
    QTest::addColumn<QString>("says");
    QTest::addColumn<QList<qint64>>("kept");
    QTest::newRow("the file refuses a row") << QStringLiteral("trigger") << QStringLiteral("不收序号7")
                                            << QList<qint64>{3};
    QTest::newRow("the file silently drops a row") << QStringLiteral("ignored") << QStringLiteral("序号为 7 的设备")
                                                   << QList<qint64>{3};
    QTest::newRow("the file lacks a column") << QStringLiteral("column") << QStringLiteral("GSGLDM")
                                             << QList<qint64>{};
    QTest::newRow("device deleted meanwhile") << QStringLiteral("deleted") << QStringLiteral("已不在台账中")
                                              << QList<qint64>{3};
}

void OutputExportTest::errorPartWayKeepsTheRowsBefore()
{
    QFETCH(QString, trouble);
    QFETCH(QString, says);
    QFETCH(QList<qint64>, kept);
    TestProgram program;
    TMainForm &w = program.window();
    if (trouble == QStringLiteral("trigger"))
        DatabaseReader(program.folder.exportTemplate())
            .exec(QStringLiteral("create trigger refuse before insert on tz when new.ID = 7 "
                                 "begin select raise(abort, '不收序号7'); end"));
    else if (trouble == QStringLiteral("ignored"))
        DatabaseReader(program.folder.exportTemplate())
            .exec(QStringLiteral("create trigger refuse before insert on tz when new.ID = 7 "
                                 "begin select raise(ignore); end"));
    else if (trouble == QStringLiteral("column"))
        DatabaseReader(program.folder.exportTemplate()).exec(QStringLiteral("alter table tz drop column GSGLDM"));
    else
        DatabaseReader(program.folder.ledger()).exec(QStringLiteral("delete from tz where ID = 7"));

    QTemporaryDir targets;
    const QString target = targets.filePath(QStringLiteral("part.mdb"));
    tick(w, 2);
    tick(w, 6);
    tick(w, 8);
    program.dialogs.saveAnswers = {target};
    pressExport(w);
    QVERIFY2(errors(program.dialogs).contains(says), qPrintable(errors(program.dialogs)));
    QVERIFY2(errors(program.dialogs).contains(QStringLiteral("只有此前写入的 %1 条数据").arg(kept.size())),
             qPrintable(errors(program.dialogs)));
    QVERIFY(program.dialogs.texts(QStringLiteral("message")).isEmpty());
    QVERIFY(!program.data->isExportConnected());
    QVERIFY(ledgerIsFree(program.folder.ledger()));
    QCOMPARE(exportedIds(target), kept);
    QCOMPARE(w.tickedRows(), (std::vector<int>{2, 6, 8}));

    // Once the trouble is gone the next export is whole again.
    DatabaseReader(program.folder.exportTemplate()).exec(QStringLiteral("drop trigger if exists refuse"));
    w.LoadDeviceList();
    tick(w, 2);
    program.dialogs.clear();
    program.dialogs.saveAnswers = {target};
    pressExport(w);
    if (trouble == QStringLiteral("column")) {
        QVERIFY(errors(program.dialogs).contains(says));
    } else {
        QCOMPARE(errors(program.dialogs), QString());
        QCOMPARE(exportedIds(target), QList<qint64>{3});
    }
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

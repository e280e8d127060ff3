#include "schema.h"
#include "date_text.h"
#include "device_list_model.h"
#include "due_status.h"
#include "history.h"
#include "history_form.h"
#include "history_model.h"
#include "import.h"
#include "import_form.h"
#include "spreadsheet.h"
#include "import_rows.h"
#include "test_support.h"

#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QSpinBox>
#include <QComboBox>
#include <QStringEncoder>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

class ImportWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void roundTrip_data();
    void roundTrip();
    void mappingByNameAndLabel();
    void headersAsPeopleWriteThem();
    void checksAndDuplicates();
    void entriesTheFormCannotWrite();
    void catalogueAsTheFormOffersIt_data();
    void catalogueAsTheFormOffersIt();
    void accessCustomers();
    void ledgersOfThisProgram();
    void badInput_data();
    void badInput();
    void cellsNotWhole_data();
    void cellsNotWhole();
    void historyOfAnImportedDevice();
};

namespace {

// Every device of the ledger, each column as text, by ID.
QMap<qint64, QStringList> ledgerRows(const QString &ledger)
{
    QStringList sources;
    for (const QString &column : schema::allColumnNames())
        sources << QStringLiteral("coalesce(cast(%1 as text), '') as %1").arg(column);
    QMap<qint64, QStringList> rows;
    for (const QVariantMap &row : DatabaseReader(ledger).rows(QStringLiteral("select ") + sources.join(',') + " from tz")) {
        QStringList values;
        for (const QString &column : schema::allColumnNames())
            values << row.value(column).toString();
        rows.insert(row.value("ID").toLongLong(), values);
    }
    return rows;
}

// The import window on this file, as the tool bar button opens it.
TImportForm *openImport(TestProgram &program, const QString &path)
{
    program.dialogs.openAnswers << path;
    program.runCommand(QStringLiteral("ButtonImport"));
    return program.window().findChild<TImportForm *>();
}

// The import window on a CSV file of these lines, its preview made.
TImportForm *previewOf(TestProgram &program, const QString &name, const QList<QStringList> &lines)
{
    const QString path = program.folder.path() + "/" + name;
    writeFile(path, csvOf(lines));
    TImportForm *form = openImport(program, path);
    if (form)
        form->ButtonPreviewClick();
    return form;
}

} // namespace

void ImportWindowTest::roundTrip_data()
{
    QTest::addColumn<bool>("workbook");
    QTest::newRow("exported workbook, form labels") << true;
    QTest::newRow("csv headed by the 83 column names, as an old ledger") << false;
}

// What was exported or laid out comes back column for column; the two
// devices the form would refuse stay out, with the form's reason.
void ImportWindowTest::roundTrip()
{
    QFETCH(bool, workbook);
    TestProgram program;
    const QMap<qint64, QStringList> before = ledgerRows(program.folder.ledger());
    const std::vector<qint64> ids(before.keyBegin(), before.keyEnd());
    const QString path = program.folder.path() + (workbook ? "/设备.xlsx" : "/tz.csv");
    if (workbook) {
        output::exportSpreadsheet(*program.data, ids, path, defaultWarningDays);
    } else {
        QList<QStringList> lines = {schema::allColumnNames()};
        for (const QStringList &row : before)
            lines << row;
        writeFile(path, csvOf(lines));
    }
    DatabaseReader(program.folder.ledger()).exec("delete from tz");

    TImportForm *form = openImport(program, path);
    QVERIFY(form);
    if (!workbook) {
        // No column is left to map by hand but ID, which the ledger assigns.
        const QStringList mapping = form->mapping();
        QCOMPARE(mapping.count(QString()), 1);
        QCOMPARE(mapping.indexOf(QString()), 0);
    }
    form->ButtonPreviewClick();
    QVERIFY(form->currentPreview());
    QStringList notices;
    for (const exchange::PreviewRow &row : form->currentPreview()->rows) {
        if (!row.notice.isEmpty())
            notices << row.notice;
    }
    QCOMPARE(notices, QStringList{"车辆牌照“粤A·T0008”不以“厂内-粤A·”开头，登记表中整个显示在号码框中"});
    // What the ledger held comes back whole, once the user says so.
    form->ImportNoticed->setChecked(true);
    form->ButtonImportClick();
    QVERIFY2(program.dialogs.texts("error").isEmpty(), qPrintable(program.dialogs.texts("error").join('\n')));
    const exchange::ImportReport &report = *form->lastReport();
    QCOMPARE(report.imported, 8);
    QCOMPARE(report.skipped, 2);
    QCOMPARE(program.dialogs.texts("message"), QStringList{"导入了 8 台设备，跳过 2 行。"});

    const QMap<qint64, QStringList> after = ledgerRows(program.folder.ledger());
    QCOMPARE(after.size(), 8);
    QCOMPARE(program.window().listModel->rowCount(), 8);
    // Each imported device is in the change history as imported.
    QCOMPARE(DatabaseReader(program.folder.ledger())
                 .scalar("select count(distinct device_id) from history where action = 'import'")
                 .toInt(),
             8);
    QStringList reasons;
    for (const exchange::ReportLine &line : report.lines) {
        const QStringList source = before.value(ids[size_t(line.line - 2)]);
        if (!line.id) {
            reasons << line.reason;
            continue;
        }
        const QStringList stored = after.value(line.id);
        QVERIFY(line.id > before.lastKey());
        for (int c = 1; c < source.size(); ++c)
            QVERIFY2(stored.at(c) == source.at(c), qPrintable(QString("%1: %2 ≠ %3").arg(schema::allColumnNames().at(c), stored.at(c), source.at(c))));
    }
    QCOMPARE(reasons, (QStringList{"注册代码不能为空！", "归属管理区“999999”不是管理区域的代码或名称。"}));
}

// Headers are found by column name or by label; another is mapped by hand
// or left out. Names stand for codes; GBK is read and said.
void ImportWindowTest::mappingByNameAndLabel()
{
    TestProgram program;
    QStringList header = goodHeader;
    header << "备注";
    QStringList row = goodRow("51104401202490000001", " 粤A·  9 ", "LC9001");
    row << "仓库二号";
    const QString path = program.folder.path() + "/gbk.csv";
    QStringEncoder gbk("GB18030");
    writeFile(path, gbk.encode(QString::fromUtf8(csvOf({header, row}))));

    TImportForm *form = openImport(program, path);
    QVERIFY(form);
    QCOMPARE(form->EncodingLabel->text(), QStringLiteral("文件编码：GBK"));
    QCOMPARE(form->mapping().last(), QString());
    form->setMapping(int(header.size()) - 1, "DWNBBH");
    form->ButtonPreviewClick();
    QCOMPARE(form->currentPreview()->failed, 0);
    form->ImportNoticed->setChecked(true);
    form->ButtonImportClick();
    QCOMPARE(form->lastReport()->imported, 1);
    const QVariantMap stored = DatabaseReader(program.folder.ledger())
                                   .rows("select * from tz where ID = ?", {form->lastReport()->lines.front().id})
                                   .front();
    QCOMPARE(stored.value("CNCLEDZH").toString(), QStringLiteral(" 粤A·  9 ")); // exactly as read
    QCOMPARE(stored.value("DWNBBH").toString(), QStringLiteral("仓库二号"));
    QCOMPARE(stored.value("GSGLDM").toString(), QStringLiteral("440106"));
    QCOMPARE(stored.value("SMGZS").toString(), QStringLiteral("5100"));
    QCOMPARE(stored.value("SBBZ").toString(), QStringLiteral("5110"));
    QCOMPARE(stored.value("JYDW").toString(), QStringLiteral("蔚屿鉴定所"));
    QCOMPARE(stored.value("JYDWDM").toString(), QStringLiteral("731906258"));
    QCOMPARE(stored.value("JGYSRQ").toString(), QStringLiteral("2020/5/10"));
    QCOMPARE(stored.value("XCJYRQ").toString(), QStringLiteral("2025/3/1")); // a date serial
    QVERIFY(stored.value("GXRQ").toString() == dateText::today());
    // The form's fixed texts, though the file has no such columns.
    QCOMPARE(stored.value("SBLB").toString(), QStringLiteral("场(厂)内专用机动车辆"));
    QCOMPARE(stored.value("ZCDJJG").toString(), QStringLiteral("朔原登记署"));
    int kind = 0;
    while (QLatin1String(schema::listColumns[size_t(kind)].name) != QLatin1String("SBLB"))
        ++kind;
    const int listed = program.rowOf(form->lastReport()->lines.front().id);
    QCOMPARE(program.window().listModel->index(listed, kind).data().toString(), QStringLiteral("场(厂)内专用机动车辆"));
}

// The form's labels with their colon, the list's headers, full-width
// parentheses; a title above the header row, which is guessed and can be
// chosen; columns without a header get no mapping.
void ImportWindowTest::headersAsPeopleWriteThem()
{
    TestProgram program;
    const QString path = program.folder.path() + "/titled.csv";
    writeFile(path, titledCsv());

    TImportForm *form = openImport(program, path);
    QVERIFY(form);
    QCOMPARE(form->HeaderRow->value(), 3);
    QCOMPARE(form->MappingTable->rowCount(), int(goodHeader.size()));
    // The reader keeps a row only up to its last cell with text.
    QCOMPARE(form->mapping().size(), goodHeader.size());
    QCOMPARE(form->mapping().mid(0, 8), (QStringList{"SBSYDW", "SYDWDM", "SMGZS", "SBBZ", "SBZCDB", "GSGLDM", "CNCLEDZH", "SBMC"}));
    QCOMPARE(form->MappingTable->item(0, 2)->text(), QStringLiteral("新港仓储"));
    // At its opening size the window shows a dozen columns' mapping at least.
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form));
    QVERIFY2(form->MappingTable->rowAt(form->MappingTable->viewport()->height() - 1) >= 11,
             qPrintable(QString::number(form->MappingTable->rowAt(form->MappingTable->viewport()->height() - 1))));
    form->ButtonPreviewClick();
    QVERIFY2(program.dialogs.texts("error").isEmpty(), qPrintable(program.dialogs.texts("error").join('\n')));
    QCOMPARE(form->currentPreview()->rows.size(), size_t(1));
    QCOMPARE(form->currentPreview()->rows.front().line, 4);
    QCOMPARE(form->currentPreview()->rows.front().problem, QString());

    // The title row chosen as the header: its one cell names nothing.
    form->HeaderRow->setValue(1);
    QVERIFY(!form->currentPreview());
    QCOMPARE(form->MappingTable->rowCount(), 1);
    form->setMapping(0, "SBSYDW");
    form->ButtonPreviewClick();
    QVERIFY(program.dialogs.texts("error").last().contains("一行也不能导入：使用单位代码、设备类别"));
}

// The window previews the rows, stores nothing when all-or-nothing is
// chosen and a row is refused, stores the rest otherwise and saves the
// report; each check's words and the report's lines are checked where
// the import makes them.
void ImportWindowTest::checksAndDuplicates()
{
    TestProgram program;
    const int devices = program.window().listModel->rowCount();
    TImportForm *form = previewOf(program, "rows.csv", checkedLines());
    QVERIFY(form && form->currentPreview());
    QCOMPARE(form->currentPreview()->failed, 6);

    form->AllOrNothing->setChecked(true);
    form->ButtonImportClick();
    QCOMPARE(form->lastReport()->imported, 0);
    QCOMPARE(DatabaseReader(program.folder.ledger()).scalar("select count(*) from tz").toInt(), devices);

    form->ButtonPreviewClick();
    form->AllOrNothing->setChecked(false);
    form->ImportNoticed->setChecked(true);
    form->ButtonImportClick();
    QCOMPARE(form->lastReport()->imported, 1);
    QCOMPARE(program.window().listModel->rowCount(), devices + 1);

    const QString report = program.folder.path() + "/report.csv";
    program.dialogs.saveAnswers << report;
    form->ButtonReportClick();
    QVERIFY(contents(report).startsWith("\xEF\xBB\xBF\xE8\xA1\x8C\xE5\x8F\xB7")); // BOM, then 行号
}

// An Access file's table, its columns mapped by hand: read whole; the
// required fields no column fills are named once, in place of a preview.
// A registration code or plate the form could not have written is shown
// with the form's words; the user chooses whether such rows are stored.
void ImportWindowTest::entriesTheFormCannotWrite()
{
    TestProgram program;
    const int devices = program.window().listModel->rowCount();
    TImportForm *form = previewOf(program, "entries.csv", noticedLines());
    QVERIFY(form && form->currentPreview());
    QStringList notices;
    for (const exchange::PreviewRow &row : form->currentPreview()->rows) {
        QVERIFY(row.problem.isEmpty());
        notices << row.notice;
    }
    QCOMPARE(notices.count(QString()), 1);
    QCOMPARE(form->Summary->text(), QStringLiteral("共 5 行：1 行可以导入，0 行有问题，4 行有提示（勾选“也导入有提示的行”才导入）。"));
    QCOMPARE(form->PreviewView->model()->index(2, 1).data().toString(), "提示：" + notices.at(2));

    QVERIFY(!form->ImportNoticed->isChecked());
    form->ButtonImportClick();
    QCOMPARE(form->lastReport()->imported, 1);
    form->ButtonPreviewClick();
    form->ImportNoticed->setChecked(true);
    form->ButtonImportClick();
    QCOMPARE(form->lastReport()->imported, 4);
    QCOMPARE(program.window().listModel->rowCount(), devices + 5);
}

void ImportWindowTest::catalogueAsTheFormOffersIt_data()
{
    QTest::addColumn<QString>("category");
    QTest::addColumn<QString>("variety");
    QTest::addColumn<QString>("stored"); // SMGZS and SBBZ as stored; empty when refused
    QTest::addColumn<QString>("problem");
    const QString notCategory = QStringLiteral("设备类别“%1”不是目录中的类别代码或名称。");
    const QString notVariety = QStringLiteral("设备品种“%1”不是目录中该类别的品种代码或名称。");
    QTest::newRow("by names") << "机动工业车辆" << "阿甲车" << "5100 5101" << "";
    QTest::newRow("by codes") << "5100" << "5110" << "5100 5110" << "";
    QTest::newRow("category of another kind") << "他类" << "叉车" << "" << notCategory.arg("他类");
    QTest::newRow("sbm too long") << "机动工业车辆" << "编码过长的品种" << "" << notVariety.arg("编码过长的品种");
    QTest::newRow("another category's variety") << "机动工业车辆" << "观光车" << "" << notVariety.arg("观光车");
    QTest::newRow("variety without its category") << "" << "无类之品" << "" << notVariety.arg("无类之品");
}

// The import takes a category and variety exactly when the registration
// form would offer them.
void ImportWindowTest::catalogueAsTheFormOffersIt()
{
    QFETCH(QString, category);
    QFETCH(QString, variety);
    QFETCH(QString, stored);
    QFETCH(QString, problem);
    TestProgram program;
    DatabaseReader(program.folder.ledger())
        .exec(QStringLiteral("insert into tzsbmlgl (sbm, mc, dm) values ('111001000', '阿甲车', '5101'), "
                             "('1110010010', '编码过长的品种', '5199'), ('112001', '他类', '6100'), "
                             "('111009001', '无类之品', '5901')"));
    QStringList row = goodRow("51104401202490000001", "厂内-粤A·90001", "LC9001");
    row[2] = category;
    row[3] = variety;
    TImportForm *form = previewOf(program, "catalogue.csv", {goodHeader, row});
    QVERIFY(form && form->currentPreview());
    const exchange::PreviewRow &previewed = form->currentPreview()->rows.front();
    QCOMPARE(previewed.problem, problem);
    if (!stored.isEmpty()) {
        const QStringList &columns = form->currentPreview()->columns;
        const QStringList values = form->currentPreview()->values(0);
        QCOMPARE(values.at(columns.indexOf("SMGZS")) + " " + values.at(columns.indexOf("SBBZ")),
                 stored);
    }
}

void ImportWindowTest::accessCustomers()
{
    TestProgram program;
    const QString copy = program.folder.path() + "/nwind.mdb";
    QVERIFY(QFile::copy("/work/shared/fixtures/access/nwind.mdb", copy));
    TImportForm *form = openImport(program, copy);
    QVERIFY(form);
    form->SheetBox->setCurrentIndex(form->SheetBox->findText("Customers"));
    const QStringList header = [&] {
        QStringList names;
        for (int c = 0; c < form->MappingTable->rowCount(); ++c)
            names << form->MappingTable->item(c, 0)->text();
        return names;
    }();
    form->setMapping(int(header.indexOf("CompanyName")), "SBSYDW");
    form->setMapping(int(header.indexOf("Address")), "SYDWDZ");
    form->ButtonPreviewClick();
    QVERIFY(!form->currentPreview());
    QCOMPARE(program.dialogs.texts("error"),
             QStringList{"“nwind.mdb 的‘Customers’”中没有列对应到下列必填的字段，一行也不能导入：使用单位代码、设备类别、"
                         "设备品种、注册代码、归属管理区、车辆牌照、设备名称(型号)、排量功率、核定载重、准乘人数、车架号、"
                         "检验单位、检验单位代码、检验报告编号、检验类别、主要问题、检验结论。请先为它们选好对应的列。"});

    // Filled in, every row comes with its texts as read.
    const char *const others[] = {"SYDWDM", "SMGZS", "SBBZ", "SBZCDB", "GSGLDM", "CNCLEDZH", "SBMC", "QZJXZH",
                                  "QZJXTSLJ", "GZJB", "ZXJL", "JYDW", "BGSBH", "JYLB", "ZYWT", "JYJL"};
    exchange::Table table = exchange::readMdb(copy)[size_t(form->SheetBox->currentIndex())];
    QStringList mapping = form->mapping();
    for (const char *column : others) {
        table.header << QLatin1String(column);
        mapping << QLatin1String(column);
    }
    const exchange::Preview preview = exchange::preview(*program.data, table, mapping, "nwind.mdb");
    QCOMPARE(preview.rows.size(), size_t(91));
    QCOMPARE(preview.failed, 91);
    const int company = int(preview.columns.indexOf("SBSYDW"));
    QStringList companies;
    for (size_t r = 0; r < preview.rows.size(); ++r) {
        QCOMPARE(preview.rows[r].problem, QStringLiteral("使用单位代码不能为空！"));
        companies << preview.values(r).at(company);
    }
    QCOMPARE(companies.filter(QStringLiteral("Bon app'")).size(), 1);
    QVERIFY(!companies.filter(QStringLiteral("é")).isEmpty());
}

// Another program folder's ledger opens on its table tz with every column
// mapped, and imports; a ledger refused as the program refuses its own
// leaves the window empty. Every version's columns, and the file left as
// it was, are checked where the ledger is read.
void ImportWindowTest::ledgersOfThisProgram()
{
    TestProgram program;
    const LedgerFolder other;
    QVERIFY(other.made());
    const QString copy = copyOfAnotherLedger(other, program.folder.path());

    TImportForm *form = openImport(program, copy);
    QVERIFY2(program.dialogs.texts("error").isEmpty(), qPrintable(program.dialogs.texts("error").join('\n')));
    QVERIFY(form);
    QCOMPARE(form->SheetBox->currentText(), QStringLiteral("tz"));
    QCOMPARE(form->mapping().count(QString()), 1);
    form->ButtonPreviewClick();
    form->ImportNoticed->setChecked(true);
    form->ButtonImportClick();
    QCOMPARE(form->lastReport()->imported, 9); // one has a management area the ledger does not know
    QCOMPARE(DatabaseReader(program.folder.ledger()).scalar("select count(*) from tz").toInt(), 19);

    // A ledger refused as the program refuses its own: one message, and
    // nothing left of the file shown before.
    const QString view = program.folder.path() + "/视图.mdb";
    QVERIFY(runPython("import sqlite3, sys\nc = sqlite3.connect(sys.argv[1] + '/视图.mdb')\n"
                      "c.execute('create table x (ID integer primary key)'); c.execute('create view tz as select * from x')\n"
                      "c.commit()\n",
                      program.folder.path()));
    program.dialogs.clear();
    program.dialogs.openAnswers << view;
    form->ButtonFileClick();
    const QStringList errors = program.dialogs.texts("error");
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.front().contains("其中的 tz 是视图而不是数据表"), qPrintable(errors.front()));
    QVERIFY(form->FileName->text().isEmpty());
    QCOMPARE(form->MappingTable->rowCount(), 0);
    QCOMPARE(form->SheetBox->count(), 0);
    QVERIFY(!form->ButtonPreview->isEnabled());
    form->ButtonPreviewClick();
    QCOMPARE(program.dialogs.texts("error").size(), 1);
}

void ImportWindowTest::badInput_data()
{
    addBadWorkbookRows();
    QTest::newRow("zip bomb")
        << "a.xlsx" << QByteArray()
        << QByteArray("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1] + '/a.xlsx', 'w', zipfile.ZIP_DEFLATED)\n"
                      "with z.open('xl/workbook.xml', 'w', force_zip64=True) as m:\n"
                      "    m.write(b'<workbook>')\n"
                      "    block = b' ' * (1 << 24)\n"
                      "    for i in range(70): m.write(block)\n")
        << "解压后超过";
    QTest::newRow("1,000,001 rows")
        << "a.xlsx" << QByteArray()
        << QByteArray("import sys, openpyxl, zipfile, re\nb = openpyxl.Workbook(); b.active['A1'] = 'x'; b.save(sys.argv[1] + '/o.xlsx')\n"
                      "src = zipfile.ZipFile(sys.argv[1] + '/o.xlsx'); z = zipfile.ZipFile(sys.argv[1] + '/a.xlsx', 'w', zipfile.ZIP_DEFLATED)\n"
                      "rows = b''.join(b'<row r=\"%d\"><c r=\"A%d\"><v>1</v></c></row>' % (i, i) for i in range(1, 1000003))\n"
                      "for n in src.namelist(): z.writestr(n, re.sub(b'<sheetData>.*</sheetData>', b'<sheetData>' + rows + b'</sheetData>', src.read(n)) if 'worksheets/' in n else src.read(n))\n")
        << "超过 1000000 行";
    QTest::newRow("wrong encoding") << "a.csv" << QByteArray("a,b\r\n1,\x80\xff\r\n") << QByteArray() << "第 2 行起既不是 UTF-8 也不是 GBK";
    QTest::newRow("another kind of file") << "a.txt" << QByteArray("a,b\n") << QByteArray() << "只能导入";
}

// The file is refused with its name and the place; no window opens and
// the ledger is as it was.
void ImportWindowTest::badInput()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, script);
    QFETCH(QString, message);
    TestProgram program;
    const int devices = program.window().listModel->rowCount();
    QTemporaryDir folder;
    const QString path = folder.filePath(name);
    if (script.isEmpty())
        writeFile(path, bytes);
    else
        QVERIFY(runPython(script, folder.path()));
    QVERIFY(!openImport(program, path));
    const QStringList errors = program.dialogs.texts("error");
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors.front().contains(message), qPrintable(errors.front()));
    QVERIFY2(errors.front().contains(QDir::toNativeSeparators(path)), qPrintable(errors.front()));
    QCOMPARE(DatabaseReader(program.folder.ledger()).scalar("select count(*) from tz").toInt(), devices);
}

void ImportWindowTest::cellsNotWhole_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("problem");
    const QByteArray header = "h = " + QByteArray("['") + goodHeader.join("','").toUtf8() + "']\n";
    const QByteArray row = "r = ['" + goodRow("51104401202490000001", "粤A·1", "LC9001").join("','").toUtf8() + "']\n";
    QTest::newRow("cell of 100,001 characters")
        << "long.csv"
        << header + row + "import csv, sys\nr[0] = '长' * 100001\n"
                          "csv.writer(open(sys.argv[1] + '/long.csv', 'w', encoding='utf-8', newline='')).writerows([h, r])\n"
        << "第 1 列“使用单位名称”内容超过 100000 个字符，只读入了一部分。";
    QTest::newRow("formula without its value")
        << "formula.xlsx"
        << header + row + "import openpyxl, sys\nr[1] = '=A2&\"x\"'\nb = openpyxl.Workbook(); b.active.append(h); b.active.append(r)\n"
                          "b.save(sys.argv[1] + '/formula.xlsx')\n"
        << "第 2 列“使用单位代码”是公式，文件中没有它的计算结果。";
}

// A row whose cell was not read whole is shown with the reason and not stored.
void ImportWindowTest::cellsNotWhole()
{
    QFETCH(QString, name);
    QFETCH(QByteArray, script);
    QFETCH(QString, problem);
    TestProgram program;
    const int devices = program.window().listModel->rowCount();
    QVERIFY(runPython(script, program.folder.path()));
    TImportForm *form = openImport(program, program.folder.path() + "/" + name);
    QVERIFY(form);
    QVERIFY(!form->Warnings->isHidden());
    QVERIFY2(form->Warnings->text().contains("第 2 行"), qPrintable(form->Warnings->text()));
    form->ButtonPreviewClick();
    QCOMPARE(form->currentPreview()->rows.front().problem, problem);
    form->ButtonImportClick();
    QCOMPARE(form->lastReport()->imported, 0);
    QCOMPARE(DatabaseReader(program.folder.ledger()).scalar("select count(*) from tz").toInt(), devices);
}

LUTING_TEST_MAIN(ImportWindowTest)
// An imported device's history in the window and its CSV file: a line for
// each column it was stored with, as the stored row holds them; the filter
// by column finds the device's column.
void ImportWindowTest::historyOfAnImportedDevice()
{
    TestProgram program;
    TImportForm *form = previewOf(program, "one.csv", {goodHeader, goodRow("51104401202000000017", "厂内-粤A·H0001", "LH-1")});
    QVERIFY(form);
    form->ButtonImportClick();
    QCOMPARE(form->lastReport()->imported, 1);
    const qint64 id = form->lastReport()->lines.front().id;
    QVERIFY(id > 0);

    // Each column holding a value, as the history logged them one by one.
    QStringList expected;
    const DatabaseReader reader(program.folder.ledger());
    for (const QString &table : {QStringLiteral("tz"), QStringLiteral("jyjl")}) {
        const QList<QVariantMap> rows = reader.rows(
            QStringLiteral("select * from %1 where %2 = ?").arg(table, table == "tz" ? "ID" : "SBID"), {id});
        QCOMPARE(rows.size(), 1);
        const QVariantMap &row = rows.front();
        for (auto it = row.constBegin(); it != row.constEnd(); ++it) {
            if (!it.value().isNull() && !it.value().toString().isEmpty())
                expected << table + ' ' + it.key() + ' ' + history::valueText(it.value());
        }
    }
    expected.sort();

    auto *history = new THistoryForm(*program.data, id);
    const auto shownLines = [history] {
        QStringList lines;
        for (int row = 0; row < history->model->rowCount(); ++row) {
            const history::Entry &entry = history->model->entry(row);
            lines << entry.table + ' ' + entry.column.toUpper() + ' ' + history::valueText(entry.newValue);
        }
        lines.sort();
        return lines;
    };
    QCOMPARE(shownLines(), expected);
    QCOMPARE(history->Count->text(), QStringLiteral("共 %1 条").arg(expected.size()));

    const QString csv = program.folder.path() + "/history.csv";
    program.dialogs.saveAnswers << csv;
    history->Button2Click();
    QStringList shown;
    for (int row = 0; row < history->model->rowCount(); ++row) {
        QStringList fields;
        for (const int column : {3, 4, 5})
            fields << history->model->data(history->model->index(row, column), Qt::DisplayRole).toString();
        shown << fields.join('|');
    }
    shown.sort();
    writeFile(program.folder.path() + "/shown.txt", shown.join('\n').toUtf8());
    QVERIFY(runPython("import csv, sys\n"
                      "rows = list(csv.reader(open(sys.argv[1] + '/history.csv', encoding='utf-8-sig', newline='')))\n"
                      "shown = open(sys.argv[1] + '/shown.txt', encoding='utf-8').read().split('\\n')\n"
                      "assert rows[0][5:8] == ['字段', '原值', '新值'], rows[0]\n"
                      "assert all(r[1] == '导入' for r in rows[1:]), rows\n"
                      "got = sorted('|'.join(r[5:8]) for r in rows[1:])\n"
                      "assert got == shown, (got, shown)\n",
                      program.folder.path()));

    history->Column->setCurrentIndex(history->Column->findData(QStringLiteral("CNCLEDZH")));
    QVERIFY(history->Button1Click());
    QCOMPARE(shownLines(), QStringList{QStringLiteral("tz CNCLEDZH 厂内-粤A·H0001")});
    QCOMPARE(history->model->data(history->model->index(0, 3), Qt::DisplayRole).toString(), QStringLiteral("车辆牌照"));
    QCOMPARE(history->Count->text(), QStringLiteral("共 1 条"));
    history->close();
}

#include "import_window_test.moc"

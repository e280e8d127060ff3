#include "app_error.h"
#include "core_support.h"
#include "dashboard_ledger.h"
#include "import.h"
#include "import_rows.h"
#include "table.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringEncoder>
#include <QTest>

namespace {

int devices(const OpenLedger &ledger)
{
    return DatabaseReader(ledger.folder.ledger()).scalar(QStringLiteral("select count(*) from tz")).toInt();
}

// The file's table with its headers mapped as they name the columns, previewed.
exchange::Preview previewOf(TData &data, const exchange::Table &table, const QString &source)
{
    const int headerRow = exchange::guessHeaderRow(table);
    return exchange::preview(data, table, exchange::mapByHeader(exchange::headerAt(table, headerRow)), source, headerRow);
}

exchange::Preview previewOfCsv(TData &data, const QString &path)
{
    return previewOf(data, exchange::readCsv(path).table, QFileInfo(path).fileName());
}

QStringList problems(const exchange::Preview &preview)
{
    QStringList texts;
    for (const exchange::PreviewRow &row : preview.rows)
        texts << row.problem;
    return texts;
}

QStringList notices(const exchange::Preview &preview)
{
    QStringList texts;
    for (const exchange::PreviewRow &row : preview.rows)
        texts << row.notice;
    return texts;
}

} // namespace

// Rows of another program's table checked, previewed and stored as the form
// stores them, on the ledger without windows.
class ExchangePreviewTest : public QObject
{
    Q_OBJECT

private slots:
    void headersNameTheirColumns_data();
    void headersNameTheirColumns();
    void titleAboveTheHeaderRow();
    void checksDuplicatesAndAllOrNothing();
    void noticedRowsOnlyWhenChosen();
    void ledgersOfThisProgram_data();
    void ledgersOfThisProgram();
    void ledgerWithAViewIsRefused();
    void everyReaderStoresTheSameRows_data();
    void everyReaderStoresTheSameRows();
};

void ExchangePreviewTest::headersNameTheirColumns_data()
{
    QTest::addColumn<QStringList>("header");
    QTest::addColumn<QStringList>("columns");
    QTest::newRow("names and labels") << QStringList{"sbsydw", " 车辆牌照 ", "备注", "ID", "序号", "管理区域名称"}
                                      << QStringList{"SBSYDW", "CNCLEDZH", "", "", "", ""};
    QTest::newRow("as people write them")
        << QStringList{"使用单位名称：", "设备注册代码", "设备名称（型号）", "车辆牌照:", " 设备 类型 ", "序号", "下次检验日期", "录入日期"}
        << QStringList{"SBSYDW", "SBZCDB", "SBMC", "CNCLEDZH", "SBLB", "", "XCJYRQ", "GXRQ"};
}

void ExchangePreviewTest::headersNameTheirColumns()
{
    QFETCH(QStringList, header);
    QFETCH(QStringList, columns);
    QCOMPARE(exchange::mapByHeader(header), columns);
}

// A title and a note above the header row, empty header cells after it:
// the header row is guessed, and the row below it stored as read.
void ExchangePreviewTest::titleAboveTheHeaderRow()
{
    OpenLedger ledger;
    const QString path = ledger.folder.path() + "/titled.csv";
    writeFile(path, titledCsv());
    const exchange::Table table = exchange::readCsv(path).table;
    QCOMPARE(exchange::guessHeaderRow(table), 2);
    // The reader keeps a row only up to its last cell with text.
    QCOMPARE(exchange::headerAt(table, 2).size(), goodHeader.size());
    const exchange::Preview preview = previewOf(ledger.data, table, "titled.csv");
    QCOMPARE(preview.rows.size(), size_t(1));
    QCOMPARE(preview.rows.front().line, 4);
    QCOMPARE(preview.rows.front().problem, QString());
    QCOMPARE(preview.values(0).at(int(preview.columns.indexOf("SBSYDW"))), QStringLiteral("新港仓储"));

    // Nothing mapped is refused before any row is read.
    QVERIFY_THROWS_EXCEPTION(AppError, exchange::preview(ledger.data, table, QStringList(goodHeader.size()), "titled.csv", 2));
}

// Every row is checked as the form checks it, and a device already stored
// or twice in the file is refused; all-or-nothing stores nothing; the
// report reads back in Python's csv module.
void ExchangePreviewTest::checksDuplicatesAndAllOrNothing()
{
    OpenLedger ledger;
    const QString path = ledger.folder.path() + "/rows.csv";
    writeFile(path, csvOf(checkedLines()));
    const int before = devices(ledger);

    const exchange::Preview preview = previewOfCsv(ledger.data, path);
    QCOMPARE(problems(preview), (QStringList{"", "注册代码“51104401202400100001”已在台账中。", "车辆牌照“粤a·a,\"1”与第 2 行重复。",
                                             "车架号不能为空！", "制造日期应该早于竣工验收日期！",
                                             "第 18 列“检验日期”的“三月一日”不是可读的日期。", "车架号“lc0001”已在台账中。"}));
    QCOMPARE(preview.failed, 6);

    QCOMPARE(exchange::importRows(ledger.data, preview, true).imported, 0);
    QCOMPARE(devices(ledger), before);
    const exchange::ImportReport report = exchange::importRows(ledger.data, preview, false);
    QCOMPARE(report.imported, 1);
    QCOMPARE(report.skipped, 6);
    QCOMPARE(devices(ledger), before + 1);
    // The stored device is in the change history as imported.
    QVERIFY(DatabaseReader(ledger.folder.ledger())
                .scalar("select count(*) from history where action = 'import' and device_id = ?", {report.lines.front().id})
                .toInt()
            > 0);

    exchange::saveReport(report, ledger.folder.path() + "/report.csv");
    QVERIFY(contents(ledger.folder.path() + "/report.csv").startsWith("\xEF\xBB\xBF"));
    QVERIFY(runPython("import csv, sys\n"
                      "rows = list(csv.reader(open(sys.argv[1] + '/report.csv', encoding='utf-8-sig', newline='')))\n"
                      "assert rows[0] == ['行号', '结果', '序号', '原因'], rows[0]\n"
                      "assert rows[1][:2] == ['2', '已导入'], rows[1]\n"
                      "assert rows[3] == ['4', '跳过', '', '车辆牌照“粤a·a,\"1”与第 2 行重复。'], rows[3]\n"
                      "assert len(rows) == 8\n",
                      ledger.folder.path()));
}

// What the form could not have written is told in the form's words and
// stored only when the user says so.
void ExchangePreviewTest::noticedRowsOnlyWhenChosen()
{
    OpenLedger ledger;
    const QString path = ledger.folder.path() + "/entries.csv";
    writeFile(path, csvOf(noticedLines()));
    const int before = devices(ledger);

    exchange::Preview preview = previewOfCsv(ledger.data, path);
    const QStringList told = {"", "注册代码“5110440120249000000A”中有数字以外的字符，登记表只能输入数字",
                              "注册代码“5110440120249000000333”长于20位，登记表中超出的部分显示在最后一段中",
                              "注册代码前4位“5210”与设备品种的代码“5110”不同",
                              "车辆牌照“粤A·90005”不以“厂内-粤A·”开头，登记表中整个显示在号码框中"};
    QCOMPARE(notices(preview), told);
    QCOMPARE(problems(preview), QStringList(told.size()));
    QCOMPARE(preview.noticed, 4);

    exchange::ImportReport report = exchange::importRows(ledger.data, preview, false, false);
    QCOMPARE(report.imported, 1);
    QCOMPARE(report.lines.at(4).reason, told.at(4) + "。没有选择导入这样的行。");
    preview = previewOfCsv(ledger.data, path);
    report = exchange::importRows(ledger.data, preview, false, true);
    QCOMPARE(report.imported, 4);
    QCOMPARE(report.lines.at(1).reason, told.at(1));
    QCOMPARE(devices(ledger), before + 5);
}

void ExchangePreviewTest::ledgersOfThisProgram_data()
{
    QTest::addColumn<int>("version");
    QTest::newRow("of the first release") << 0;
    QTest::newRow("of this version") << -1;
}

// Another program folder's ledger, of any version, is read like any other
// source: every column under its name, its devices stored under new IDs,
// the file itself untouched.
void ExchangePreviewTest::ledgersOfThisProgram()
{
    QFETCH(int, version);
    OpenLedger ledger;
    const LedgerFolder other = version < 0 ? LedgerFolder() : LedgerFolder(version);
    QVERIFY(other.made());
    const QString copy = copyOfAnotherLedger(other, ledger.folder.path());
    const QByteArray before = contents(copy);

    QVERIFY(exchange::isLedgerFile(copy));
    const exchange::Table table = exchange::readLedger(copy);
    // Every column but ID, which the ledger assigns.
    QCOMPARE(exchange::mapByHeader(exchange::headerAt(table, 0)).count(QString()), 1);
    const exchange::Preview preview = previewOf(ledger.data, table, "其他台账.mdb");
    QCOMPARE(exchange::importRows(ledger.data, preview, false).imported, 9); // one has an area the ledger does not know
    QCOMPARE(devices(ledger), 19);
    QCOMPARE(contents(copy), before);
}

void ExchangePreviewTest::ledgerWithAViewIsRefused()
{
    QTemporaryDir folder;
    QVERIFY(runPython("import sqlite3, sys\nc = sqlite3.connect(sys.argv[1] + '/视图.mdb')\n"
                      "c.execute('create table x (ID integer primary key)'); c.execute('create view tz as select * from x')\n"
                      "c.commit()\n",
                      folder.path()));
    const QString view = folder.filePath("视图.mdb");
    QVERIFY(exchange::isLedgerFile(view));
    try {
        exchange::readLedger(view);
        QFAIL("the view was read");
    } catch (const AppError &error) {
        QVERIFY2(error.text().contains("其中的 tz 是视图而不是数据表"), qPrintable(error.text()));
    }
}


namespace {

// Writes the lines given as JSON in lines.json to the workbook a.xlsx: by
// openpyxl (its shared strings), or by hand with inline strings, the rows
// in reverse order and each one's cells in two <row> elements, as a
// workbook may lay them out.
const char *const linesBook = R"(
import json, sys, zipfile, openpyxl
from xml.sax.saxutils import escape
folder = sys.argv[1]
lines = json.load(open(folder + '/lines.json', encoding='utf-8'))
if 'KIND' == 'openpyxl':
    book = openpyxl.Workbook()
    for line in lines:
        book.active.append(line)
    book.save(folder + '/a.xlsx')
    sys.exit(0)
def column(c):
    name = ''
    c += 1
    while c:
        c, rest = divmod(c - 1, 26)
        name = chr(65 + rest) + name
    return name
def cells(r, line, part):
    return ''.join('<c r="%s%d" t="inlineStr"><is><t>%s</t></is></c>' % (column(c), r + 1, escape(text))
                   for c, text in enumerate(line) if text and c % 2 == part)
rows = ''.join('<row r="%d">%s</row><row r="%d">%s</row>' % (r + 1, cells(r, line, 0), r + 1, cells(r, line, 1))
               for r, line in reversed(list(enumerate(lines))))
z = zipfile.ZipFile(folder + '/a.xlsx', 'w')
z.writestr('_rels/.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="r1" Type="officeDocument" Target="xl/workbook.xml"/></Relationships>')
z.writestr('xl/workbook.xml', '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="r1"/></sheets></workbook>')
z.writestr('xl/_rels/workbook.xml.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="r1" Type="worksheet" Target="worksheets/s.xml"/></Relationships>')
z.writestr('xl/worksheets/s.xml', '<x:worksheet xmlns:x="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><x:sheetData>'
           + rows.replace('<', '<x:').replace('<x:/', '</x:') + '</x:sheetData></x:worksheet>')
z.close()
)";

} // namespace

void ExchangePreviewTest::everyReaderStoresTheSameRows_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("CSV, UTF-8 with a byte order mark") << "utf8";
    QTest::newRow("CSV, GBK") << "gbk";
    QTest::newRow("workbook of shared strings") << "openpyxl";
    QTest::newRow("workbook of inline strings, rows out of order") << "inline";
}

// Whichever reader the rows come through, the ledger holds the same devices
// afterwards, read by the stock client, each with one entry of the import,
// and the same rows are refused for the same reasons.
void ExchangePreviewTest::everyReaderStoresTheSameRows()
{
    QFETCH(QString, kind);
    QList<QStringList> lines = checkedLines();
    lines << goodRow("51104401202490000101", "粤A·101", "LC9101") << goodRow("51104401202490000102", "粤A·102", "LC9&<102>");
    lines.last()[20] = QStringLiteral("“引号” ' <b> 第二行\n&amp;");
    OpenLedger ledger;
    const QString ledgerPath = ledger.folder.ledger();
    const QString before = sqliteClient(ledgerPath, "select max(ID) from tz;");
    exchange::Table table;
    if (kind == "utf8" || kind == "gbk") {
        const QString path = ledger.folder.path() + "/a.csv";
        const QByteArray utf8 = csvOf(lines);
        writeFile(path, kind == "utf8" ? "\xEF\xBB\xBF" + utf8 : QByteArray(QStringEncoder("GB18030").encode(QString::fromUtf8(utf8))));
        table = exchange::readCsv(path).table;
    } else {
        QJsonArray json;
        for (const QStringList &line : lines)
            json.append(QJsonArray::fromStringList(line));
        writeFile(ledger.folder.path() + "/lines.json", QJsonDocument(json).toJson());
        QVERIFY(runPython(QByteArray(linesBook).replace("KIND", kind.toUtf8()), ledger.folder.path()));
        table = exchange::readXlsx(ledger.folder.path() + "/a.xlsx").front();
    }
    const exchange::ImportReport report = exchange::importRows(ledger.data, previewOf(ledger.data, table, "a"), false);
    QStringList outcome;
    for (const exchange::ReportLine &line : report.lines)
        outcome << QStringLiteral("%1 %2 %3").arg(line.line).arg(line.id ? "stored" : "skipped", line.reason);
    const QString plate = QStringLiteral("不以“厂内-粤A·”开头，登记表中整个显示在号码框中");
    QCOMPARE(outcome, (QStringList{"2 stored 车辆牌照“粤A·A,\"1”" + plate, "3 skipped 注册代码“51104401202400100001”已在台账中。",
                                   "4 skipped 车辆牌照“粤a·a,\"1”与第 2 行重复。", "5 skipped 车架号不能为空！",
                                   "6 skipped 制造日期应该早于竣工验收日期！", "7 skipped 第 18 列“检验日期”的“三月一日”不是可读的日期。",
                                   "8 skipped 车架号“lc0001”已在台账中。", "9 stored 车辆牌照“粤A·101”" + plate,
                                   "10 stored 车辆牌照“粤A·102”" + plate}));
    QStringList columns;
    for (const char *header : {"注册代码", "车辆牌照", "车架号", "设备类别", "下次检验日期", "主要问题"})
        columns << exchange::columnForHeader(QString::fromUtf8(header));
    const QString stored = sqliteClient(ledgerPath, QStringLiteral("select %1 from tz where ID > %2 order by ID;").arg(columns.join(", "), before));
    QCOMPARE(stored, QStringLiteral("51104401202490000001|粤A·A,\"1|LC9001|5100|2025/3/1|无\n"
                                    "51104401202490000101|粤A·101|LC9101|5100|2025/3/1|无\n"
                                    "51104401202490000102|粤A·102|LC9&<102>|5100|2025/3/1|“引号” ' <b> 第二行\n&amp;"));
    QCOMPARE(sqliteClient(ledgerPath, QStringLiteral("select count(*) from history where action = 'import' and tbl = 'tz' "
                                                     "and record_id > %1;").arg(before)),
             QStringLiteral("3"));
}
LUTING_CORE_TEST_MAIN(ExchangePreviewTest)
#include "exchange_preview_test.moc"

#include "app_error.h"
#include "core_support.h"
#include "import.h"
#include "import_rows.h"
#include "table.h"

#include <QDir>
#include <QFile>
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

LUTING_CORE_TEST_MAIN(ExchangePreviewTest)
#include "exchange_preview_test.moc"

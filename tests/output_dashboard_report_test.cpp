/*
 * Writes the monthly and annual dashboard reports to real PDF and xlsx files and reads them back
 * with outside programs. Many of the expected counts come from SQL put straight to the ledger
 * file, so the reports are compared with a second route to the same records. Before each test
 * init() builds a new ledger for one fixed day, while the output folder is shared by the whole
 * run.
 */
#include "core_support.h"
#include "dashboard_ledger.h"
#include "dashboard_report.h"
#include "date_text.h"
#include "device_index.h"

#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Expected months are counted from this day: April 2025 can be reported, while May 2025 and April
// 2024 are refused.
const QDate today(2025, 4, 15);

// Every row of the workbook's first sheet, each cell's value as text.
QJsonArray workbookRows(const QString &path)
{
    QProcess python;
    // Unset cells are printed as empty strings and the others through str(), so a sheet cell can
    // be compared with the text of a report cell.
    python.start(debianPython(), {QStringLiteral("-c"), QStringLiteral(R"(
import json, sys, openpyxl
s = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
print(json.dumps([['' if c.value is None else str(c.value) for c in r] for r in s.iter_rows()], ensure_ascii=False))
)"), path});
    // A timeout or a Python error gives an empty array, which the caller's check for more than 10
    // rows turns into a failure.
    if (!python.waitForFinished(60000) || python.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(python.readAllStandardOutput()).array();
}

// Reads the number from pdfinfo's "Pages:" line. Without such a line the result is 0, which fails
// the check for at least two pages.
int pdfPages(const QString &path)
{
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {path});
    info.waitForFinished(20000);
    for (const QString &line : QString::fromUtf8(info.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        // mid(6) cuts off the six characters of "Pages:", so "Pages:   3" gives 3 once trimmed.
        if (line.startsWith(QLatin1String("Pages:")))
            return line.mid(6).trimmed().toInt();
    }
    return 0;
}

} // namespace

class OutputDashboardReportTest : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void monthlyReportToPdf();
    void annualReportToPdfAndWorkbook();
    void monthOutsideTheFiguresIsRefused();

private:
    // Replaced before each test, so a ledger narrowed to one unit does not carry over into the
    // next.
    std::unique_ptr<FiguresLedger> m_ledger;
    QTemporaryDir m_out;
};

void OutputDashboardReportTest::init()
{
    m_ledger = std::make_unique<FiguresLedger>(today);
    // A failure here makes Qt Test skip the test function, so no report is judged on a ledger with
    // records missing.
    QCOMPARE(m_ledger->recordsAdded, QString());
}

void OutputDashboardReportTest::cleanup()
{
    m_ledger.reset();
}

void OutputDashboardReportTest::monthlyReportToPdf()
{
    const QString pdf = m_out.filePath(QStringLiteral("month.pdf"));
    dashboard::writeReportPdf(dashboard::monthlyReport(*m_ledger->data, m_ledger->figures, QDate(2025, 4, 1)), pdf);
    const QString text = pdfText(pdf);
    const QString ledger = m_ledger->folder.ledger();
    // Of devices 1 to 4, those with any status row other than 在用 drop out. Three must remain,
    // since overdue.at(0) to at(2) are read below.
    const QStringList overdue = sqliteClient(ledger, QStringLiteral(
        "select SBZCDB from tz where ID in (1, 2, 3, 4) and ID not in (select SBID from syzt where ZT <> '在用')")).split(QLatin1Char('\n'));
    QCOMPARE(overdue.size(), 3);
    // The date loses its spaces because the expected texts are all written without them.
    for (const QString &part :
         {QStringLiteral("月度安全报表"), QStringLiteral("使用单位：全部使用单位"), QStringLiteral("期间：2025年4月"),
          QStringLiteral("制表日期：") + dateText::format(today).remove(QLatin1Char(' ')),
          QStringLiteral("已超期设备（%1条）").arg(sqliteClient(ledger, QStringLiteral(
              "select count(*) from tz where ID <= 4 and ID not in (select SBID from syzt where ZT <> '在用')"))),
          overdue.at(0), overdue.at(1), overdue.at(2),
          // Due in May and in use: 5 (6 is scrapped); monthly self-checks in April: 1 and 5 of the seven in use.
          QStringLiteral("下月应检设备（2025年5月）（1条）"), QStringLiteral("2025年4月未做月度自检的在用设备（5条）"),
          QStringLiteral("故障和事故（%1条）").arg(sqliteClient(ledger, QStringLiteral(
              "select count(*) from gzsg where RQPX >= '2025-04-01' and RQPX < '2025-05-01'"))),
          QStringLiteral("作业人员证书到期（2条）"), QStringLiteral("第1页共%1页").arg(pdfPages(pdf))}) {
        QVERIFY2(text.contains(part), qPrintable(part));
    }
    // With one page the footer's total would prove little, so the report has to run onto a second.
    QVERIFY(pdfPages(pdf) >= 2);

    // Narrowed to a unit: its name heads the report, its devices only are listed.
    m_ledger->narrowTo(QStringLiteral("黄埔港务集团"));
    // A day inside the month stands for the whole month: 20 March gives the period 2025年3月 and
    // April as the month of the next inspections.
    dashboard::writeReportPdf(dashboard::monthlyReport(*m_ledger->data, m_ledger->figures, QDate(2025, 3, 20)), pdf);
    const QString narrowed = pdfText(pdf);
    QVERIFY(narrowed.contains(QStringLiteral("使用单位：黄埔港务集团")));
    QVERIFY(narrowed.contains(QStringLiteral("期间：2025年3月")));
    QVERIFY(narrowed.contains(QStringLiteral("下月应检设备（2025年4月）（0条）")));
    QVERIFY(!narrowed.contains(QStringLiteral("穗港物流有限公司")));
}

void OutputDashboardReportTest::annualReportToPdfAndWorkbook()
{
    // One report object feeds both the PDF and the workbook, so the sheet can be compared with it
    // cell by cell.
    const dashboard::Report report = dashboard::annualReport(*m_ledger->data, m_ledger->figures, 2025);
    const QString pdf = m_out.filePath(QStringLiteral("year.pdf"));
    dashboard::writeReportPdf(report, pdf);
    const QString text = pdfText(pdf);
    const QString ledger = m_ledger->folder.ledger();
    for (const QString &part :
         {QStringLiteral("年度统计表"), QStringLiteral("期间：2025年"),
          QStringLiteral("事故（%1条）").arg(sqliteClient(ledger, QStringLiteral(
              "select count(*) from gzsg where LB = '事故' and RQPX like '2025-%'"))),
          QStringLiteral("使用状态变更（%1条）").arg(sqliteClient(ledger, QStringLiteral(
              "select count(*) from syzt where RQPX like '2025-%'"))),
          QStringLiteral("机动工业车辆/叉车"), QStringLiteral("设备最多的20个使用单位")}) {
        QVERIFY2(text.contains(part), qPrintable(part));
    }

    const QString book = m_out.filePath(QStringLiteral("year.xlsx"));
    dashboard::writeReportWorkbook(report, book);
    const QJsonArray rows = workbookRows(book);
    QVERIFY(rows.size() > 10);
    QCOMPARE(rows.at(0).toArray().at(0).toString(), QStringLiteral("年度统计表"));
    QVERIFY(rows.at(1).toArray().at(0).toString().contains(QStringLiteral("期间：2025年")));
    // Each table stands under its title as the report holds it.
    for (const dashboard::ReportTable &table : report.tables) {
        // Finds the row whose first cell is the title. With the title in row 5, the header is
        // expected in row 6 and the table's first data row in row 7.
        int at = 0;
        while (at < rows.size() && rows.at(at).toArray().at(0).toString() != table.title)
            ++at;
        QVERIFY2(at < rows.size(), qPrintable(table.title));
        QStringList header;
        for (qsizetype c = 0; c < table.header.size(); ++c)
            header << rows.at(at + 1).toArray().at(c).toString();
        QCOMPARE(header, table.header);
        for (size_t r = 0; r < table.rows.size(); ++r) {
            for (qsizetype c = 0; c < table.rows[r].size(); ++c)
                QCOMPARE(rows.at(at + 2 + int(r)).toArray().at(c).toString(), table.rows[r][c]);
        }
    }
    // The class table's sum: every device of the ledger by its status.
    const dashboard::ReportTable &classes = report.tables.front();
    QCOMPARE(classes.rows.back().last(), sqliteClient(ledger, QStringLiteral("select count(*) from tz")));
    // A device can have several status rows; the one with the latest RQPX counts, so a device is
    // scrapped only if that row says 报废.
    QCOMPARE(classes.rows.back().at(3), sqliteClient(ledger, QStringLiteral(
        "select count(*) from tz where (select ZT from syzt where SBID = tz.ID order by RQPX desc limit 1) = '报废'")));
    const dashboard::ReportTable &inspections = report.tables.at(1);
    // The lower right cell is the total of the inspections table and must equal the number of jyjl
    // rows dated 2025.
    QCOMPARE(inspections.rows.back().last(),
             sqliteClient(ledger, QStringLiteral("select count(*) from jyjl where RQPX like '2025-%'")));
}

void OutputDashboardReportTest::monthOutsideTheFiguresIsRefused()
{
    // One month lies a full year before the current one and the other just after it, so both ends
    // of the range are tried.
    QVERIFY_THROWS_EXCEPTION(AppError, dashboard::monthlyReport(*m_ledger->data, m_ledger->figures, QDate(2024, 4, 1)));
    QVERIFY_THROWS_EXCEPTION(AppError, dashboard::monthlyReport(*m_ledger->data, m_ledger->figures, QDate(2025, 5, 1)));
}

LUTING_PAINT_TEST_MAIN(OutputDashboardReportTest)
#include "output_dashboard_report_test.moc"

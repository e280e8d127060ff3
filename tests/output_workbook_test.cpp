/*
 * Exports a test ledger's devices to xlsx and csv and its inspection plan to xlsx, then checks the
 * finished files from outside: Python with openpyxl or the csv module reads them back, or their
 * raw bytes are compared. Each test that needs data opens its own OpenLedger, alters a few devices
 * through the program's calls or by SQL, exports, and reads the result. The device order from
 * listedIds fixes which row belongs to which device, so row 1 after the header is the first listed
 * id. Cancelled and failed exports are judged by what remains in the target folder.
 */
#include "app_error.h"
#include "core_support.h"
#include "daily_checks.h"
#include "date_text.h"
#include "device_file.h"
#include "device_query.h"
#include "due_status.h"
#include "history.h"
#include "inspection_plan.h"
#include "ledger.h"
#include "plan_sheet.h"
#include "schema.h"
#include "spreadsheet.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

namespace {

// Expects exactly one device to be updated. QCOMPARE returns only from this helper when it fails,
// so the calling test is marked failed but still runs on.
void changeDevice(TData &data, qint64 id, const ledger::DeviceValues &values)
{
    QCOMPARE(ledger::updateDevice(data, id, values), 1);
}

// The devices in the order the list first shows them.
std::vector<qint64> listedIds(TData &data)
{
    DeviceQuery query(data);
    query.open(ledger::listStatement());
    std::vector<qint64> ids;
    for (int row = 0; row < query.recordCount(); ++row)
        ids.push_back(query.idAt(row));
    return ids;
}

// Writes the devices into `target`; the error raised, or empty when every
// device was written.
QString writeSheet(TData &data, const std::vector<qint64> &ids, const QString &target)
{
    try {
        // A count that differs from the ids asked for comes back as text, so a caller comparing
        // with an empty string sees the wrong number in the failure message. Only AppError is
        // turned into text; another exception would leave this helper.
        const int rows = output::exportSpreadsheet(data, ids, target, defaultWarningDays).rows;
        return rows == int(ids.size()) ? QString() : QStringLiteral("%1 rows written").arg(rows);
    } catch (const AppError &error) {
        return error.text();
    }
}

// Header cells arrive as arrays of type and value, hence the text at index 1. For an unknown label
// the result is -1; QJsonArray::at gives an undefined value for that index, so a lookup through it
// ends in an empty array and a failed comparison, not a crash.
int columnOf(const QJsonArray &header, const QString &label)
{
    for (int i = 0; i < header.size(); ++i) {
        if (header.at(i).toArray().at(1).toString() == label)
            return i;
    }
    return -1;
}

} // namespace

// The spreadsheet export and the inspection plan's workbook, read by
// another program, on the ledger without windows.
class OutputWorkbookTest : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls cleanup after each test function and after each data row, so the date setting
    // is put back to a null date even when a test stops early at a failed check.
    void cleanup() { dateText::setFixedToday(QDate()); }
    void labelsAreUnique();
    void workbookAsOpenpyxlReadsIt();
    void csvFields_data();
    void csvFields();
    void cancelLeavesNoFile_data();
    void cancelLeavesNoFile();
    void failedExportLeavesNoFile_data();
    void failedExportLeavesNoFile();
    void valuesTheFormatCannotCarry();
    void planHoldsTheDevicesToInspect();
    void planWorkbookIsReadyToSend();
};

// Every column has a label of its own, so that a header row maps back.
void OutputWorkbookTest::labelsAreUnique()
{
    QStringList seen;
    for (const schema::Column &column : schema::columns()) {
        const QString label = schema::label(QLatin1String(column.name));
        // The column name is the failure message here because the label is the thing that is
        // missing; the next check can show the label itself.
        QVERIFY2(!label.isEmpty(), column.name);
        QVERIFY2(!seen.contains(label), qPrintable(label));
        seen << label;
    }
}

void OutputWorkbookTest::workbookAsOpenpyxlReadsIt()
{
    OpenLedger program;
    const std::vector<qint64> listed = listedIds(program.data);
    const qint64 first = listed.front();
    // The values look like numbers but must stay text: leading zeros would be lost in a numeric
    // cell, and twenty digits are more than a double can hold exactly. The last-but-one puts words
    // into a date column, which has to come through as they are.
    changeDevice(program.data, first, {{"SYDWYZBM", "010020"}, {"AQGLLXDH", "020-81234567"}, {"CQDWDM", "00012345"},
                         {"JGYSRQ", "不详"}, {"SBZCDB", "52104401202400200003"}});
    const QString target = program.folder.path() + QStringLiteral("/台账.xlsx");
    QCOMPARE(writeSheet(program.data, listed, target), QString());

    const QJsonObject book = readWithOpenpyxl(target);
    QCOMPARE(book.value("sheets").toArray(), QJsonArray({"设备", "字段对照"}));
    QCOMPARE(book.value("freeze").toString(), QStringLiteral("A2"));
    const QJsonArray rows = book.value("rows").toArray();
    // One header row, then one row for each listed device.
    QCOMPARE(rows.size(), qsizetype(listed.size()) + 1);
    const QJsonArray header = rows.at(0).toArray();
    QCOMPARE(header.size(), 88);
    // CJ is column 88 (3 * 26 + 10), so the filter spans all the header cells counted above, and
    // its last row takes in the header as well as the devices.
    QCOMPARE(book.value("filter").toString(), QStringLiteral("A1:CJ%1").arg(listed.size() + 1));
    for (const QJsonValue &width : book.value("widths").toArray())
        QVERIFY(width.toDouble() >= 4 && width.toDouble() <= 52);
    QCOMPARE(header.at(0).toArray().at(1).toString(), QStringLiteral("序号"));
    // The name columns must stand directly after the code they explain. The position of this one
    // is kept, as the field table is checked against it further down.
    const int area = columnOf(header, "归属管理区");
    QCOMPARE(columnOf(header, "管理区域名称"), area + 1);
    QCOMPARE(columnOf(header, "设备类别名称"), columnOf(header, "设备类别") + 1);
    QCOMPARE(columnOf(header, "设备品种名称"), columnOf(header, "设备品种") + 1);
    QCOMPARE(columnOf(header, "检验单位名称"), columnOf(header, "检验单位代码") + 1);

    const QJsonArray row = rows.at(1).toArray();
    // Looks a cell up by its header label, so the checks below don't depend on column positions. A
    // cell is an array of type and value, with the number format as a third element for a date.
    const auto cell = [&](const char *label) { return row.at(columnOf(header, QString::fromUtf8(label))).toArray(); };
    QCOMPARE(cell("序号"), QJsonArray({"int", first}));
    QCOMPARE(cell("邮政编号"), QJsonArray({"str", "010020"}));
    QCOMPARE(cell("联系电话"), QJsonArray({"str", "020-81234567"}));
    QCOMPARE(cell("产权单位代码"), QJsonArray({"str", "00012345"}));
    QCOMPARE(cell("注册代码"), QJsonArray({"str", "52104401202400200003"}));
    QCOMPARE(cell("检验单位代码"), QJsonArray({"str", "731906258"}));
    QCOMPARE(cell("检验单位名称"), QJsonArray({"str", "蔚屿鉴定所"}));
    QCOMPARE(cell("管理区域名称"), QJsonArray({"str", "天河区"}));
    QCOMPARE(cell("设备类别名称"), QJsonArray({"str", "机动工业车辆"}));
    QCOMPARE(cell("设备品种名称"), QJsonArray({"str", "叉车"}));
    QCOMPARE(cell("检验日期"), QJsonArray({"date", "2024-03-01", "yyyy/m/d"}));
    // Only the type is checked: this has to be a real date cell, whichever day it holds.
    QCOMPARE(cell("录入日期").at(0).toString(), QStringLiteral("date"));
    QCOMPARE(cell("竣工验收日期"), QJsonArray({"str", "不详"}));
    QCOMPARE(cell("事故发生时间").at(0).toString(), QStringLiteral("none"));

    const QJsonArray fields = book.value("fields").toArray();
    // 89 rows are a heading and one row for each of the 88 columns, in the same order as the
    // header. Header column i is therefore described in row i + 1.
    QCOMPARE(fields.size(), 89);
    QCOMPARE(fields.at(0).toArray().at(0).toString(), QStringLiteral("表头"));
    for (int i = 0; i < header.size(); ++i)
        QCOMPARE(fields.at(i + 1).toArray().at(0).toString(), header.at(i).toArray().at(1).toString());
    // The heading row shifts the index by one, so area + 1 describes the code column and names its
    // database field. The row after it belongs to the name column beside it, which has no database
    // field to give.
    QCOMPARE(fields.at(area + 1).toArray().at(1).toString(), QStringLiteral("GSGLDM"));
    QVERIFY(fields.at(area + 2).toArray().at(1).isNull());
    // The filter matches part of a name, so a leftover working file carrying the target's name
    // would show up here next to the workbook.
    QCOMPARE(entries(program.folder.path()).filter(QStringLiteral("台账")), QStringList("台账.xlsx"));
}

void OutputWorkbookTest::csvFields_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("field");
    QTest::newRow("plain") << "CPQD18" << QByteArray("CPQD18");
    QTest::newRow("comma") << "A,B" << QByteArray("\"A,B\"");
    // A quote inside a value is doubled and the whole field quoted: 7"寸 becomes "7""寸".
    QTest::newRow("quote") << "7\"寸" << QByteArray("\"7\"\"寸\"");
    // Both kinds of line break stay as they are inside the quotes; neither is turned into the
    // other.
    QTest::newRow("newline") << "一\r\n二\n三" << QByteArray("\"一\r\n二\n三\"");
    QTest::newRow("leading zeros") << "000123" << QByteArray("000123");
    QTest::newRow("chinese") << "观光车（电动）" << QByteArray("观光车（电动）");
}

void OutputWorkbookTest::csvFields()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, field);
    OpenLedger program;
    const std::vector<qint64> listed = listedIds(program.data);
    const qint64 first = listed.front();
    // The second value gives the tested field a known neighbour on its left, which the byte
    // comparison below relies on. The update is also what puts the value into the history read at
    // the end.
    changeDevice(program.data, first, {{"SBMC", value}, {"SBCZRY", "张三"}});
    const QString target = program.folder.path() + QStringLiteral("/list.csv");
    QCOMPARE(writeSheet(program.data, listed, target), QString());
    const QByteArray bytes = contents(target);
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF\xE5\xBA\x8F\xE5\x8F\xB7,")); // BOM, then 序号
    // The first CRLF ends the header row. A lone line feed before it would mean that rows or
    // labels are broken up differently.
    const qsizetype headerEnd = bytes.indexOf("\r\n");
    QVERIFY(headerEnd > 0 && !bytes.left(headerEnd).contains('\n'));
    QVERIFY(bytes.endsWith("\r\n"));
    // Matching the neighbours on both sides pins down the whole field: a missing or an extra quote
    // would break the match. On failure the message shows up to 400 bytes from the end of the
    // header.
    QVERIFY2(bytes.contains("," + QByteArray("张三") + "," + field + ",场(厂)内专用机动车辆,"), bytes.mid(headerEnd, 400));
    // Dates as the ledger holds them, names beside their codes.
    QVERIFY(bytes.contains(",2024/3/1,"));
    // The area's code is followed directly by its name.
    QVERIFY(bytes.contains(",440106,天河区,"));

    // Python's csv module reads the value back whole, from the list and from the history.
    writeFile(program.folder.path() + QStringLiteral("/want.txt"), value.toUtf8());
    // The wanted value goes to Python through a file, so that quotes and line breaks need no
    // escaping in the script. Both sides open their files with newline='' because Python would
    // otherwise turn CRLF into LF. The strict reader rejects malformed quoting, and rows of
    // unequal length would reveal a field that was split.
    history::exportCsv(program.data, history::Filter(), program.folder.path() + QStringLiteral("/history.csv"));
    QVERIFY(runPython(R"(import csv, sys
folder = sys.argv[1]
want = open(folder + '/want.txt', encoding='utf-8', newline='').read()
def rows(name, column):
    with open(folder + '/' + name, encoding='utf-8-sig', newline='') as f:
        found = list(csv.reader(f, strict=True))
    assert len({len(row) for row in found}) == 1, name
    return [row[found[0].index(column)] for row in found[1:]]
assert want in rows('list.csv', '设备名称(型号)')
assert want in rows('history.csv', '新值')
)",
                      program.folder.path()));
}

void OutputWorkbookTest::cancelLeavesNoFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("xlsx") << "out.xlsx";
    QTest::newRow("csv") << "out.csv";
}

void OutputWorkbookTest::cancelLeavesNoFile()
{
    QFETCH(QString, name);
    OpenLedger program;
    const std::vector<qint64> listed = listedIds(program.data);
    // The target gets a folder apart from the ledger's, so that whatever the export leaves behind
    // is the only thing that can appear in it.
    QTemporaryDir folder;
    const QString target = folder.filePath(name);
    const std::vector<qint64> &ids = listed;
    std::vector<int> seen;
    // The callback returns true to go on and false to stop. A call with done at 0 and the right
    // total lets the export begin; a call with a higher count stops it, so the cancel comes after
    // work has started.
    const output::SheetResult result = output::exportSpreadsheet(program.data, ids, target, defaultWarningDays, [&](int done, int total) {
        seen.push_back(done);
        return total == int(ids.size()) && done == 0;
    });
    QVERIFY(result.cancelled);
    QCOMPARE(entries(folder.path()), QStringList());

    // An existing file stays as it was.
    QFile existing(target);
    QVERIFY(existing.open(QIODevice::WriteOnly));
    existing.write("earlier");
    existing.close();
    // This callback refuses at its first call, whatever the progress.
    QVERIFY(output::exportSpreadsheet(program.data, ids, target, defaultWarningDays, [](int, int) { return false; }).cancelled);
    QCOMPARE(entries(folder.path()), QStringList(name));
    QCOMPARE(contents(target), QByteArray("earlier"));

    // A full export replaces it; nothing else is left beside it.
    QCOMPARE(output::exportSpreadsheet(program.data, ids, target, defaultWarningDays).rows, int(ids.size()));
    QCOMPARE(entries(folder.path()), QStringList(name));
    QVERIFY(contents(target) != QByteArray("earlier"));
}

void OutputWorkbookTest::failedExportLeavesNoFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("xlsx") << "out.xlsx";
    QTest::newRow("csv") << "out.csv";
}

// A folder where the file should be: nothing can be renamed over it.
void OutputWorkbookTest::failedExportLeavesNoFile()
{
    QFETCH(QString, name);
    OpenLedger program;
    const std::vector<qint64> listed = listedIds(program.data);
    QTemporaryDir folder;
    // The directory takes the very name the export wants to write to.
    QVERIFY(QDir(folder.path()).mkdir(name));
    const QString target = folder.filePath(name);
    const QString error = writeSheet(program.data, listed, target);
    // The message shows the path with the platform's own separators, so the expected text has to
    // be converted too.
    QVERIFY2(error.contains(QStringLiteral("无法写入文件“%1”").arg(QDir::toNativeSeparators(target))), qPrintable(error));
    // Nothing may be left beside the directory, and the next check makes sure that nothing was put
    // inside it.
    QCOMPARE(entries(folder.path()), QStringList(name));
    QCOMPARE(entries(target), QStringList());
}

// Characters XML forbids reach the workbook escaped and read back as
// stored; a value neither format can hold stops the export, naming the
// device and the field, and leaves no file.
void OutputWorkbookTest::valuesTheFormatCannotCarry()
{
    OpenLedger program;
    const std::vector<qint64> listed = listedIds(program.data);
    const qint64 first = listed.front();
    // SQL builds characters that are awkward to type: U+FFFE and U+FFFF, a control character with
    // CR and LF, and a NUL. CCBH holds ordinary text that looks like the workbook format's own
    // escape; unless its underscore is escaped in turn, F_x0041_1 would read back as FA1.
    DatabaseReader(program.folder.ledger())
        .exec(QStringLiteral("update tz set SBMC = 'a' || char(65534) || 'b' || char(65535), "
                             "SBXH = 'x' || char(1) || char(13) || char(10) || 'y', CCBH = 'F_x0041_1', "
                             "SBCQDW = 'before' || char(0) || 'after' where ID = ?"),
              {first});
    const QString book = program.folder.path() + QStringLiteral("/book.xlsx");
    QCOMPARE(writeSheet(program.data, listed, book), QString());
    const QJsonArray rows = readWithOpenpyxl(book).value("rows").toArray();
    QCOMPARE(rows.size(), int(listed.size()) + 1);
    const QJsonArray header = rows.at(0).toArray();
    const QJsonArray row = rows.at(1).toArray();
    const auto cell = [&](const char *column) {
        return row.at(columnOf(header, schema::label(QLatin1String(column)))).toArray().at(1).toString();
    };
    QCOMPARE(cell("SBMC"), QStringLiteral("a\uFFFEb\uFFFF"));
    QCOMPARE(cell("SBXH"), QStringLiteral("x\u0001\r\ny"));
    QCOMPARE(cell("CCBH"), QStringLiteral("F_x0041_1"));
    // The length is given because the text contains a NUL: 6 + 1 + 5 = 12 characters. Without it
    // the expected string would end after the first word.
    QCOMPARE(cell("SBCQDW"), QString::fromUtf16(u"before\0after", 12));

    // A CSV file holds the first device's controls as they are, but no NUL.
    DatabaseReader(program.folder.ledger()).exec(QStringLiteral("update tz set SBCQDW = 'before' where ID = ?"), {first});
    const qint64 third = listed.at(2);
    // Two kinds of bad value are tried on the third device. The byte FF can't occur in UTF-8, so
    // neither format takes it; the NUL is tried with CSV only, since the workbook carried one
    // above. Each round overwrites the same field, so the previous bad value is gone.
    for (const char *name : {"bytes.xlsx", "bytes.csv", "nul.csv"}) {
        const bool nul = QByteArray(name).startsWith("nul");
        DatabaseReader(program.folder.ledger())
            .exec(nul ? QStringLiteral("update tz set SBXH = 'a' || char(0) || 'b' where ID = ?")
                      : QStringLiteral("update tz set SBXH = X'41FF42' where ID = ?"),
                  {third});
        const QString error = writeSheet(program.data, listed, program.folder.path() + QLatin1Char('/') + QLatin1String(name));
        // The error has to name the third device, which also shows that the first one's unusual
        // characters were not what stopped the export.
        QVERIFY2(error.contains(QStringLiteral("序号为 %1 的设备的“%2”").arg(third).arg(schema::label("SBXH"))),
                 qPrintable(error));
        QVERIFY(!QFile::exists(program.folder.path() + QLatin1Char('/') + QLatin1String(name)));
    }
    // Working files have this mark in their names; after one successful and three stopped exports
    // none may remain.
    QCOMPARE(entries(program.folder.path()).filter(QStringLiteral("~luting")), QStringList());
}

// A plan holds the devices due in its period and those overdue before it,
// counted from the day given; a device out of use is in none.
void OutputWorkbookTest::planHoldsTheDevicesToInspect()
{
    OpenLedger program;
    // The two dates lie on either side of a quarter's end: device 2 falls due in the last days of
    // March, device 8 on the first of April.
    DatabaseReader(program.folder.ledger())
        .exec("update tz set XCJYRQ = case ID when 2 then '2025-03-30' else '2025-04-01' end where ID in (2, 8)");
    // Device 5 is taken out of use, so it is missing from all the lists below.
    deviceFile::addRecord(program.data, deviceFile::Kind::Status, 5,
                          {{QStringLiteral("ZT"), deviceFile::stopped}, {QStringLiteral("RQ"), QStringLiteral("2025/1/1")},
                           {QStringLiteral("YY"), QStringLiteral("大修")}});
    using inspectionPlan::Span;
    const QDate march10(2025, 3, 10);
    QCOMPARE(inspectionPlan::devicesDue(program.data, inspectionPlan::period(Span::Quarter, 2025, 1), march10),
             (std::vector<qint64>{1, 2}));
    // Device 1 was due on 1 March and is overdue on the 10th, so it leads the next quarter's plan.
    // Device 2, due on 30 March, is neither overdue yet nor due in that quarter, and stays out.
    QCOMPARE(inspectionPlan::devicesDue(program.data, inspectionPlan::period(Span::Quarter, 2025, 2), march10),
             (std::vector<qint64>{1, 3, 8, 4, 6, 7}));
    // Device 1 is overdue on this day too, but its date lies after the end of February. Being
    // overdue brings a device into a plan only when it was due before that period.
    QVERIFY(inspectionPlan::devicesDue(program.data, inspectionPlan::period(Span::Month, 2025, 2), march10).empty());
    // Seen from January 2026 the whole of 2025 is past, and the year's plan still lists its
    // devices in order of their due dates. In the July plan below, counted from 2 April, device 4
    // is missing because it falls due on that very day and is not overdue yet.
    QCOMPARE(inspectionPlan::devicesDue(program.data, inspectionPlan::period(Span::Year, 2025, 0), QDate(2026, 1, 5)),
             (std::vector<qint64>{1, 2, 3, 8, 4, 6, 7, 9}));
    // Planned a year ahead, what is overdue now is still to be inspected first.
    QCOMPARE(inspectionPlan::devicesDue(program.data, inspectionPlan::period(Span::Month, 2025, 7), QDate(2025, 4, 2)),
             (std::vector<qint64>{1, 2, 3, 8, 9}));
}

// The plan as a workbook: a heading with the units and the period, the
// plan's columns under the form's labels, overdue devices marked, the day
// counts from the day given, set up to print.
void OutputWorkbookTest::planWorkbookIsReadyToSend()
{
    OpenLedger program;
    DatabaseReader(program.folder.ledger())
        .exec("update tz set XCJYRQ = case ID when 2 then '2025-03-30' else '2025-04-01' end where ID in (2, 8)");
    const QDate today(2025, 3, 10);
    // Device 3 stopped by a failed brake at a driver's check: still due, and said so.
    std::vector<dailyChecks::Answer> answers;
    // Answers each item of the checklist and marks only the brake, so the stop comes from that one
    // answer.
    for (const dailyChecks::ChecklistItem &item : dailyChecks::checklist(program.data, QString()))
        answers.push_back({item.position, item.item == QStringLiteral("制动"), {}, {}});
    dailyChecks::recordCheck(program.data, 3, 1, QStringLiteral("10.0.0.7"), QDateTime(today, QTime(7, 30)), answers);
    const inspectionPlan::Period period = inspectionPlan::period(inspectionPlan::Span::Quarter, 2025, 2);
    const QString target = program.folder.path() + "/plan.xlsx";
    // Seven devices: the overdue one and six due in the quarter. Device 5 is among them because
    // this ledger has no stop recorded for it, while device 2 is again due too early for the
    // quarter and too late to be overdue.
    QCOMPARE(output::exportPlan(program.data, period, inspectionPlan::devicesDue(program.data, period, today), today,
                                defaultWarningDays, target),
             7);

    QProcess python;
    // The script looks at the first sheet only and prints one JSON object. Bold is read from the
    // last cell of each row from row 4 on, which is the status of a device. A missing fitToWidth
    // counts as 1, the format's default. The JSON encoder can't write date objects, so the plan's
    // dates have to be text cells, unlike those of the list export.
    python.start(debianPython(), {QStringLiteral("-c"), QStringLiteral(R"(
import json, sys, openpyxl
s = openpyxl.load_workbook(sys.argv[1]).worksheets[0]
print(json.dumps({'rows': [[c.value for c in r] for r in s.iter_rows()],
    'bold': [r[-1].font.b for r in s.iter_rows(min_row=4)],
    'merged': sorted(str(m) for m in s.merged_cells.ranges),
    'orientation': s.page_setup.orientation, 'paper': str(s.page_setup.paperSize),
    'titles': s.print_title_rows, 'fitWidth': s.page_setup.fitToWidth or 1, 'fitHeight': s.page_setup.fitToHeight, 'fit': s.sheet_properties.pageSetUpPr.fitToPage},
    ensure_ascii=False))
)"), target});
    QVERIFY(python.waitForFinished(60000));
    // Comparing the error output first puts a Python traceback into the failure message; otherwise
    // a failed script would show up only as empty values below.
    QCOMPARE(python.readAllStandardError(), QByteArray());
    const QJsonObject plan = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    QCOMPARE(plan.value("orientation").toString(), QStringLiteral("landscape"));
    QCOMPARE(plan.value("paper").toString(), QStringLiteral("9"));
    // Row 3 holds the column labels, below the two heading rows, and is repeated on each printed
    // page.
    QCOMPARE(plan.value("titles").toString(), QStringLiteral("$3:$3"));
    QCOMPARE(plan.value("fitWidth").toInt(), 1);
    // Zero leaves the number of pages in height open, so a long plan runs on over further pages
    // while its width stays on one.
    QCOMPARE(plan.value("fitHeight").toInt(), 0);
    QVERIFY(plan.value("fit").toBool());
    // Both heading rows are merged across A to J, the ten columns of the plan.
    QCOMPARE(plan.value("merged").toArray(), QJsonArray({"A1:J1", "A2:J2"}));

    const QJsonArray rows = plan.value("rows").toArray();
    // Title, information line and column labels, then the seven devices.
    QCOMPARE(rows.size(), 3 + 7);
    // The heading names the first two units and then gives the number of different units, which is
    // six for these seven devices.
    const QString units = QStringLiteral("穗港物流有限公司、白云山景区管理处等6个单位");
    QCOMPARE(rows.at(0).toArray().at(0).toString(), units + QStringLiteral("场(厂)内专用机动车辆检验计划（2025年第2季度）"));
    const QString info = rows.at(1).toArray().at(0).toString();
    for (const QString &part : {QStringLiteral("使用单位：") + units,
                                QStringLiteral("计划期间：%1 至 %2").arg(dateText::format(QDate(2025, 4, 1)),
                                                                       dateText::format(QDate(2025, 6, 30))),
                                QStringLiteral("共 7 台，其中已超期 1 台"),
                                QStringLiteral("制表日期：") + dateText::format(today)})
        QVERIFY2(info.contains(part), qPrintable(info));
    QJsonArray header;
    for (const char *column : {"SBSYDW", "SBZCDB", "CNCLEDZH", "SBMC", "DWNBBH", "SBSYDD", "JYRQ", "XCJYRQ", "JYDW"})
        header << schema::label(QLatin1String(column));
    // The status is worked out for the plan and is not a ledger column, so its label is added by
    // hand after the nine taken from the schema.
    header << QStringLiteral("检验状态");
    QCOMPARE(rows.at(2).toArray(), header);
    // Device 1 was due nine days before the plan's date, hence the overdue status. Empty ledger
    // fields arrive as null, not as empty text.
    QCOMPARE(rows.at(3).toArray(), QJsonArray({"穗港物流有限公司", "51104401202400100001", "厂内-粤A·00001", "CPCD30",
                                                QJsonValue(), QJsonValue(), "2024/3/1", "2025/3/1", "蔚屿鉴定所",
                                                "已超期"}));
    QStringList codes, statuses;
    for (qsizetype r = 3; r < rows.size(); ++r) {
        // A device without a code has a null cell, which toString turns into the empty entry
        // expected below.
        codes << rows.at(r).toArray().at(1).toString();
        statuses << rows.at(r).toArray().last().toString();
    }
    QCOMPARE(codes, QStringList({"51104401202400100001", "52104401202400200003", "5130440120240050",
                                 "52204401202400200004", "51104401202400300005", "", "51104401202400400007"}));
    // Counted from 10 March, 1 April is 22 days away and 2 April is 23. The stopped device keeps
    // its day count with the stop added in brackets, and the devices further off than the warning
    // period are simply normal.
    QCOMPARE(statuses, QStringList({"已超期", "22天内到期（停用待修）", "22天内到期", "23天内到期", "正常", "正常", "正常"}));
    // Only the overdue row stands out in bold; a device that is due soon or stopped does not.
    QCOMPARE(plan.value("bold").toArray(), QJsonArray({true, false, false, false, false, false, false}));
}

// The class with Q_OBJECT is declared in a source file, so the output of moc has to be included
// below, after the declaration; without it the class would have no meta-object and the program
// would not link.
LUTING_CORE_TEST_MAIN(OutputWorkbookTest)
#include "output_workbook_test.moc"

/*
 * Runs the program's exports and checks the files they leave behind. Most tests start a
 * TestProgram, change its ledger, queue the answers its dialogs will give, run an export and read
 * the result back with another reader: openpyxl for workbooks, Python's csv module, the program's
 * own import or plain bytes for CSV. The answers have to be queued before the command runs,
 * because the command takes them while it is running. Besides the contents, the tests check what
 * happens around the file: a cancelled, refused or failed export leaves neither a new file nor a
 * remnant, and an earlier file stays as it was.
 */
#include "schema.h"
#include "date_text.h"
#include "device_file.h"
#include "device_list_model.h"
#include "due_status.h"
#include "ledger.h"
#include "history.h"
#include "inspection_plan.h"
#include "import.h"
#include "operators.h"
#include "plan_form.h"
#include "spreadsheet.h"
#include "table.h"
#include "test_support.h"

#include <QMenu>
#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QProgressDialog>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QComboBox>
#include <QSpinBox>
#include <QToolBar>

namespace {

// Reads a workbook with openpyxl: the sheets, the frozen pane, the filter
// and every cell of the first two sheets as [type, value], texts with the
// workbook's _xHHHH_ escapes undone as a spreadsheet program shows them.
const char *openpyxlDump = R"(
import json, sys, datetime, openpyxl
from openpyxl.utils.escape import unescape
book = openpyxl.load_workbook(sys.argv[1])
def cell(c):
    v = c.value
    if isinstance(v, datetime.datetime): return ['date', v.strftime('%Y-%m-%d'), c.number_format]
    if v is None: return ['none', '']
    if isinstance(v, str): return ['str', unescape(v)]
    return [type(v).__name__, v]
out = {'sheets': book.sheetnames, 'freeze': book.worksheets[0].freeze_panes,
       'filter': book.worksheets[0].auto_filter.ref,
       'widths': [book.worksheets[0].column_dimensions[openpyxl.utils.get_column_letter(i + 1)].width
                  for i in range(book.worksheets[0].max_column)],
       'rows': [[cell(c) for c in row] for row in book.worksheets[0].iter_rows()],
       'fields': [[c.value for c in row] for row in book.worksheets[1].iter_rows()]}
print(json.dumps(out, ensure_ascii=False))
)";

// Returns an empty object when Python doesn't finish within a minute or exits with an error, so a
// caller's first check on the sheets or the row count fails. Python's own message goes to the test
// log.
QJsonObject readWithOpenpyxl(const QString &path)
{
    QProcess python;
    // With -c the script is the program text, and the path after it arrives as sys.argv[1].
    python.start(debianPython(), {QStringLiteral("-c"), QString::fromUtf8(openpyxlDump), path});
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        qWarning("%s", python.readAllStandardError().constData());
        return {};
    }
    // Output that is not valid JSON gives a null document, whose object is empty too.
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// The bytes are read without text translation, so line ends can be checked exactly. A missing file
// and an empty one both give an empty array; a test that cares about the difference has to check
// for the file as well.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Hidden names are included, so a leftover whose name starts with a dot shows up in the
// comparisons too.
QStringList entries(const QString &folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// A failed QCOMPARE returns only from this helper. The test is marked as failed, but its code
// after the call still runs.
void changeDevice(TestProgram &program, qint64 id, const ledger::DeviceValues &values)
{
    QCOMPARE(ledger::updateDevice(*program.data, id, values), 1);
}

// Exports the list to target as a person would: the queued path answers the save dialog that the
// command opens. Where the file exists already, the caller must also queue the answer to the
// question about replacing it.
void pressSheet(TestProgram &program, const QString &target)
{
    program.dialogs.saveAnswers << target;
    program.runCommand(QStringLiteral("ButtonSheet"));
}

// Header cells are [type, value] pairs, so the label is at index 1. A label not found gives -1;
// QJsonArray::at(-1) is an undefined value, so a check on that column fails without reading out of
// bounds.
int columnOf(const QJsonArray &header, const QString &label)
{
    for (int i = 0; i < header.size(); ++i) {
        if (header.at(i).toArray().at(1).toString() == label)
            return i;
    }
    return -1;
}

} // namespace

// Qt Test runs the private slots in the order declared here. A slot ending in _data supplies the
// rows for the slot of the same name, which then runs once for each row, and cleanup() runs after
// every one of these runs. The tests build their own TestProgram, so none relies on what another
// has left in a ledger.
class OutputSpreadsheetTest : public QObject
{
    Q_OBJECT

private slots:
    // The fixed day is kept outside the test object. It is taken back here, not at the end of the
    // test that sets it, because a failed check returns from that test early and the day would
    // then reach the next one.
    void cleanup() { dateText::setFixedToday(QDate()); }
    void buttonStandsBeforeExit();
    void labelsAreUnique();
    void workbookAsOpenpyxlReadsIt();
    void exportsOnlyTheTickedRows();
    void statusIsTheLists();
    void csvFields_data();
    void csvFields();
    void cancelLeavesNoFile_data();
    void cancelLeavesNoFile();
    void failedExportLeavesNoFile_data();
    void failedExportLeavesNoFile();
    void csvLineNotWrittenKeepsTheOldFile_data();
    void csvLineNotWrittenKeepsTheOldFile();
    void longListShowsProgressAndCancels();
    void exportAsksBeforeReplacing();
    void formulasAreWrittenAsText();
    void valuesTheFormatCannotCarry();
    void planHoldsTheDevicesToInspect();
    void planIsReadyToSend();
    void everyWriterRefusesProgramFilesAndLinks_data();
    void everyWriterRefusesProgramFilesAndLinks();
};

void OutputSpreadsheetTest::buttonStandsBeforeExit()
{
    TestProgram program;
    // The exchange commands open the "更多" menu of the tool bar, the export first.
    const QList<QAction *> actions = program.window().MoreMenu->actions();
    // A failed check returns from the test, so the three indexes below are in range. More commands
    // may follow these three.
    QVERIFY(actions.size() >= 3);
    QCOMPARE(actions[0]->text(), QStringLiteral("导出表格"));
    QCOMPARE(actions[1]->text(), QStringLiteral("导入"));
    QCOMPARE(actions[2]->text(), QStringLiteral("检验计划"));
}

// Every column has a label of its own, so that a header row maps back.
void OutputSpreadsheetTest::labelsAreUnique()
{
    QStringList seen;
    for (const schema::Column &column : schema::columns()) {
        const QString label = schema::label(QLatin1String(column.name));
        // The column's name is the failure message here, since an empty label couldn't tell which
        // column is meant.
        QVERIFY2(!label.isEmpty(), column.name);
        QVERIFY2(!seen.contains(label), qPrintable(label));
        seen << label;
    }
}

// Stores values that are easily spoiled on the way into a spreadsheet, exports the list through
// the command and checks types, neighbouring columns and the sheet of field names as openpyxl sees
// them.
void OutputSpreadsheetTest::workbookAsOpenpyxlReadsIt()
{
    TestProgram program;
    const qint64 first = program.window().Query1.idAt(0);
    // As numbers, 010020 and 00012345 would lose their leading zeros, and the 20-digit code would
    // lose its last digits, because spreadsheet programs keep about 15. The fourth value stands in
    // a date column but is no date.
    changeDevice(program, first, {{"SYDWYZBM", "010020"}, {"AQGLLXDH", "020-81234567"}, {"CQDWDM", "00012345"},
                         {"JGYSRQ", "不详"}, {"SBZCDB", "52104401202400200003"}});
    program.window().LoadDeviceList();
    const QString target = program.folder.path() + QStringLiteral("/台账.xlsx");
    pressSheet(program, target);
    QCOMPARE(program.dialogs.texts("error"), QStringList());
    const int listed = program.window().Query1.recordCount();
    QCOMPARE(program.dialogs.texts("message"), QStringList(QStringLiteral("共有%1条数据导出到表格！").arg(listed)));

    const QJsonObject book = readWithOpenpyxl(target);
    QCOMPARE(book.value("sheets").toArray(), QJsonArray({"设备", "字段对照"}));
    QCOMPARE(book.value("freeze").toString(), QStringLiteral("A2"));
    const QJsonArray rows = book.value("rows").toArray();
    // One header row, then one row for each listed device.
    QCOMPARE(rows.size(), listed + 1);
    const QJsonArray header = rows.at(0).toArray();
    QCOMPARE(header.size(), 88);
    // The filter spans the header and all the rows. Column 88 is CJ: C is 3 and J is 10, and 3 *
    // 26 + 10 = 88.
    QCOMPARE(book.value("filter").toString(), QStringLiteral("A1:CJ%1").arg(listed + 1));
    // A width that is missing from the file reads as 0 and fails the lower bound.
    for (const QJsonValue &width : book.value("widths").toArray())
        QVERIFY(width.toDouble() >= 4 && width.toDouble() <= 52);
    QCOMPARE(header.at(0).toArray().at(1).toString(), QStringLiteral("序号"));
    // A name column stands directly to the right of its code column. The position is kept, because
    // the sheet of field names is checked against it further down.
    const int area = columnOf(header, "归属管理区");
    QCOMPARE(columnOf(header, "管理区域名称"), area + 1);
    QCOMPARE(columnOf(header, "设备类别名称"), columnOf(header, "设备类别") + 1);
    QCOMPARE(columnOf(header, "设备品种名称"), columnOf(header, "设备品种") + 1);
    QCOMPARE(columnOf(header, "检验单位名称"), columnOf(header, "检验单位代码") + 1);

    const QJsonArray row = rows.at(1).toArray();
    // Finds a cell of the first device by its column label, so the checks below don't depend on
    // the order of the columns.
    const auto cell = [&](const char *label) { return row.at(columnOf(header, QString::fromUtf8(label))).toArray(); };
    // The first element is the Python type name from the dump: the number of the device is a real
    // integer, while the codes after it must be str although they are all digits.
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
    // A readable date becomes a real date cell that can be sorted and calculated with. Only date
    // cells carry a third element, their number format.
    QCOMPARE(cell("检验日期"), QJsonArray({"date", "2024-03-01", "yyyy/m/d"}));
    QCOMPARE(cell("录入日期").at(0).toString(), QStringLiteral("date"));
    // Text that can't be read as a date is kept as text in the date column, neither dropped nor
    // turned into some other day.
    QCOMPARE(cell("竣工验收日期"), QJsonArray({"str", "不详"}));
    // A date that isn't filled in leaves a cell without a value, not one with an empty text.
    QCOMPARE(cell("事故发生时间").at(0).toString(), QStringLiteral("none"));

    const QJsonArray fields = book.value("fields").toArray();
    // A heading and one row for each of the 88 columns. Column i of the first sheet is therefore
    // described in row i + 1 here.
    QCOMPARE(fields.size(), 89);
    QCOMPARE(fields.at(0).toArray().at(0).toString(), QStringLiteral("表头"));
    for (int i = 0; i < header.size(); ++i)
        QCOMPARE(fields.at(i + 1).toArray().at(0).toString(), header.at(i).toArray().at(1).toString());
    // The code column at index area has its row at area + 1, which gives the ledger's field name.
    // The name column beside it has its row at area + 2 and no field name.
    QCOMPARE(fields.at(area + 1).toArray().at(1).toString(), QStringLiteral("GSGLDM"));
    QVERIFY(fields.at(area + 2).toArray().at(1).isNull());
    // The target is the only entry with this name in it, so no partly written copy is left beside
    // it.
    QCOMPARE(entries(program.folder.path()).filter(QStringLiteral("台账")), QStringList("台账.xlsx"));
}

void OutputSpreadsheetTest::exportsOnlyTheTickedRows()
{
    TestProgram program;
    TMainForm &w = program.window();
    // Row 2 is ticked before row 0, yet the export is expected in list order: the header, then row
    // 0, then row 2.
    w.listModel->setTicked(2, true);
    w.listModel->setTicked(0, true);
    const QString target = program.folder.path() + QStringLiteral("/ticked.xlsx");
    pressSheet(program, target);
    const QJsonArray rows = readWithOpenpyxl(target).value("rows").toArray();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.at(1).toArray().at(0).toArray().at(1).toInteger(), w.Query1.idAt(0));
    QCOMPARE(rows.at(2).toArray().at(0).toArray().at(1).toInteger(), w.Query1.idAt(2));
}

// The last column says what the list's status column says, row for row:
// due dates passed and near, a device out of use, a date nobody can read.
void OutputSpreadsheetTest::statusIsTheLists()
{
    // Set before the program starts, so that the list and the export both count from 15 June 2025.
    dateText::setFixedToday(QDate(2025, 6, 15));
    TestProgram program;
    TMainForm &w = program.window();
    // Counted from 15 June, 1 June has passed, 20 June is 5 days away and 1 January is beyond the
    // warning period. The empty text and the last one give no date at all.
    const QStringList nextInspections = {"2025/6/1", "2025/6/20", "2026/1/1", "", "不详"};
    for (int row = 0; row < nextInspections.size(); ++row)
        changeDevice(program, w.Query1.idAt(row), {{"XCJYRQ", nextInspections.at(row)}});
    // The sixth row is out of use from 1 May, before the fixed day, so its status no longer comes
    // from an inspection date.
    deviceFile::addRecord(*program.data, deviceFile::Kind::Status, w.Query1.idAt(5),
                          {{QStringLiteral("ZT"), deviceFile::stopped}, {QStringLiteral("RQ"), QStringLiteral("2025/5/1")},
                           {QStringLiteral("YY"), QStringLiteral("大修")}});
    // The ledger was changed behind the list's back. Without loading again, the list would show
    // the old statuses and the comparison below would mean nothing.
    w.LoadDeviceList();
    const QString target = program.folder.path() + QStringLiteral("/status.xlsx");
    pressSheet(program, target);
    const QJsonArray rows = readWithOpenpyxl(target).value("rows").toArray();
    QCOMPARE(rows.size(), w.Query1.recordCount() + 1);
    const QJsonArray header = rows.at(0).toArray();
    QCOMPARE(header.last().toArray().at(1).toString(), QStringLiteral("检验状态"));
    QStringList seen;
    for (int row = 0; row < w.Query1.recordCount(); ++row) {
        const QJsonArray cells = rows.at(row + 1).toArray();
        // The device is compared first; equal statuses prove nothing if the rows belong to
        // different devices.
        QCOMPARE(cells.at(0).toArray().at(1).toInteger(), w.Query1.idAt(row));
        const QString shown = w.listModel->index(row, DeviceListModel::statusColumn()).data().toString();
        QCOMPARE(cells.last().toArray().at(1).toString(), shown);
        seen << shown;
    }
    // The loop above would also pass if all rows had the same status. This makes sure that each of
    // the five kinds has really been compared.
    for (const char *status : {"已超期", "5天内到期", "正常", "未填写/无法识别", "停用"})
        QVERIFY2(seen.contains(QString::fromUtf8(status)), status);
}

void OutputSpreadsheetTest::csvFields_data()
{
    QTest::addColumn<QString>("value");
    // The exact UTF-8 bytes expected between two commas, with the surrounding quotes where the
    // value needs them.
    QTest::addColumn<QByteArray>("field");
    QTest::newRow("plain") << "CPQD18" << QByteArray("CPQD18");
    QTest::newRow("comma") << "A,B" << QByteArray("\"A,B\"");
    // A quote inside a field is doubled and the field is put in quotes, so 7"寸 becomes "7""寸".
    QTest::newRow("quote") << "7\"寸" << QByteArray("\"7\"\"寸\"");
    // Line breaks within a value keep their own form: the CR LF and the lone LF both come out as
    // they went in.
    QTest::newRow("newline") << "一\r\n二\n三" << QByteArray("\"一\r\n二\n三\"");
    QTest::newRow("leading zeros") << "000123" << QByteArray("000123");
    QTest::newRow("chinese") << "观光车（电动）" << QByteArray("观光车（电动）");
}

void OutputSpreadsheetTest::csvFields()
{
    QFETCH(QString, value);
    QFETCH(QByteArray, field);
    TestProgram program;
    const qint64 first = program.window().Query1.idAt(0);
    // The second value stands in the column just before the tested one. Together with the fixed
    // text after it, it pins the field to its place in the row.
    changeDevice(program, first, {{"SBMC", value}, {"SBCZRY", "张三"}});
    const QString target = program.folder.path() + QStringLiteral("/list.csv");
    pressSheet(program, target);
    QCOMPARE(program.dialogs.texts("error"), QStringList());
    const QByteArray bytes = contents(target);
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF\xE5\xBA\x8F\xE5\x8F\xB7,")); // BOM, then 序号
    const qsizetype headerEnd = bytes.indexOf("\r\n");
    // Header labels hold no line break, so the first CR LF ends the header, and there is no lone
    // LF before it.
    QVERIFY(headerEnd > 0 && !bytes.left(headerEnd).contains('\n'));
    QVERIFY(bytes.endsWith("\r\n"));
    // On failure the message shows up to 400 bytes from the end of the header, which is where the
    // first device's row begins.
    QVERIFY2(bytes.contains("," + QByteArray("张三") + "," + field + ",场(厂)内专用机动车辆,"), bytes.mid(headerEnd, 400));
    // Dates as the ledger holds them, names beside their codes.
    QVERIFY(bytes.contains(",2024/3/1,"));
    QVERIFY(bytes.contains(",440106,天河区,"));

    // Python's csv module reads the value back whole, from the list and from the history.
    writeFile(program.folder.path() + QStringLiteral("/want.txt"), value.toUtf8());
    // Changing the device above also made a history entry, so the same value has to survive the
    // quoting of the history's writer.
    history::exportCsv(*program.data, history::Filter(), program.folder.path() + QStringLiteral("/history.csv"));
    // With newline='' Python leaves the line breaks inside fields alone, utf-8-sig drops the byte
    // order mark that would otherwise stick to the first label, and strict=True raises an error on
    // bad quoting. Equal row lengths show that no comma or line break in a value has split a row.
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

void OutputSpreadsheetTest::cancelLeavesNoFile_data()
{
    // The ending of the name chooses the format, so both writers go through the same test.
    QTest::addColumn<QString>("name");
    QTest::newRow("xlsx") << "out.xlsx";
    QTest::newRow("csv") << "out.csv";
}

void OutputSpreadsheetTest::cancelLeavesNoFile()
{
    QFETCH(QString, name);
    TestProgram program;
    // A folder of its own, apart from the ledger's, so that the checks can name everything in it.
    QTemporaryDir folder;
    const QString target = folder.filePath(name);
    std::vector<qint64> ids;
    for (int row = 0; row < program.window().Query1.recordCount(); ++row)
        ids.push_back(program.window().Query1.idAt(row));
    std::vector<int> seen;
    // The callback's answer decides whether the export goes on. It is true only while done is 0,
    // so the first report with a higher count cancels an export that is already under way.
    const output::SheetResult result = output::exportSpreadsheet(*program.data, ids, target, defaultWarningDays, [&](int done, int total) {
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
    // This callback refuses at its first call, whatever the count.
    QVERIFY(output::exportSpreadsheet(*program.data, ids, target, defaultWarningDays, [](int, int) { return false; }).cancelled);
    QCOMPARE(entries(folder.path()), QStringList(name));
    QCOMPARE(contents(target), QByteArray("earlier"));

    // A full export replaces it; nothing else is left beside it.
    QCOMPARE(output::exportSpreadsheet(*program.data, ids, target, defaultWarningDays).rows, int(ids.size()));
    QCOMPARE(entries(folder.path()), QStringList(name));
    QVERIFY(contents(target) != QByteArray("earlier"));
}

void OutputSpreadsheetTest::failedExportLeavesNoFile_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("xlsx") << "out.xlsx";
    QTest::newRow("csv") << "out.csv";
}

// A folder where the file should be: nothing can be renamed over it.
void OutputSpreadsheetTest::failedExportLeavesNoFile()
{
    QFETCH(QString, name);
    TestProgram program;
    QTemporaryDir folder;
    QVERIFY(QDir(folder.path()).mkdir(name));
    const QString target = folder.filePath(name);
    // The name is taken, if only by a folder, so the yes to replacing it has to be ready. The
    // export then fails when it tries to put its file there.
    program.dialogs.questionAnswers << true;
    pressSheet(program, target);
    const QStringList errors = program.dialogs.texts("error");
    QCOMPARE(errors.size(), 1);
    // The message gives the path the way the platform writes it, hence the conversion of the
    // separators.
    QVERIFY2(errors.front().contains(QStringLiteral("无法写入文件“%1”").arg(QDir::toNativeSeparators(target))),
             qPrintable(errors.front()));
    // The single entry is the folder made above. It must also still be empty: the file was not
    // moved into it instead.
    QCOMPARE(entries(folder.path()), QStringList(name));
    QCOMPARE(entries(target), QStringList());
}

void OutputSpreadsheetTest::csvLineNotWrittenKeepsTheOldFile_data()
{
    QTest::addColumn<QString>("writer");
    QTest::newRow("history") << "history";
    QTest::newRow("import report") << "report";
}

// A NUL deep in the file stops the writer at that line: the file there
// before stays whole, and nothing is left beside it.
void OutputSpreadsheetTest::csvLineNotWrittenKeepsTheOldFile()
{
    QFETCH(QString, writer);
    TestProgram program;
    QTemporaryDir folder;
    const QString target = folder.filePath(QStringLiteral("out.csv"));
    writeFile(target, "earlier");
    // The length is given because the text would otherwise end at the NUL, leaving just "a".
    const QString nul = QString::fromUtf16(u"a\0b", 3);
    QString error;
    // These writers are called directly, with no dialog between them and the test, so their
    // failure arrives as an exception.
    try {
        if (writer == QLatin1String("history")) {
            // The NUL gets into the history as the new value of this change.
            changeDevice(program, program.window().Query1.idAt(0), {{"SBMC", nul}});
            history::exportCsv(*program.data, history::Filter(), target);
        } else {
            exchange::ImportReport report;
            // The first line can be written. The second holds the NUL, so the writer fails after
            // part of the report has already gone out.
            report.lines.push_back({2, 11, QString()});
            report.lines.push_back({3, 0, nul});
            exchange::saveReport(report, target);
        }
    } catch (const AppError &thrown) {
        error = thrown.text();
    }
    // If nothing was thrown, error is still empty and this check fails as well.
    QVERIFY2(error.contains(QStringLiteral("原有文件没有改动")), qPrintable(error));
    QCOMPARE(contents(target), QByteArray("earlier"));
    QCOMPARE(entries(folder.path()), QStringList(QStringLiteral("out.csv")));
}

void OutputSpreadsheetTest::longListShowsProgressAndCancels()
{
    TestProgram program;
    {
        // One transaction covers all the insertions. The block closes the inserter and the
        // transaction before the list is loaded again.
        ledger::Transaction transaction(*program.data);
        ledger::DeviceInserter inserter(*program.data, {"SBSYDW", "SYDWDM", "JYRQ"});
        // The remainder keeps the day between 1 and 28, so every date exists. For i = 30 the
        // values are 单位30, 000030 and 2024/1/3, since 30 % 28 + 1 = 3.
        for (int i = 0; i < 2100; ++i)
            inserter.insert({QStringLiteral("单位%1").arg(i), QStringLiteral("%1").arg(i, 6, 10, QLatin1Char('0')),
                             QStringLiteral("2024/1/%1").arg(i % 28 + 1)});
        transaction.commit();
    }
    program.window().LoadDeviceList();
    const QString target = program.folder.path() + QStringLiteral("/long.xlsx");

    // The person presses Cancel as soon as the progress window is there.
    bool shown = false;
    QTimer watcher;
    QObject::connect(&watcher, &QTimer::timeout, [&] {
        // pressSheet doesn't return until the export is over, so Cancel can only be pressed from a
        // timer. That works because the export lets events through while it runs and its progress
        // window is a child of the main window.
        if (auto *progress = program.window().findChild<QProgressDialog *>()) {
            // Remembers not only that the window was there but that its range matched the number
            // of listed devices.
            shown = progress->maximum() == program.window().Query1.recordCount();
            progress->cancel();
        }
    });
    // An interval of 0 fires whenever the event loop gets its turn, so the window is caught early,
    // before the export can finish.
    watcher.start(0);
    pressSheet(program, target);
    // Has to stop here, or the timer would cancel the second export below too.
    watcher.stop();
    QVERIFY(shown);
    QCOMPARE(program.dialogs.texts("message"), QStringList(QStringLiteral("导出已取消，没有写入文件。")));
    QVERIFY(!QFile::exists(target));
    QCOMPARE(entries(program.folder.path()).filter(QStringLiteral("long")), QStringList());

    // Not cancelled, every row is there.
    program.dialogs.clear();
    // No question needs an answer this time, because the cancelled run left no file to replace.
    pressSheet(program, target);
    QCOMPARE(program.dialogs.texts("message"),
             QStringList(QStringLiteral("共有%1条数据导出到表格！").arg(program.window().Query1.recordCount())));
    QCOMPARE(readWithOpenpyxl(target).value("rows").toArray().size(), program.window().Query1.recordCount() + 1);
    // findChild also finds hidden windows, so the progress window must have been deleted, not just
    // closed.
    QVERIFY(!program.window().findChild<QProgressDialog *>());
}

// An existing file is replaced only after a yes; a no leaves it as it was.
void OutputSpreadsheetTest::exportAsksBeforeReplacing()
{
    TestProgram program;
    const QString target = program.folder.path() + QStringLiteral("/earlier.csv");
    QFile earlier(target);
    QVERIFY(earlier.open(QIODevice::WriteOnly));
    earlier.write("earlier");
    earlier.close();
    // The no must be queued before the command, like the path. The export then ends without an
    // error and without the message that counts exported devices.
    program.dialogs.questionAnswers << false;
    pressSheet(program, target);
    QCOMPARE(program.dialogs.texts("question").size(), 1);
    QVERIFY(program.dialogs.texts("question").front().contains(QStringLiteral("已存在")));
    QCOMPARE(contents(target), QByteArray("earlier"));
    QCOMPARE(program.dialogs.texts("message"), QStringList());

    // Forgets what the first run recorded, so that the checks below see only the second run.
    program.dialogs.clear();
    program.dialogs.questionAnswers << true;
    pressSheet(program, target);
    QCOMPARE(program.dialogs.texts("error"), QStringList());
    QVERIFY(contents(target).startsWith("\xEF\xBB\xBF"));
}

// A cell a spreadsheet program would run is written with an apostrophe
// before it, in the device CSV and the history CSV alike, and the import
// reads back what was stored.
void OutputSpreadsheetTest::formulasAreWrittenAsText()
{
    TestProgram program;
    const qint64 first = program.window().Query1.idAt(0);
    // The first four begin with =, +, - and @. Then come an apostrophe before an =, a tab before
    // an =, and a plain apostrophe, which all need the extra apostrophe too. The last has its = in
    // the middle and must stay unchanged.
    const QStringList values = {"=HYPERLINK(\"http://x.example/?\"&A2&B2,\"详情\")", "+86 20 1234", "-5", "@SUM(A1)",
                                "'=already quoted", "\t=after a tab", "'plain", "a=b"};
    // Paired with the values by index: columns[2] receives "-5", and so on. Both lists need the
    // same length and order.
    const char *columns[] = {"SBMC", "SBXH", "CCBH", "SBCQDW", "SYDWDZ", "ZYWT", "JYJL", "SGLB"};
    ledger::DeviceValues changed;
    for (int i = 0; i < values.size(); ++i)
        changed.insert(QLatin1String(columns[i]), values.at(i));
    changeDevice(program, first, changed);
    program.dialogs.questionAnswers << true;
    const QString target = program.folder.path() + QStringLiteral("/list.csv");
    pressSheet(program, target);
    QCOMPARE(program.dialogs.texts("error"), QStringList());
    const QByteArray bytes = contents(target);
    // The apostrophe goes inside the quotes, before the =, and the value's own quotes are doubled
    // as in any other field.
    QVERIFY(bytes.contains(",\"'=HYPERLINK(\"\"http://x.example/?\"\"&A2&B2,\"\"详情\"\")\","));
    // A stored apostrophe at the start gets a second one: '=already quoted is written as
    // ''=already quoted. The import takes one away, so without the second it would remove an
    // apostrophe that belongs to the value.
    for (const char *field : {",'+86 20 1234,", ",'-5,", ",'@SUM(A1),", ",''=already quoted,", ",'\t=after a tab,",
                              ",'plain,", ",a=b,"})
        QVERIFY2(bytes.contains(field), field);

    const exchange::Table table = exchange::readCsv(target).table;
    const int row = 0;
    QCOMPARE(table.rows.at(row).at(0), QString::number(first));
    // The file's header holds labels, not field names, so each column is looked up by its label.
    // The values must be back without the added apostrophe.
    for (int i = 0; i < values.size(); ++i)
        QCOMPARE(table.rows.at(row).at(int(table.header.indexOf(schema::label(QLatin1String(columns[i]))))), values.at(i));

    const QString log = program.folder.path() + QStringLiteral("/history.csv");
    history::exportCsv(*program.data, history::Filter(), log);
    QVERIFY(contents(log).contains(",'-5,"));
    bool seen = false;
    // The new value may stand in any column of the line. What counts is that the formula comes
    // back exactly as it was stored.
    for (const QStringList &line : exchange::readCsv(log).table.rows)
        seen = seen || line.contains(values.at(0));
    QVERIFY(seen);
}

// Characters XML forbids reach the workbook escaped and read back as
// stored; a value neither format can hold stops the export, naming the
// device and the field, and leaves no file.
void OutputSpreadsheetTest::valuesTheFormatCannotCarry()
{
    TestProgram program;
    const qint64 first = program.window().Query1.idAt(0);
    // Written with SQL, since char() can build any character. 65534 and 65535 are U+FFFE and
    // U+FFFF. F_x0041_1 holds only ordinary characters but looks like an escape: written as it is,
    // it would be read as FA1, because 0041 is the code of A.
    DatabaseReader(program.folder.ledger())
        .exec(QStringLiteral("update tz set SBMC = 'a' || char(65534) || 'b' || char(65535), "
                             "SBXH = 'x' || char(1) || char(13) || char(10) || 'y', CCBH = 'F_x0041_1', "
                             "SBCQDW = 'before' || char(0) || 'after' where ID = ?"),
              {first});
    const QString book = program.folder.path() + QStringLiteral("/book.xlsx");
    pressSheet(program, book);
    QCOMPARE(program.dialogs.texts("error"), QStringList());
    const QJsonArray rows = readWithOpenpyxl(book).value("rows").toArray();
    QCOMPARE(rows.size(), program.window().Query1.recordCount() + 1);
    const QJsonArray header = rows.at(0).toArray();
    const QJsonArray row = rows.at(1).toArray();
    const auto cell = [&](const char *column) {
        return row.at(columnOf(header, schema::label(QLatin1String(column)))).toArray().at(1).toString();
    };
    QCOMPARE(cell("SBMC"), QStringLiteral("a\uFFFEb\uFFFF"));
    // An XML parser turns a bare CR LF into LF, so the CR comes back only if it was written as an
    // escape.
    QCOMPARE(cell("SBXH"), QStringLiteral("x\u0001\r\ny"));
    QCOMPARE(cell("CCBH"), QStringLiteral("F_x0041_1"));
    // 12 is the length with the NUL counted: 6 for "before", 1 for the NUL and 5 for "after".
    QCOMPARE(cell("SBCQDW"), QString::fromUtf16(u"before\0after", 12));

    // A CSV file holds the first device's controls as they are, but no NUL.
    DatabaseReader(program.folder.ledger()).exec(QStringLiteral("update tz set SBCQDW = 'before' where ID = ?"), {first});
    const qint64 third = program.window().Query1.idAt(2);
    // The first two names try a value whose byte FF is not valid UTF-8, in both formats. The third
    // tries a NUL, which the workbook above could carry but a CSV file can't. Each pass overwrites
    // the same field of the third device, so nothing from the pass before is left.
    for (const char *name : {"bytes.xlsx", "bytes.csv", "nul.csv"}) {
        const bool nul = QByteArray(name).startsWith("nul");
        DatabaseReader(program.folder.ledger())
            .exec(nul ? QStringLiteral("update tz set SBXH = 'a' || char(0) || 'b' where ID = ?")
                      : QStringLiteral("update tz set SBXH = X'41FF42' where ID = ?"),
                  {third});
        program.dialogs.clear();
        pressSheet(program, program.folder.path() + QLatin1Char('/') + QLatin1String(name));
        const QStringList errors = program.dialogs.texts("error");
        QCOMPARE(errors.size(), 1);
        // The message names the third device, which also shows that the control characters left in
        // the first one did not stop the CSV export.
        QVERIFY2(errors.front().contains(QStringLiteral("序号为 %1 的设备的“%2”").arg(third).arg(schema::label("SBXH"))),
                 qPrintable(errors.front()));
        QVERIFY(!QFile::exists(program.folder.path() + QLatin1Char('/') + QLatin1String(name)));
    }
    QCOMPARE(entries(program.folder.path()).filter(QStringLiteral("~luting")), QStringList());
}

// A plan holds the devices due in its period and those overdue before it,
// counted from the day given; a device out of use is in none.
void OutputSpreadsheetTest::planHoldsTheDevicesToInspect()
{
    TestProgram program;
    // The two dates lie on either side of a quarter's end: device 2 falls in the first quarter,
    // device 8 in the second.
    DatabaseReader(program.folder.ledger())
        .exec("update tz set XCJYRQ = case ID when 2 then '2025-03-30' else '2025-04-01' end where ID in (2, 8)");
    // Device 5 is out of use from 1 January, so it is missing from every list below, whatever its
    // date.
    deviceFile::addRecord(*program.data, deviceFile::Kind::Status, 5,
                          {{QStringLiteral("ZT"), deviceFile::stopped}, {QStringLiteral("RQ"), QStringLiteral("2025/1/1")},
                           {QStringLiteral("YY"), QStringLiteral("大修")}});
    using inspectionPlan::Span;
    const QDate march10(2025, 3, 10);
    // On 10 March device 1 is already overdue and device 2 is due on the 30th; both dates lie
    // within the quarter.
    QCOMPARE(inspectionPlan::devicesDue(*program.data, inspectionPlan::period(Span::Quarter, 2025, 1), march10),
             (std::vector<qint64>{1, 2}));
    // Device 1 is carried over because it is overdue. Device 2 is not: its date lies before this
    // quarter but has not yet passed on 10 March. Device 8 comes before device 4, so the order
    // follows the due date and not the number.
    QCOMPARE(inspectionPlan::devicesDue(*program.data, inspectionPlan::period(Span::Quarter, 2025, 2), march10),
             (std::vector<qint64>{1, 3, 8, 4, 6, 7}));
    // Device 1 is overdue on this day, but its date is 1 March, after the end of February. A plan
    // doesn't take in devices that fall due after its period.
    QVERIFY(inspectionPlan::devicesDue(*program.data, inspectionPlan::period(Span::Month, 2025, 2), march10).empty());
    // A whole year has no part to choose, hence the 0.
    QCOMPARE(inspectionPlan::devicesDue(*program.data, inspectionPlan::period(Span::Year, 2025, 0), QDate(2026, 1, 5)),
             (std::vector<qint64>{1, 2, 3, 8, 4, 6, 7, 9}));
    // Planned a year ahead, what is overdue now is still to be inspected first.
    QCOMPARE(inspectionPlan::devicesDue(*program.data, inspectionPlan::period(Span::Month, 2025, 7), QDate(2025, 4, 2)),
             (std::vector<qint64>{1, 2, 3, 8, 9}));
}

// The plan as a workbook: a heading with the units and the period, the
// plan's columns under the form's labels, overdue devices marked, the day
// counts from the day given, set up to print.
void OutputSpreadsheetTest::planIsReadyToSend()
{
    TestProgram program;
    DatabaseReader(program.folder.ledger())
        .exec("update tz set XCJYRQ = case ID when 2 then '2025-03-30' else '2025-04-01' end where ID in (2, 8)");
    const QDate today(2025, 3, 10);
    // The form asks for the target itself when its button is clicked, so the path is queued before
    // that. It is deleted by hand once the export is done.
    auto *form = new TPlanForm(*program.data, today, defaultWarningDays, &program.window());
    // The form starts with the month after the given day: 10 March suggests April.
    QCOMPARE(form->chosenPeriod().name, QStringLiteral("2025年4月"));
    // Index 1 in both boxes chooses quarters and then the second one, as the message after the
    // export confirms.
    form->SpanBox->setCurrentIndex(1);
    form->PartBox->setCurrentIndex(1);
    const QString target = program.folder.path() + "/plan.xlsx";
    program.dialogs.saveAnswers << target;
    form->ButtonExportClick();
    delete form;
    QCOMPARE(program.dialogs.texts("error"), QStringList());
    QCOMPARE(program.dialogs.texts("message"), QStringList{"2025年第2季度共有7台设备列入检验计划！"});

    QProcess python;
    // A script of its own, because this test needs the page setup, the merged cells and the font.
    // It passes cell values straight to json.dumps, which can't write a date, so the plan's dates
    // have to be texts.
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
    // A Python error shows up here with its full text, which tells more than a missing value
    // further down.
    QCOMPARE(python.readAllStandardError(), QByteArray());
    const QJsonObject plan = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    QCOMPARE(plan.value("orientation").toString(), QStringLiteral("landscape"));
    QCOMPARE(plan.value("paper").toString(), QStringLiteral("9"));
    // Row 3, the header, is repeated at the top of every printed page.
    QCOMPARE(plan.value("titles").toString(), QStringLiteral("$3:$3"));
    // One page wide and, with a height of 0, as many pages long as the rows need. Neither has any
    // effect unless the sheet is also marked to fit, which is checked next.
    QCOMPARE(plan.value("fitWidth").toInt(), 1);
    QCOMPARE(plan.value("fitHeight").toInt(), 0);
    QVERIFY(plan.value("fit").toBool());
    // The two heading rows stretch over all ten columns, A to J: nine ledger fields and the
    // status.
    QCOMPARE(plan.value("merged").toArray(), QJsonArray({"A1:J1", "A2:J2"}));

    const QJsonArray rows = plan.value("rows").toArray();
    // The heading, the line of details and the header come before the 7 devices.
    QCOMPARE(rows.size(), 3 + 7);
    // Only the first two units are named, followed by the number of all of them. Six units for
    // seven devices: a unit with two devices is counted once.
    const QString units = QStringLiteral("穗港物流有限公司、白云山景区管理处等6个单位");
    QCOMPARE(rows.at(0).toArray().at(0).toString(), units + QStringLiteral("场(厂)内专用机动车辆检验计划（2025年第2季度）"));
    const QString info = rows.at(1).toArray().at(0).toString();
    for (const QString &part : {QStringLiteral("使用单位：") + units,
                                QStringLiteral("计划期间：%1 至 %2").arg(dateText::format(QDate(2025, 4, 1)),
                                                                       dateText::format(QDate(2025, 6, 30))),
                                QStringLiteral("共 7 台，其中已超期 1 台"),
                                QStringLiteral("制表日期：") + dateText::format(today)})
        QVERIFY2(info.contains(part), qPrintable(info));
    // The expected header is built from the same labels the rest of the program uses. The status
    // is no field of the ledger, so its label is given here.
    QJsonArray header;
    for (const char *column : {"SBSYDW", "SBZCDB", "CNCLEDZH", "SBMC", "DWNBBH", "SBSYDD", "JYRQ", "XCJYRQ", "JYDW"})
        header << schema::label(QLatin1String(column));
    header << QStringLiteral("检验状态");
    QCOMPARE(rows.at(2).toArray(), header);
    // The two empty values are cells without content. The device was due on 1 March, so on 10
    // March it is overdue.
    QCOMPARE(rows.at(3).toArray(), QJsonArray({"穗港物流有限公司", "51104401202400100001", "厂内-粤A·00001", "CPCD30",
                                                QJsonValue(), QJsonValue(), "2024/3/1", "2025/3/1", "蔚屿鉴定所",
                                                "已超期"}));
    QStringList codes, statuses;
    // Starts at 3 to skip the rows above the first device.
    for (qsizetype r = 3; r < rows.size(); ++r) {
        codes << rows.at(r).toArray().at(1).toString();
        statuses << rows.at(r).toArray().last().toString();
    }
    QCOMPARE(codes, QStringList({"51104401202400100001", "52104401202400200003", "5130440120240050",
                                 "52204401202400200004", "51104401202400300005", "", "51104401202400400007"}));
    // From 10 March it is 22 days to 1 April and 23 to 2 April. The later dates lie beyond the
    // warning period.
    QCOMPARE(statuses, QStringList({"已超期", "22天内到期", "22天内到期", "23天内到期", "正常", "正常", "正常"}));
    // Only the overdue device, the first one, has its status in bold.
    QCOMPARE(plan.value("bold").toArray(), QJsonArray({true, false, false, false, false, false, false}));
}

void OutputSpreadsheetTest::everyWriterRefusesProgramFilesAndLinks_data()
{
    QTest::addColumn<QString>("writer");
    // The ending for the names tried below. For the spreadsheet command it also decides between
    // workbook and CSV.
    QTest::addColumn<QString>("suffix");
    QTest::newRow("spreadsheet") << "spreadsheet" << ".xlsx";
    QTest::newRow("spreadsheet as CSV") << "spreadsheet" << ".csv";
    QTest::newRow("history CSV") << "history" << ".csv";
    QTest::newRow("inspection plan") << "plan" << ".xlsx";
    QTest::newRow("import report") << "report" << ".csv";
    QTest::newRow("saved attachment") << "attachment" << ".pdf";
    QTest::newRow("PDF of a preview") << "pdf" << ".pdf";
}

// Whatever the program writes goes through the same guards: the ledger,
// reached by its path or through a planted link, is refused; a link to
// another file is replaced itself, never followed.
void OutputSpreadsheetTest::everyWriterRefusesProgramFilesAndLinks()
{
    QFETCH(QString, writer);
    QFETCH(QString, suffix);
    TestProgram program;
    const DatabaseReader ledgerFile(program.folder.ledger());
    // An attachment needs an operator to belong to. The next statement attaches its file to the
    // newest operator, the one inserted here.
    ledgerFile.exec(QStringLiteral("insert into operators (name, id_number, item, certificate_number, issued, expires) "
                                   "values ('张三', '11010519491231002X', 'N1', 'T-1', '2022-01-01', '2026-01-01')"));
    ledgerFile.exec(QStringLiteral("insert into operator_attachments (operator_id, file_name, kind, content) "
                                   "select max(id), '证书.pdf', 'PDF', ? from operators"),
                    {QByteArray("%PDF-1.4\n%%EOF\n")});
    const qint64 attachmentId = ledgerFile.scalar(QStringLiteral("select max(id) from operator_attachments")).toLongLong();

    // Writes the file the writer's way; the error the person is shown.
    const auto write = [&](const QString &target) -> QString {
        // Clears the records first, so that errors from an earlier call aren't reported again. The
        // path and the yes are then queued for the writers that ask; the others get the path as an
        // argument.
        program.dialogs.clear();
        program.dialogs.saveAnswers << target;
        program.dialogs.questionAnswers << true;
        // The writers called directly throw, while the commands show their error in a dialog. Both
        // end up as one text, which is empty when the file was written.
        try {
            if (writer == QLatin1String("spreadsheet")) {
                program.runCommand(QStringLiteral("ButtonSheet"));
            } else if (writer == QLatin1String("plan")) {
                auto *form = new TPlanForm(*program.data, QDate(2024, 12, 1), defaultWarningDays, &program.window());
                // Index 2 chooses whole years. The year is then set to 2025, the one after the
                // given day.
                form->SpanBox->setCurrentIndex(2);
                form->YearBox->setValue(2025);
                form->ButtonExportClick();
                delete form;
            } else if (writer == QLatin1String("history")) {
                history::exportCsv(*program.data, history::Filter(), target);
            } else if (writer == QLatin1String("pdf")) {
                // The name passed here is not the target. The save dialog's queued answer decides
                // where the PDF goes.
                exportPdf(nullptr, QStringLiteral("登记表.pdf"), QPageLayout(), [](QPrinter &printer) {
                    QPainter painter(&printer);
                    painter.drawText(100, 100, QStringLiteral("登记表"));
                });
            } else if (writer == QLatin1String("report")) {
                exchange::ImportReport report;
                report.lines.push_back({2, 11, QString()});
                exchange::saveReport(report, target);
            } else {
                operators::writeAttachmentFile(*program.data, attachmentId, target);
            }
        } catch (const AppError &error) {
            return error.text();
        }
        return program.dialogs.texts("error").join(QLatin1Char('\n'));
    };

    // Taken after the rows above were inserted, so any later difference comes from a writer.
    const QByteArray ledger = contents(program.folder.ledger());
    const QString planted = program.folder.path() + QStringLiteral("/设备台账") + suffix;
    QVERIFY(QFile::link(program.folder.ledger(), planted));
    // The refusal must be the same for a link with a harmless name as for the ledger's own path.
    for (const QString &target : {planted, program.folder.ledger()}) {
        const QString error = write(target);
        QVERIFY2(error.contains(QStringLiteral("台账文件")), qPrintable(target + QLatin1Char('\n') + error));
        QCOMPARE(contents(program.folder.ledger()), ledger);
    }
    // Refusing must not remove or replace the link either.
    QVERIFY(QFileInfo(planted).isSymLink());

    const QString victim = program.folder.path() + QStringLiteral("/victim");
    QFile other(victim);
    QVERIFY(other.open(QIODevice::WriteOnly));
    other.write("someone else's");
    other.close();
    const QString link = program.folder.path() + QStringLiteral("/out") + suffix;
    QVERIFY(QFile::link(victim, link));
    // An empty text means the writer reported no error. The file behind the link keeps its
    // contents, and the link's name now belongs to a regular file.
    QCOMPARE(write(link), QString());
    QCOMPARE(contents(victim), QByteArray("someone else's"));
    QVERIFY(!QFileInfo(link).isSymLink());
    // More than a few bytes, so the new file has real content and is not just an empty
    // replacement.
    QVERIFY(contents(link).size() > 10);
    QCOMPARE(entries(program.folder.path()).filter(QStringLiteral("~luting")), QStringList());
}

// The class with Q_OBJECT is declared in this source file and not in a header, so the code moc
// generates for it has to be included below, after the class.
LUTING_TEST_MAIN(OutputSpreadsheetTest)
#include "output_spreadsheet_test.moc"

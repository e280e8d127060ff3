/*
 * Runs the readers of workbooks, CSV files and Access databases on small, odd, damaged and
 * oversized inputs, and compares the tables, warnings or refusals that come back. A test makes its
 * input in a temporary folder of its own, by a Python script, from bytes in its data row or by
 * copying a fixture, so no test depends on another's files. Ordinary cases call the readers
 * directly and catch AppError through errorOf. Inputs that might crash, hang or exhaust memory go
 * to a separate reader process through readInChild, which turns its end into one line of text to
 * compare. The process runner's own limits are tried last with plain shell commands.
 */
#include "app_error.h"
#include "core_support.h"
#include "number_format.h"
#include "reader_process.h"
#include "table.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>
#include <limits>

using exchange::Table;

// Qt Test runs each private slot as a test, except those ending in _data, which it calls first to
// fill the rows of the slot of the same name. A new data-driven test therefore needs both slots,
// and the names and types given to addColumn must match the QFETCH lines of the test and of
// fileOfRow.
class ExchangeReadTest : public QObject
{
    Q_OBJECT

private slots:
    void workbookFromOpenpyxl();
    void workbookOfOtherWriters();
    void cellsOutsideNumberedRows();
    void csv_data();
    void csv();
    void accessCustomers();
    void accessEdgeDates();
    void badInput_data();
    void badInput();
    void longCellIsCut();
    void zipBombLimits_data();
    void zipBombLimits();
    void wideTables_data();
    void wideTables();
    void workbookBombs_data();
    void workbookBombs();
    void accessFaults_data();
    void accessFaults();
    void accessEndlessReading();
    void readerLimits_data();
    void readerLimits();
    void numberFormats();
    void uncarriedCharacters_data();
    void uncarriedCharacters();
};

namespace {

// The first sheet leaves row 4 blank, as A5 is set directly after three appended rows, and sets F3
// past the None cells of its row. The reader has to keep both gaps for positions to stay right.
// The second sheet holds a date under a format with Chinese literals and a number under a grouping
// format.
const char *openpyxlBook = R"(
import sys, datetime, openpyxl
book = openpyxl.Workbook()
s = book.active
s.title = '设备'
s.append(['代码', '名称', '日期', '数量', '空', '备注'])
s.append(['00123', '叉车', datetime.datetime(2024, 3, 1), 42, None, 'Océ'])
s.append(['52104401202400200003', '观光车', datetime.datetime(1999, 12, 31, 13, 30), 2.5, None, None])
s['F3'] = True
s['A5'] = '空行之后'
t = book.create_sheet('第二页')
t.append(['年月日', '文字'])
t['A2'] = datetime.date(2012, 8, 7)
t['A2'].number_format = 'yyyy"年"m"月"d"日"'
t['B2'] = 'x'
t['A3'] = 1234.5
t['A3'].number_format = '#,##0.00'
book.save(sys.argv[1] + '/book.xlsx')
)";

// Inline strings, cached formula values and cells without a reference are
// what other writers produce; openpyxl writes none of them.
const char *handBook = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1] + '/hand.xlsx', 'w', zipfile.ZIP_DEFLATED)
z.writestr('[Content_Types].xml', '<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>')
z.writestr('_rels/.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="r1" Type="officeDocument" Target="xl/workbook.xml"/></Relationships>')
z.writestr('xl/workbook.xml', '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Hand" sheetId="1" r:id="rId7"/></sheets></workbook>')
z.writestr('xl/_rels/workbook.xml.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId7" Type="worksheet" Target="/xl/worksheets/s.xml"/></Relationships>')
z.writestr('xl/worksheets/s.xml', '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
  '<row r="1"><c r="A1" t="inlineStr"><is><t>甲</t></is></c><c r="C1" t="inlineStr"><is><r><t>丙</t></r><r><t>丁</t></r></is></c></row>'
  '<row><c t="inlineStr"><is><t xml:space="preserve"> 1 </t></is></c><c><f>1+1</f><v>2</v></c><c t="str"><f>A2&amp;"x"</f><v> 1 x</v></c><c t="b"><v>0</v></c><c t="d"><v>2012-08-07T00:00:00</v></c></row>'
  '</sheetData></worksheet>')
z.close()
)";

// A cell outside any row and a row numbered 0, which no writer should
// produce: neither may crash the reader.
const char *looseCellsBook = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1] + '/loose.xlsx', 'w', zipfile.ZIP_DEFLATED)
z.writestr('_rels/.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="r1" Type="officeDocument" Target="xl/workbook.xml"/></Relationships>')
z.writestr('xl/workbook.xml', '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="Loose" sheetId="1" r:id="rId1"/><sheet name="Zero" sheetId="2" r:id="rId2"/></sheets></workbook>')
z.writestr('xl/_rels/workbook.xml.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="worksheet" Target="worksheets/a.xml"/><Relationship Id="rId2" Type="worksheet" Target="worksheets/b.xml"/></Relationships>')
z.writestr('xl/worksheets/a.xml', '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
  '<c t="inlineStr"><is><t>甲</t></is></c><row><c t="inlineStr"><is><t>乙</t></is></c></row></sheetData></worksheet>')
z.writestr('xl/worksheets/b.xml', '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
  '<row r="0"><c t="inlineStr"><is><t>丙</t></is></c><c t="inlineStr"><is><t>丁</t></is></c></row>'
  '<row r="-3"><c r="A2" t="inlineStr"><is><t>戊</t></is></c></row></sheetData></worksheet>')
z.close()
far = zipfile.ZipFile(sys.argv[1] + '/far.xlsx', 'w', zipfile.ZIP_DEFLATED)
for name in ['_rels/.rels', 'xl/workbook.xml', 'xl/_rels/workbook.xml.rels']:
    far.writestr(name, zipfile.ZipFile(sys.argv[1] + '/loose.xlsx').read(name))
far.writestr('xl/worksheets/a.xml', '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
  '<row r="1"><c r="A1" t="inlineStr"><is><t>头</t></is></c><c r="A1048576" t="inlineStr"><is><t>远</t></is></c></row>'
  '</sheetData></worksheet>')
far.writestr('xl/worksheets/b.xml', '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"/>')
far.close()
)";

// Workbooks of about a megabyte that the XML reader would make into
// gigabytes: members written in blocks, never held whole.
const char *bombBook = R"(
import sys, zipfile
kind = 'KIND'
z = zipfile.ZipFile(sys.argv[1] + '/bomb.xlsx', 'w', zipfile.ZIP_DEFLATED, compresslevel=9)
z.writestr('xl/workbook.xml', '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="S" sheetId="1" r:id="r1"/></sheets></workbook>')
z.writestr('xl/_rels/workbook.xml.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="r1" Type="worksheet" Target="worksheets/s.xml"/><Relationship Id="r2" Type="sharedStrings" Target="sharedStrings.xml"/><Relationship Id="r3" Type="styles" Target="styles.xml"/></Relationships>')
ns = 'xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"'
def stream(name, head, piece, count, tail):
    with z.open(name, 'w', force_zip64=True) as member:
        member.write(head.encode())
        block = (piece * 100000).encode()
        for _ in range(count // 100000):
            member.write(block)
        member.write(tail.encode())
if kind == 'strings':
    stream('xl/sharedStrings.xml', '<sst %s>' % ns, '<si/>', 190000000, '</sst>')
elif kind == 'string':
    stream('xl/sharedStrings.xml', '<sst %s><si><t>' % ns, 'x' * 10, 100000000, '</t></si></sst>')
elif kind == 'styles':
    stream('xl/styles.xml', '<styleSheet %s><cellXfs>' % ns, '<xf/>', 190000000, '</cellXfs></styleSheet>')
elif kind == 'entities':
    laughs = ''.join('<!ENTITY l%d "%s">' % (i, '&l%d;' % (i - 1) * 10 if i else 'lol') for i in range(10))
    z.writestr('xl/worksheets/s.xml', '<!DOCTYPE worksheet [%s]><worksheet %s><sheetData><row r="1"><c r="A1" t="inlineStr"><is><t>&l9;</t></is></c></row></sheetData></worksheet>' % (laughs, ns))
elif kind == 'cells':
    stream('xl/worksheets/s.xml', '<worksheet %s><sheetData>' % ns, '<row>' + '<c><v>1</v></c>' * 45 + '</row>', 1000000, '</sheetData></worksheet>')
else:
    stream('xl/worksheets/s.xml', '<worksheet %s><sheetData><row r="1"><c r="A1" t="inlineStr"><is>' % ns, '<r>', 30000000, '</is></c></row></sheetData></worksheet>')
if kind in ('strings', 'string', 'styles'):
    z.writestr('xl/worksheets/s.xml', '<worksheet %s><sheetData><row r="1"><c r="A1" t="s"><v>0</v></c></row></sheetData></worksheet>' % ns)
z.close()
)";

// What table_reader says of a file: "rows N" or "error TEXT"; a crash, or a
// reading past its limits of memory and time, said so.
QString readInChild(const QString &path, const QStringList &more = {})
{
    // The reader runs as a process of its own, so running out of memory or a segmentation fault
    // ends that process and not the test run. The strings in more are passed on as the limits:
    // first the seconds, then the number of cells.
    QProcess reader;
    reader.start(QStringLiteral(LUTING_TABLE_READER), QStringList{path} + more);
    // Two minutes is far above the 3 or 20 seconds the tests hand to the reader, so reaching it
    // means the reader's own limit did not end it. After kill the second wait lets the process be
    // gone before the QProcess object is destroyed.
    if (!reader.waitForFinished(120000)) {
        reader.kill();
        reader.waitForFinished();
        return QStringLiteral("hung");
    }
    // A nonzero exit code counts as a crash too. The reader must thus exit with 0 even when it
    // refuses a file, since the refusal is told by the text "error ..." on its standard output.
    if (reader.exitStatus() != QProcess::NormalExit || reader.exitCode() != 0)
        return QStringLiteral("crashed");
    // The line end after the answer is trimmed, so callers can compare the whole message with
    // QCOMPARE.
    return QString::fromUtf8(reader.readAllStandardOutput()).trimmed();
}

// The file a data row with the columns name, bytes and script describes:
// its bytes, or what its script writes; empty when the script fails.
QString fileOfRow(const QTemporaryDir &folder)
{
    // QFETCH works here because it looks up the data row of the test now running. A test that
    // calls this without columns of exactly these names and types is stopped by Qt.
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, script);
    const QString path = folder.filePath(name);
    if (script.isEmpty())
        writeFile(path, bytes);
    else if (!runPython(script, folder.path()))
        return QString();
    // A script is given the folder alone, so it has to write its file under the same name as the
    // row's name column; the two are kept in step by hand.
    return path;
}

// Empty means that nothing was thrown. Only AppError is caught: another exception leaves this
// function and fails the test, so a reader cannot pass by throwing something without a text for
// the user.
QString errorOf(const std::function<void()> &read)
{
    try {
        read();
    } catch (const AppError &error) {
        return error.text();
    }
    return QString();
}

} // namespace


// Reads one workbook three times: with the default limits for its values and dates, with a limit
// of rows that refuses it, and with a limit of characters that cuts cells but still returns the
// tables.
void ExchangeReadTest::workbookFromOpenpyxl()
{
    QTemporaryDir folder;
    QVERIFY(runPython(openpyxlBook, folder.path()));
    const std::vector<Table> sheets = exchange::readXlsx(folder.filePath("book.xlsx"));
    QCOMPARE(sheets.size(), size_t(2));
    const Table &first = sheets[0];
    QCOMPARE(first.name, QStringLiteral("设备"));
    QCOMPARE(first.header, QStringList({"代码", "名称", "日期", "数量", "空", "备注"}));
    // The sheet has five rows. The first became the header and the blank fourth is kept as an
    // empty list, so data row i stands for sheet row i + 2; the warnings below count in sheet
    // rows.
    QCOMPARE(first.rows.size(), size_t(4));
    QCOMPARE(first.rows[0], QStringList({"00123", "叉车", "2024-03-01", "42", "", "Océ"}));
    // F3 is the sixth cell, so the empty fifth stays as a placeholder. The time is written out
    // because it is 13:30, while the midnight in the row above is dropped from the text.
    QCOMPARE(first.rows[1], QStringList({"52104401202400200003", "观光车", "1999-12-31 13:30:00", "2.5", "", "TRUE"}));
    QCOMPARE(first.rows[2], QStringList());
    QCOMPARE(first.rows[3], QStringList({"空行之后"}));
    QVERIFY(first.isDate(0, 2));
    // The indexes are those of rows, from 0 and without the header. The value is compared in UTC,
    // as a sheet's dates have no time zone and a local one would shift them with the machine.
    QCOMPARE(first.date(0, 2), QDateTime(QDate(2024, 3, 1), QTime(0, 0), Qt::UTC));
    QCOMPARE(first.date(1, 2), QDateTime(QDate(1999, 12, 31), QTime(13, 30), Qt::UTC));
    QVERIFY(!first.isDate(0, 3));
    QVERIFY(!first.isDate(0, 0));

    const Table &second = sheets[1];
    QCOMPARE(second.name, QStringLiteral("第二页"));
    // The cell's format has 年, 月 and 日 in it, yet the text is the same ISO form as in the first
    // sheet: the format decides that the number is a date, not how it is written.
    QCOMPARE(second.rows[0], QStringList({"2012-08-07", "x"}));
    QVERIFY(second.isDate(0, 0));
    // The format would show 1,234.50. Grouping and a fixed number of decimals are not copied into
    // the text, which stays a plain number.
    QCOMPARE(second.rows[1].at(0), QStringLiteral("1234.5"));
    QVERIFY(!second.isDate(1, 0));

    exchange::Limits limits;
    limits.rows = 3;
    QString error;
    try {
        exchange::readXlsx(folder.filePath("book.xlsx"), limits);
    } catch (const AppError &e) {
        error = e.text();
    }
    QVERIFY2(error.contains(QStringLiteral("工作表“设备”超过 3 行")), qPrintable(error));
    // Back to the defaults first, or the limit of three rows would refuse the workbook again
    // before a cell could be cut.
    limits = {};
    limits.cellChars = 3;
    const std::vector<Table> cut = exchange::readXlsx(folder.filePath("book.xlsx"), limits);
    // The cell has four characters and three are kept. Its data row 3 is sheet row 5, the number
    // the warning gives, and its column 0 is told as column 1.
    QCOMPARE(cut[0].rows[3].at(0), QStringLiteral("空行之"));
    QVERIFY(cut[0].warnings.contains(QStringLiteral("“设备”第 5 行第 1 列的内容超过 3 个字符，只读入了前 3 个字符。")));
}

// The counterpart to the openpyxl workbook: every cell is stored in a way openpyxl does not write,
// and the second row and its cells have no references, so their places follow from their order
// alone.
void ExchangeReadTest::workbookOfOtherWriters()
{
    QTemporaryDir folder;
    QVERIFY(runPython(handBook, folder.path()));
    const std::vector<Table> sheets = exchange::readXlsx(folder.filePath("hand.xlsx"));
    QCOMPARE(sheets.size(), size_t(1));
    // A1 and C1 leave B1 empty, and the two text runs of C1 are joined into one cell. The last two
    // names are empty because the row below has five cells and the header is widened to the widest
    // row.
    QCOMPARE(sheets[0].header, QStringList({"甲", "", "丙丁", "", ""}));
    // The cells in order: preserved spaces, a formula's cached number, a formula's cached string
    // with its leading space, a boolean 0 and an ISO date. Formulas are not calculated; 1+1 reads
    // as 2 because 2 is stored beside it.
    QCOMPARE(sheets[0].rows.at(0), QStringList({" 1 ", "2", " 1 x", "FALSE", "2012-08-07"}));
    QCOMPARE(sheets[0].date(0, 4), QDateTime(QDate(2012, 8, 7), QTime(0, 0), Qt::UTC));
    QVERIFY(!sheets[0].isDate(0, 1));
}

void ExchangeReadTest::cellsOutsideNumberedRows()
{
    QTemporaryDir folder;
    QVERIFY(runPython(looseCellsBook, folder.path()));
    const std::vector<Table> sheets = exchange::readXlsx(folder.filePath("loose.xlsx"));
    QCOMPARE(sheets.size(), size_t(2));
    // The loose cell takes the first row, which makes it the header, and the unnumbered row after
    // it takes the next.
    QCOMPARE(sheets[0].header, QStringList({"甲"}));
    QCOMPARE(QList<QStringList>(sheets[0].rows.begin(), sheets[0].rows.end()), QList<QStringList>({{"乙"}}));
    // Row number 0 is not used as an index: the row is placed first, as if it had no number. In
    // the row numbered -3 the cell's reference A2 decides, which puts it in the second row, the
    // first of the data.
    QCOMPARE(sheets[1].header, QStringList({"丙", "丁"}));
    QCOMPARE(QList<QStringList>(sheets[1].rows.begin(), sheets[1].rows.end()), QList<QStringList>({{"戊"}}));
    // A cell's own reference counts against the row limit as a row's does.
    const QString error = errorOf([&] { exchange::readXlsx(folder.filePath("far.xlsx")); });
    // Both cells of far.xlsx stand in a row numbered 1, but one calls itself A1048576. That is
    // past the default limit of 1000000, so it is refused instead of a table being filled up to
    // that row.
    QVERIFY2(error.contains(QStringLiteral("工作表“Loose”超过 1000000 行")), qPrintable(error));
}

// Each row gives a file's bytes, the name of the encoding the reader should settle on, and the
// cells, with the header as the first list.
void ExchangeReadTest::csv_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("encoding");
    QTest::addColumn<QList<QStringList>>("rows");
    // The third line covers the quoting rules: a doubled quote stands for one quote, and the CR LF
    // inside quotes stays in the cell without ending the row.
    const QList<QStringList> table = {{"代码", "名称"}, {"00123", "叉车,电动"}, {"7\"寸", "一\r\n二"}};
    const QByteArray utf8 = "代码,名称\r\n00123,\"叉车,电动\"\r\n\"7\"\"寸\",\"一\r\n二\"\r\n";
    QTest::newRow("utf-8") << utf8 << "UTF-8" << table;
    QTest::newRow("utf-8 with bom") << "\xEF\xBB\xBF" + utf8 << "UTF-8（带 BOM）" << table;
    // The encoder used is GB18030, which contains GBK; the characters here have the same bytes in
    // both, and the reader reports GBK.
    QTest::newRow("gbk") << QByteArray(QStringEncoder("GB18030").encode(QString::fromUtf8(utf8))) << "GBK" << table;
    // Empty cells at the end of a line are dropped, so "1," is one cell, while the empty cell
    // before the 2 is kept to hold its place.
    QTest::newRow("lf, no last line end") << QByteArray("a,b\n1,\n,2") << "UTF-8"
                                          << QList<QStringList>{{"a", "b"}, {"1"}, {"", "2"}};
    QTest::newRow("spaces kept, empty line kept, lone cr")
        << QByteArray("a,b\r\n 1 ,\t2\r\n\r\n3,4\r5,6") << "UTF-8"
        << QList<QStringList>{{"a", "b"}, {" 1 ", "\t2"}, {}, {"3", "4"}, {"5", "6"}};
    // Only the header is as wide as the widest row.
    QTest::newRow("ragged rows not padded") << QByteArray("a\n1,,3\n,,,\n") << "UTF-8"
                                            << QList<QStringList>{{"a", "", ""}, {"1", "", "3"}, {}};
    // The reader takes a file a megabyte at a time: a character and a quoted
    // line end on the way across, then a character cut at the file's end.
    QByteArray large = "a,b\n";
    QList<QStringList> rows = {{"a", "b"}};
    // Both the header and each line are 4 bytes, so the loop stops at exactly 1048476 bytes, 100
    // short of a megabyte.
    while (large.size() < 1024 * 1024 - 100) {
        large += "1,2\n";
        rows.append(QStringList{"1", "2"});
    }
    // With 1048476 bytes so far the pad is 97, which brings the text to 1048573. The comma and the
    // quote take the next two bytes, so the first byte of 叉 is the last of the first megabyte and
    // its other two begin the second. A decoder that forgot its state, or a parser that forgot the
    // open quote, would fail here.
    const qsizetype pad = 1024 * 1024 - 3 - large.size();
    large += QByteArray(pad, 'x') + ",\"叉\n车\"\n";
    rows.append(QStringList{QString(pad, QLatin1Char('x')), "叉\n车"});
    QTest::newRow("across the megabyte") << large << "UTF-8" << rows;
    // E5 8F is the start of a three-byte UTF-8 character whose last byte is absent, so the file is
    // not complete UTF-8. The same two bytes are one whole character in GB18030, and the file is
    // read as GBK.
    QTest::newRow("a character cut at the end") << QByteArray("a,b\n1,\xE5\x8F") << "GBK"
                                                << QList<QStringList>{{"a", "b"}, {"1", QStringDecoder("GB18030").decode(QByteArray("\xE5\x8F"))}};
}

void ExchangeReadTest::csv()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QString, encoding);
    QFETCH(QList<QStringList>, rows);
    QTemporaryDir folder;
    writeFile(folder.filePath("list.csv"), bytes);
    const exchange::CsvTable read = exchange::readCsv(folder.filePath("list.csv"));
    QCOMPARE(exchange::encodingName(read.encoding), encoding);
    QCOMPARE(read.table.header, rows.front());
    QCOMPARE(QList<QStringList>(read.table.rows.begin(), read.table.rows.end()), rows.mid(1));
}

// A copy in the temporary folder is read, so the shared fixture cannot be changed by opening it.
// The tables are looked up by name, as their order in the database is not part of what is checked.
void ExchangeReadTest::accessCustomers()
{
    QTemporaryDir folder;
    const QString copy = folder.filePath("nwind.mdb");
    QVERIFY(QFile::copy(QStringLiteral("/work/shared/fixtures/access/nwind.mdb"), copy));
    const std::vector<Table> tables = exchange::readMdb(copy);
    QStringList names;
    for (const Table &table : tables)
        names << table.name;
    QVERIFY2(names.contains("Customers") && names.contains("Orders") && names.contains(QStringLiteral("Umsätze")),
             qPrintable(names.join(',')));
    // The result of find_if is used without a check for the end: the QVERIFY2 above leaves the
    // test when Customers is not among the names.
    const Table &customers = *std::find_if(tables.begin(), tables.end(), [](const Table &t) { return t.name == "Customers"; });
    QCOMPARE(customers.rows.size(), size_t(91));
    QVERIFY(customers.header.contains("CompanyName") && customers.header.contains("PostalCode"));
    const int company = int(customers.header.indexOf("CompanyName"));
    QStringList companies;
    for (const QStringList &row : customers.rows)
        companies << row.at(company);
    // Exactly one company holds this text with its apostrophe; with the accented letter below it
    // shows that the names come through whole and in the right encoding.
    QVERIFY2(companies.filter(QStringLiteral("Bon app'")).size() == 1, qPrintable(companies.join('|')));
    QVERIFY(!companies.filter(QStringLiteral("é")).isEmpty());
}

void ExchangeReadTest::accessEdgeDates()
{
    QTemporaryDir folder;
    const QString copy = folder.filePath("dates.mdb");
    QVERIFY(QFile::copy(QStringLiteral("/work/shared/fixtures/access/DateTestDatabase.mdb"), copy));
    const std::vector<Table> tables = exchange::readMdb(copy);
    QCOMPARE(tables.size(), size_t(1));
    const Table &dates = tables.front();
    QCOMPARE(dates.name, QStringLiteral("DateTest"));
    QVERIFY(!dates.rows.empty());
    QCOMPARE(dates.header, QStringList({"IDCol", "DateTimeCol", "DateCol", "TimeCol", "LongTextCol", "ShortTextCol"}));
    QCOMPARE(dates.rows.size(), size_t(6));
    // Year 9999, before 1900 and before 1000, read from the stored value.
    QCOMPARE(dates.rows[1].mid(0, 4), QStringList({"2", "9999-01-01", "9999-01-01", "9999-01-01"}));
    QCOMPARE(dates.rows[2].mid(0, 4), QStringList({"3", "1898-01-01", "1899-01-01", "1900-01-01"}));
    QCOMPARE(dates.rows[3].mid(0, 4), QStringList({"4", "0632-01-01", "0633-01-01", "0634-01-01"}));
    // The line break inside the text field stays CR LF, as it does in a quoted CSV cell.
    QCOMPARE(dates.rows[5].at(4), QStringLiteral("New line\r\nin field"));
}

void ExchangeReadTest::badInput_data()
{
    // Must come first: no addColumn is called here, so this helper is what declares the columns
    // name, bytes, script and message that the rows below fill in that order.
    addBadWorkbookRows();
    QTest::newRow("zip without a workbook")
        << "a.xlsx" << QByteArray()
        << QByteArray("import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1] + '/a.xlsx', 'w')\nz.writestr('x.txt', 'x')\n")
        << "没有工作簿内容";
    // Twenty bytes are cut off the end of each worksheet member and the archive is written anew.
    // The archive itself is therefore sound, and the damage is met only when the sheet's XML ends
    // before its closing tags.
    QTest::newRow("broken sheet xml")
        << "a.xlsx" << QByteArray()
        << QByteArray("import sys, openpyxl, zipfile\nb = openpyxl.Workbook(); b.active['A1'] = 'x'; b.save(sys.argv[1] + '/o.xlsx')\n"
                      "src = zipfile.ZipFile(sys.argv[1] + '/o.xlsx'); z = zipfile.ZipFile(sys.argv[1] + '/a.xlsx', 'w')\n"
                      "for n in src.namelist(): z.writestr(n, src.read(n)[:-20] if 'worksheets/' in n else src.read(n))\n")
        << "已损坏";
    // The sheet's data is replaced by a single cell B3 pointing at shared string 99, which the
    // workbook does not have. The message must give the cell's own place, row 3 and column 2,
    // although it is the first cell read.
    QTest::newRow("shared string that is not there")
        << "a.xlsx" << QByteArray()
        << QByteArray("import sys, openpyxl, zipfile\nb = openpyxl.Workbook(); b.active['A1'] = 1; b.save(sys.argv[1] + '/o.xlsx')\n"
                      "src = zipfile.ZipFile(sys.argv[1] + '/o.xlsx'); z = zipfile.ZipFile(sys.argv[1] + '/a.xlsx', 'w')\n"
                      "cell = b'<sheetData><row r=\"3\"><c r=\"B3\" t=\"s\"><v>99</v></c></row></sheetData>'\n"
                      "import re\n"
                      "for n in src.namelist(): z.writestr(n, re.sub(b'<sheetData>.*</sheetData>', cell, src.read(n)) if 'worksheets/' in n else src.read(n))\n")
        << "工作表“Sheet”第 3 行第 2 列：共享字符串编号“99”不存在";
    QTest::newRow("csv with open quote") << "a.csv" << QByteArray("a,b\n1,\"2\n3\n") << QByteArray() << "第 2 行开始的引号没有结束";
    QTest::newRow("csv text after quote") << "a.csv" << QByteArray("a,b\n1,\"2\"x\n") << QByteArray() << "第 2 行第 2 列";
    QTest::newRow("csv quote inside an unquoted cell") << "a.csv" << QByteArray("a,b\n1,\"2\"\n3,4.5\"x\n") << QByteArray()
                                                       << "第 3 行第 2 列：没有用引号括起的字段中有引号";
    // The length 6 is given because the bytes end in zeros, at which a plain C string would stop.
    QTest::newRow("binary named csv") << "a.csv" << QByteArray("PK\x03\x04\0\0", 6) << QByteArray() << "不是 CSV";
    QTest::newRow("text named mdb") << "a.mdb" << QByteArray("not a database") << QByteArray() << "不是 Access 数据库";
}

// The file's ending picks the reader. Every refusal must hold the row's message and also the path
// with native separators, so the user can tell which file is meant.
void ExchangeReadTest::badInput()
{
    QFETCH(QString, name);
    QFETCH(QString, message);
    QTemporaryDir folder;
    const QString path = fileOfRow(folder);
    QVERIFY(!path.isEmpty());
    const QString error = errorOf([&] {
        if (name.endsWith(".csv"))
            exchange::readCsv(path);
        else if (name.endsWith(".mdb"))
            exchange::readMdb(path);
        else
            exchange::readXlsx(path);
    });
    QVERIFY2(error.contains(message), qPrintable(error));
    QVERIFY2(error.contains(QDir::toNativeSeparators(path)), qPrintable(error));
}

// The cell has 100005 characters and is cut to the default of 100000 with one warning, not
// refused. Too many rows are refused instead: the same file has four lines, and a limit of 2 ends
// the reading.
void ExchangeReadTest::longCellIsCut()
{
    QTemporaryDir folder;
    const QString path = folder.filePath("long.csv");
    writeFile(path, "a,b\nx," + QByteArray(100005, 'y') + "\n1,2\n3,4\n");
    const exchange::CsvTable read = exchange::readCsv(path);
    QCOMPARE(read.table.rows.at(0).at(1).size(), 100000);
    QCOMPARE(read.table.warnings.size(), 1);
    QVERIFY2(read.table.warnings.front().contains("第 2 行第 2 列"), qPrintable(read.table.warnings.front()));

    exchange::Limits limits;
    limits.rows = 2;
    const QString error = errorOf([&] { exchange::readCsv(path, limits); });
    QVERIFY2(error.contains("超过 2 行"), qPrintable(error));
}

// The test limits both one member and all members together to 20 MB. The rows are 8 + 8 = 16,
// within both; 24 in one member, over the first; and 16 + 16 = 32, where each member alone would
// pass and only the sum is too large.
void ExchangeReadTest::zipBombLimits_data()
{
    QTest::addColumn<int>("sheetMegabytes");
    QTest::addColumn<int>("stylesMegabytes");
    QTest::addColumn<bool>("refused");
    QTest::newRow("within") << 8 << 8 << false;
    QTest::newRow("one member over") << 24 << 0 << true;
    QTest::newRow("all members over") << 16 << 16 << true;
}

// Members padded with white space after their XML: a few kilobytes packed,
// many megabytes unpacked.
void ExchangeReadTest::zipBombLimits()
{
    QFETCH(int, sheetMegabytes);
    QFETCH(int, stylesMegabytes);
    QFETCH(bool, refused);
    QTemporaryDir folder;
    // White space after the root element is allowed in XML, so the padded members stay readable
    // and nothing but their size can be the reason for a refusal. The shift by 20 turns megabytes
    // into bytes.
    const QByteArray script = QByteArray(
        "import sys, openpyxl, zipfile\n"
        "b = openpyxl.Workbook(); b.active['A1'] = 'x'; b.save(sys.argv[1] + '/o.xlsx')\n"
        "src = zipfile.ZipFile(sys.argv[1] + '/o.xlsx')\n"
        "z = zipfile.ZipFile(sys.argv[1] + '/a.xlsx', 'w', zipfile.ZIP_DEFLATED)\n"
        "pad = {'worksheets/': %1, 'styles.xml': %2}\n"
        "for n in src.namelist():\n"
        "    extra = sum(mb for key, mb in pad.items() if key in n)\n"
        "    z.writestr(n, src.read(n) + b' ' * (extra << 20))\n")
        .replace("%1", QByteArray::number(sheetMegabytes))
        .replace("%2", QByteArray::number(stylesMegabytes));
    QVERIFY(runPython(script, folder.path()));
    // The packed file is under a megabyte, so a check of the file's own size could not be what
    // refuses it; the unpacked bytes have to be counted.
    QVERIFY(QFileInfo(folder.filePath("a.xlsx")).size() < 1024 * 1024);
    exchange::Limits limits;
    limits.entryBytes = 20 << 20;
    limits.totalBytes = 20 << 20;
    const QString path = folder.filePath("a.xlsx");
    const QString error = errorOf([&] {
        const std::vector<Table> sheets = exchange::readXlsx(path, limits);
        // A QCOMPARE that fails inside the lambda returns from the lambda only. The failure is
        // still recorded, and the test goes on to check the error text.
        QCOMPARE(sheets.front().header, QStringList("x"));
    });
    if (refused)
        QVERIFY2(error.contains(QStringLiteral("工作簿“%1”解压后超过 20 MB").arg(QDir::toNativeSeparators(path))),
                 qPrintable(error));
    else
        QCOMPARE(error, QString());
}

void ExchangeReadTest::wideTables_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("outcome");
    // The names 0 to 16383 make 16384 columns, as many as a worksheet has; its last column is XFD,
    // used by the workbook below.
    QByteArray wideHeader;
    for (int c = 0; c < 16384; ++c)
        wideHeader += (c ? "," : "") + QByteArray::number(c);
    // Two cells at opposite corners of a table of 16384 columns and 1000000 rows. Filled out as a
    // rectangle that would be over 16 billion cells from a tiny file; the limit of 500 columns
    // stops it.
    QTest::newRow("workbook of two far cells")
        << "far.xlsx" << QByteArray()
        << QByteArray("import sys, zipfile\n"
                      "z = zipfile.ZipFile(sys.argv[1] + '/far.xlsx', 'w', zipfile.ZIP_DEFLATED)\n"
                      "z.writestr('xl/workbook.xml', '<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\"><sheets><sheet name=\"S\" sheetId=\"1\" r:id=\"r1\"/></sheets></workbook>')\n"
                      "z.writestr('xl/_rels/workbook.xml.rels', '<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\"><Relationship Id=\"r1\" Type=\"worksheet\" Target=\"worksheets/s.xml\"/></Relationships>')\n"
                      "z.writestr('xl/worksheets/s.xml', '<worksheet xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
                      "<row r=\"1\"><c r=\"XFD1\" t=\"inlineStr\"><is><t>x</t></is></c></row>"
                      "<row r=\"1000000\"><c r=\"A1000000\" t=\"inlineStr\"><is><t>y</t></is></c></row></sheetData></worksheet>')\n")
        << "error 工作簿“%1”的工作表“S”超过 500 列，不能读入";
    QTest::newRow("csv of a wide header and empty lines")
        << "wide.csv" << wideHeader + "\n" + QByteArray(999999, '\n') << QByteArray()
        << "error 文件“%1”超过 500 列，不能读入";
    // Within the limit: a million short rows under a wide header.
    QByteArray header400 = wideHeader.left(wideHeader.indexOf(",400,"));
    QByteArray manyRows = header400 + "\n";
    for (int r = 0; r < 999999; ++r)
        manyRows += "1\n";
    // With its header the file has exactly a million lines, which the row limit still lets
    // through; the count answered leaves the header out. Padding each row to 400 cells would make
    // 400 million strings.
    QTest::newRow("short rows under a wide header") << "long.csv" << manyRows << QByteArray() << "rows 999999";
    // Lines of commas, as some programs save an empty sheet, hold no cells.
    QByteArray commas = "a\n";
    for (int r = 0; r < 100; ++r)
        commas += QByteArray(16383, ',') + "\n";
    // Each line has 16384 empty cells, far over the column limit, yet is not refused, because
    // empty cells at the end of a line are dropped. The hundred lines still count as rows.
    QTest::newRow("lines of commas") << "commas.csv" << commas << QByteArray() << "rows 100";
}

// Tables wide on paper: no row is widened to the widest, and a table wider
// than the limit is refused, naming the file.
void ExchangeReadTest::wideTables()
{
    QFETCH(QString, outcome);
    QTemporaryDir folder;
    const QString path = fileOfRow(folder);
    QVERIFY(!path.isEmpty());
    // The inputs are small on disk, so what the reader has to withstand is the size of the table
    // and not of the file.
    QVERIFY(QFileInfo(path).size() < 3 * 1024 * 1024);
    const QString read = readInChild(path);
    QVERIFY2(read.startsWith(outcome.replace("%1", QDir::toNativeSeparators(path))), qPrintable(read));
}

void ExchangeReadTest::workbookBombs_data()
{
    QTest::addColumn<QByteArray>("kind");
    QTest::addColumn<QString>("message");
    // Giving both arguments in one arg call replaces them in a single pass, so the "%1" put in for
    // the first is left standing. The test later fills it with the path, which is not known while
    // the rows are made.
    const QString hostile = QStringLiteral("工作簿“%1”可能已损坏或是恶意文件，不能读入（%2）。");
    // At five bytes each the empty strings unpack to 950 MB. The count is checked while reading,
    // so the refusal comes at the first string past 5000000.
    QTest::newRow("190 million empty shared strings") << QByteArray("strings") << hostile.arg("%1", "共享字符串超过 5000000 个");
    QTest::newRow("one shared string of a gigabyte")
        << QByteArray("string") << hostile.arg("%1", "xl/sharedStrings.xml 中有一段文字或标记超过 32 MB");
    QTest::newRow("30 million nested elements in a cell")
        << QByteArray("nested") << hostile.arg("%1", "xl/worksheets/s.xml 的元素嵌套超过 64 层");
    // Each of ten entities repeats the one before it ten times, so the last would expand to a
    // billion copies of a three-letter word. The document type definition is refused as such,
    // before an entity is expanded.
    QTest::newRow("a billion laughs in entities") << QByteArray("entities") << hostile.arg("%1", "xl/worksheets/s.xml 中有文档类型定义");
    QTest::newRow("190 million cell styles") << QByteArray("styles") << hostile.arg("%1", "xl/styles.xml 的条目超过 100000 个");
    // Read with a limit of a million cells, which a sanitized build reaches in seconds.
    QTest::newRow("45 million cells of one digit")
        << QByteArray("cells") << QStringLiteral("工作簿“%1”的工作表“S”有内容的单元格超过 1000000 个，不能读入。");
}

// Within the limit of the unpacked size, yet many times that in memory:
// refused as they are read, the file and the reason named.
void ExchangeReadTest::workbookBombs()
{
    QFETCH(QByteArray, kind);
    QFETCH(QString, message);
    QTemporaryDir folder;
    QVERIFY(runPython(QByteArray(bombBook).replace("KIND", kind), folder.path()));
    const QString path = folder.filePath("bomb.xlsx");
    QVERIFY(QFileInfo(path).size() < 3 * 1024 * 1024);
    // The limits are 20 seconds and a million cells. The whole answer is compared, so a reader
    // that crashed, hung or gave another reason does not pass.
    QCOMPARE(readInChild(path, {"20", "1000000"}), "error " + message.arg(QDir::toNativeSeparators(path)));
}

void ExchangeReadTest::accessFaults_data()
{
    QTest::addColumn<QString>("fixture");
    QTest::addColumn<qint64>("cutAt");   // the copy's size, -1 for the whole file
    QTest::addColumn<qint64>("offset");  // a byte changed, -1 for none
    QTest::addColumn<int>("value");
    QTest::addColumn<QString>("message");
    // The file keeps its size and only one byte differs, so neither the page check nor the row
    // counts can find the fault; the table's columns have to be found unreadable.
    QTest::newRow("columns unreadable") << "nwind.mdb" << qint64(-1) << qint64(919585) << 191
                                        << "Access 数据库“%1”中的表“Orders”无法读取，文件可能已损坏。";
    // 1500000 bytes are 732 pages of 2048 and 864 bytes more, so the size alone shows the cut.
    QTest::newRow("cut inside a page") << "nwind.mdb" << qint64(1500000) << qint64(-1) << 0
                                       << "Access 数据库“%1”的大小不是整页（每页 2048 字节），文件不完整或已损坏。";
    // Fifty whole pages pass the check of the size. What tells the cut is that fewer entries can
    // be read than the catalogue records, 67 of 106.
    QTest::newRow("cut in the catalogue") << "nwind.mdb" << qint64(50 * 2048) << qint64(-1) << 0
                                          << "Access 数据库“%1”的表目录只读到 67 项，目录中记着 106 项：文件不完整或已损坏。";
    // Here the catalogue is complete and the loss lies in one table, whose recorded 830 rows are
    // compared with the 709 read. Without that comparison a shortened table would be taken for the
    // full one.
    QTest::newRow("cut in a table") << "nwind.mdb" << qint64(800 * 2048) << qint64(-1) << 0
                                    << "Access 数据库“%1”中的表“Umsätze”只读到 709 行，表中记着 830 行：文件不完整或已损坏。";
    QTest::newRow("cut before the catalogue") << "DateTestDatabase.mdb" << qint64(10 * 4096) << qint64(-1) << 0
                                              << "Access 数据库“%1”的表目录无法读取，文件可能已损坏。";
}

// Copies of the Access fixtures, one byte changed or cut short: each is
// refused with what is wrong, none crashes, hangs or is read in part.
void ExchangeReadTest::accessFaults()
{
    QFETCH(QString, fixture);
    QFETCH(qint64, cutAt);
    QFETCH(qint64, offset);
    QFETCH(int, value);
    QFETCH(QString, message);
    QTemporaryDir folder;
    const QString path = folder.filePath("copy.mdb");
    QFile source(QStringLiteral("/work/shared/fixtures/access/") + fixture);
    QVERIFY(source.open(QIODevice::ReadOnly));
    // The fixture is opened for reading only and changed in memory; the altered bytes go to the
    // copy in the temporary folder.
    QByteArray bytes = source.readAll();
    // The value -1 leaves a step out. The cut comes first, so a row that used both would need an
    // offset within the shortened bytes.
    if (cutAt >= 0)
        bytes.truncate(cutAt);
    if (offset >= 0)
        bytes[offset] = char(value);
    writeFile(path, bytes);
    QCOMPARE(readInChild(path, {"20"}), "error " + message.arg(QDir::toNativeSeparators(path)));
}

// One changed byte on which the library warns of a column of type 0 without
// end, as far as what it reads of memory it never set lets it (a sanitized
// build reads the file whole): the reading ends within its time either way.
void ExchangeReadTest::accessEndlessReading()
{
    QTemporaryDir folder;
    const QString path = folder.filePath("copy.mdb");
    QFile source(QStringLiteral("/work/shared/fixtures/access/nwind.mdb"));
    QVERIFY(source.open(QIODevice::ReadOnly));
    QByteArray bytes = source.readAll();
    bytes[1523166] = char(106);
    writeFile(path, bytes);
    QElapsedTimer clock;
    clock.start();
    // The 3 is the reader's limit in seconds, and the same number stands in the refusal expected
    // below; change both together.
    const QString read = readInChild(path, {"3"});
    QVERIFY2(read == "rows 4032"
                 || read == QStringLiteral("error 无法读取此文件：“%1”超过 3 秒仍未读完，文件可能已损坏，或不是 Access 数据库。")
                                .arg(QDir::toNativeSeparators(path)),
             qPrintable(read));
    // Ten times the reader's limit leaves room for a slow machine, yet is well below the two
    // minutes after which readInChild would give up by itself.
    QVERIFY2(clock.elapsed() < 30000, qPrintable(QString::number(clock.elapsed())));
}

void ExchangeReadTest::readerLimits_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<int>("end");
    QTest::addColumn<QByteArray>("output");
    using End = exchange::ChildOutcome::End;
    // What goes to standard error is not part of the output, so a library's warnings cannot get
    // mixed into the tables.
    QTest::newRow("answers") << "printf tables; echo noise >&2" << int(End::Finished) << QByteArray("tables");
    // The shell kills itself after writing. What came before a crash is still handed back, so a
    // caller has to look at end before using output.
    QTest::newRow("crashes") << "printf half; kill -SEGV $$" << int(End::Crashed) << QByteArray("half");
    // Unlike after a crash, the half written before the time ran out is not returned. The exec
    // replaces the shell by sleep, so ending the child ends the sleep as well and leaves no
    // process behind.
    QTest::newRow("loops") << "printf half; exec sleep 60" << int(End::TimedOut) << QByteArray();
    // The command yes writes without end and passes the limit of 1 MB well before the two seconds
    // are over, so the end is the flood and not the time.
    QTest::newRow("loops writing") << "exec yes" << int(End::TooMuchOutput) << QByteArray();
    // The output is closed while the process lives on. The end of the output must not be taken for
    // the end of the process, or the wait that follows would have no limit.
    QTest::newRow("loops with its output closed") << "exec >&-; exec sleep 60" << int(End::TimedOut) << QByteArray();
}

// What the program sees of the reader's process when it crashes, loops or
// floods its output: an end within the limits, never a wait.
void ExchangeReadTest::readerLimits()
{
    QFETCH(QString, script);
    QFETCH(int, end);
    QFETCH(QByteArray, output);
    exchange::ChildLimits limits;
    limits.seconds = 2;
    limits.outputBytes = 1 << 20;
    QElapsedTimer clock;
    clock.start();
    const exchange::ChildOutcome outcome = exchange::runChild("/bin/sh", {"-c", script}, limits);
    QCOMPARE(int(outcome.end), end);
    QCOMPARE(outcome.output, output);
    // The commands that sleep would run for 60 seconds, so ending within ten shows that the limit
    // of 2 seconds took effect.
    QVERIFY2(clock.elapsed() < 10000, qPrintable(QString::number(clock.elapsed())));
}

// Numbers shown by their cell's number format: read as the sheet shows
// them, or the cell marked when that text is not worked out here.
void ExchangeReadTest::numberFormats()
{
    // One cell: the number as written into the Python script, its number format, the text expected
    // from the reader, and whether the cell is marked as one whose shown text could not be worked
    // out.
    struct Case
    {
        const char *number;
        const char *format;
        const char *shown;
        bool marked;
    };
    // Zeros in a format pad the number, so 1480 under eight zeros reads 00001480, and quoted text
    // is put in front, as in 粤A1234. For the two marked cases, digits split by a hyphen and
    // padding combined with grouping, the stored number is kept and the cell marked.
    const Case cases[] = {
        {"1480", "00000000", "00001480", false},
        {"5110", "0", "5110", false},
        {"3", "0.00", "3.00", false},
        {"2.5", "0.0#", "2.5", false},
        {"0.5", "#.00", ".50", false},
        {"12", "0000;-0000", "0012", false},
        {"-12", "0000", "-0012", false},
        {"1234", "\"粤A\"0000", "粤A1234", false},
        {"1234.5", "#,##0.00", "1234.5", false},
        {"7", "@", "7", false},
        {"7", "General", "7", false},
        {"1234567", "000-0000", "1234567", true},
        {"1480", "#,##0000000", "1480", true},
    };
    QByteArray script = "import sys, openpyxl\nb = openpyxl.Workbook(); s = b.active; s.title = 'F'\n";
    int column = 1;
    for (const Case &c : cases) {
        // The first arg call fills every %1 with the column, and the second fills the number and
        // the format in one pass. Row 1 gets a header name, so the number in row 2 becomes data
        // row 0. The raw Python string takes the format's double quotes as they are.
        script += QStringLiteral("s.cell(1, %1, 'h%1'); s.cell(2, %1, %2).number_format = r'%3'\n")
                      .arg(column++)
                      .arg(QString::fromUtf8(c.number), QString::fromUtf8(c.format))
                      .toUtf8();
    }
    script += "b.save(sys.argv[1] + '/formats.xlsx')\n";
    QTemporaryDir folder;
    QVERIFY(runPython(script, folder.path()));
    const std::vector<Table> sheets = exchange::readXlsx(folder.filePath("formats.xlsx"));
    const Table &sheet = sheets.front();
    for (int c = 0; c < int(std::size(cases)); ++c) {
        const QString what = QStringLiteral("%1 in %2").arg(cases[c].number, QString::fromUtf8(cases[c].format));
        QVERIFY2(sheet.rows.at(0).value(c) == QString::fromUtf8(cases[c].shown), qPrintable(what + ": " + sheet.rows.at(0).value(c)));
        // The key is the data row and the column, both from 0, and the check runs both ways: an
        // unmarked case must not appear among the problems.
        QVERIFY2(sheet.cellProblems.contains({0, c}) == cases[c].marked, qPrintable(what));
    }
    // One warning for each marked case. The first of them is the twelfth case, hence column 12,
    // and sheet row 2 as the header is row 1.
    QCOMPARE(sheet.warnings.size(), 2);
    QVERIFY2(sheet.warnings.front().contains(QStringLiteral("“F”第 2 行第 12 列按数字格式“000-0000”")), qPrintable(sheet.warnings.front()));

    // Past what a 64-bit integer holds, and not a number at all: the text as
    // stored, the zeros before it taken as shown only where the digits are
    // more than the zeros.
    for (const double number : {1e20, -1e300, std::numeric_limits<double>::infinity(), std::nan("")}) {
        const exchange::ShownNumber shown = exchange::shownNumber(QStringLiteral("1E+20"), number, QStringLiteral("00000000"));
        QCOMPARE(shown.text, QStringLiteral("1E+20"));
        // 1E+20 has 21 digits, more than the eight zeros of the format, so no zero would be added
        // and the text can stand. For infinity and NaN no digits can be counted, so they are
        // reported as unsure.
        QCOMPARE(shown.unsure, !std::isfinite(number));
    }
}

void ExchangeReadTest::uncarriedCharacters_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QStringList>("cells");  // row 2 as read
    QTest::addColumn<QString>("outcome");    // the refusal, or the warning of a marked cell
    // Two lines come before the one under test, so the messages for the CSV files name row 3.
    const QByteArray head = "代码,名称\n00123,叉车\n";
    QTest::newRow("U+FFFE in a csv") << "a.csv" << head + "7,观光\xEF\xBF\xBE车\n" << QByteArray()
                                     << QStringList{"7", QStringLiteral("观光\uFFFE车")}
                                     << "“a”第 3 行第 2 列含有不能保存的字符 U+FFFE，该行不能导入。";
    QTest::newRow("U+FFFF in a csv") << "a.csv" << head + "\xEF\xBF\xBF,x\n" << QByteArray()
                                     << QStringList{QStringLiteral("\uFFFF"), "x"}
                                     << "“a”第 3 行第 1 列含有不能保存的字符 U+FFFF，该行不能导入。";
    // The length is given because of the zero byte in the middle. An empty list of cells marks a
    // row whose whole file must be refused.
    QTest::newRow("NUL in a csv") << "a.csv" << head + QByteArray("7,a\0b\n", 6) << QByteArray() << QStringList()
                                  << "不是 CSV 文本文件（第 3 行含有二进制数据）";
    // The byte C3 must be followed by a continuation byte, and 28 is none. Unlike the character
    // cut at the file's end in the csv test, this is refused with its line and not read as GBK.
    QTest::newRow("invalid UTF-8 in a csv") << "a.csv" << head + "7,观光车电动仓库二号\xC3\x28\n" << QByteArray() << QStringList()
                                            << "第 3 行含有不是 UTF-8 编码的字节";
    // A2 takes its text from the shared strings and B2 from an inline string, so each row tries
    // the escapes on both ways a text can reach a cell.
    const QByteArray book = R"(
import sys, zipfile
z = zipfile.ZipFile(sys.argv[1] + '/a.xlsx', 'w', zipfile.ZIP_DEFLATED)
z.writestr('xl/workbook.xml', '<workbook xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main" xmlns:r="http://schemas.openxmlformats.org/officeDocument/2006/relationships"><sheets><sheet name="a" sheetId="1" r:id="r1"/></sheets></workbook>')
z.writestr('xl/_rels/workbook.xml.rels', '<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="r1" Type="worksheet" Target="worksheets/s.xml"/><Relationship Id="r2" Type="sharedStrings" Target="sharedStrings.xml"/></Relationships>')
z.writestr('xl/sharedStrings.xml', '<sst xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><si><t>代码</t></si><si><t>CELL</t></si></sst>')
z.writestr('xl/worksheets/s.xml', '<worksheet xmlns="http://schemas.openxmlformats.org/spreadsheetml/2006/main"><sheetData>'
  '<row r="1"><c r="A1" t="s"><v>0</v></c><c r="B1" t="inlineStr"><is><t>名称</t></is></c></row>'
  '<row r="2"><c r="A2" t="s"><v>1</v></c><c r="B2" t="inlineStr"><is><t>INLINE</t></is></c></row></sheetData></worksheet>')
)";
    const auto workbook = [&](const char *shared, const char *inlineText) {
        return QByteArray(book).replace("CELL", shared).replace("INLINE", inlineText);
    };
    // The escape _x0041_ gives A, and _x005F_ gives an underscore. That underscore followed by
    // x0042_ looks like another escape but must stay as it is: decoding twice would give AB in
    // place of A_x0042_.
    QTest::newRow("escapes in a workbook")
        << "a.xlsx" << QByteArray() << workbook("_x0041__x005F_x0042_", "一_x000D__x000A_二")
        << QStringList{"A_x0042_", QStringLiteral("一\r\n二")} << QString();
    QTest::newRow("escaped U+FFFE in a workbook")
        << "a.xlsx" << QByteArray() << workbook("x", "_xFFFE_") << QStringList{"x", QStringLiteral("\uFFFE")}
        << "“a”第 2 行第 2 列含有不能保存的字符 U+FFFE，该行不能导入。";
    // The expected text is put together with QChar(0), since a zero in a literal would end it. In
    // a workbook the zero character marks the cell, while in a CSV the raw byte refuses the file.
    QTest::newRow("escaped NUL in a workbook")
        << "a.xlsx" << QByteArray() << workbook("a_x0000_b", "y") << QStringList{QStringLiteral("a") + QChar(0) + "b", "y"}
        << "“a”第 2 行第 1 列含有不能保存的字符 U+0000，该行不能导入。";
}

// Characters a ledger's text and the files the program writes cannot carry
// are not taken in silently: the cell marked (its row is then not imported)
// or the file refused, the row named; a workbook's escapes read back.
void ExchangeReadTest::uncarriedCharacters()
{
    QFETCH(QString, name);
    QFETCH(QStringList, cells);
    QFETCH(QString, outcome);
    QTemporaryDir folder;
    const QString path = fileOfRow(folder);
    QVERIFY(!path.isEmpty());
    Table table;
    const QString error = errorOf([&] {
        table = name.endsWith(".csv") ? exchange::readCsv(path).table : exchange::readXlsx(path).front();
    });
    // Two kinds of outcome: without cells the reader must throw and name the file; with cells it
    // must succeed, and the outcome is then the one warning expected, or none.
    if (cells.isEmpty()) {
        QVERIFY2(error.contains(outcome) && error.contains(QDir::toNativeSeparators(path)), qPrintable(error));
        return;
    }
    QCOMPARE(error, QString());
    const QStringList &row = table.rows.back();
    QCOMPARE(row, cells);
    QCOMPARE(table.warnings, outcome.isEmpty() ? QStringList() : QStringList(outcome));
    // Warning and mark have to go together: the warning tells the user, while the mark in
    // cellProblems is what lets the import leave the row out.
    QCOMPARE(table.cellProblems.isEmpty(), outcome.isEmpty());
}

// The main function made here sets up a QCoreApplication, so the tests run on a machine without a
// display.
QTEST_GUILESS_MAIN(ExchangeReadTest)
#include "exchange_read_test.moc"

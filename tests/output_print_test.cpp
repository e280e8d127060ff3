/*
 * Drives sheet printing through the main window, from the button press to the text read back from
 * the PDF, with dialogs that are recorded and answered by the test. A typical test builds a fresh
 * TestProgram, changes its ledger or template on disk, prints one device through printedText and
 * then checks the recorded dialogs and the PDF text. Where geometry matters, the same template and
 * row are also laid out directly, so that cells, font sizes and page counts can be checked.
 * Changes have to be on disk before the button is pressed, since ledger and template are read at
 * that moment. The PDFs share one temporary folder.
 */
#include "device_list_model.h"
#include "ledger_rows.h"
#include "record.h"
#include "report_render.h"
#include "report_template.h"
#include "schema.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QGlyphRun>
#include <QHash>
#include <QPageLayout>
#include <QPdfWriter>
#include <QPrinter>
#include <QProcess>
#include <QTextLayout>
#include <QRegularExpression>
#include <QSet>
#include <QTableView>
#include <functional>

namespace {

// Searched for in the PDFs as proof that the heading was drawn, and also expected as the caption
// of the preview.
const QString sheetTitle = QStringLiteral("场(厂)内专用机动车辆使用登记表");

// Text read back from a PDF can be broken wherever a value wraps, so expected strings lose their
// whitespace before they are searched for: "第 1 页，共 2 页" becomes "第1页，共2页". The argument is taken
// by value, so the caller's string stays as it was.
QString compact(QString text)
{
    return text.remove(QRegularExpression(QStringLiteral("\\s")));
}

// Builds a template of one box, 180 by 10 at (15, 15), around the given text. The text goes in
// unescaped, so markup characters in it would become part of the XML.
QByteArray sheetWith(const QByteArray &boxText)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sheet version=\"1\">\n"
           "  <box x=\"15\" y=\"15\" w=\"180\" h=\"10\">"
        + boxText + "</box>\n</sheet>\n";
}

// How a row spoils the report template at this path.
using TemplateFault = std::function<void(const QString &path)>;

// The lambda holds its own copy of the bytes, because the data function that made the row has
// returned by the time the fault is run.
TemplateFault writes(const QByteArray &content)
{
    return [content](const QString &path) { writeFile(path, content); };
}

// The device's row as the ledger holds it.
Record storedRecord(const ProgramFolder &folder, qint64 id)
{
    // constFirst needs a row to return, so the ID has to exist in the ledger. Codes stay as stored
    // here; a caller that wants names passes the record through report::withCodeNames.
    const QVariantMap row =
        DatabaseReader(folder.ledger()).rows(QStringLiteral("select * from tz where ID = ?"), {id}).constFirst();
    // A QVariantMap lists its keys and its values in the same key order, which is what pairs a
    // column with its own value.
    return Record(row.keys(), row.values());
}

// What a box of the sheet printed, over all pages; a box of the header
// repeated on each page counts once.
QString printedInBox(const report::Layout &layout, int box)
{
    QString shown;
    // A piece of text is known by its layout and its first line. A box continued on the next page
    // starts at a later line and is added, while a header drawn again has the same pair and is
    // skipped.
    QSet<std::pair<int, int>> seen;
    for (const report::Page &page : layout.pages) {
        for (const report::PlacedBox &placed : page.boxes) {
            if (placed.box == box && !seen.contains({placed.layout, placed.firstLine})) {
                seen.insert({placed.layout, placed.firstLine});
                shown += placed.shown;
            }
        }
    }
    // Lines within a box are parted by U+2028. Without it the result can be compared with a value
    // whose own line breaks were taken out.
    return shown.replace(QChar(QChar::LineSeparator), QString());
}

// Returns the index of the first box with a field piece for this column, in the numbering that
// PlacedBox::box uses. The name is compared with regard to case. If no box matches, qFatal ends
// the whole test program and not just the current row, so the column has to be on the sheet.
int boxShowing(const report::Sheet &sheet, const QString &column)
{
    for (size_t i = 0; i < sheet.boxes.size(); ++i) {
        for (const report::Piece &piece : sheet.boxes[i].pieces) {
            if (piece.field && piece.text == column)
                return int(i);
        }
    }
    qFatal("no box shows %s", qPrintable(column));
}

// Every line of text lies inside its cell, on the page, at 7 pt
// or more: nothing is clipped by its cell nor by the paper.
void verifyNothingClipped(const report::Layout &layout)
{
    // A check that fails in here leaves this function alone: the failure is recorded, but the
    // calling test goes on with its next statement.
    for (size_t k = 0; k < layout.pages.size(); ++k) {
        for (const report::PlacedBox &placed : layout.pages[k].boxes) {
            // A box that shows no text, such as a bare frame, has nothing that could be clipped.
            if (placed.shown.isEmpty())
                continue;
            // The cell is widened by 0.02 on each side to absorb rounding: text ending at 50.01 in
            // a cell that ends at 50 still counts as inside.
            const QRectF inner = placed.cell.adjusted(-0.02, -0.02, 0.02, 0.02);
            const QString where = QStringLiteral("page %1 box %2 “%3”: text %4,%5 %6x%7 in cell %8,%9 %10x%11")
                                      .arg(k + 1).arg(placed.box).arg(placed.shown.left(20))
                                      .arg(placed.text.x()).arg(placed.text.y()).arg(placed.text.width()).arg(placed.text.height())
                                      .arg(placed.cell.x()).arg(placed.cell.y()).arg(placed.cell.width()).arg(placed.cell.height());
            QVERIFY2(inner.contains(placed.text), qPrintable(where));
            QVERIFY2(placed.pointSize >= report::smallestPointSize, qPrintable(where));
            // The paper is compared with the cell itself, without that tolerance.
            QVERIFY2(QRectF(0, 0, report::pageWidth, report::pageHeight).contains(placed.cell), qPrintable(where));
        }
    }
}

// Prints the device of this ID as the user would: select its row, press the button.
QString printedText(TestProgram &program, qint64 id, const QString &pdf)
{
    // A PDF left by an earlier print or data row would pass for a success. With it gone, a file
    // found afterwards was written by this print.
    QFile::remove(pdf);
    // Has to be set before the button is pressed, since the recorded preview writes its PDF to
    // this path while the click is being handled.
    program.dialogs.previewPdf = pdf;
    program.selectRow(program.rowOf(id));
    program.window().Button4Click();
    // An empty result stands for "no file came out", which the tests of failing prints rely on.
    return QFile::exists(pdf) ? pdfText(pdf) : QString();
}

} // namespace

// Lets a test data column carry a std::function. The macro specialises a Qt template and so has to
// stand outside the unnamed namespace.
Q_DECLARE_METATYPE(TemplateFault)

class OutputPrintTest : public QObject
{
    Q_OBJECT

private slots:
    void sheetShowsTheSelectedDeviceAsStored();
    void changedTemplateTakesEffectAtTheNextPrint();
    // Qt Test runs the slot ending in _data first and then its namesake once for each row, so the
    // two names must be changed together.
    void faultyTemplateIsToldAndNothingShown_data();
    void faultyTemplateIsToldAndNothingShown();
    void nothingIsPrintedWithoutADevice();
    void unwritablePdfIsTold();
    void longValuesWrapAndRowsGrow_data();
    void longValuesWrapAndRowsGrow();
    void everyFieldAtItsLongestStaysWithinTwoPages();
    void rareCharactersHaveGlyphs();
    void otherPaperKeepsTheSheetWhole_data();
    void otherPaperKeepsTheSheetWhole();
    void pdfNameIsTheDevicesAndSafe_data();
    void pdfNameIsTheDevicesAndSafe();
    void pdfExportAsksBeforeReplacing();

private:
    // Lives as long as the test object and is deleted with its contents. Data rows reuse names
    // such as long.pdf, so a file here may stem from the row before.
    QTemporaryDir m_out;
};

void OutputPrintTest::sheetShowsTheSelectedDeviceAsStored()
{
    TestProgram program;
    TMainForm &w = program.window();
    // Device 3 is selected while device 1 is ticked, so a print that followed the ticks would show
    // the wrong device and fail the checks below.
    const qint64 printed = 3;
    const qint64 other = 1;
    // Ticks play no part, and the sheet shows the device as the ledger holds it now.
    w.listModel->setTicked(program.rowOf(other), true);
    // The update goes straight to the ledger behind the window's back. The new values can reach
    // the sheet only if the print reads the row again instead of using what the list has loaded.
    DatabaseReader reader(program.folder.ledger());
    reader.exec(QStringLiteral("update tz set CCBH = ?, WXBYDW = ? where ID = ?"),
                {QStringLiteral("G2001-改"), QStringLiteral("白云机械维修服务有限公司第一分公司"), printed});

    const QString text = printedText(program, printed, m_out.filePath(QStringLiteral("sheet.pdf")));
    // Exactly one dialog, the preview: an extra error or question would raise the count.
    QCOMPARE(program.dialogs.shown.size(), 1);
    QCOMPARE(program.dialogs.shown[0].kind, QStringLiteral("preview"));
    QCOMPARE(program.dialogs.shown[0].caption, sheetTitle);
    QVERIFY(text.contains(compact(sheetTitle)));

    // The shipped sheet shows every column the registration form keeps.
    const QStringList shown = report::readTemplate(program.folder.reportTemplate()).fieldNames();
    // ID is added by hand because the sheet has to show it besides the form's columns.
    for (const QString &name : schema::formColumnNames() + QStringList{QStringLiteral("ID")})
        QVERIFY2(shown.contains(name), qPrintable(name));
    // Read after the update, so the expected values include the two changed ones.
    const QVariantMap stored = reader.rows(QStringLiteral("select * from tz where ID = ?"), {printed}).constFirst();
    // The area, category and variety by their names (codes 440111, 5200, 5210).
    const QHash<QString, QString> named = {{QStringLiteral("GSGLDM"), QStringLiteral("白云区")},
                                           {QStringLiteral("SMGZS"), QStringLiteral("非公路用旅游观光车辆")},
                                           {QStringLiteral("SBBZ"), QStringLiteral("观光车")}};
    for (const QString &name : shown) {
        // A column with a name in the table is expected by that name, the others as stored: SMGZS
        // must appear as 非公路用旅游观光车辆 and not as 5200. A column with nothing stored gives an empty
        // string, which is found in any text.
        const QString value = compact(named.value(name, stored.value(name).toString()));
        QVERIFY2(text.contains(value), qPrintable(name + QStringLiteral(": ") + value));
    }
    // Checked on its own as well, since it is the value that tells a fresh read from the list's
    // older copy.
    QVERIFY(text.contains(QStringLiteral("G2001-改")));
    // A code without a name is printed as it is stored.
    const Record unnamed = report::withCodeNames(
        Record({QStringLiteral("SMGZS"), QStringLiteral("GSGLDM")}, {QStringLiteral("7777"), QStringLiteral("440111")}),
        ledger::readCodeNames(*program.data));
    // 7777 has no entry among the code names and is left alone, while 440111 in the same record is
    // still replaced.
    QCOMPARE(unnamed.text(QStringLiteral("SMGZS")), QStringLiteral("7777"));
    QCOMPARE(unnamed.text(QStringLiteral("GSGLDM")), QStringLiteral("白云区"));
    const QVariantMap otherRow = reader.rows(QStringLiteral("select * from tz where ID = ?"), {other}).constFirst();
    // None of device 1's values may appear on the sheet of device 3. The five columns must be
    // filled in for device 1, because an empty string would be found in the text and fail the
    // check.
    for (const char *name : {"SBSYDW", "SBZCDB", "CNCLEDZH", "ZXJL", "BGSBH"})
        QVERIFY2(!text.contains(otherRow.value(QLatin1String(name)).toString()), name);

    // Printing leaves both the selection and the ticks as the user had them.
    QCOMPARE(w.selectedRow(), program.rowOf(printed));
    QVERIFY(w.listModel->isTicked(program.rowOf(other)));
}

void OutputPrintTest::changedTemplateTakesEffectAtTheNextPrint()
{
    TestProgram program;
    const QString pdf = m_out.filePath(QStringLiteral("changed.pdf"));
    // Field and data set names are matched without regard to case.
    writeFile(program.folder.reportTemplate(), sheetWith("甲版 [Dataset1.\"sbzcdb\"] [[备注]"));
    // "sbzcdb" is filled in with the code of device 4. The doubled "[[" prints one literal
    // bracket, and the "]" that closes no field is printed as it is, which gives "[备注]".
    QString text = printedText(program, 4, pdf);
    QVERIFY(text.contains(QStringLiteral("甲版52204401202400200004[备注]")));

    // The same running program gets a second template. If it kept the first one in memory, 甲版
    // would still be printed and the checks below would fail.
    writeFile(program.folder.reportTemplate(), sheetWith("乙版 [dataset1.\"SbSyDw\"]"));
    text = printedText(program, 4, pdf);
    QVERIFY(text.contains(QStringLiteral("乙版海珠湿地公园")));
    QVERIFY(!text.contains(QStringLiteral("甲版")));
    QVERIFY(program.dialogs.texts(QStringLiteral("error")).isEmpty());
}

void OutputPrintTest::faultyTemplateIsToldAndNothingShown_data()
{
    // A row holds the fault to apply and a fragment of the message it must lead to.
    QTest::addColumn<TemplateFault>("spoil");
    QTest::addColumn<QString>("told");

    // The lambda is wrapped in TemplateFault because Qt Test compares the type of a row's value
    // with the type of its column, and a bare lambda has a type of its own.
    QTest::newRow("missing") << TemplateFault([](const QString &path) { QVERIFY(QFile::remove(path)); })
                             << QStringLiteral("不存在");
    QTest::newRow("empty") << writes(QByteArray()) << QStringLiteral("不是正确的 XML");
    // The sheet is closed while its box is still open.
    QTest::newRow("broken syntax") << writes(QByteArray("<sheet><box x=\"1\" y=\"1\" w=\"9\" h=\"5\">甲</sheet>"))
                                   << QStringLiteral("不是正确的 XML");
    // Well-formed XML, so it passes the parser and is refused for its root element.
    QTest::newRow("another format") << writes(QByteArray("<report><page/></report>")) << QStringLiteral("应以 <sheet> 开始");
    // The field is written correctly, but the record has no such column.
    QTest::newRow("unknown field") << writes(sheetWith("[Dataset1.\"NOSUCH\"]")) << QStringLiteral("没有字段“NOSUCH”");
    QTest::newRow("unknown data set") << writes(sheetWith("[Dataset2.\"SBSYDW\"]")) << QStringLiteral("没有数据集“Dataset2”");
    QTest::newRow("unclosed field") << writes(sheetWith("[Dataset1.\"SBSYDW\"")) << QStringLiteral("没有配对的“]”");
    // Brackets and data set are right, yet the field name lacks its double quotes.
    QTest::newRow("field without quotes") << writes(sheetWith("[Dataset1.SBSYDW]")) << QStringLiteral("看不懂字段");
    QTest::newRow("unknown attribute")
        << writes(QByteArray("<sheet><box x=\"1\" y=\"1\" w=\"9\" h=\"5\" colour=\"red\">甲</box></sheet>"))
        << QStringLiteral("没有属性“colour”");
    // The left edge at 200 is still on the page, but with a width of 20 the box would reach 220.
    QTest::newRow("off the page") << writes(QByteArray("<sheet><box x=\"200\" y=\"1\" w=\"20\" h=\"5\">甲</box></sheet>"))
                                  << QStringLiteral("超出范围");
    // Coordinates are bare numbers; a unit after the 9 is refused rather than dropped.
    QTest::newRow("not a number") << writes(QByteArray("<sheet><line x1=\"1\" y1=\"1\" x2=\"9mm\" y2=\"5\"/></sheet>"))
                                  << QStringLiteral("不是数字");
    // This is well-formed XML whose entity would expand to four characters. The message names the
    // DOCTYPE, so it is the declaration that gets it refused.
    QTest::newRow("entity declaration")
        << writes(QByteArray("<!DOCTYPE sheet [<!ENTITY a \"甲甲甲甲\">]><sheet><box x=\"1\" y=\"1\" w=\"9\" h=\"5\">&a;</box></sheet>"))
        << QStringLiteral("DOCTYPE");
    // A text editor that saves in the legacy code page.
    QTest::newRow("not UTF-8") << writes(sheetWith("\xca\xb9\xd3\xc3\xb5\xa5\xce\xbb")) << QStringLiteral("不是正确的 XML");
    QTest::newRow("box too small for text")
        << writes(QByteArray("<sheet>\n<box x=\"1\" y=\"1\" w=\"9\" h=\"9\"/>\n<box x=\"1\" y=\"1\" w=\"0.1\" h=\"0.1\" "
                             "size=\"200\">甲</box></sheet>"))
        << QStringLiteral("第 3 行有误：<box> 太小");
    QTest::newRow("text boxes overlapping")
        << writes(QByteArray("<sheet>\n<box x=\"10\" y=\"10\" w=\"50\" h=\"9\">甲</box>\n<box x=\"60\" y=\"10\" w=\"50\" "
                             "h=\"9\">乙</box>\n<box x=\"5\" y=\"5\" w=\"200\" h=\"50\" frame=\"all\"/>\n"
                             "<box x=\"100\" y=\"15\" w=\"50\" h=\"9\">丙</box></sheet>"))
        << QStringLiteral("第 5 行有误：这个 <box> 与第 3 行的 <box> 重叠");
    // The box text alone is 2 MiB, and the markup comes on top of it.
    QTest::newRow("huge") << writes(sheetWith(QByteArray(2 * 1024 * 1024, 'a'))) << QStringLiteral("过大");
}

void OutputPrintTest::faultyTemplateIsToldAndNothingShown()
{
    QFETCH(TemplateFault, spoil);
    QFETCH(QString, told);
    TestProgram program;
    const QString path = program.folder.reportTemplate();
    // The shipped template is kept in memory before it is spoiled, so that it can be put back for
    // the second print.
    QFile shipped(path);
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    const QByteArray good = shipped.readAll();
    shipped.close();
    // For the "missing" row the QVERIFY sits inside the lambda: if the removal fails, the failure
    // is recorded but this function continues.
    spoil(path);

    const QString pdf = m_out.filePath(QStringLiteral("faulty.pdf"));
    QVERIFY(printedText(program, 2, pdf).isEmpty());
    const QStringList errors = program.dialogs.texts(QStringLiteral("error"));
    // One error, not one per stage of the print. It must name the file in the platform's own
    // notation and say what is wrong with it.
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors[0].contains(QDir::toNativeSeparators(path)), qPrintable(errors[0]));
    QVERIFY2(errors[0].contains(told), qPrintable(errors[0]));
    QVERIFY(program.dialogs.texts(QStringLiteral("preview")).isEmpty());

    // Once the file is mended the next print works.
    writeFile(path, good);
    // Without this the error of the first print would still be in the list and fail the last
    // check.
    program.dialogs.clear();
    QVERIFY(printedText(program, 2, pdf).contains(QStringLiteral("51104401202400100002")));
    QVERIFY(program.dialogs.texts(QStringLiteral("error")).isEmpty());
}

void OutputPrintTest::nothingIsPrintedWithoutADevice()
{
    TestProgram program;
    TMainForm &w = program.window();
    // Set by hand because this test presses the button itself instead of going through
    // printedText.
    program.dialogs.previewPdf = m_out.filePath(QStringLiteral("none.pdf"));
    // A tick must not stand in for the missing selection.
    w.listModel->setTicked(0, true);
    w.ListView1->clearSelection();
    w.Button4Click();
    // Not even an error is shown when no row is selected.
    QVERIFY(program.dialogs.shown.isEmpty());

    // A device deleted by another program since the list was filled is told, not printed.
    program.selectRow(program.rowOf(5));
    // The list still shows the row, so the click finds a selected device whose record is gone.
    DatabaseReader(program.folder.ledger()).exec(QStringLiteral("delete from tz where ID = 5"));
    w.Button4Click();
    QCOMPARE(program.dialogs.texts(QStringLiteral("error")).size(), 1);
    QVERIFY(program.dialogs.texts(QStringLiteral("preview")).isEmpty());
    // Covers both clicks, since they were given the same path.
    QVERIFY(!QFile::exists(program.dialogs.previewPdf));
}

void OutputPrintTest::unwritablePdfIsTold()
{
    TestProgram program;
    // The parent folder does not exist, so creating the file fails whatever rights the test runs
    // with.
    const QString pdf = m_out.filePath(QStringLiteral("no such folder/sheet.pdf"));
    QVERIFY(printedText(program, 1, pdf).isEmpty());
    const QStringList errors = program.dialogs.texts(QStringLiteral("error"));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors[0].contains(QDir::toNativeSeparators(pdf)), qPrintable(errors[0]));
}

void OutputPrintTest::longValuesWrapAndRowsGrow_data()
{
    // The column to fill, its value, the exact number of pages, and the smallest font size the box
    // may shrink to.
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("pages");
    QTest::addColumn<double>("smallest");

    QTest::newRow("model name of 44") << QStringLiteral("SBMC")
                                      << QStringLiteral("CPCD30-AG2高原型双排座加长门架侧移器三级门架全自由提升带空调及暖风除霜装置型号") << 1 << 7.0;
    // The phrase has 28 characters; six of them make 168, cut to 165.
    QTest::newRow("accident handling of 165")
        << QStringLiteral("SGCL") << QStringLiteral("叉车倒车时未鸣笛，撞伤搬运工一名，已送医治疗并停用该车，").repeated(6).left(165) << 1 << 7.0;
    QTest::newRow("unit code of 18") << QStringLiteral("SYDWDM") << QStringLiteral("91440101MA5CXW7Q1X") << 1 << 8.0;
    // Thirty letters without a space offer no break between words, so the line has to be broken
    // inside the word.
    QTest::newRow("a word longer than its cell") << QStringLiteral("CCBH") << QStringLiteral("W").repeated(30) << 1 << 8.0;
    // Mixes \n with \r\n and ends in a line break; the box must print 制动失灵喇叭不响灯光不亮 once the breaks
    // are taken out.
    QTest::newRow("line breaks") << QStringLiteral("ZYWT") << QStringLiteral("制动失灵\n喇叭不响\r\n灯光不亮\n") << 1 << 8.0;
    // 6 characters times 10923 are 65538, cut to 65536. This row uses up the permitted pages.
    QTest::newRow("one field of 65536") << QStringLiteral("SGCL") << QStringLiteral("事故处理详情").repeated(10923).left(65536)
                                        << report::maximumPages << 8.0;
}

void OutputPrintTest::longValuesWrapAndRowsGrow()
{
    QFETCH(QString, column);
    QFETCH(QString, value);
    QFETCH(int, pages);
    QFETCH(double, smallest);
    TestProgram program;
    // A column name cannot be bound as an SQL parameter, so it is put into the statement; the
    // value is bound. This has to happen before storedRecord reads the row.
    DatabaseReader(program.folder.ledger())
        .exec(QStringLiteral("update tz set %1 = ? where ID = 3").arg(column), {value});
    const report::Sheet sheet = report::readTemplate(program.folder.reportTemplate());
    // Laid out here for its geometry. The window makes its own layout of the same row further
    // down, for the PDF.
    const report::Layout layout = report::layOut(sheet, storedRecord(program.folder, 3));
    verifyNothingClipped(layout);
    QCOMPARE(int(layout.pages.size()), pages);

    const QString printed = printedInBox(layout, boxShowing(sheet, column));
    // Long values wrap in a taller row rather than turn tiny.
    for (const report::Page &page : layout.pages) {
        for (const report::PlacedBox &placed : page.boxes) {
            if (placed.box == boxShowing(sheet, column))
                QVERIFY2(placed.pointSize >= smallest, qPrintable(QString::number(placed.pointSize)));
        }
    }
    // Both kinds of line break are dropped, to match printedInBox, which leaves out the breaks
    // between lines.
    const QString whole = QString(value).remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    // The mark depends on the length of the full value, so it has to be built from value and not
    // from the text without breaks.
    const QString mark = report::truncationMark(value.size());
    // The layout decides whether a value fits; the test learns it from the mark at the end and
    // then applies the matching check.
    const bool complete = !printed.endsWith(mark);
    if (complete) {
        QCOMPARE(printed, whole);
    } else {
        // Without the mark, a cut text must be an unbroken beginning of the value, with nothing
        // lost where one page passes to the next.
        QVERIFY(whole.startsWith(printed.chopped(mark.size())));
        // Guards against a cut that comes far too early.
        QVERIFY2(printed.size() > 2000, qPrintable(QString::number(printed.size())));
    }
    // Another reader finds the same text in the PDF.
    const QString text = printedText(program, 3, m_out.filePath(QStringLiteral("long.pdf")));
    // For a cut value the mark alone is searched for; its beginning was compared in the layout
    // above.
    QVERIFY(text.contains(compact(complete ? whole : mark)));
    if (pages > 1) {
        for (int k = 0; k < pages; ++k) {
            const report::Page &page = layout.pages[size_t(k)];
            // The header is on every page, and so is the page's number.
            QVERIFY(std::any_of(page.boxes.begin(), page.boxes.end(),
                                [](const report::PlacedBox &b) { return b.shown.contains(QStringLiteral("使用登记表")); }));
            // Counts from 1: with two pages, k = 0 gives "第 1 页，共 2 页".
            const QString number = QStringLiteral("第 %1 页，共 %2 页").arg(k + 1).arg(pages);
            // A negative box number means that the text comes from the layout itself and not from
            // a box of the template.
            QVERIFY2(std::any_of(page.boxes.begin(), page.boxes.end(),
                                 [&](const report::PlacedBox &b) { return b.box < 0 && b.shown == number; }),
                     qPrintable(number));
            QVERIFY(text.contains(compact(number)));
        }
    }
}

void OutputPrintTest::everyFieldAtItsLongestStaysWithinTwoPages()
{
    TestProgram program;
    const DatabaseReader reader(program.folder.ledger());
    QStringList columns;
    QVariantList values;
    // Placeholders and values are appended in step, because they are matched by position when the
    // statement runs.
    for (const QString &name : schema::formColumnNames()) {
        columns << name + QStringLiteral(" = ?");
        values << QStringLiteral("长").repeated(65536);
    }
    reader.exec(QStringLiteral("update tz set %1 where ID = 2").arg(columns.join(QStringLiteral(", "))), values);
    const report::Sheet sheet = report::readTemplate(program.folder.reportTemplate());
    const report::Layout layout = report::layOut(sheet, storedRecord(program.folder, 2));
    // One mark found in the PDF is enough here; the loop below looks for it field by field in the
    // layout.
    QVERIFY(printedText(program, 2, m_out.filePath(QStringLiteral("every.pdf"))).contains(compact(report::truncationMark(65536))));
    verifyNothingClipped(layout);
    QVERIFY(layout.pages.size() <= size_t(report::maximumPages));
    // Every field says that it was cut.
    for (const QString &name : schema::formColumnNames()) {
        // boxShowing would end the program for a column the sheet lacks, so such columns are
        // passed over.
        if (sheet.fieldNames().contains(name))
            QVERIFY2(printedInBox(layout, boxShowing(sheet, name)).endsWith(report::truncationMark(65536)),
                     qPrintable(name));
    }
}

void OutputPrintTest::rareCharactersHaveGlyphs()
{
    TestProgram program;
    // Extension B characters in a person's name, and emoji.
    const QString name = QStringLiteral("王\U00020BB7\U0002A6A5、陳\U00020000 😀🚗");
    DatabaseReader(program.folder.ledger()).exec(QStringLiteral("update tz set SBCZRY = ? where ID = 1"), {name});
    const report::Sheet sheet = report::readTemplate(program.folder.reportTemplate());
    const report::Layout layout = report::layOut(sheet, storedRecord(program.folder, 1));
    const int box = boxShowing(sheet, QStringLiteral("SBCZRY"));
    for (const report::PlacedBox &placed : layout.pages[0].boxes) {
        if (placed.box != box)
            continue;
        // Equality asks for the whole name in one piece, on the first page and without a line
        // break.
        QCOMPARE(placed.shown, name);
        // placed.layout is an index into layout.texts. A text drawn with several fonts gives
        // several runs, and their indexes mean something only within the run's own font.
        for (const QGlyphRun &run : layout.texts[size_t(placed.layout)]->glyphRuns()) {
            // Glyph 0 is a font's sign for a missing character, usually an empty box.
            for (const quint32 glyph : run.glyphIndexes())
                QVERIFY2(glyph != 0, qPrintable(run.rawFont().familyName()));
        }
    }
    // The PDF embeds the fonts that have them, and its other text reads back
    // as before. (Qt's PDF writer maps no character beyond U+FFFF back to
    // text, so readers find the glyphs but not those characters.)
    const QString pdf = m_out.filePath(QStringLiteral("rare.pdf"));
    const QString text = printedText(program, 1, pdf);
    QVERIFY(text.contains(compact(sheetTitle)));
    // 操作人员 is printed right before the name, so 王 is searched for together with it. The characters
    // between 王 and 、 are left out of the search.
    QVERIFY2(text.contains(QStringLiteral("操作人员王")) && text.contains(QStringLiteral("、陳")), qPrintable(text.left(400)));
    QProcess fonts;
    fonts.start(QStringLiteral("pdffonts"), {pdf});
    // waitForFinished also returns false when the tool cannot be started, so pdffonts has to be
    // installed.
    QVERIFY(fonts.waitForFinished(30000) && fonts.exitCode() == 0);
    const QString embedded = QString::fromUtf8(fonts.readAllStandardOutput());
    // Both font families must be installed where the tests run; other fonts with the same
    // characters would not pass.
    QVERIFY2(embedded.contains(QStringLiteral("HanaMin")) && embedded.contains(QStringLiteral("Symbola")),
             qPrintable(embedded));
}

void OutputPrintTest::otherPaperKeepsTheSheetWhole_data()
{
    // The page size travels as an int and is cast back to PageSizeId in the test.
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("landscape");
    QTest::newRow("A4 landscape") << int(QPageSize::A4) << true;
    QTest::newRow("A5 portrait") << int(QPageSize::A5) << false;
    QTest::newRow("Letter landscape") << int(QPageSize::Letter) << true;
}

void OutputPrintTest::otherPaperKeepsTheSheetWhole()
{
    QFETCH(int, size);
    QFETCH(bool, landscape);
    TestProgram program;
    const report::Sheet sheet = report::readTemplate(program.folder.reportTemplate());
    const QString pdf = m_out.filePath(QStringLiteral("paper.pdf"));
    {
        // The inner block destroys the writer before another program opens the file.
        QPdfWriter writer(pdf);
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::PageSizeId(size)),
                                         landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF()));
        // The target holds the device to paint on, a printer name, empty here, and the path of the
        // file.
        report::render(sheet, storedRecord(program.folder, 4), {writer, {}, pdf});
    }

    // Each word's box as another reader finds it lies on the page.
    QProcess process;
    // With -bbox, pdftotext writes the size of the page and a rectangle for each word; the final
    // "-" sends this to standard output.
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    QVERIFY(process.waitForFinished(30000) && process.exitCode() == 0);
    const QString html = QString::fromUtf8(process.readAllStandardOutput());
    const QRegularExpression pageSize(QStringLiteral("<page width=\"([0-9.]+)\" height=\"([0-9.]+)\""));
    const QRegularExpressionMatch paper = pageSize.match(html);
    QVERIFY(paper.hasMatch());
    const double width = paper.captured(1).toDouble();
    const double height = paper.captured(2).toDouble();
    // Makes sure that the orientation reached the file, without which the checks on the words
    // would prove little.
    QCOMPARE(width > height, landscape);
    // The patterns accept a minus sign, so a word that starts left of or above the page is matched
    // and fails the check instead of being passed over.
    const QRegularExpression word(QStringLiteral("xMin=\"([-0-9.]+)\" yMin=\"([-0-9.]+)\" xMax=\"([-0-9.]+)\" "
                                                 "yMax=\"([-0-9.]+)\">([^<]*)</word>"));
    int words = 0;
    QString text;
    for (auto it = word.globalMatch(html); it.hasNext(); ++words) {
        const QRegularExpressionMatch m = it.next();
        QVERIFY2(m.captured(1).toDouble() >= 0 && m.captured(2).toDouble() >= 0 && m.captured(3).toDouble() <= width
                     && m.captured(4).toDouble() <= height,
                 qPrintable(m.captured(0)));
        // Joined without blanks, so a title that was split into several words is still found.
        text += m.captured(5);
    }
    // If the pattern matched nothing, the loop would pass without checking a word.
    QVERIFY(words > 50);
    QVERIFY(text.contains(compact(sheetTitle)));
    QVERIFY(text.contains(QStringLiteral("登记人员")));
}

void OutputPrintTest::pdfNameIsTheDevicesAndSafe_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("name");
    const QString title = QStringLiteral("场(厂)内专用机动车辆使用登记表_");
    QTest::newRow("registration code") << QStringLiteral("52204401202400200004") << title + "52204401202400200004.pdf";
    // Without a code the device's ID, 7 in this test, takes its place; a code of spaces counts as
    // none.
    QTest::newRow("no code: the ID") << QString() << title + "7.pdf";
    QTest::newRow("only spaces: the ID") << QStringLiteral("   ") << title + "7.pdf";
    // Dots and slashes each become one underscore: "../../" gives six, and the slash after etc one
    // more.
    QTest::newRow("a path") << QStringLiteral("../../etc/passwd") << title + "______etc_passwd.pdf";
    QTest::newRow("Windows path") << QStringLiteral("C:\\Windows\\x") << title + "C__Windows_x.pdf";
    // U+202E makes the text after it display from right to left, which could disguise an ending.
    // The dot is replaced too, so .pdf stays the sole extension.
    QTest::newRow("control and direction characters")
        << QStringLiteral("A\tB\nC\u202Efdp.exe") << title + "A_B_C_fdp_exe.pdf";
    QTest::newRow("reserved characters") << QStringLiteral("a*b?c\"d<e>f|g") << title + "a_b_c_d_e_f_g.pdf";
    // 300 characters are cut to 64, to which title and extension are added.
    QTest::newRow("very long") << QStringLiteral("码").repeated(300) << title + QStringLiteral("码").repeated(64) + ".pdf";
}

void OutputPrintTest::pdfNameIsTheDevicesAndSafe()
{
    QFETCH(QString, code);
    QFETCH(QString, name);
    QCOMPARE(report::pdfFileName(Record({QStringLiteral("ID"), QStringLiteral("SBZCDB")}, {qint64(7), code})), name);
}

void OutputPrintTest::pdfExportAsksBeforeReplacing()
{
    TestProgram program;
    // The PDF text is not needed; the print is made so that the preview records the file name it
    // proposes.
    printedText(program, 4, m_out.filePath(QStringLiteral("preview.pdf")));
    const QString proposed = program.dialogs.shown.constFirst().text;
    QCOMPARE(proposed, QStringLiteral("场(厂)内专用机动车辆使用登记表_52204401202400200004.pdf"));

    const report::Sheet sheet = report::readTemplate(program.folder.reportTemplate());
    const report::Layout layout = report::layOut(sheet, storedRecord(program.folder, 4));
    // Holds the layout by reference, so it must not be called after this function ends. exportPdf
    // supplies the printer.
    const auto paint = [&layout](QPrinter &printer) { report::render(layout, report::Target::printer(printer)); };
    const QString earlier = m_out.filePath(QStringLiteral("earlier.pdf"));
    writeFile(earlier, "the previous device's sheet");

    // No: another name is asked for; cancelling that leaves the file alone.
    program.dialogs.clear();
    // One answer for two save dialogs: with the list used up, the second dialog counts as
    // cancelled.
    program.dialogs.saveAnswers = {earlier};
    program.dialogs.questionAnswers = {false};
    // An empty path says that nothing was exported.
    QVERIFY(exportPdf(nullptr, proposed, report::pageLayout(), paint).isEmpty());
    // The dialog comes back on the name refused, for the user to change.
    QCOMPARE(program.dialogs.lastSaveProposal, earlier);
    QCOMPARE(program.dialogs.texts(QStringLiteral("save")).size(), 2);
    const QStringList asked = program.dialogs.texts(QStringLiteral("question"));
    QCOMPARE(asked.size(), 1);
    QVERIFY2(asked[0].contains(QDir::toNativeSeparators(earlier)) && asked[0].contains(QStringLiteral("替换")),
             qPrintable(asked[0]));
    QFile kept(earlier);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), QByteArray("the previous device's sheet"));
    // Closed before the export below replaces the same file.
    kept.close();

    program.dialogs.clear();
    program.dialogs.saveAnswers = {earlier};
    program.dialogs.questionAnswers = {true};
    // After a yes the path comes back, and the old bytes have given way to the sheet.
    QCOMPARE(exportPdf(nullptr, proposed, report::pageLayout(), paint), earlier);
    QVERIFY(pdfText(earlier).contains(QStringLiteral("52204401202400200004")));

    // A new file is written without a question.
    program.dialogs.clear();
    const QString fresh = m_out.filePath(QStringLiteral("fresh.pdf"));
    program.dialogs.saveAnswers = {fresh};
    QCOMPARE(exportPdf(nullptr, proposed, report::pageLayout(), paint), fresh);
    QVERIFY(program.dialogs.texts(QStringLiteral("question")).isEmpty());
    QVERIFY(QFile::exists(fresh));
}

// The moc output has to be included because the class with Q_OBJECT is defined in this .cpp and
// not in a header.
LUTING_TEST_MAIN(OutputPrintTest)
#include "output_print_test.moc"

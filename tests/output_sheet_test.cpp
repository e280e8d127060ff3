/*
 * Takes the registration sheet through its stages without a window: the template is read, a row is
 * fetched from the ledger, codes are replaced by names where that matters, the boxes are laid out
 * and the pages are painted into a PDF. Layouts are checked directly for cells, font sizes and
 * page breaks, and the PDFs through text, fonts and word positions that other programs find in
 * them. Failures arrive here as AppError. Each test that needs files makes its own ProgramFolder,
 * and the ledger must be changed before storedRecord is called, since the record is a snapshot.
 */
#include "app_error.h"
#include "core_support.h"
#include "device_file_print.h"
#include "ledger_rows.h"
#include "record.h"
#include "report_render.h"
#include "report_template.h"
#include "sheet_support.h"
#include "schema.h"

#include <QDir>
#include <QFile>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QHash>
#include <QPageLayout>
#include <QPdfWriter>
#include <QProcess>
#include <QTextLayout>
#include <QRegularExpression>
#include <QSet>
#include <functional>

namespace {

// What a box of the sheet printed, over all pages; a box of the header
// repeated on each page counts once.
QString printedInBox(const report::Layout &layout, int box)
{
    QString shown;
    // The key is layout and first line, not the box: the second part of a box that runs over two
    // pages has the same layout but a later first line, so it is kept, and a repeated header is
    // not.
    QSet<std::pair<int, int>> seen;
    for (const report::Page &page : layout.pages) {
        for (const report::PlacedBox &placed : page.boxes) {
            if (placed.box == box && !seen.contains({placed.layout, placed.firstLine})) {
                seen.insert({placed.layout, placed.firstLine});
                shown += placed.shown;
            }
        }
    }
    // Takes out the separators between lines, so that wrapping does not show in the comparison.
    return shown.replace(QChar(QChar::LineSeparator), QString());
}

// Searches the template, not the layout, and gives the index under which the layout files its
// placed boxes. It stops at the first match, compares case as well, and aborts the program through
// qFatal when the column is not on the sheet.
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
    // The checks return from this helper and not from the test that called it, so later checks of
    // that test still run after a failure.
    for (size_t k = 0; k < layout.pages.size(); ++k) {
        for (const report::PlacedBox &placed : layout.pages[k].boxes) {
            if (placed.shown.isEmpty())
                continue;
            // Allows 0.02 for rounding on each side, so that text ending at 30.01 in a cell ending
            // at 30 is not reported.
            const QRectF inner = placed.cell.adjusted(-0.02, -0.02, 0.02, 0.02);
            const QString where = QStringLiteral("page %1 box %2 “%3”: text %4,%5 %6x%7 in cell %8,%9 %10x%11")
                                      .arg(k + 1).arg(placed.box).arg(placed.shown.left(20))
                                      .arg(placed.text.x()).arg(placed.text.y()).arg(placed.text.width()).arg(placed.text.height())
                                      .arg(placed.cell.x()).arg(placed.cell.y()).arg(placed.cell.width()).arg(placed.cell.height());
            QVERIFY2(inner.contains(placed.text), qPrintable(where));
            QVERIFY2(placed.pointSize >= report::smallestPointSize, qPrintable(where));
            QVERIFY2(QRectF(0, 0, report::pageWidth, report::pageHeight).contains(placed.cell), qPrintable(where));
        }
    }
}

// The layout drawn into a PDF file on A4, as another reader finds its text.
QString renderedText(const report::Layout &layout, const QString &pdf)
{
    {
        // Painting is confined to a block, so that the writer is gone before pdfText opens the
        // same file.
        QPdfWriter writer(pdf);
        writer.setPageLayout(report::pageLayout());
        report::render(layout, {writer, {}, pdf});
    }
    return pdfText(pdf);
}

} // namespace

// Needed for the column of faults in the test data, and placed at global scope because it
// specialises a Qt template.
Q_DECLARE_METATYPE(TemplateFault)

// The registration sheet laid out and drawn into PDF files, without windows.
class OutputSheetTest : public QObject
{
    Q_OBJECT

private slots:
    void sheetShowsTheDeviceAsStored();
    // A _data slot fills the table for the slot of the same name without the suffix; Qt Test links
    // them by that name.
    void faultyTemplateIsTold_data();
    void faultyTemplateIsTold();
    void unopenableTargetIsTold_data();
    void unopenableTargetIsTold();
    void longValuesWrapAndRowsGrow_data();
    void longValuesWrapAndRowsGrow();
    void everyFieldAtItsLongestStaysWithinTwoPages();
    void rareCharactersHaveGlyphs();
    void otherPaperKeepsTheSheetWhole_data();
    void otherPaperKeepsTheSheetWhole();
    void pdfNameIsTheDevicesAndSafe_data();
    void pdfNameIsTheDevicesAndSafe();

private:
    // Holds the PDFs of all tests in this class and is removed with the test object. A file
    // painted under a name already in use replaces the earlier one.
    QTemporaryDir m_out;
};

void OutputSheetTest::sheetShowsTheDeviceAsStored()
{
    ProgramFolder folder;
    // Declared after the folder and so destroyed before it, which ends its use of the ledger
    // before the folder goes away.
    TData data;
    data.DataModuleCreate();
    const qint64 printed = 3;
    const DatabaseReader reader(folder.ledger());
    // Changed before the record is fetched below; a record fetched earlier would still hold the
    // old values.
    reader.exec(QStringLiteral("update tz set CCBH = ?, WXBYDW = ? where ID = ?"),
                {QStringLiteral("G2001-改"), QStringLiteral("白云机械维修服务有限公司第一分公司"), printed});
    const report::Sheet sheet = report::readTemplate(folder.reportTemplate());
    // The stored row has codes. They are exchanged for names in the record before layout, so the
    // layout measures the text that is printed.
    const Record record = report::withCodeNames(storedRecord(folder, printed), ledger::readCodeNames(data));
    const QString text = renderedText(report::layOut(sheet, record), m_out.filePath(QStringLiteral("sheet.pdf")));
    QVERIFY(text.contains(compact(sheetTitle)));

    // The shipped sheet shows every column the registration form keeps.
    const QStringList shown = sheet.fieldNames();
    // The form's columns do not stand for the whole sheet: ID has to be on it as well.
    for (const QString &name : schema::formColumnNames() + QStringList{QStringLiteral("ID")})
        QVERIFY2(shown.contains(name), qPrintable(name));
    const QVariantMap stored = reader.rows(QStringLiteral("select * from tz where ID = ?"), {printed}).constFirst();
    // The area, category and variety by their names (codes 440111, 5200, 5210).
    const QHash<QString, QString> named = {{QStringLiteral("GSGLDM"), QStringLiteral("白云区")},
                                           {QStringLiteral("SMGZS"), QStringLiteral("非公路用旅游观光车辆")},
                                           {QStringLiteral("SBBZ"), QStringLiteral("观光车")}};
    for (const QString &name : shown) {
        // Names take precedence over stored codes, so GSGLDM is looked for as 白云区 and not as
        // 440111; other columns are looked for by their stored value. An empty value is found in
        // any text.
        const QString value = compact(named.value(name, stored.value(name).toString()));
        QVERIFY2(text.contains(value), qPrintable(name + QStringLiteral(": ") + value));
    }
    // A code without a name is printed as it is stored.
    const Record unnamed = report::withCodeNames(
        Record({QStringLiteral("SMGZS"), QStringLiteral("GSGLDM")}, {QStringLiteral("7777"), QStringLiteral("440111")}),
        ledger::readCodeNames(data));
    // An unknown code is kept and does not stop the exchange of the other code in the record.
    QCOMPARE(unnamed.text(QStringLiteral("SMGZS")), QStringLiteral("7777"));
    QCOMPARE(unnamed.text(QStringLiteral("GSGLDM")), QStringLiteral("白云区"));
}

void OutputSheetTest::faultyTemplateIsTold_data()
{
    // The second column is a part of the expected message, so the wording around it can change
    // without touching the rows.
    QTest::addColumn<TemplateFault>("spoil");
    QTest::addColumn<QString>("told");

    // The explicit TemplateFault gives the value the exact type of its column, which Qt Test
    // insists on.
    QTest::newRow("missing") << TemplateFault([](const QString &path) { QVERIFY(QFile::remove(path)); })
                             << QStringLiteral("不存在");
    // A file of zero bytes has no root element and is told apart from a missing file.
    QTest::newRow("empty") << writes(QByteArray()) << QStringLiteral("不是正确的 XML");
    QTest::newRow("broken syntax") << writes(QByteArray("<sheet><box x=\"1\" y=\"1\" w=\"9\" h=\"5\">甲</sheet>"))
                                   << QStringLiteral("不是正确的 XML");
    QTest::newRow("another format") << writes(QByteArray("<report><page/></report>")) << QStringLiteral("应以 <sheet> 开始");
    // The complaint repeats the name as the template has it, so the user can search for it.
    QTest::newRow("unknown field") << writes(sheetWith("[Dataset1.\"NOSUCH\"]")) << QStringLiteral("没有字段“NOSUCH”");
    QTest::newRow("unknown data set") << writes(sheetWith("[Dataset2.\"SBSYDW\"]")) << QStringLiteral("没有数据集“Dataset2”");
    QTest::newRow("unclosed field") << writes(sheetWith("[Dataset1.\"SBSYDW\"")) << QStringLiteral("没有配对的“]”");
    QTest::newRow("field without quotes") << writes(sheetWith("[Dataset1.SBSYDW]")) << QStringLiteral("看不懂字段");
    QTest::newRow("unknown attribute")
        << writes(QByteArray("<sheet><box x=\"1\" y=\"1\" w=\"9\" h=\"5\" colour=\"red\">甲</box></sheet>"))
        << QStringLiteral("没有属性“colour”");
    // 200 plus 20 puts the right edge at 220, although the box starts on the page.
    QTest::newRow("off the page") << writes(QByteArray("<sheet><box x=\"200\" y=\"1\" w=\"20\" h=\"5\">甲</box></sheet>"))
                                  << QStringLiteral("超出范围");
    // 9 followed by letters is not read as 9.
    QTest::newRow("not a number") << writes(QByteArray("<sheet><line x1=\"1\" y1=\"1\" x2=\"9mm\" y2=\"5\"/></sheet>"))
                                  << QStringLiteral("不是数字");
    // Without the ban on declarations this would be a valid sheet with four characters in its box.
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
    // 2 * 1024 * 1024 letters in a box that is otherwise valid, so size is the reason for the
    // refusal.
    QTest::newRow("huge") << writes(sheetWith(QByteArray(2 * 1024 * 1024, 'a'))) << QStringLiteral("过大");
}

void OutputSheetTest::faultyTemplateIsTold()
{
    QFETCH(TemplateFault, spoil);
    QFETCH(QString, told);
    ProgramFolder folder;
    const QString path = folder.reportTemplate();
    // The folder belongs to this row alone, so the template need not be restored afterwards.
    spoil(path);
    try {
        report::readTemplate(path);
        // Reached when readTemplate returns normally, and makes that a failure. An exception of
        // another type than AppError is not caught here.
        QFAIL("the template was read");
    } catch (const AppError &error) {
        // The path is compared in the platform's notation, with backslashes on Windows.
        QVERIFY2(error.text().contains(QDir::toNativeSeparators(path)), qPrintable(error.text()));
        QVERIFY2(error.text().contains(told), qPrintable(error.text()));
    }
}

void OutputSheetTest::unopenableTargetIsTold_data()
{
    // wholeFile chooses between the device file and the single sheet, printer between a printer
    // and a file. told is the full message, with %1 for the name or path.
    QTest::addColumn<bool>("wholeFile");
    QTest::addColumn<bool>("printer");
    QTest::addColumn<QString>("told");
    QTest::newRow("sheet into a file") << false << false << QStringLiteral("无法打印登记表：无法写入文件“%1”。");
    QTest::newRow("device file into a file") << true << false << QStringLiteral("无法打印档案：无法写入文件“%1”。");
    // Told with the printer's name instead of a path.
    QTest::newRow("sheet on a printer") << false << true << QStringLiteral("无法打印登记表：打印机“%1”无法开始打印。");
}

void OutputSheetTest::unopenableTargetIsTold()
{
    QFETCH(bool, wholeFile);
    QFETCH(bool, printer);
    QFETCH(QString, told);
    ProgramFolder folder;
    TData data;
    data.DataModuleCreate();
    // The folder in this path does not exist, so opening the file fails in all three rows,
    // whatever rights the test has.
    const QString pdf = m_out.filePath(QStringLiteral("no such folder/sheet.pdf"));
    const QString printerName = QStringLiteral("办公室的打印机");
    const report::Sheet sheet = report::readTemplate(folder.reportTemplate());
    const Record record = storedRecord(folder, 1);
    // Creating the writer does not open the file yet; that happens when painting begins, inside
    // the try block.
    QPdfWriter writer(pdf);
    // Exactly one of printer name and path is filled in, and the message follows that choice. The
    // printer row paints on the same PDF writer, so no printer has to be present.
    const report::Target target{writer, printer ? printerName : QString(), printer ? QString() : pdf};
    try {
        // Both routes get the same target and must report it in the same manner, differing in what
        // could not be printed.
        if (wholeFile)
            deviceFilePrint::printFile(target, sheet, record, deviceFilePrint::readContents(data, 1));
        else
            report::render(sheet, record, target);
        QFAIL("nothing was told");
    } catch (const AppError &error) {
        // Compared in full, since the user sees this sentence as it is.
        QCOMPARE(error.text(), told.arg(printer ? printerName : QDir::toNativeSeparators(pdf)));
    }
    // A failed print leaves no file behind.
    QVERIFY(!QFile::exists(pdf));
}

void OutputSheetTest::longValuesWrapAndRowsGrow_data()
{
    // pages is compared exactly, whereas smallest is a lower limit for the font size in the
    // column's box.
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("pages");
    QTest::addColumn<double>("smallest");

    QTest::newRow("model name of 44") << QStringLiteral("SBMC")
                                      << QStringLiteral("CPCD30-AG2高原型双排座加长门架侧移器三级门架全自由提升带空调及暖风除霜装置型号") << 1 << 7.0;
    // Six times 28 characters are 168, of which 165 are kept. Like the model name above, this
    // value may go down to 7 pt.
    QTest::newRow("accident handling of 165")
        << QStringLiteral("SGCL") << QStringLiteral("叉车倒车时未鸣笛，撞伤搬运工一名，已送医治疗并停用该车，").repeated(6).left(165) << 1 << 7.0;
    QTest::newRow("unit code of 18") << QStringLiteral("SYDWDM") << QStringLiteral("91440101MA5CXW7Q1X") << 1 << 8.0;
    // There is no gap between words to break at, so the word itself has to be split over lines.
    QTest::newRow("a word longer than its cell") << QStringLiteral("CCBH") << QStringLiteral("W").repeated(30) << 1 << 8.0;
    // The break at the end of the value adds no text, and \r must not show up as a character.
    QTest::newRow("line breaks") << QStringLiteral("ZYWT") << QStringLiteral("制动失灵\n喇叭不响\r\n灯光不亮\n") << 1 << 8.0;
    // 10923 repeats of 6 characters are 2 too many for 65536, so the end is cut off. The text must
    // stay at 8 pt or more although it does not fit.
    QTest::newRow("one field of 65536") << QStringLiteral("SGCL") << QStringLiteral("事故处理详情").repeated(10923).left(65536)
                                        << report::maximumPages << 8.0;
}

void OutputSheetTest::longValuesWrapAndRowsGrow()
{
    QFETCH(QString, column);
    QFETCH(QString, value);
    QFETCH(int, pages);
    QFETCH(double, smallest);
    ProgramFolder folder;
    // The column name is inserted into the statement because SQL parameters can stand for values
    // but not for names.
    DatabaseReader(folder.ledger())
        .exec(QStringLiteral("update tz set %1 = ? where ID = 3").arg(column), {value});
    const report::Sheet sheet = report::readTemplate(folder.reportTemplate());
    // One layout serves for the checks on geometry and for the PDF, so both speak of the same
    // pages.
    const report::Layout layout = report::layOut(sheet, storedRecord(folder, 3));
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
    // The breaks of the value go as well, since printedInBox returns the lines joined together.
    const QString whole = QString(value).remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
    const QString mark = report::truncationMark(value.size());
    // Tells from the printed text whether the value was cut, so a row need not say so itself.
    const bool complete = !printed.endsWith(mark);
    if (complete) {
        QCOMPARE(printed, whole);
    } else {
        // Takes the mark off first; what remains has to be the start of the value without a gap,
        // also across pages.
        QVERIFY(whole.startsWith(printed.chopped(mark.size())));
        QVERIFY2(printed.size() > 2000, qPrintable(QString::number(printed.size())));
    }
    // Another reader finds the same text in the PDF.
    const QString text = renderedText(layout, m_out.filePath(QStringLiteral("long.pdf")));
    // A complete value must be in the PDF as a whole. Of a cut one the mark is looked for, as the
    // rest was compared in the layout.
    QVERIFY(text.contains(compact(complete ? whole : mark)));
    if (pages > 1) {
        for (int k = 0; k < pages; ++k) {
            const report::Page &page = layout.pages[size_t(k)];
            // The header is on every page, and so is the page's number.
            QVERIFY(std::any_of(page.boxes.begin(), page.boxes.end(),
                                [](const report::PlacedBox &b) { return b.shown.contains(QStringLiteral("使用登记表")); }));
            // The number starts at 1 while k starts at 0, so the last page reads the same number
            // twice: "第 2 页，共 2 页" when there are two.
            const QString number = QStringLiteral("第 %1 页，共 %2 页").arg(k + 1).arg(pages);
            // The page number belongs to no box of the template, which the layout expresses by an
            // index below 0.
            QVERIFY2(std::any_of(page.boxes.begin(), page.boxes.end(),
                                 [&](const report::PlacedBox &b) { return b.box < 0 && b.shown == number; }),
                     qPrintable(number));
            QVERIFY(text.contains(compact(number)));
        }
    }
}

void OutputSheetTest::everyFieldAtItsLongestStaysWithinTwoPages()
{
    ProgramFolder folder;
    const DatabaseReader reader(folder.ledger());
    QStringList columns;
    QVariantList values;
    // Name and value are added in the same pass, because the placeholders are filled in by
    // position.
    for (const QString &name : schema::formColumnNames()) {
        columns << name + QStringLiteral(" = ?");
        values << QStringLiteral("长").repeated(65536);
    }
    reader.exec(QStringLiteral("update tz set %1 where ID = 2").arg(columns.join(QStringLiteral(", "))), values);
    const report::Sheet sheet = report::readTemplate(folder.reportTemplate());
    const report::Layout layout = report::layOut(sheet, storedRecord(folder, 2));
    // Shows that a mark gets as far as the PDF; which fields carry it is checked in the layout
    // below.
    QVERIFY(renderedText(layout, m_out.filePath(QStringLiteral("every.pdf"))).contains(compact(report::truncationMark(65536))));
    verifyNothingClipped(layout);
    QVERIFY(layout.pages.size() <= size_t(report::maximumPages));
    // Every field says that it was cut.
    for (const QString &name : schema::formColumnNames()) {
        // Asked first because boxShowing aborts the program when a column has no box.
        if (sheet.fieldNames().contains(name))
            QVERIFY2(printedInBox(layout, boxShowing(sheet, name)).endsWith(report::truncationMark(65536)),
                     qPrintable(name));
    }
}

void OutputSheetTest::rareCharactersHaveGlyphs()
{
    ProgramFolder folder;
    // Extension B characters in a person's name, and emoji.
    const QString name = QStringLiteral("王\U00020BB7\U0002A6A5、陳\U00020000 😀🚗");
    DatabaseReader(folder.ledger()).exec(QStringLiteral("update tz set SBCZRY = ? where ID = 1"), {name});
    const report::Sheet sheet = report::readTemplate(folder.reportTemplate());
    const report::Layout layout = report::layOut(sheet, storedRecord(folder, 1));
    const int box = boxShowing(sheet, QStringLiteral("SBCZRY"));
    for (const report::PlacedBox &placed : layout.pages[0].boxes) {
        if (placed.box != box)
            continue;
        // The name must be placed whole on page one; a wrapped name would contain a line separator
        // and differ.
        QCOMPARE(placed.shown, name);
        // Fonts are changed within a text when one lacks a character, which starts a new glyph
        // run. The glyphs are therefore checked run by run, and the message names the run's font.
        for (const QGlyphRun &run : layout.texts[size_t(placed.layout)]->glyphRuns()) {
            for (const quint32 glyph : run.glyphIndexes())
                QVERIFY2(glyph != 0, qPrintable(run.rawFont().familyName()));
        }
    }
    // The PDF embeds the fonts that have them, and its other text reads back
    // as before. (Qt's PDF writer maps no character beyond U+FFFF back to
    // text, so readers find the glyphs but not those characters.)
    const QString pdf = m_out.filePath(QStringLiteral("rare.pdf"));
    const QString text = renderedText(layout, pdf);
    QVERIFY(text.contains(compact(sheetTitle)));
    // The label 操作人员 stands directly before the name. 王, 、 and 陳 can be read back, so the search
    // leaves out what lies between them.
    QVERIFY2(text.contains(QStringLiteral("操作人员王")) && text.contains(QStringLiteral("、陳")), qPrintable(text.left(400)));
    QProcess fonts;
    // An external tool lists the fonts in the file. It has to be installed, or the wait below
    // returns false.
    fonts.start(QStringLiteral("pdffonts"), {pdf});
    QVERIFY(fonts.waitForFinished(30000) && fonts.exitCode() == 0);
    const QString embedded = QString::fromUtf8(fonts.readAllStandardOutput());
    // These two families have to be installed on the test machine and chosen as fallback for the
    // characters above.
    QVERIFY2(embedded.contains(QStringLiteral("HanaMin")) && embedded.contains(QStringLiteral("Symbola")),
             qPrintable(embedded));
}

void OutputSheetTest::otherPaperKeepsTheSheetWhole_data()
{
    // An int instead of the enum; the test casts it back.
    QTest::addColumn<int>("size");
    QTest::addColumn<bool>("landscape");
    QTest::newRow("A4 landscape") << int(QPageSize::A4) << true;
    QTest::newRow("A5 portrait") << int(QPageSize::A5) << false;
    QTest::newRow("Letter landscape") << int(QPageSize::Letter) << true;
}

void OutputSheetTest::otherPaperKeepsTheSheetWhole()
{
    QFETCH(int, size);
    QFETCH(bool, landscape);
    ProgramFolder folder;
    const report::Sheet sheet = report::readTemplate(folder.reportTemplate());
    const QString pdf = m_out.filePath(QStringLiteral("paper.pdf"));
    {
        QPdfWriter writer(pdf);
        // Zero margins make the whole paper available, and the sheet has to fit papers of other
        // proportions than its own.
        writer.setPageLayout(QPageLayout(QPageSize(QPageSize::PageSizeId(size)),
                                         landscape ? QPageLayout::Landscape : QPageLayout::Portrait, QMarginsF()));
        report::render(sheet, storedRecord(folder, 4), {writer, {}, pdf});
    }

    // Each word's box as another reader finds it lies on the page.
    QProcess process;
    // The -bbox option gives page size and word rectangles as HTML, and "-" as output name sends
    // it to standard output.
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-bbox"), pdf, QStringLiteral("-")});
    QVERIFY(process.waitForFinished(30000) && process.exitCode() == 0);
    const QString html = QString::fromUtf8(process.readAllStandardOutput());
    const QRegularExpression pageSize(QStringLiteral("<page width=\"([0-9.]+)\" height=\"([0-9.]+)\""));
    const QRegularExpressionMatch paper = pageSize.match(html);
    QVERIFY(paper.hasMatch());
    const double width = paper.captured(1).toDouble();
    const double height = paper.captured(2).toDouble();
    // Confirms that the paper was really turned: width exceeds height in the two landscape rows
    // and not for A5 portrait.
    QCOMPARE(width > height, landscape);
    // Captures left, top, right, bottom and the word. The minus sign is accepted so that a word
    // outside the paper is caught by the check and not lost by the pattern.
    const QRegularExpression word(QStringLiteral("xMin=\"([-0-9.]+)\" yMin=\"([-0-9.]+)\" xMax=\"([-0-9.]+)\" "
                                                 "yMax=\"([-0-9.]+)\">([^<]*)</word>"));
    int words = 0;
    QString text;
    for (auto it = word.globalMatch(html); it.hasNext(); ++words) {
        const QRegularExpressionMatch m = it.next();
        QVERIFY2(m.captured(1).toDouble() >= 0 && m.captured(2).toDouble() >= 0 && m.captured(3).toDouble() <= width
                     && m.captured(4).toDouble() <= height,
                 qPrintable(m.captured(0)));
        // The words are strung together without blanks, as in compact, so a heading split into
        // words is found in one piece.
        text += m.captured(5);
    }
    // Makes sure that words were found; with none, the loop above would have passed without a
    // check.
    QVERIFY(words > 50);
    QVERIFY(text.contains(compact(sheetTitle)));
    QVERIFY(text.contains(QStringLiteral("登记人员")));
}

void OutputSheetTest::pdfNameIsTheDevicesAndSafe_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("name");
    const QString title = QStringLiteral("场(厂)内专用机动车辆使用登记表_");
    QTest::newRow("registration code") << QStringLiteral("52204401202400200004") << title + "52204401202400200004.pdf";
    // The ID from the record, 7, replaces a missing code, and likewise one made of spaces.
    QTest::newRow("no code: the ID") << QString() << title + "7.pdf";
    QTest::newRow("only spaces: the ID") << QStringLiteral("   ") << title + "7.pdf";
    // No character is dropped: two dots, a slash, two dots and a slash give six underscores, and
    // the next slash one more.
    QTest::newRow("a path") << QStringLiteral("../../etc/passwd") << title + "______etc_passwd.pdf";
    QTest::newRow("Windows path") << QStringLiteral("C:\\Windows\\x") << title + "C__Windows_x.pdf";
    // Tab, line feed and U+202E, which reverses the reading direction, are replaced like the dot
    // before exe, so the name keeps one extension.
    QTest::newRow("control and direction characters")
        << QStringLiteral("A\tB\nC\u202Efdp.exe") << title + "A_B_C_fdp_exe.pdf";
    QTest::newRow("reserved characters") << QStringLiteral("a*b?c\"d<e>f|g") << title + "a_b_c_d_e_f_g.pdf";
    // The code is cut to 64 of its 300 characters; title and .pdf are not counted in that.
    QTest::newRow("very long") << QStringLiteral("码").repeated(300) << title + QStringLiteral("码").repeated(64) + ".pdf";
}

void OutputSheetTest::pdfNameIsTheDevicesAndSafe()
{
    QFETCH(QString, code);
    QFETCH(QString, name);
    // A record made by hand with the two columns is enough, so neither ledger nor template is
    // needed.
    QCOMPARE(report::pdfFileName(Record({QStringLiteral("ID"), QStringLiteral("SBZCDB")}, {qint64(7), code})), name);
}

// The moc include has to follow the class, because the Q_OBJECT class is defined in this source
// file.
LUTING_PAINT_TEST_MAIN(OutputSheetTest)
#include "output_sheet_test.moc"

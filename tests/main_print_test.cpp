/*
 * Runs the main window's print button end to end and checks the text of the PDF that comes out,
 * the dialogs recorded on the way, or both. A test builds its own TestProgram, changes the ledger
 * or the template on disk, then goes through printedText, which selects a row, clicks and reads
 * the file back. An empty result there means no PDF appeared, and the recorded dialogs tell
 * whether an error was reported. The last test also calls exportPdf directly, with a layout made
 * from the same template and a stored record, to go through the questions asked before a file is
 * replaced.
 */
#include "device_list_model.h"
#include "ledger_rows.h"
#include "record.h"
#include "report_render.h"
#include "report_template.h"
#include "sheet_support.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QPageLayout>
#include <QPrinter>
#include <QTableView>
#include <functional>

namespace {

// Prints the device of this ID as the user would: select its row, press the button.
QString printedText(TestProgram &program, qint64 id, const QString &pdf)
{
    // Tests print to the same path more than once. Without this, a failed print would find the
    // earlier PDF still there and return its text as if it had worked.
    QFile::remove(pdf);
    // Set before the click, since the preview runs inside Button4Click and has to know by then
    // where its PDF goes.
    program.dialogs.previewPdf = pdf;
    program.selectRow(program.rowOf(id));
    program.window().Button4Click();
    return QFile::exists(pdf) ? pdfText(pdf) : QString();
}

} // namespace

// QTest keeps the data columns as QVariant, so addColumn and QFETCH compile for this type only
// once it is declared to the meta-type system.
Q_DECLARE_METATYPE(TemplateFault)

class MainPrintTest : public QObject
{
    Q_OBJECT

private slots:
    void sheetShowsTheSelectedDeviceAsStored();
    void changedTemplateTakesEffectAtTheNextPrint();
    void faultyTemplateIsToldAndNothingShown_data();
    void faultyTemplateIsToldAndNothingShown();
    void nothingIsPrintedWithoutADevice();
    void unwritablePdfIsTold();
    void pdfExportAsksBeforeReplacing();

private:
    // One directory serves the whole class and is deleted with the test object. Tests therefore
    // use file names of their own, so that no test finds another's output.
    QTemporaryDir m_out;
};

void MainPrintTest::sheetShowsTheSelectedDeviceAsStored()
{
    TestProgram program;
    TMainForm &w = program.window();
    const qint64 printed = 3;
    // Device 1 is ticked but not selected, so any of its values on the sheet would mean that the
    // ticks had been followed.
    const qint64 other = 1;
    // Ticks play no part, and the sheet shows the device as the ledger holds it now.
    w.listModel->setTicked(program.rowOf(other), true);
    DatabaseReader reader(program.folder.ledger());
    reader.exec(QStringLiteral("update tz set CCBH = ?, WXBYDW = ? where ID = ?"),
                {QStringLiteral("G2001-改"), QStringLiteral("白云机械维修服务有限公司第一分公司"), printed});

    const QString text = printedText(program, printed, m_out.filePath(QStringLiteral("sheet.pdf")));
    QCOMPARE(program.dialogs.shown.size(), 1);
    QCOMPARE(program.dialogs.shown[0].kind, QStringLiteral("preview"));
    QCOMPARE(program.dialogs.shown[0].caption, sheetTitle);
    QVERIFY(text.contains(compact(sheetTitle)));

    // The area, category and variety by their names (codes 440111, 5200, 5210).
    for (const QString &name : {QStringLiteral("白云区"), QStringLiteral("非公路用旅游观光车辆"), QStringLiteral("观光车")})
        QVERIFY2(text.contains(name), qPrintable(name));
    // The five values of device 1 must be non-empty and differ from those of device 3: contains()
    // is true for an empty string, so a blank column here would fail the check below.
    const QVariantMap otherRow = reader.rows(QStringLiteral("select * from tz where ID = ?"), {other}).constFirst();
    for (const char *name : {"SBSYDW", "SBZCDB", "CNCLEDZH", "ZXJL", "BGSBH"})
        QVERIFY2(!text.contains(otherRow.value(QLatin1String(name)).toString()), name);

    // Printing must leave the list as it was, with both the selection and the tick in place.
    QCOMPARE(w.selectedRow(), program.rowOf(printed));
    QVERIFY(w.listModel->isTicked(program.rowOf(other)));
}

// Two prints in one running program with the template rewritten in between. A template kept in
// memory from the first print would bring 甲版 out again.
void MainPrintTest::changedTemplateTakesEffectAtTheNextPrint()
{
    TestProgram program;
    const QString pdf = m_out.filePath(QStringLiteral("changed.pdf"));
    // Field and data set names are matched without regard to case.
    writeFile(program.folder.reportTemplate(), sheetWith("甲版 [Dataset1.\"sbzcdb\"] [[备注]"));
    QString text = printedText(program, 4, pdf);
    // The bracketed field gives way to the registration code of device 4, while the doubled
    // bracket prints as a single one: [[备注] comes out as [备注]. The blank after 甲版 in the template
    // is absent from the text read back, so expected strings are written without it.
    QVERIFY(text.contains(QStringLiteral("甲版52204401202400200004[备注]")));

    writeFile(program.folder.reportTemplate(), sheetWith("乙版 [dataset1.\"SbSyDw\"]"));
    text = printedText(program, 4, pdf);
    QVERIFY(text.contains(QStringLiteral("乙版海珠湿地公园")));
    QVERIFY(!text.contains(QStringLiteral("甲版")));
    QVERIFY(program.dialogs.texts(QStringLiteral("error")).isEmpty());
}

// The spoil column is a step run on the template's path before printing, and told is a fragment
// the error message must contain. A new row needs only these two.
void MainPrintTest::faultyTemplateIsToldAndNothingShown_data()
{
    QTest::addColumn<TemplateFault>("spoil");
    QTest::addColumn<QString>("told");

    // Each fault the reader tells is checked where the template is read.
    QTest::newRow("missing") << TemplateFault([](const QString &path) { QVERIFY(QFile::remove(path)); })
                             << QStringLiteral("不存在");
    QTest::newRow("unknown field") << writes(sheetWith("[Dataset1.\"NOSUCH\"]")) << QStringLiteral("没有字段“NOSUCH”");
}

void MainPrintTest::faultyTemplateIsToldAndNothingShown()
{
    QFETCH(TemplateFault, spoil);
    QFETCH(QString, told);
    TestProgram program;
    const QString path = program.folder.reportTemplate();
    QFile shipped(path);
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    // The good bytes are kept so that the template can be put back later. The file is closed
    // before it is spoiled because Windows refuses to delete a file that is still open this way.
    const QByteArray good = shipped.readAll();
    shipped.close();
    spoil(path);

    const QString pdf = m_out.filePath(QStringLiteral("faulty.pdf"));
    QVERIFY(printedText(program, 2, pdf).isEmpty());
    const QStringList errors = program.dialogs.texts(QStringLiteral("error"));
    QCOMPARE(errors.size(), 1);
    // The message must name the template with the platform's own separators, so on Windows a path
    // with forward slashes would not match.
    QVERIFY2(errors[0].contains(QDir::toNativeSeparators(path)), qPrintable(errors[0]));
    QVERIFY2(errors[0].contains(told), qPrintable(errors[0]));
    QVERIFY(program.dialogs.texts(QStringLiteral("preview")).isEmpty());

    // Once the file is mended the next print works.
    writeFile(path, good);
    // The recorded dialogs pile up, so the error of the first attempt has to go before the absence
    // of errors can be checked.
    program.dialogs.clear();
    QVERIFY(printedText(program, 2, pdf).contains(QStringLiteral("51104401202400100002")));
    QVERIFY(program.dialogs.texts(QStringLiteral("error")).isEmpty());
}

void MainPrintTest::nothingIsPrintedWithoutADevice()
{
    TestProgram program;
    TMainForm &w = program.window();
    // Set by hand because printedText would select a row, and the first click here has to happen
    // with none selected.
    program.dialogs.previewPdf = m_out.filePath(QStringLiteral("none.pdf"));
    // A tick alone does not count as a choice: with the selection cleared, the click must end
    // without any dialog, not even an error.
    w.listModel->setTicked(0, true);
    w.ListView1->clearSelection();
    w.Button4Click();
    QVERIFY(program.dialogs.shown.isEmpty());

    // A device deleted by another program since the list was filled is told, not printed.
    program.selectRow(program.rowOf(5));
    DatabaseReader(program.folder.ledger()).exec(QStringLiteral("delete from tz where ID = 5"));
    w.Button4Click();
    QCOMPARE(program.dialogs.texts(QStringLiteral("error")).size(), 1);
    QVERIFY(program.dialogs.texts(QStringLiteral("preview")).isEmpty());
    // Covers both clicks, since they share this path.
    QVERIFY(!QFile::exists(program.dialogs.previewPdf));
}

void MainPrintTest::unwritablePdfIsTold()
{
    TestProgram program;
    // The folder is never created, so the PDF cannot be opened for writing. The removal at the
    // start of printedText just fails, without effect.
    const QString pdf = m_out.filePath(QStringLiteral("no such folder/sheet.pdf"));
    QVERIFY(printedText(program, 1, pdf).isEmpty());
    const QStringList errors = program.dialogs.texts(QStringLiteral("error"));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors[0].contains(QDir::toNativeSeparators(pdf)), qPrintable(errors[0]));
}

void MainPrintTest::pdfExportAsksBeforeReplacing()
{
    TestProgram program;
    // Only the file name proposed by the preview is wanted here, so the printed text is ignored.
    printedText(program, 4, m_out.filePath(QStringLiteral("preview.pdf")));
    const QString proposed = program.dialogs.shown.constFirst().text;
    // The proposed name ends in an underscore and the registration code of device 4, which keeps
    // the files of different devices apart.
    QCOMPARE(proposed, QStringLiteral("场(厂)内专用机动车辆使用登记表_52204401202400200004.pdf"));

    const report::Sheet sheet = report::readTemplate(program.folder.reportTemplate());
    const report::Layout layout = report::layOut(sheet, storedRecord(program.folder, 4));
    // The layout is captured by reference, so paint may be called only while layout is alive, as
    // it is for the three exports below.
    const auto paint = [&layout](QPrinter &printer) {
        report::render(layout, report::Target::printer(printer));
    };
    const QString earlier = m_out.filePath(QStringLiteral("earlier.pdf"));
    writeFile(earlier, "the previous device's sheet");

    // No: another name is asked for; cancelling that leaves the file alone.
    program.dialogs.clear();
    // Only one answer is queued. The first save dialog returns the existing file, the question is
    // answered with no, and the second save dialog finds no answer left, which counts as
    // cancelling.
    program.dialogs.saveAnswers = {earlier};
    program.dialogs.questionAnswers = {false};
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
    // Identical bytes show that the file was not emptied or rewritten before the user had agreed.
    QCOMPARE(kept.readAll(), QByteArray("the previous device's sheet"));
    kept.close();

    program.dialogs.clear();
    program.dialogs.saveAnswers = {earlier};
    program.dialogs.questionAnswers = {true};
    // With yes, the chosen path is returned and the plain text has become a PDF that holds the
    // device's code.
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

// The moc file has to be included below because the class with Q_OBJECT is defined in this source
// file and not in a header.
LUTING_TEST_MAIN(MainPrintTest)
#include "main_print_test.moc"

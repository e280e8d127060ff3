#include "device_list_model.h"
#include "report_template.h"
#include "schema.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTableView>
#include <functional>

namespace {

const QString sheetTitle = QStringLiteral("场(厂)内专用机动车辆使用登记表");

QString compact(QString text)
{
    return text.remove(QRegularExpression(QStringLiteral("\\s")));
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray sheetWith(const QByteArray &boxText)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sheet version=\"1\">\n"
           "  <box x=\"15\" y=\"15\" w=\"180\" h=\"10\">"
        + boxText + "</box>\n</sheet>\n";
}

// How a row spoils the report template at this path.
using TemplateFault = std::function<void(const QString &path)>;

TemplateFault writes(const QByteArray &content)
{
    return [content](const QString &path) { writeFile(path, content); };
}

// Prints the device of this ID as the user would: select its row, press the button.
QString printedText(TestProgram &program, qint64 id, const QString &pdf)
{
    QFile::remove(pdf);
    program.dialogs.previewPdf = pdf;
    program.selectRow(program.rowOf(id));
    program.window().Button4Click();
    return QFile::exists(pdf) ? pdfText(pdf) : QString();
}

} // namespace

Q_DECLARE_METATYPE(TemplateFault)

class OutputPrintTest : public QObject
{
    Q_OBJECT

private slots:
    void sheetShowsTheSelectedDeviceAsStored();
    void changedTemplateTakesEffectAtTheNextPrint();
    void faultyTemplateIsToldAndNothingShown_data();
    void faultyTemplateIsToldAndNothingShown();
    void nothingIsPrintedWithoutADevice();
    void unwritablePdfIsTold();

private:
    QTemporaryDir m_out;
};

void OutputPrintTest::sheetShowsTheSelectedDeviceAsStored()
{
    TestProgram program;
    TMainForm &w = program.window();
    const qint64 printed = 3;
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

    // The shipped sheet shows every column the registration form keeps.
    const QStringList shown = report::readTemplate(program.folder.reportTemplate()).fieldNames();
    for (const QString &name : schema::formColumnNames() + QStringList{QStringLiteral("ID")})
        QVERIFY2(shown.contains(name), qPrintable(name));
    const QVariantMap stored = reader.rows(QStringLiteral("select * from tz where ID = ?"), {printed}).constFirst();
    for (const QString &name : shown) {
        const QString value = compact(stored.value(name).toString());
        QVERIFY2(text.contains(value), qPrintable(name + QStringLiteral(": ") + value));
    }
    QVERIFY(text.contains(QStringLiteral("G2001-改")));
    const QVariantMap otherRow = reader.rows(QStringLiteral("select * from tz where ID = ?"), {other}).constFirst();
    for (const char *name : {"SBSYDW", "SBZCDB", "CNCLEDZH", "ZXJL", "BGSBH"})
        QVERIFY2(!text.contains(otherRow.value(QLatin1String(name)).toString()), name);

    QCOMPARE(w.selectedRow(), program.rowOf(printed));
    QVERIFY(w.listModel->isTicked(program.rowOf(other)));
}

void OutputPrintTest::changedTemplateTakesEffectAtTheNextPrint()
{
    TestProgram program;
    const QString pdf = m_out.filePath(QStringLiteral("changed.pdf"));
    // Field and data set names are matched without regard to case.
    writeFile(program.folder.reportTemplate(), sheetWith("甲版 [Dataset1.\"sbzcdb\"] [[备注]"));
    QString text = printedText(program, 4, pdf);
    QVERIFY(text.contains(QStringLiteral("甲版52204401202400200004[备注]")));

    writeFile(program.folder.reportTemplate(), sheetWith("乙版 [dataset1.\"SbSyDw\"]"));
    text = printedText(program, 4, pdf);
    QVERIFY(text.contains(QStringLiteral("乙版海珠湿地公园")));
    QVERIFY(!text.contains(QStringLiteral("甲版")));
    QVERIFY(program.dialogs.texts(QStringLiteral("error")).isEmpty());
}

void OutputPrintTest::faultyTemplateIsToldAndNothingShown_data()
{
    QTest::addColumn<TemplateFault>("spoil");
    QTest::addColumn<QString>("told");

    QTest::newRow("missing") << TemplateFault([](const QString &path) { QVERIFY(QFile::remove(path)); })
                             << QStringLiteral("不存在");
    QTest::newRow("empty") << writes(QByteArray()) << QStringLiteral("不是正确的 XML");
    QTest::newRow("broken syntax") << writes(QByteArray("<sheet><box x=\"1\" y=\"1\" w=\"9\" h=\"5\">甲</sheet>"))
                                   << QStringLiteral("不是正确的 XML");
    QTest::newRow("another format") << writes(QByteArray("<report><page/></report>")) << QStringLiteral("应以 <sheet> 开始");
    QTest::newRow("unknown field") << writes(sheetWith("[Dataset1.\"NOSUCH\"]")) << QStringLiteral("没有字段“NOSUCH”");
    QTest::newRow("unknown data set") << writes(sheetWith("[Dataset2.\"SBSYDW\"]")) << QStringLiteral("没有数据集“Dataset2”");
    QTest::newRow("unclosed field") << writes(sheetWith("[Dataset1.\"SBSYDW\"")) << QStringLiteral("没有配对的“]”");
    QTest::newRow("field without quotes") << writes(sheetWith("[Dataset1.SBSYDW]")) << QStringLiteral("看不懂字段");
    QTest::newRow("unknown attribute")
        << writes(QByteArray("<sheet><box x=\"1\" y=\"1\" w=\"9\" h=\"5\" colour=\"red\">甲</box></sheet>"))
        << QStringLiteral("没有属性“colour”");
    QTest::newRow("off the page") << writes(QByteArray("<sheet><box x=\"200\" y=\"1\" w=\"20\" h=\"5\">甲</box></sheet>"))
                                  << QStringLiteral("超出范围");
    QTest::newRow("not a number") << writes(QByteArray("<sheet><line x1=\"1\" y1=\"1\" x2=\"9mm\" y2=\"5\"/></sheet>"))
                                  << QStringLiteral("不是数字");
    QTest::newRow("entity declaration")
        << writes(QByteArray("<!DOCTYPE sheet [<!ENTITY a \"甲甲甲甲\">]><sheet><box x=\"1\" y=\"1\" w=\"9\" h=\"5\">&a;</box></sheet>"))
        << QStringLiteral("DOCTYPE");
    // A text editor that saves in the legacy code page.
    QTest::newRow("not UTF-8") << writes(sheetWith("\xca\xb9\xd3\xc3\xb5\xa5\xce\xbb")) << QStringLiteral("不是正确的 XML");
    QTest::newRow("huge") << writes(sheetWith(QByteArray(2 * 1024 * 1024, 'a'))) << QStringLiteral("过大");
}

void OutputPrintTest::faultyTemplateIsToldAndNothingShown()
{
    QFETCH(TemplateFault, spoil);
    QFETCH(QString, told);
    TestProgram program;
    const QString path = program.folder.reportTemplate();
    QFile shipped(path);
    QVERIFY(shipped.open(QIODevice::ReadOnly));
    const QByteArray good = shipped.readAll();
    shipped.close();
    spoil(path);

    const QString pdf = m_out.filePath(QStringLiteral("faulty.pdf"));
    QVERIFY(printedText(program, 2, pdf).isEmpty());
    const QStringList errors = program.dialogs.texts(QStringLiteral("error"));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors[0].contains(QDir::toNativeSeparators(path)), qPrintable(errors[0]));
    QVERIFY2(errors[0].contains(told), qPrintable(errors[0]));
    QVERIFY(program.dialogs.texts(QStringLiteral("preview")).isEmpty());

    // Once the file is mended the next print works.
    writeFile(path, good);
    program.dialogs.clear();
    QVERIFY(printedText(program, 2, pdf).contains(QStringLiteral("51104401202400100002")));
    QVERIFY(program.dialogs.texts(QStringLiteral("error")).isEmpty());
}

void OutputPrintTest::nothingIsPrintedWithoutADevice()
{
    TestProgram program;
    TMainForm &w = program.window();
    program.dialogs.previewPdf = m_out.filePath(QStringLiteral("none.pdf"));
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
    QVERIFY(!QFile::exists(program.dialogs.previewPdf));
}

void OutputPrintTest::unwritablePdfIsTold()
{
    TestProgram program;
    const QString pdf = m_out.filePath(QStringLiteral("no such folder/sheet.pdf"));
    QVERIFY(printedText(program, 1, pdf).isEmpty());
    const QStringList errors = program.dialogs.texts(QStringLiteral("error"));
    QCOMPARE(errors.size(), 1);
    QVERIFY2(errors[0].contains(QDir::toNativeSeparators(pdf)), qPrintable(errors[0]));
}

LUTING_TEST_MAIN(OutputPrintTest)
#include "output_print_test.moc"

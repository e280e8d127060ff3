/*
 * Draws label sheets into a PDF and reads them back with outside programs, so the drawing is
 * judged by what ends up on the page. The round trip gives every label an address and texts that
 * vary with its index, draws them, then counts the pages, decodes the codes and searches the
 * extracted text. One Layout goes to both the drawing and the reading, so the reader cuts its
 * areas by the same grid. Two smaller table tests cover how an address is joined and which layouts
 * must throw AppError.
 */
#include "app_error.h"
#include "core_support.h"
#include "labels.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPdfWriter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Names and values are paired by position, so a field added to one list belongs at the same place
// in the other. The round trip looks the texts up again by these names.
Record device(const QString &plate, const QString &code, const QString &internal, const QString &next)
{
    return Record({QStringLiteral("CNCLEDZH"), QStringLiteral("SBZCDB"), QStringLiteral("DWNBBH"), QStringLiteral("XCJYRQ")},
                  {plate, code, internal, next});
}

// The address an outside reader finds on each label, in order: each page
// rendered by pdftoppm, each label's area cut out as a phone would frame it
// and decoded by zbarimg.
QStringList decodedAddresses(const QString &pdf, const QString &folder, int count, const labels::Layout &layout)
{
    constexpr int dpi = 300;
    QProcess render;
    render.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QString::number(dpi), QStringLiteral("-png"),
                                               pdf, folder + QStringLiteral("/page")});
    // A program that cannot start also makes waitForFinished false. The message is returned as the
    // only address, so the caller's comparison fails and shows it.
    if (!render.waitForFinished(60000) || render.exitCode() != 0)
        return {QStringLiteral("pdftoppm failed: ") + QString::fromLocal8Bit(render.readAllStandardError())};
    // pdftoppm pads page numbers to one width within a document, so name order is page order. The
    // cut label.png in the same folder does not match the pattern.
    const QStringList pages = QDir(folder).entryList({QStringLiteral("page*.png")}, QDir::Files, QDir::Name);
    const int perPage = layout.onePerPage ? 1 : layout.columns * layout.rows;
    QStringList addresses;
    for (int i = 0; i < count; ++i) {
        // value() gives an empty name for a missing page instead of reading past the list. With 24
        // places to a sheet, label 24 is on page 24 / 24 = 1 at place 24 % 24 = 0.
        const QImage page(folder + QLatin1Char('/') + pages.value(i / perPage));
        const QRectF area = labels::labelArea(i % perPage, layout);
        // labelArea is in millimetres, and an inch is 25.4 of them: a width of 70 becomes 70 * 300
        // / 25.4, about 827 pixels.
        const QRect pixels(QRectF(area.topLeft() * dpi / 25.4, area.size() * dpi / 25.4).toRect());
        const QString cut = folder + QStringLiteral("/label.png");
        page.copy(pixels).save(cut);
        QProcess decode;
        decode.start(QStringLiteral("zbarimg"), {QStringLiteral("-q"), QStringLiteral("--raw"), cut});
        decode.waitForFinished(60000);
        // zbarimg ends each code with a newline, which is trimmed. Two codes in one area would
        // stay joined by a newline and match no address.
        addresses << QString::fromUtf8(decode.readAllStandardOutput()).trimmed();
    }
    return addresses;
}

int pdfPages(const QString &pdf)
{
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {pdf});
    info.waitForFinished(30000);
    const QRegularExpressionMatch match =
        QRegularExpression(QStringLiteral("Pages:\\s+(\\d+)")).match(QString::fromUtf8(info.readAllStandardOutput()));
    // -1 equals no expected page count, so a failed pdfinfo fails the comparison.
    return match.hasMatch() ? match.captured(1).toInt() : -1;
}

} // namespace

class OutputLabelsTest : public QObject
{
    Q_OBJECT

private slots:
    void checkAddressJoinsBaseAndToken_data()
    {
        QTest::addColumn<QString>("base");
        QTest::addColumn<QString>("expected");
        QTest::newRow("bare") << "http://10.1.2.3:8080" << "http://10.1.2.3:8080/d/tok";
        QTest::newRow("slash") << "https://check.plant/" << "https://check.plant/d/tok";
        // More than one trailing slash has to go, not just the last.
        QTest::newRow("slashes") << "https://check.plant//" << "https://check.plant/d/tok";
    }
    void checkAddressJoinsBaseAndToken()
    {
        QFETCH(QString, base);
        QFETCH(QString, expected);
        QCOMPARE(labels::checkAddress(base, QStringLiteral("tok")), expected);
    }

    // Every label of a grid and of one per page reads back, through outside
    // readers, as its device's address and texts; a second sheet starts
    // after 24 labels.
    void labelsReadBackAsAddressesAndTexts_data()
    {
        QTest::addColumn<bool>("onePerPage");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("pages");
        QTest::newRow("grid 3x8, two sheets") << false << 25 << 2;
        QTest::newRow("one per page") << true << 3 << 3;
    }
    void labelsReadBackAsAddressesAndTexts()
    {
        QFETCH(bool, onePerPage);
        QFETCH(int, count);
        QFETCH(int, pages);
        QTemporaryDir dir;
        std::vector<labels::Label> sheet;
        QStringList expected;
        for (int i = 0; i < count; ++i) {
            // The index is padded to two digits, so the token keeps its 24 characters and a label
            // read at the wrong place shows up as a different address.
            const QString address = labels::checkAddress(QStringLiteral("http://192.168.10.20:8088"),
                                                         QStringLiteral("Zk3q-Tr%1_x9AbCdEfGhIjKl").arg(i, 2, 10, QLatin1Char('0')));
            // i % 28 + 1 keeps the day between 01 and 28, a real date for any count.
            sheet.push_back({address, device(QStringLiteral("粤A%1叉").arg(1000 + i), QStringLiteral("5110440120240010%1").arg(1000 + i),
                                             QStringLiteral("NB-%1").arg(i), QStringLiteral("2027/03/%1").arg(i % 28 + 1, 2, 10, QLatin1Char('0')))});
            expected << address;
        }
        labels::Layout layout;
        layout.onePerPage = onePerPage;
        layout.labelSize = QSizeF(70, 50);
        QCOMPARE(labels::pageCount(count, layout), pages);
        const QString pdf = dir.filePath(QStringLiteral("labels.pdf"));
        {
            // The inner block destroys the writer, so the file is finished before other programs
            // open it.
            QPdfWriter writer(pdf);
            labels::draw(writer, sheet, layout);
        }
        QCOMPARE(pdfPages(pdf), pages);
        QCOMPARE(decodedAddresses(pdf, dir.path(), count, layout), expected);

        const QString text = pdfText(pdf);
        for (const labels::Label &label : sheet) {
            // Caption and value are searched as one string, so a value printed behind another
            // caption is not accepted.
            QVERIFY2(text.contains(QStringLiteral("车辆牌照：") + label.device.text(QStringLiteral("CNCLEDZH"))), qPrintable(text.left(400)));
            QVERIFY(text.contains(QStringLiteral("设备注册代码：") + label.device.text(QStringLiteral("SBZCDB"))));
            QVERIFY(text.contains(QStringLiteral("单位内部编号：") + label.device.text(QStringLiteral("DWNBBH"))));
            QVERIFY(text.contains(QStringLiteral("下次检验日期：") + label.device.text(QStringLiteral("XCJYRQ"))));
        }
    }

    void layoutsWithoutRoomAreRefused_data()
    {
        QTest::addColumn<bool>("onePerPage");
        QTest::addColumn<int>("columns");
        QTest::addColumn<QSizeF>("size");
        QTest::newRow("no columns") << false << 0 << QSizeF(60, 40);
        QTest::newRow("tiny label") << true << 3 << QSizeF(5, 40);
    }
    void layoutsWithoutRoomAreRefused()
    {
        QFETCH(bool, onePerPage);
        QFETCH(int, columns);
        QFETCH(QSizeF, size);
        QTemporaryDir dir;
        QPdfWriter writer(dir.filePath(QStringLiteral("labels.pdf")));
        labels::Layout layout;
        layout.onePerPage = onePerPage;
        layout.columns = columns;
        layout.labelSize = size;
        // The writer is built outside the macro, so the exception has to come from draw or its
        // arguments; another exception type fails too.
        QVERIFY_THROWS_EXCEPTION(AppError, labels::draw(writer, {{QStringLiteral("http://a/d/b"), device({}, {}, {}, {})}}, layout));
    }
};

// Painting text needs Qt's font support, which a QCoreApplication does not provide.
LUTING_TEST_MAIN_WITH(QGuiApplication, initialiseCoreTestApplication, OutputLabelsTest)
#include "output_labels_test.moc"

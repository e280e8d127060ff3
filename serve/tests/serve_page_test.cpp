/*
 * Takes one check through the whole system: a script drives a browser against a running service,
 * then the ledger and the program's own list are asked what arrived. The ledger is read only after
 * the browser has ended, and the service is stopped before the window opens. CheckLedger supplies
 * the database, label token and drivers that all the steps share.
 */
#include "device_list_model.h"
#include "serve_support.h"
#include "test_support.h"

#include <QFileInfo>
#include <QImage>
#include <QRandomGenerator>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class ServePageTest : public QObject
{
    Q_OBJECT

private slots:
    // A phone's browser opens the label's address: expired and unlinked
    // drivers are refused, the driver records a check with one abnormal
    // stop item and a camera's photo too large to send as it is, which the
    // page makes smaller; the page then says 禁止使用, and the program's
    // list on the same ledger 停用待修.
    void driverRecordsACheckFromThePhone()
    {
        CheckLedger ledger;
        QTemporaryDir dir;
        const QString photo = dir.filePath(QStringLiteral("brake.jpg"));
        // As a camera's: 12 megapixels of shades with grain, stored finely.
        QImage image(4000, 3000, QImage::Format_RGB32);
        // The fixed seed gives the same picture on every run.
        QRandomGenerator grain(7);
        for (int y = 0; y < image.height(); ++y) {
            auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const int g = int(grain.bounded(24));
                // No channel overflows a byte: the shades reach 199 and the 40 pixel chequerboard
                // 120, with at most 23 of grain on top, so 222 is the highest value.
                line[x] = qRgb(x * 200 / image.width() + g, y * 200 / image.height() + g, ((x / 40) ^ (y / 40)) % 2 * 120 + g);
            }
        }
        QVERIFY(image.save(photo, "JPEG", 100));
        // Guards the premise: a photo already under the 2 MiB checked below would not show that
        // the page shrinks it.
        QVERIFY(QFileInfo(photo).size() > 3 * 1024 * 1024);

        // Port 0 lets the system pick a free port; address() then tells which one.
        ServiceProcess service({QStringLiteral("--ledger"), ledger.folder.ledger(), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
        QVERIFY2(service.started(), qPrintable(service.output()));
        QProcess browser;
        browser.setProcessChannelMode(QProcess::MergedChannels);
        browser.start(debianPython(),
                      {QStringLiteral(LUTING_SERVE_TESTS) + QStringLiteral("/check_page.py"), service.address() + QStringLiteral("d/") + ledger.token,
                       CheckLedger::driver(), CheckLedger::expiredDriver(), CheckLedger::unlinkedDriver(), CheckLedger::pin(), photo,
                       dir.filePath(QStringLiteral("profile"))});
        // Kept in a variable because the exit code says nothing useful about a browser that had to
        // be killed.
        const bool finished = browser.waitForFinished(180000);
        if (!finished)
            browser.kill();
        const QString said = QString::fromUtf8(browser.readAll());
        QVERIFY2(finished && browser.exitCode() == 0, qPrintable(said + service.output()));

        DatabaseReader reader(ledger.folder.ledger());
        QCOMPARE(reader.scalar(QStringLiteral("select count(*) from daily_checks where device_id = 1")).toInt(), 1);
        QCOMPARE(reader.scalar(QStringLiteral("select count(*) from daily_check_items where result = '异常'")).toInt(), 1);
        // One comparison covers three columns, and a null in any of them would make the whole
        // string null.
        QCOMPARE(reader.scalar(QStringLiteral("select item || '/' || stops || '/' || note from defects where closed_at is null")).toString(),
                 QStringLiteral("制动/1/刹车偏软"));
        QCOMPARE(reader.scalar(QStringLiteral("select count(*) from fj where JLLX = 'daily_checks' and LX = 'JPEG'")).toInt(), 1);
        const qint64 stored = reader.scalar(QStringLiteral("select DX from fj where JLLX = 'daily_checks'")).toLongLong();
        // The lower bound catches a picture that was shrunk to almost nothing or cut short.
        QVERIFY2(stored > 10000 && stored <= 2 * 1024 * 1024, qPrintable(QString::number(stored)));
        // One for the expired and one for the unlinked driver; the accepted sign-in adds none.
        QCOMPARE(reader.scalar(QStringLiteral("select count(*) from sign_in_refusals")).toInt(), 2);
        QCOMPARE(service.terminate(), 0);

        ScriptedDialogs dialogs;
        TMainForm window(*ledger.data);
        window.show();
        window.KeysLoaded();
        // The row is found by device, so the list's sorting does not matter. The status was
        // written by another process, so the window has to take it from the ledger.
        const QModelIndex status = window.listModel->index(window.Query1.rowOf(CheckLedger::device), DeviceListModel::statusColumn());
        QCOMPARE(status.data().toString(), QStringLiteral("停用待修"));
    }
};

LUTING_TEST_MAIN(ServePageTest)
#include "serve_page_test.moc"

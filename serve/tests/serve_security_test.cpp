#include "check_service.h"
#include "daily_checks.h"
#include "http_server.h"
#include "program_settings.h"
#include "serve_support.h"

#include <QElapsedTimer>
#include <QImage>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

// The check service in this process on a free port of 127.0.0.1, its clock
// the test's, reached by curl over real HTTP.
class Running
{
public:
    explicit Running(CheckLedger &ledger, http::Options options = {})
        : service(*ledger.data, [this] { return now; }),
          server(std::move(options), [this](const http::Request &request) { return service.handle(request); })
    {
        service.log = [this](const QString &line) { log << line; };
        server.start();
    }
    QString url(const QString &path) const { return server.address() + path.mid(1); }
    QString page(const QString &token) const { return url(QStringLiteral("/d/") + token); }

    // Signs in from the device's page; the reply of the sign-in.
    Reply signIn(const QString &token, const QString &certificate, const QString &pin)
    {
        const Reply shown = fetch(page(token));
        return fetch(page(token) + QStringLiteral("/signin"),
                     {{QStringLiteral("csrf"), csrfOf(shown.body)}, {QStringLiteral("certificate"), certificate}, {QStringLiteral("pin"), pin}});
    }

    QDateTime now = CheckLedger::now();
    QStringList log;
    CheckService service;
    http::Server server;
};

class ServeSecurityTest : public QObject
{
    Q_OBJECT

    qint64 count(CheckLedger &ledger, const QString &table)
    {
        return DatabaseReader(ledger.folder.ledger()).scalar(QStringLiteral("select count(*) from ") + table).toLongLong();
    }

private slots:
    // Nothing tells a renewed label, a made-up token or any other address
    // apart from each other.
    void everyAddressNotALabelAnswersAlike()
    {
        CheckLedger ledger;
        Running running(ledger);
        const QString old = ledger.token;
        const QString renewed = dailyChecks::renewLabelToken(*ledger.data, CheckLedger::device);
        QVERIFY(renewed != old);
        QCOMPARE(renewed.size(), 24);
        QCOMPARE(fetch(running.page(renewed)).status, 200);

        const Reply invalid = fetch(running.page(old));
        QCOMPARE(invalid.status, 404);
        QVERIFY(invalid.body.contains("标签无效"));
        for (const QString &path : {QStringLiteral("/d/AAAAAAAAAAAAAAAAAAAAAAAA"), QStringLiteral("/"), QStringLiteral("/d/1"),
                                    QStringLiteral("/d/") + renewed + QStringLiteral("/other"), QStringLiteral("/d/") + old + QStringLiteral("/signin"),
                                    QStringLiteral("/d/%27%20or%201=1--AAAAAAAAAA")}) {
            const Reply reply = fetch(running.url(path), path.endsWith(QLatin1String("signin")) ? QList<std::pair<QString, QString>>{{QStringLiteral("pin"), QStringLiteral("1")}} : QList<std::pair<QString, QString>>{});
            QCOMPARE(reply.status, invalid.status);
            QCOMPARE(reply.body, invalid.body);
        }
    }

    // The session is a random HttpOnly, SameSite=Strict cookie of the one
    // device's page, gone after 15 minutes; no log line holds it or the PIN.
    void sessionIsBoundToTheDeviceAndExpires()
    {
        CheckLedger ledger;
        Running running(ledger);
        const Reply signedIn = running.signIn(ledger.token, CheckLedger::driver(), CheckLedger::pin());
        QCOMPARE(signedIn.status, 303);
        const QString setCookie = signedIn.headers.value(QStringLiteral("set-cookie"));
        for (const QString &part : {QStringLiteral("HttpOnly"), QStringLiteral("SameSite=Strict"), QStringLiteral("Path=/d/") + ledger.token,
                                    QStringLiteral("Max-Age=900")})
            QVERIFY2(setCookie.contains(part), qPrintable(setCookie));
        QVERIFY(!setCookie.contains(QLatin1String("Secure")));
        const QString cookie = sessionOf(signedIn);
        QVERIFY(cookie.size() >= 43);

        QVERIFY(fetch(running.page(ledger.token), {}, cookie).body.contains("提交"));
        QVERIFY(fetch(running.page(ledger.token), {}, cookie).body.contains("张三"));
        // Another device's page does not know the cookie.
        QVERIFY(fetch(running.page(ledger.otherToken), {}, cookie).body.contains("id=\"signin\""));
        running.now = running.now.addSecs(14 * 60);
        QVERIFY(fetch(running.page(ledger.token), {}, cookie).body.contains("提交"));
        running.now = running.now.addSecs(61);
        QVERIFY(fetch(running.page(ledger.token), {}, cookie).body.contains("id=\"signin\""));

        const QString log = running.log.join(QLatin1Char('\n'));
        QVERIFY(!log.isEmpty());
        QVERIFY(!log.contains(cookie));
        QVERIFY(!log.contains(CheckLedger::pin()));
        QVERIFY(!log.contains(ledger.token));
    }

    // A form without its own token, with another page's or with an old one
    // is refused, and nothing is stored.
    void formsNeedTheirToken()
    {
        CheckLedger ledger;
        Running running(ledger);
        const QString signin = running.page(ledger.token) + QStringLiteral("/signin");
        const QString otherCsrf = csrfOf(fetch(running.page(ledger.otherToken)).body);
        const QString oldCsrf = csrfOf(fetch(running.page(ledger.token)).body);
        running.now = running.now.addSecs(15 * 60);
        for (const QString &csrf : {QString(), otherCsrf, oldCsrf, QStringLiteral("AAAA")}) {
            const Reply reply = fetch(signin, {{QStringLiteral("csrf"), csrf}, {QStringLiteral("certificate"), CheckLedger::driver()},
                                               {QStringLiteral("pin"), CheckLedger::pin()}});
            QCOMPARE(reply.status, 403);
            QVERIFY(sessionOf(reply).isEmpty());
        }

        const QString cookie = sessionOf(running.signIn(ledger.token, CheckLedger::driver(), CheckLedger::pin()));
        QVERIFY(!cookie.isEmpty());
        QList<std::pair<QString, QString>> answers{{QStringLiteral("csrf"), otherCsrf}};
        for (const dailyChecks::ChecklistItem &item : dailyChecks::checklist(*ledger.data, QString()))
            answers.append({QStringLiteral("r%1").arg(item.position), QStringLiteral("正常")});
        QCOMPARE(fetch(running.page(ledger.token) + QStringLiteral("/check"), answers, cookie).status, 403);
        QCOMPARE(count(ledger, QStringLiteral("daily_checks")), 0);
    }

    // Five wrong PINs for a certificate, or from one address, make the next
    // try wait, the right PIN too, until 15 minutes after the first.
    void theSixthTryWaits()
    {
        CheckLedger ledger;
        Running running(ledger);
        for (int i = 0; i < 5; ++i) {
            QCOMPARE(running.signIn(ledger.token, CheckLedger::driver(), QStringLiteral("13579%1").arg(i)).status, 401);
            running.now = running.now.addSecs(60);
        }
        const Reply waiting = running.signIn(ledger.token, CheckLedger::driver(), CheckLedger::pin());
        QCOMPARE(waiting.status, 429);
        QVERIFY(sessionOf(waiting).isEmpty());
        QVERIFY(QString::fromUtf8(waiting.body).contains(QStringLiteral("10分钟后再试")));
        // The address waits as well, whichever certificate it tries.
        QCOMPARE(running.signIn(ledger.token, CheckLedger::unlinkedDriver(), CheckLedger::pin()).status, 429);
        running.now = CheckLedger::now().addSecs(15 * 60);
        QCOMPARE(running.signIn(ledger.token, CheckLedger::driver(), CheckLedger::pin()).status, 303);
    }

    // An unknown certificate reads as a wrong PIN; a driver who may not
    // drive the vehicle is told why, and the refusal is kept.
    void refusedDriversAreToldAndLogged_data()
    {
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("told");
        QTest::newRow("expired") << CheckLedger::expiredDriver() << 403 << "作业人员证已过期";
        QTest::newRow("not linked") << CheckLedger::unlinkedDriver() << 403 << "未被授权驾驶此车辆";
        QTest::newRow("unknown") << QStringLiteral("N1-9999") << 401 << "证书编号或点检密码不正确";
    }
    void refusedDriversAreToldAndLogged()
    {
        QFETCH(QString, certificate);
        QFETCH(int, status);
        QFETCH(QString, told);
        CheckLedger ledger;
        Running running(ledger);
        const Reply reply = running.signIn(ledger.token, certificate, CheckLedger::pin());
        QCOMPARE(reply.status, status);
        QVERIFY(sessionOf(reply).isEmpty());
        QVERIFY(QString::fromUtf8(reply.body).contains(told));
        const QList<QVariantMap> refusals = DatabaseReader(ledger.folder.ledger())
                                                .rows(QStringLiteral("select certificate_number, reason, address from sign_in_refusals"));
        QCOMPARE(refusals.size(), status == 403 ? 1 : 0);
        if (status == 403) {
            QCOMPARE(refusals.first().value(QStringLiteral("ADDRESS")).toString(), QStringLiteral("127.0.0.1"));
            QVERIFY(refusals.first().value(QStringLiteral("REASON")).toString().contains(told));
        }
    }

    // A check with an abnormal stop item and its photo: the check, its
    // items, the defect and the attachment in one go; the page then says
    // the vehicle must not be used.
    void checkStoresItsItemsDefectAndPhoto()
    {
        CheckLedger ledger;
        Running running(ledger);
        QTemporaryDir dir;
        const QString photo = dir.filePath(QStringLiteral("brake.png"));
        QImage image(64, 48, QImage::Format_RGB32);
        image.fill(Qt::red);
        QVERIFY(image.save(photo));

        const QString cookie = sessionOf(running.signIn(ledger.token, CheckLedger::driver(), CheckLedger::pin()));
        const QByteArray form = fetch(running.page(ledger.token), {}, cookie).body;
        QList<std::pair<QString, QString>> answers{{QStringLiteral("csrf"), csrfOf(form)}};
        for (const dailyChecks::ChecklistItem &item : dailyChecks::checklist(*ledger.data, QString()))
            answers.append({QStringLiteral("r%1").arg(item.position), item.item == QStringLiteral("制动") ? QStringLiteral("异常") : QStringLiteral("正常")});
        answers.append({QStringLiteral("n1"), QStringLiteral("刹车偏软 '); drop table tz; --")});
        const Reply stored = fetch(running.page(ledger.token) + QStringLiteral("/check"), answers, cookie, {{QStringLiteral("p1"), photo}});
        QVERIFY2(stored.status == 200, stored.body.mid(stored.body.indexOf("点检人")).left(300).constData());
        QVERIFY(QString::fromUtf8(stored.body).contains(QStringLiteral("已提交，时间 2025-01-15 07:30:00")));
        QVERIFY(stored.body.contains("禁止使用"));
        QVERIFY(stored.body.contains("停用待修：制动"));

        DatabaseReader reader(ledger.folder.ledger());
        QCOMPARE(count(ledger, QStringLiteral("daily_checks")), 1);
        QCOMPARE(count(ledger, QStringLiteral("daily_check_items")), qint64(dailyChecks::checklist(*ledger.data, QString()).size()));
        const QList<QVariantMap> defects = reader.rows(QStringLiteral("select item, stops, note, closed_at from defects"));
        QCOMPARE(defects.size(), 1);
        QCOMPARE(defects.first().value(QStringLiteral("ITEM")).toString(), QStringLiteral("制动"));
        QCOMPARE(defects.first().value(QStringLiteral("NOTE")).toString(), QStringLiteral("刹车偏软 '); drop table tz; --"));
        QCOMPARE(reader.scalar(QStringLiteral("select count(*) from fj where JLLX = 'daily_checks' and LX = 'PNG'")).toInt(), 1);
        QCOMPARE(reader.scalar(QStringLiteral("select count(*) from history where tbl in ('daily_checks', 'defects', 'fj')")).toInt(), 3);
        // The next driver is told too.
        QVERIFY(fetch(running.page(ledger.token)).body.contains("停用待修：制动"));
    }

    // The page's inspection status follows the ledger's warning window, as
    // the program's list does.
    void inspectionStatusFollowsTheLedgersWindow()
    {
        CheckLedger ledger;
        Running running(ledger);
        QVERIFY(fetch(running.page(ledger.token)).body.contains("<dd>正常</dd>"));
        ProgramSettings::Due due;
        due.warningDays = 60;
        ProgramSettings(*ledger.data).setDue(due);
        QVERIFY(QString::fromUtf8(fetch(running.page(ledger.token)).body).contains(QStringLiteral("<dd>45天内到期</dd>")));
    }

    // A connection that sends nothing more is closed; one that keeps
    // sending a little, in its head or its body, is cut once its request
    // has taken longer than a request may.
    void slowRequestsAreCut_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("trickle");
        QTest::newRow("idle") << QByteArray("GET /d/") << QByteArray();
        QTest::newRow("slow head") << QByteArray("GET / HTTP/1.1\r\nHost: a\r\n") << QByteArray("X-Slow: 1\r\n");
        QTest::newRow("slow body") << QByteArray("POST /d/AAAAAAAAAAAAAAAAAAAAAAAA/signin HTTP/1.1\r\nHost: a\r\n"
                                                 "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 100000\r\n\r\n")
                                   << QByteArray(200, 'a');
    }
    void slowRequestsAreCut()
    {
        QFETCH(QByteArray, head);
        QFETCH(QByteArray, trickle);
        CheckLedger ledger;
        http::Options options;
        options.idleTimeout = std::chrono::seconds(1);
        options.requestTime = std::chrono::seconds(2);
        Running running(ledger, options);

        QTcpSocket client;
        client.connectToHost(QHostAddress::LocalHost, running.server.port());
        QVERIFY(client.waitForConnected(5000));
        client.write(head);
        QElapsedTimer timer;
        timer.start();
        while (client.state() == QAbstractSocket::ConnectedState && timer.elapsed() < 8000) {
            if (!trickle.isEmpty())
                client.write(trickle);
            client.waitForDisconnected(300);
        }
        QCOMPARE(client.state(), QAbstractSocket::UnconnectedState);
        QVERIFY2(timer.elapsed() < 4000, qPrintable(QString::number(timer.elapsed())));
    }

    // A body beyond a photo and its form is refused before it is read
    // whole: declared, it is answered at once; sent in chunks, the
    // connection is closed once it grows too large. Nothing is stored.
    void oversizedRequestsAreRefused_data()
    {
        QTest::addColumn<bool>("chunked");
        QTest::newRow("declared") << false;
        QTest::newRow("chunked") << true;
    }
    void oversizedRequestsAreRefused()
    {
        QFETCH(bool, chunked);
        CheckLedger ledger;
        Running running(ledger);
        QTemporaryDir dir;
        const QString big = dir.filePath(QStringLiteral("big.png"));
        writeFile(big, QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(3 * 1024 * 1024, 'x'));
        const QString cookie = sessionOf(running.signIn(ledger.token, CheckLedger::driver(), CheckLedger::pin()));
        const QString csrf = csrfOf(fetch(running.page(ledger.token), {}, cookie).body);
        const Reply reply = fetch(running.page(ledger.token) + QStringLiteral("/check"), {{QStringLiteral("csrf"), csrf}}, cookie,
                                  {{QStringLiteral("p1"), big}},
                                  chunked ? QStringList{QStringLiteral("-H"), QStringLiteral("Transfer-Encoding: chunked")} : QStringList{});
        if (chunked)
            QVERIFY(reply.status == 0 || reply.status == 100);
        else
            QCOMPARE(reply.status, 413);
        QCOMPARE(count(ledger, QStringLiteral("daily_checks")), 0);
    }
};

LUTING_CORE_TEST_MAIN(ServeSecurityTest)
#include "serve_security_test.moc"

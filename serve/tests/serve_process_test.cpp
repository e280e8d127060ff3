/*
 * Runs the service as a process of its own to test what needs one: TLS, a sudden kill, a database
 * server that goes away, the forms of the ledger argument and refused starts. Every test builds
 * its own CheckLedger, and a service's address is used only after started() has succeeded.
 * Requests follow a chain: the page gives a csrf value, the sign-in trades it for a session
 * cookie, and the page fetched with that cookie gives the value for the check form. Afterwards the
 * tests mostly open the ledger directly and count rows, rather than rely on the replies.
 */
#include "pg_cluster.h"
#include "serve_support.h"

#include <QFile>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

class ServeProcessTest : public QObject
{
    Q_OBJECT

private slots:
    // Under TLS the service says https, its cookie is Secure, plain HTTP
    // gets nothing; SIGTERM stops it cleanly.
    void tlsServesWithSecureCookies()
    {
        CheckLedger ledger;
        QTemporaryDir dir;
        const QString certificate = dir.filePath(QStringLiteral("cert.pem"));
        const QString key = dir.filePath(QStringLiteral("key.pem"));
        QProcess openssl;
        // Makes a self-signed certificate. -nodes leaves the key without a passphrase, which
        // nobody could type here, and the subjectAltName holds the IP address because curl
        // compares it with the host in the URL.
        openssl.start(QStringLiteral("openssl"),
                      {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"), QStringLiteral("ec"), QStringLiteral("-pkeyopt"),
                       QStringLiteral("ec_paramgen_curve:prime256v1"), QStringLiteral("-nodes"), QStringLiteral("-keyout"), key,
                       QStringLiteral("-out"), certificate, QStringLiteral("-days"), QStringLiteral("2"), QStringLiteral("-subj"),
                       QStringLiteral("/CN=127.0.0.1"), QStringLiteral("-addext"), QStringLiteral("subjectAltName=IP:127.0.0.1")});
        QVERIFY(openssl.waitForFinished(30000));
        QCOMPARE(openssl.exitCode(), 0);

        ServiceProcess service({QStringLiteral("--ledger"), ledger.folder.ledger(), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                QStringLiteral("--certificate"), certificate, QStringLiteral("--key"), key});
        QVERIFY2(service.started(), qPrintable(service.output()));
        QVERIFY(service.address().startsWith(QLatin1String("https://127.0.0.1:")));
        // curl accepts the self-signed certificate only through this option, so a fetch that
        // succeeds also shows that the service presents this certificate.
        const QStringList trust{QStringLiteral("--cacert"), certificate};
        const QString page = service.address() + QStringLiteral("d/") + ledger.token;
        const Reply shown = fetch(page, {}, {}, {}, trust);
        QCOMPARE(shown.status, 200);
        QVERIFY(shown.headers.value(QStringLiteral("strict-transport-security")).contains(QLatin1String("max-age")));
        // The csrf value comes from the page just fetched; a sign-in without a valid one is
        // answered 403 instead of 303.
        const Reply signedIn = fetch(page + QStringLiteral("/signin"),
                                     {{QStringLiteral("csrf"), csrfOf(shown.body)}, {QStringLiteral("certificate"), CheckLedger::driver()},
                                      {QStringLiteral("pin"), CheckLedger::pin()}},
                                     {}, {}, trust);
        QCOMPARE(signedIn.status, 303);
        QVERIFY2(signedIn.headers.value(QStringLiteral("set-cookie")).contains(QLatin1String("; Secure")),
                 qPrintable(signedIn.headers.value(QStringLiteral("set-cookie"))));
        // Same host, port and path, only the scheme differs, so the request reaches the TLS port
        // in plain text.
        QString plain = page;
        plain.replace(QLatin1String("https://"), QLatin1String("http://"));
        QVERIFY(fetch(plain).status != 200);
        QCOMPARE(service.terminate(), 0);
        // Looked at after the service has ended, so the output covers the whole run, shutdown
        // included.
        QVERIFY(!service.output().contains(CheckLedger::pin()));
        QVERIFY(!service.output().contains(sessionOf(signedIn)));
    }

    // A service killed while a check is being sent keeps the check it
    // answered before and nothing of the one under way.
    void aKillLosesNothingAnswered()
    {
        CheckLedger ledger;
        QTemporaryDir dir;
        const QString photo = dir.filePath(QStringLiteral("big.png"));
        // 1500 KiB at the 100 KiB a second set below takes about 15 seconds to send, so the kill
        // after 1.5 seconds falls well inside the upload. The explicit length 8 makes the array
        // hold exactly the PNG signature.
        writeFile(photo, QByteArray("\x89PNG\r\n\x1a\n", 8) + QByteArray(1500 * 1024, 'p'));
        ServiceProcess service({QStringLiteral("--ledger"), ledger.folder.ledger(), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
        QVERIFY2(service.started(), qPrintable(service.output()));
        const QString page = service.address() + QStringLiteral("d/") + ledger.token;
        // This check is answered in full before the kill, so it is the one that must survive.
        QCOMPARE(recordCheckOverHttp(page), 200);
        const QString cookie = sessionOf(fetch(page + QStringLiteral("/signin"),
                                               {{QStringLiteral("csrf"), csrfOf(fetch(page).body)}, {QStringLiteral("certificate"), CheckLedger::driver()},
                                                {QStringLiteral("pin"), CheckLedger::pin()}}));
        // Fetched with the cookie, so the value belongs to the check form and not to the sign-in
        // form.
        QList<std::pair<QString, QString>> answers{{QStringLiteral("csrf"), csrfOf(fetch(page, {}, cookie).body)}};
        // Positions 1 to 11 answer the whole checklist, the same 11 items counted at the end, so
        // the check under way is complete but for its photo.
        for (int position = 1; position <= 11; ++position)
            answers.append({QStringLiteral("r%1").arg(position), QStringLiteral("正常")});

        QStringList slow{QStringLiteral("-s"), QStringLiteral("--limit-rate"), QStringLiteral("100k"), QStringLiteral("-H"),
                         QStringLiteral("Cookie: luting_session=") + cookie};
        // --form-string sends the value as it stands, while -F would give a leading @ or < a
        // special meaning. The photo needs -F for just that reason: @ makes curl upload the file.
        for (const auto &[name, value] : answers)
            slow << QStringLiteral("--form-string") << name + QLatin1Char('=') + value;
        slow << QStringLiteral("-F") << QStringLiteral("p1=@") + photo << page + QStringLiteral("/check");
        QProcess sending;
        sending.start(QStringLiteral("curl"), slow);
        QVERIFY(sending.waitForStarted());
        // Gives curl time to connect and send the fields and part of the photo; a much shorter
        // wait could kill the service before the request reaches it.
        QTest::qWait(1500);
        // Unlike terminate(), this leaves the service no chance to finish or tidy up.
        service.kill();
        QVERIFY(sending.waitForFinished(30000));

        DatabaseReader reader(ledger.folder.ledger());
        // SQLite's own check of the file, which answers with the single word ok when it finds no
        // damage.
        QCOMPARE(reader.scalar(QStringLiteral("pragma integrity_check")).toString(), QStringLiteral("ok"));
        QCOMPARE(reader.scalar(QStringLiteral("select count(*) from daily_checks")).toInt(), 1);
        // Any items of the interrupted check would raise this above 11.
        QCOMPARE(reader.scalar(QStringLiteral("select count(*) from daily_check_items")).toInt(), 11);
        // The defect comes from the first check, since every answer of the second was 正常.
        QCOMPARE(reader.scalar(QStringLiteral("select count(*) from defects")).toInt(), 1);
        QCOMPARE(reader.scalar(QStringLiteral("select count(*) from fj where JLLX = 'daily_checks'")).toInt(), 0);
    }

    // On a ledger server the service stores the check there, also after
    // the server went away and came back.
    void checksReachTheServerLedger()
    {
        PgCluster cluster;
        SKIP_WITHOUT_POSTGRES(cluster);
        CheckLedger ledger;
        // The server's database is made from the ledger file, so the label token and drivers are
        // valid there too.
        const QString database = cluster.createDatabaseFrom(ledger.folder.ledger());
        QTemporaryDir dir;
        const QString passwords = dir.filePath(QStringLiteral("pgpass"));
        // The fields are host, port, database, user and password; the stars match any host and
        // port.
        writeFile(passwords, QStringLiteral("*:*:%1:%2:%3\n").arg(database, PgCluster::user(), cluster.password()).toUtf8());
        // libpq ignores a password file that group or others may read, and the service would then
        // have no password.
        QFile::setPermissions(passwords, QFile::ReadOwner | QFile::WriteOwner);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("PGPASSFILE"), passwords);
        const ledgerSettings::Server server = cluster.server(database);
        ServiceProcess service({QStringLiteral("--ledger"),
                                QStringLiteral("host=%1 dbname=%2 user=%3 sslmode=disable").arg(server.host, database, server.user),
                                QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")},
                               environment);
        QVERIFY2(service.started(), qPrintable(service.output()));
        QCOMPARE(recordCheckOverHttp(service.address() + QStringLiteral("d/") + ledger.token), 200);
        // The service keeps running while the server stops and starts, so its old connection is
        // dead and the second check needs a new one.
        QVERIFY(cluster.stopImmediately());
        QVERIFY(cluster.startAgain());
        QCOMPARE(recordCheckOverHttp(service.address() + QStringLiteral("d/") + ledger.token), 200);
        QCOMPARE(service.terminate(), 0);
        {
            // The connection and query must be gone before removeDatabase, or Qt warns that the
            // connection is still in use; the inner block sees to that.
            QSqlDatabase db = cluster.connect(database, QStringLiteral("check"));
            QSqlQuery query(db);
            // Both counts come back in one row. Two checks with one stopping defect each give 2
            // and 2.
            QVERIFY(query.exec(QStringLiteral("select (select count(*) from daily_checks), (select count(*) from defects where stops <> 0)")));
            QVERIFY(query.next());
            QCOMPARE(query.value(0).toInt(), 2);
            QCOMPARE(query.value(1).toInt(), 2);
        }
        QSqlDatabase::removeDatabase(QStringLiteral("check"));
        // The file was left alone.
        QCOMPARE(DatabaseReader(ledger.folder.ledger()).scalar(QStringLiteral("select count(*) from daily_checks")).toInt(), 0);
    }

    // A program folder gives its Data/Data.mdb, any other file is the ledger itself.
    void theLedgerIsAFolderOrAFile()
    {
        CheckLedger ledger;
        QTemporaryDir dir;
        const QString elsewhere = dir.filePath(QStringLiteral("ledger.sqlite"));
        // Copied before any service runs, so both ledgers start without checks and know the same
        // label token.
        QVERIFY(QFile::copy(ledger.folder.ledger(), elsewhere));
        for (const QString &given : {ledger.folder.path(), elsewhere}) {
            ServiceProcess service({QStringLiteral("--ledger"), given, QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
            QVERIFY2(service.started(), qPrintable(service.output()));
            QCOMPARE(recordCheckOverHttp(service.address() + QStringLiteral("d/") + ledger.token), 200);
            QCOMPARE(service.terminate(), 0);
        }
        // One check in each file shows that both arguments were followed; had both led to one
        // ledger, the counts would be 2 and 0.
        QCOMPARE(DatabaseReader(ledger.folder.ledger()).scalar(QStringLiteral("select count(*) from daily_checks")).toInt(), 1);
        QCOMPARE(DatabaseReader(elsewhere).scalar(QStringLiteral("select count(*) from daily_checks")).toInt(), 1);
    }

    // What the service cannot use is said, and it does not listen.
    void badStartsAreRefused_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("said");
        // The second column is a piece of text the output must contain, so a start that fails for
        // some other reason does not pass.
        QTest::newRow("listen") << QStringList{QStringLiteral("--listen"), QStringLiteral("everywhere")} << "监听地址";
        QTest::newRow("key missing") << QStringList{QStringLiteral("--certificate"), QStringLiteral("/etc/hostname")} << "--key";
        QTest::newRow("not a ledger") << QStringList{QStringLiteral("--ledger"), QStringLiteral("/etc/hostname")} << "/etc/hostname";
        // The message names the path looked for inside the folder, not just the folder given.
        QTest::newRow("folder without one") << QStringList{QStringLiteral("--ledger"), QStringLiteral("/etc")} << "/etc/Data/Data.mdb";
        QTest::newRow("not a certificate") << QStringList{QStringLiteral("--certificate"), QStringLiteral("/etc/hostname"),
                                                          QStringLiteral("--key"), QStringLiteral("/etc/hostname")}
                                           << "证书";
    }
    void badStartsAreRefused()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, said);
        CheckLedger ledger;
        // A row holds only its bad arguments. Usable values are filled in for the ledger and the
        // listen address, so that the refusal comes from what the row is about.
        if (!arguments.contains(QStringLiteral("--ledger")))
            arguments << QStringLiteral("--ledger") << ledger.folder.ledger();
        if (!arguments.contains(QStringLiteral("--listen")))
            arguments << QStringLiteral("--listen") << QStringLiteral("127.0.0.1:0");
        ServiceProcess service(arguments);
        QVERIFY(!service.started());
        // The process has to end with code 1 by its own decision; a crash or an orderly stop would
        // give another result.
        QCOMPARE(service.terminate(), 1);
        QVERIFY2(service.output().contains(said), qPrintable(service.output()));
    }
};

LUTING_CORE_TEST_MAIN(ServeProcessTest)
#include "serve_process_test.moc"

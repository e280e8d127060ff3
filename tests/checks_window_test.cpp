/*
 * Drives the program's main window through commands, keys and mouse clicks, then checks what
 * reached the ledger, the printed labels and the running check service. Each test builds its own
 * TestProgram, and forms are opened by command through openedForm. Outside programs act as
 * independent readers: pdftoppm and zbarimg for the label PDF, curl for the served page, so all
 * three must be installed where QProcess finds them. Dialogs are scripted: answers are queued in
 * questionAnswers before the action that asks, and the recorded texts are read afterwards.
 */
#include "check_service_form.h"
#include "check_service_process.h"
#include "daily_check_admin.h"
#include "daily_checklist_form.h"
#include "daily_checks.h"
#include "date_text.h"
#include "device_list_model.h"
#include "main_form.h"
#include "program_settings.h"
#include "test_support.h"

#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QProcess>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Stored as the setting and also used to build the expected addresses, so both sides of a
// comparison share it. It has no trailing slash because addressOf adds "/d/" itself.
const QString base = QStringLiteral("http://192.168.1.10:8088");

// Ticks a row as the user does: the row made current, then the space bar.
void tick(TMainForm &w, int row)
{
    // The space bar toggles, so a second call on the same row unticks it; the label test relies on
    // this.
    w.ListView1->setCurrentIndex(w.listModel->index(row, 0));
    QTest::keyClick(w.ListView1, Qt::Key_Space);
}

// Every address an outside reader finds on the PDF's pages, sorted:
// pdftoppm renders them, zbarimg reads each code on a page.
QStringList decodedAddresses(const QString &pdf, const QString &folder)
{
    QProcess render;
    render.start(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("200"), QStringLiteral("-png"), pdf,
                                               folder + QStringLiteral("/page")});
    // The failure is returned as a list entry, so it matches no expected address and shows up in
    // the caller's comparison.
    if (!render.waitForFinished(60000) || render.exitCode() != 0)
        return {QStringLiteral("pdftoppm failed")};
    QStringList addresses;
    for (const QString &page : QDir(folder).entryList({QStringLiteral("page*.png")}, QDir::Files, QDir::Name)) {
        QProcess decode;
        decode.start(QStringLiteral("zbarimg"), {QStringLiteral("-q"), QStringLiteral("--raw"), folder + QLatin1Char('/') + page});
        decode.waitForFinished(60000);
        // With --raw each code is printed on a line of its own. Skipping empty parts drops the
        // piece after the last newline, and a page without a code adds nothing.
        addresses << QString::fromUtf8(decode.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        // Callers reuse the folder, so an image left from a longer PDF would be decoded again in
        // the next call.
        QFile::remove(folder + QLatin1Char('/') + page);
    }
    addresses.sort();
    return addresses;
}

// Reads the token at the time of the call, so the result changes once the device's label is
// renewed.
QString addressOf(TData &data, qint64 device)
{
    return base + QStringLiteral("/d/") + dailyChecks::labelToken(data, device);
}

// Gives null both when the command leaves no such form under the main window and when the form is
// not exposed in time, so callers check the pointer before using it.
template<typename Form>
Form *openedForm(TestProgram &program, const QString &command)
{
    program.runCommand(command);
    auto *form = program.window().findChild<Form *>();
    return form && QTest::qWaitForWindowExposed(form) ? form : nullptr;
}

// The body of a GET by curl; empty when nothing answered.
QByteArray fetched(const QString &url)
{
    QProcess curl;
    curl.start(QStringLiteral("curl"), {QStringLiteral("-s"), QStringLiteral("--max-time"), QStringLiteral("10"), url});
    // Curl gives up by itself after 10 seconds, well inside this 20 second wait, so a silent
    // server yields an empty body rather than a process still running.
    curl.waitForFinished(20000);
    return curl.readAllStandardOutput();
}

} // namespace

// The drivers' daily checks as the officer works them in the program:
// labels printed and renewed, the checklists, the check service.
class ChecksWindowTest : public QObject
{
    Q_OBJECT

private slots:
    void init() { dateText::setFixedToday(QDate(2025, 1, 15)); }
    void labelsCarryTheDevicesAddressesUntilRenewed();
    void checklistsAreEditedPerVariety();
    void serviceSettingsAreStoredAndTheServiceRuns();
};

// The stages build on each other: refusal without a base address, a sheet for the ticked devices,
// a single label for the selected device, then renewal. Each print goes to the same PDF path,
// which is decoded again after each successful print.
void ChecksWindowTest::labelsCarryTheDevicesAddressesUntilRenewed()
{
    TestProgram program;
    QTemporaryDir dir;
    TMainForm &w = program.window();
    program.dialogs.previewPdf = dir.filePath(QStringLiteral("labels.pdf"));

    // Without a base address no label is printed.
    program.selectRow(program.rowOf(1));
    program.runCommand(QStringLiteral("PrintLabelsAction"));
    QVERIFY(program.dialogs.texts(QStringLiteral("message")).value(0).contains(QStringLiteral("基础地址")));
    QVERIFY(!QFile::exists(program.dialogs.previewPdf));
    ProgramSettings(*program.data).setCheckBaseAddress(base);

    // The ticked devices on one A4 sheet of the default grid.
    tick(w, program.rowOf(3));
    tick(w, program.rowOf(1));
    program.runCommand(QStringLiteral("PrintLabelsMoreAction"));
    // Tokens are random, so the order of the two addresses is not known beforehand; sorting
    // matches the sorted result of decodedAddresses.
    QStringList expected{addressOf(*program.data, 1), addressOf(*program.data, 3)};
    expected.sort();
    QCOMPARE(decodedAddresses(program.dialogs.previewPdf, dir.path()), expected);
    // 144 random bits, never the ID.
    QCOMPARE(dailyChecks::labelToken(*program.data, 1).size(), 24);

    // Untick: the selected device alone, one label per page of the size set.
    tick(w, program.rowOf(3));
    tick(w, program.rowOf(1));
    ProgramSettings(*program.data).setLabelLayout({true, 3, 8, 50, 70});
    program.selectRow(program.rowOf(2));
    program.runCommand(QStringLiteral("PrintLabelsAction"));
    QCOMPARE(decodedAddresses(program.dialogs.previewPdf, dir.path()), QStringList{addressOf(*program.data, 2)});

    // Renewed only when confirmed; the old label then names no device.
    const QString old = dailyChecks::labelToken(*program.data, 2);
    // Both answers are queued at once and used in order: the first renewal is declined and must
    // keep the token, the second is confirmed and must replace it.
    program.dialogs.questionAnswers = {false, true};
    program.runCommand(QStringLiteral("RenewLabelAction"));
    QCOMPARE(dailyChecks::labelToken(*program.data, 2), old);
    program.runCommand(QStringLiteral("RenewLabelAction"));
    const QString renewed = dailyChecks::labelToken(*program.data, 2);
    QVERIFY(renewed != old);
    QVERIFY(!dailyChecks::deviceOfToken(*program.data, old));
    // An unknown token gives an empty optional; 0 stands in for it so that a miss fails the
    // comparison.
    QCOMPARE(dailyChecks::deviceOfToken(*program.data, renewed).value_or(0), 2);
    program.runCommand(QStringLiteral("PrintLabelsAction"));
    QCOMPARE(decodedAddresses(program.dialogs.previewPdf, dir.path()), QStringList{base + QStringLiteral("/d/") + renewed});
    QCOMPARE(program.dialogs.texts(QStringLiteral("error")), QStringList());
}

// Column 0 of the grid holds the item text and column 1 the tick that is stored as stops. An empty
// variety name stands for the default list, which must stay unchanged while a variety gets a list
// of its own.
void ChecksWindowTest::checklistsAreEditedPerVariety()
{
    TestProgram program;
    auto *form = openedForm<TDailyChecklistForm>(program, QStringLiteral("DailyChecklistAction"));
    QVERIFY(form);
    const std::vector<dailyChecks::ChecklistItem> seeded = dailyChecks::checklist(*program.data, QString());
    QCOMPARE(form->ItemsGrid->item(0, 0)->text(), QStringLiteral("制动"));
    QCOMPARE(form->ItemsGrid->item(0, 1)->checkState(), Qt::Checked);
    QCOMPARE(form->ItemsGrid->item(2, 1)->checkState(), Qt::Unchecked);

    // A variety starts from the seeded items and keeps its own once stored.
    form->VarietyCombo->setFocus();
    QTest::keyClick(form->VarietyCombo, Qt::Key_Down);
    const QString variety = form->VarietyCombo->currentData().toString();
    QVERIFY(!variety.isEmpty());
    QVERIFY(form->SourceLabel->text().contains(QStringLiteral("默认")));
    QCOMPARE(form->ItemsGrid->item(0, 0)->text(), QStringLiteral("制动"));
    form->ItemsGrid->item(0, 0)->setText(QStringLiteral("行车制动"));
    form->ItemsGrid->item(2, 1)->setCheckState(Qt::Checked);
    form->ItemsGrid->item(1, 0)->setText(QString());
    // Typing one row past the first free one leaves a blank row between. With n seeded items,
    // clearing row 1 and filling row n + 1 gives n stored items again: blanks are dropped, the old
    // third item moves up to second, and positions run from 1 to n.
    form->ItemsGrid->item(int(seeded.size()) + 1, 0)->setText(QStringLiteral("属具"));
    QTest::mouseClick(form->SaveButton, Qt::LeftButton);
    const std::vector<dailyChecks::ChecklistItem> own = dailyChecks::checklist(*program.data, variety);
    QCOMPARE(own.size(), seeded.size());
    QCOMPARE(own.front().item, QStringLiteral("行车制动"));
    QVERIFY(own.front().stops);
    QCOMPARE(own[1].item, seeded[2].item);
    QVERIFY(own[1].stops);
    QCOMPARE(own.back().item, QStringLiteral("属具"));
    QVERIFY(!own.back().stops);
    QCOMPARE(own.back().position, int(own.size()));
    QVERIFY(dailyCheckAdmin::hasOwnChecklist(*program.data, variety));
    QCOMPARE(dailyChecks::checklist(*program.data, QString()).size(), seeded.size());
    QCOMPARE(dailyChecks::checklist(*program.data, QString()).front().item, QStringLiteral("制动"));

    // An empty list is refused: the variety goes back to the default by its button.
    for (int row = 0; row < form->ItemsGrid->rowCount(); ++row)
        form->ItemsGrid->item(row, 0)->setText(QString());
    QTest::mouseClick(form->SaveButton, Qt::LeftButton);
    QCOMPARE(program.dialogs.texts(QStringLiteral("error")).size(), 1);
    // The refused save must leave the variety's earlier list stored, not an emptied one.
    QCOMPARE(dailyChecks::checklist(*program.data, variety).size(), own.size());
    program.dialogs.questionAnswers = {true};
    QTest::mouseClick(form->DefaultButton, Qt::LeftButton);
    QVERIFY(!dailyCheckAdmin::hasOwnChecklist(*program.data, variety));
    QCOMPARE(form->ItemsGrid->item(0, 0)->text(), QStringLiteral("制动"));
    QTest::keyClick(form, Qt::Key_Escape);
    QTRY_VERIFY(!form->isVisible());
}

// Follows the settings from refused input through saving to a running service, then stops it and
// tries a start that must fail.
void ChecksWindowTest::serviceSettingsAreStoredAndTheServiceRuns()
{
    TestProgram program;
    // The process object hangs on the main window, not on the form, which is why the service can
    // outlive the form's closing.
    auto *process = program.window().findChild<CheckServiceProcess *>(QStringLiteral("CheckServiceProcess"));
    QVERIFY(process);
    process->program = QStringLiteral(LUTING_SERVE);
    // The QPointer turns null when the form is deleted, so waiting for !form proves that the
    // window is gone and not merely hidden.
    QPointer<TCheckServiceForm> form = openedForm<TCheckServiceForm>(program, QStringLiteral("CheckServiceAction"));
    QVERIFY(form);
    QCOMPARE(form->ListenEdit->text(), QStringLiteral("127.0.0.1:8088"));
    QVERIFY(form->Warning->text().isEmpty());
    form->ListenEdit->setText(QStringLiteral("0.0.0.0:8088"));
    // The warning follows the typed text before anything is saved: it is empty for the loopback
    // address and mentions TLS once the service would listen on all interfaces.
    QVERIFY(form->Warning->text().contains(QStringLiteral("TLS")));

    // What cannot be used is refused and nothing stored.
    struct Refused
    {
        QString base, listen, certificate;
    };
    // Each case spoils one field and leaves the others usable: the scheme, the listen host, a port
    // above 65535, and the certificate.
    for (const Refused &refused : {Refused{"ftp://192.168.1.10", "127.0.0.1:0", ""}, Refused{base, "everywhere:80", ""},
                                   Refused{base, "127.0.0.1:70000", ""}, Refused{base, "127.0.0.1:0", "/etc/hostname"}}) {
        program.dialogs.clear();
        form->BaseAddressEdit->setText(refused.base);
        form->ListenEdit->setText(refused.listen);
        form->CertificateEdit->setText(refused.certificate);
        QTest::mouseClick(form->SaveButton, Qt::LeftButton);
        QCOMPARE(program.dialogs.texts(QStringLiteral("error")).size(), 1);
        QVERIFY(form->isVisible());
        // Checked together with the listen address because a valid field beside a bad one must not
        // be stored either; in the last three cases the base address itself is fine.
        QVERIFY(ProgramSettings(*program.data).checkBaseAddress().isEmpty());
        QCOMPARE(ProgramSettings(*program.data).checkService().listen, QStringLiteral("127.0.0.1:8088"));
    }
    program.dialogs.clear();
    form->CertificateEdit->clear();
    form->BaseAddressEdit->setText(base);
    // Port 0 lets the system pick a free port, so the test does not depend on a fixed one being
    // unused.
    form->ListenEdit->setText(QStringLiteral("127.0.0.1:0"));
    form->OnePerPageButton->setChecked(true);
    form->WidthSpin->setValue(80);
    // Return in an edit field must act like the save button, and a successful save also closes the
    // form.
    QTest::keyClick(form->BaseAddressEdit, Qt::Key_Return);
    QTRY_VERIFY(!form);
    {
        const ProgramSettings settings(*program.data);
        QCOMPARE(settings.checkBaseAddress(), base);
        QCOMPARE(settings.checkService().listen, QStringLiteral("127.0.0.1:0"));
        QVERIFY(settings.labelLayout().onePerPage);
        QCOMPARE(settings.labelLayout().widthMm, 80);
    }
    // The base address is the ledger's, the listen address this computer's.
    DatabaseReader reader(program.folder.ledger());
    QCOMPARE(reader.scalar(QStringLiteral("select value from ledger_settings where key = 'check_base_address'")).toString(), base);
    QCOMPARE(reader.scalar(QStringLiteral("select count(*) from ledger_settings where value like '127.0.0.1%'")).toInt(), 0);

    // The service on its own takes what the command line leaves out from the same settings.
    {
        CheckServiceProcess alone;
        alone.program = process->program;
        // Only the ledger folder is passed. An address that does not end in the default port 8088
        // shows that the listen setting saved above was used.
        alone.start({QStringLiteral("--ledger"), program.folder.path()});
        QTRY_COMPARE_WITH_TIMEOUT(alone.state(), CheckServiceProcess::State::Running, 30000);
        QVERIFY2(alone.address().startsWith(QLatin1String("http://127.0.0.1:")) && !alone.address().endsWith(QLatin1String(":8088/")),
                 qPrintable(alone.address()));
    }

    // Started on the ledger file, it serves the device's page; stopped, it answers no more.
    form = openedForm<TCheckServiceForm>(program, QStringLiteral("CheckServiceAction"));
    QVERIFY(form);
    QTest::mouseClick(form->StartButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(process->state(), CheckServiceProcess::State::Running, 30000);
    const QString address = process->address();
    QVERIFY2(address.startsWith(QLatin1String("http://127.0.0.1:")), qPrintable(address));
    QVERIFY(form->StatusLabel->text().contains(address));
    QVERIFY(form->QrCode->pixmap().toImage().width() > 0);
    QVERIFY(!form->StartButton->isEnabled());
    // The service's address already ends in a slash, unlike base, so only "d/" is added here.
    const QString page = address + QStringLiteral("d/") + dailyChecks::labelToken(*program.data, 1);
    QVERIFY(QString::fromUtf8(fetched(page)).contains(QStringLiteral("厂内-粤A·00001")));
    // It runs on while its window is closed.
    form->close();
    QTRY_VERIFY(!form);
    QVERIFY(QString::fromUtf8(fetched(page)).contains(QStringLiteral("厂内-粤A·00001")));
    form = openedForm<TCheckServiceForm>(program, QStringLiteral("CheckServiceAction"));
    QVERIFY(form);
    QVERIFY(form->StatusLabel->text().contains(address));
    QTest::mouseClick(form->StopButton, Qt::LeftButton);
    // Compared without waiting: the service must already be stopped when the click returns.
    QCOMPARE(process->state(), CheckServiceProcess::State::Stopped);
    QVERIFY(fetched(page).isEmpty());
    QVERIFY(form->StartButton->isEnabled());
    QCOMPARE(program.dialogs.texts(QStringLiteral("error")), QStringList());

    // A start that fails says why.
    QTemporaryDir dir;
    QFile notPem(dir.filePath(QStringLiteral("cert.pem")));
    QVERIFY(notPem.open(QIODevice::WriteOnly));
    notPem.write("not a certificate\n");
    // Closing writes out the buffered text before another process reads the file.
    notPem.close();
    form->CertificateEdit->setText(notPem.fileName());
    form->KeyEdit->setText(notPem.fileName());
    QTest::mouseClick(form->StartButton, Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(process->state(), CheckServiceProcess::State::Stopped, 30000);
    // No error had been recorded up to the check above, so the single one expected here belongs to
    // this start; it must mention the certificate.
    QTRY_COMPARE(program.dialogs.texts(QStringLiteral("error")).size(), 1);
    QVERIFY2(program.dialogs.texts(QStringLiteral("error")).last().contains(QStringLiteral("证书")),
             qPrintable(program.dialogs.texts(QStringLiteral("error")).last()));
    form->close();
}

LUTING_TEST_MAIN(ChecksWindowTest)
#include "checks_window_test.moc"

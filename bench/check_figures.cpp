#include "check_figures.h"

#include "daily_checks.h"
#include "data_module.h"
#include "date_text.h"
#include "figures.h"
#include "labels.h"
#include "ledger_rows.h"
#include "list_shown.h"
#include "main_form.h"
#include "operators.h"
#include "pin_hash.h"
#include "program_driving.h"
#include "program_figures.h"
#include "serve_support.h"
#include "synthetic_ledger.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QHttpMultiPart>
#include <QImage>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPdfWriter>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QTimer>
#include <QUrlQuery>

#include <algorithm>
#include <atomic>
#include <map>
#include <cmath>
#include <memory>
#include <stdexcept>

#include <unistd.h>

namespace bench {

namespace {

constexpr int phoneCount = 200;
// The phones begin one after the other over this many milliseconds, so that
// the last one is done well within the 10 s of the target.
constexpr int arrivalsMs = 8000;
// The phones are spread over a few threads, so that no client side waits on another.
constexpr int phoneThreads = 4;
constexpr int labelCount = 1000;
const QString pin = QStringLiteral("246810");

// A camera's photo of about 1 MB: grain, which JPEG cannot make small.
QByteArray photoOfAboutOneMegabyte()
{
    QImage image(1024, 768, QImage::Format_RGB32);
    QRandomGenerator grain(26);
    for (int y = 0; y < image.height(); ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            line[x] = qRgb(int(grain.bounded(256)), int(grain.bounded(256)), int(grain.bounded(256)));
    }
    for (int quality = 95; quality >= 20; quality -= 5) {
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        image.save(&buffer, "JPEG", quality);
        if (bytes.size() <= 1024 * 1024)
            return bytes;
    }
    throw std::runtime_error("check figures: no JPEG of at most 1 MB");
}

struct Phone
{
    QString address; // the label's address; its token until the service's address is known
    QString certificate;
};

// A driver for each device, linked to it, with the same PIN: one slow hash
// made once serves them all.
std::vector<Phone> preparePhones(TData &data, const std::vector<qint64> &devices)
{
    const QByteArray hash = pinHash::make(pin);
    std::vector<Phone> phones;
    const std::vector<dailyChecks::LabelRow> labels = dailyChecks::labelRows(data, devices);
    for (const dailyChecks::LabelRow &label : labels) {
        DeviceQuery query(data);
        query.locate(label.deviceId);
        const QStringList fitting =
            operators::fittingItems(data, query.text(QStringLiteral("SBBZ")), query.text(QStringLiteral("SMGZS")));
        operators::Operator driver;
        driver.name = QStringLiteral("司机%1").arg(phones.size() + 1);
        driver.idNumber = QStringLiteral("11010519491231002X");
        driver.item = fitting.value(0, QStringLiteral("N1"));
        driver.certificateNumber = QStringLiteral("BENCH-%1").arg(label.deviceId);
        driver.authority = QStringLiteral("广州市市场监督管理局");
        driver.issued = dateText::todayDate().addYears(-1);
        driver.expires = dateText::todayDate().addYears(3);
        driver.status = operators::employed;
        const qint64 id = operators::insertOperator(data, driver, {});
        dailyChecks::setPinHash(data, id, hash);
        operators::setAssignment(data, label.deviceId, {{id}, 0});
        phones.push_back({label.token, driver.certificateNumber});
    }
    if (phones.size() != devices.size())
        throw std::runtime_error("check figures: a device for the phones has gone");
    return phones;
}

// Phones, each its own client with its own cookies, on a thread of their
// own: the window's work never delays them, nor they it.
class Phones : public QObject
{
public:
    // Each phone begins at its own time after `epoch`.
    Phones(std::vector<Phone> phones, std::vector<qint64> startsMs, QByteArray photo, QElapsedTimer epoch)
        : m_phones(std::move(phones)), m_starts(std::move(startsMs)), m_photo(std::move(photo)), m_burst(epoch)
    {
    }

    // On the phones' thread.
    void start()
    {
        for (size_t i = 0; i < m_phones.size(); ++i) {
            auto *client = new QNetworkAccessManager(this);
            m_clients.push_back(client);
            client->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
            // Precise: a coarse timer, Qt's default beyond two seconds, may
            // fire 5 % late and together with its neighbours, so the phones
            // would arrive in clumps instead of one after the other.
            QTimer::singleShot(std::chrono::milliseconds(std::max<qint64>(0, m_starts[i] - m_burst.elapsed())), Qt::PreciseTimer,
                               this, [this, client, i] { openPage(client, i); });
        }
    }

    bool done() const { return m_done.load() == int(m_phones.size()); }
    // Read once the thread has stopped: the response times of each step.
    std::map<QString, std::vector<double>> responseMs;
    QStringList failures;
    int stored = 0;
    qint64 burstMs = 0;

private:
    using Next = std::function<void(const QByteArray &body)>;

    void send(QNetworkReply *reply, size_t phone, const char *step, Next next)
    {
        auto timer = std::make_shared<QElapsedTimer>();
        timer->start();
        connect(reply, &QNetworkReply::finished, this, [this, reply, phone, step, timer, next] {
            responseMs[QLatin1String(step)].push_back(double(timer->nsecsElapsed()) / 1e6);
            const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
            const QByteArray body = reply->readAll();
            reply->deleteLater();
            if (status != 200) {
                failures << QStringLiteral("phone %1 %2: %3 %4").arg(phone).arg(QLatin1String(step)).arg(status).arg(reply->errorString());
                finish(phone);
                return;
            }
            next(body);
        });
    }

    static QNetworkRequest request(const QString &url)
    {
        QNetworkRequest request{QUrl(url)};
        request.setTransferTimeout(30000);
        return request;
    }

    void openPage(QNetworkAccessManager *client, size_t phone)
    {
        send(client->get(request(m_phones[phone].address)), phone, "page", [=](const QByteArray &page) { signIn(client, phone, page); });
    }

    void signIn(QNetworkAccessManager *client, size_t phone, const QByteArray &page)
    {
        QUrlQuery form;
        form.addQueryItem(QStringLiteral("csrf"), csrfOf(page));
        form.addQueryItem(QStringLiteral("certificate"), m_phones[phone].certificate);
        form.addQueryItem(QStringLiteral("pin"), pin);
        QNetworkRequest signInRequest = request(m_phones[phone].address + QStringLiteral("/signin"));
        signInRequest.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/x-www-form-urlencoded"));
        send(client->post(signInRequest, form.toString(QUrl::FullyEncoded).toUtf8()), phone, "sign-in",
             [=](const QByteArray &checklist) { submit(client, phone, checklist); });
    }

    void submit(QNetworkAccessManager *client, size_t phone, const QByteArray &checklist)
    {
        static const QRegularExpression item(QStringLiteral("name=\"r(\\d+)\" value=\"正常\""));
        auto *parts = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        const auto field = [&](const QString &name, const QByteArray &value) {
            QHttpPart part;
            part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"%1\"").arg(name));
            part.setBody(value);
            parts->append(part);
        };
        field(QStringLiteral("csrf"), csrfOf(checklist).toUtf8());
        QRegularExpressionMatchIterator items = item.globalMatch(QString::fromUtf8(checklist));
        QString first;
        while (items.hasNext()) {
            const QString position = items.next().captured(1);
            first = first.isEmpty() ? position : first;
            field(QStringLiteral("r") + position, QStringLiteral("正常").toUtf8());
        }
        QHttpPart photo;
        photo.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("image/jpeg"));
        photo.setHeader(QNetworkRequest::ContentDispositionHeader,
                        QStringLiteral("form-data; name=\"p%1\"; filename=\"photo.jpg\"").arg(first));
        photo.setBody(m_photo);
        parts->append(photo);
        QNetworkReply *reply = client->post(request(m_phones[phone].address + QStringLiteral("/check")), parts);
        parts->setParent(reply);
        send(reply, phone, "check", [=](const QByteArray &answer) {
            if (answer.contains(QStringLiteral("已提交").toUtf8()))
                ++stored;
            else
                failures << QStringLiteral("phone %1 check: no time in the answer").arg(phone);
            finish(phone);
        });
    }

    // A phone done closes its connection, as a phone leaving would: the
    // service takes only so many from one address, and here every phone is
    // at 127.0.0.1.
    void finish(size_t phone)
    {
        m_clients[phone]->deleteLater();
        burstMs = m_burst.elapsed();
        ++m_done;
    }

    std::vector<Phone> m_phones;
    std::vector<qint64> m_starts;
    std::vector<QNetworkAccessManager *> m_clients;
    QByteArray m_photo;
    QElapsedTimer m_burst;
    std::atomic<int> m_done{0};
};

// Phones on a thread of their own; their clients are ended on it and the
// thread stopped, however the figure ends.
struct PhonesThread
{
    explicit PhonesThread(std::unique_ptr<Phones> started) : phones(std::move(started))
    {
        phones->moveToThread(&thread);
        thread.start();
        QMetaObject::invokeMethod(phones.get(), [on = phones.get()] { on->start(); });
    }
    ~PhonesThread() { stop(); }
    void stop()
    {
        if (thread.isRunning())
            QMetaObject::invokeMethod(
                phones.get(), [on = phones.get()] { qDeleteAll(on->findChildren<QObject *>(QString(), Qt::FindDirectChildrenOnly)); },
                Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    QThread thread;
    std::unique_ptr<Phones> phones;
};

double percentile(std::vector<double> values, double share)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[size_t(std::ceil(share * double(values.size()))) - 1];
}

// The list painted anew only when the filter changes.
void setFilter(TMainForm &window, const QString &text)
{
    if (window.FilterEdit->text() == text)
        return;
    window.FilterEdit->setText(text);
    waitUntilListPainted(window);
}

// One character typed into the filter box, list painted; the box then empty again.
double filterKeystroke(TMainForm &window, int run)
{
    static const QStringList typed = {QStringLiteral("gzs"), QStringLiteral("914"), QStringLiteral("粤a·1"), QStringLiteral("x")};
    const QString &text = typed.at(run % typed.size());
    setFilter(window, text.chopped(1));
    QElapsedTimer timer;
    timer.start();
    window.FilterEdit->insert(text.right(1));
    waitUntilListPainted(window);
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    setFilter(window, QString());
    return ms;
}

// Over the full list, as due_counts; keys read beside after a change
// elsewhere are taken first, as the window takes them.
double dueCounts(TMainForm &window, int &counted)
{
    if (window.Query1.keysPending())
        window.KeysLoaded();
    QElapsedTimer timer;
    timer.start();
    const DeviceIndex::Counts counts = window.Query1.index().count(window.Query1.ids(), dateText::todayDate(),
                                                                   window.Query1.view().warningDays,
                                                                   devicesOutOfUse(window.Query1.data()));
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    counted += counts.overdue + counts.dueSoon;
    return ms;
}

// The bytes of the page at `address` and of every script it names.
double firstLoadKb(const QString &address, const QString &serviceAddress)
{
    const Reply page = fetch(address);
    if (page.status != 200)
        throw std::runtime_error("check figures: the label's page did not answer");
    qint64 bytes = page.body.size();
    static const QRegularExpression script(QStringLiteral("src=\"/([^\"]+)\""));
    QRegularExpressionMatchIterator scripts = script.globalMatch(QString::fromUtf8(page.body));
    while (scripts.hasNext())
        bytes += fetch(serviceAddress + scripts.next().captured(1)).body.size();
    return double(bytes) / 1024;
}

// The service's own time per step, from its log: from the request read
// whole to its answer made, so that it can be told from the phones' side.
std::map<QString, std::vector<double>> serviceMs(const QString &log)
{
    static const QRegularExpression line(QStringLiteral("^\\S+ \\S+ (GET|POST) /d/\\S+?(/signin|/check)? \\d+ (\\d+)ms$"),
                                         QRegularExpression::MultilineOption);
    std::map<QString, std::vector<double>> times;
    QRegularExpressionMatchIterator lines = line.globalMatch(log);
    while (lines.hasNext()) {
        const QRegularExpressionMatch match = lines.next();
        const QString step = match.captured(2) == QLatin1String("/signin") ? QStringLiteral("sign-in")
                             : match.captured(2) == QLatin1String("/check") ? QStringLiteral("check")
                                                                             : QStringLiteral("page");
        times[step].push_back(match.captured(3).toDouble());
    }
    return times;
}

double labelSheetMs(TData &data, const std::vector<qint64> &devices, const QString &pdf)
{
    QElapsedTimer timer;
    timer.start();
    std::vector<labels::Label> sheet;
    for (const dailyChecks::LabelRow &row : dailyChecks::labelRows(data, devices))
        sheet.push_back({labels::checkAddress(QStringLiteral("http://192.168.1.20:8088"), row.token), row.device});
    QPdfWriter writer(pdf);
    labels::draw(writer, sheet, labels::Layout());
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

void measureCheckFigures(ProgramBench &bench, Report &report)
{
    TMainForm &window = bench.window;
    TData &data = window.Query1.data();
    requireFullList(bench, QStringLiteral("check figures"));
    // The figures before leave gigabytes of backup copies still to be
    // written out; the checks' disk syncs would wait for them.
    ::sync();
    const std::vector<qint64> all = window.Query1.ids();
    // One phone more, which checks first: the service has then finished its
    // start-up check of the ledger, as one started before the shift has.
    std::vector<qint64> devices;
    for (size_t i = 0; i <= size_t(phoneCount) && i < all.size(); ++i)
        devices.push_back(all[i * (all.size() - 1) / size_t(phoneCount)]);

    // Made before the service starts: its start-up check of the ledger reads
    // the whole file, and a write meanwhile would wait for it.
    std::vector<Phone> plans = preparePhones(data, devices);
    ServiceProcess service({QStringLiteral("--ledger"), bench.folder.ledger(), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    if (!service.started())
        throw std::runtime_error("check figures: luting-serve did not start: " + service.output().toStdString());
    for (Phone &phone : plans)
        phone.address = labels::checkAddress(service.address(), phone.address);
    report.add({QStringLiteral("check_page_first_load"), QStringLiteral("KB"), atMost(100),
                firstLoadKb(plans.front().address, service.address()), QStringLiteral("the label's page and what it loads")});

    // The window's figures first without the phones, measured as they are
    // measured meanwhile.
    std::vector<double> filterBefore, countsBefore;
    int counted = 0;
    for (int run = 0; run < 20; ++run) {
        filterBefore.push_back(filterKeystroke(window, run));
        countsBefore.push_back(dueCounts(window, counted));
    }

    const QByteArray photo = photoOfAboutOneMegabyte();
    {
        QElapsedTimer now;
        now.start();
        PhonesThread first(std::make_unique<Phones>(std::vector<Phone>{plans.back()}, std::vector<qint64>{0}, photo, now));
        while (!first.phones->done() && now.elapsed() < 120000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        if (first.phones->stored != 1)
            throw std::runtime_error("check figures: the first phone's check was not stored");
    }
    plans.pop_back();
    devices.pop_back();
    std::vector<std::vector<Phone>> groups(phoneThreads);
    std::vector<std::vector<qint64>> starts(phoneThreads);
    for (size_t i = 0; i < plans.size(); ++i) {
        groups[i % phoneThreads].push_back(plans[i]);
        starts[i % phoneThreads].push_back(qint64(i) * arrivalsMs / qint64(plans.size()));
    }
    QElapsedTimer epoch;
    epoch.start();
    std::vector<std::unique_ptr<PhonesThread>> running;
    for (int group = 0; group < phoneThreads; ++group)
        running.push_back(std::make_unique<PhonesThread>(std::make_unique<Phones>(groups[group], starts[group], photo, epoch)));
    const auto allDone = [&] {
        return std::all_of(running.begin(), running.end(), [](const auto &thread) { return thread->phones->done(); });
    };
    // The window meanwhile, as the officer uses it while the drivers check.
    std::vector<double> filterMs, countsMs;
    for (int run = 0; !allDone() && epoch.elapsed() < 120000; ++run) {
        filterMs.push_back(filterKeystroke(window, run));
        countsMs.push_back(dueCounts(window, counted));
        // The event loop runs meanwhile: it reads the service's log, which
        // would otherwise fill its pipe and hold the service up.
        QEventLoop pause;
        QTimer::singleShot(100, &pause, &QEventLoop::quit);
        pause.exec();
    }
    int stored = 0;
    qint64 burstMs = 0;
    QStringList failures;
    std::map<QString, std::vector<double>> responseMs;
    for (const auto &thread : running) {
        thread->stop();
        const Phones &phones = *thread->phones;
        stored += phones.stored;
        burstMs = std::max(burstMs, phones.burstMs);
        failures << phones.failures;
        for (const auto &[step, times] : phones.responseMs)
            responseMs[step].insert(responseMs[step].end(), times.begin(), times.end());
    }
    if (counted == 0)
        throw std::runtime_error("check figures: no device is due");

    int notOnce = 0;
    for (const qint64 id : devices) {
        const std::vector<Record> checks =
            ledger::select(data, Statement(QStringLiteral("select id from daily_checks where device_id = ?"), {bind::id(id)}));
        notOnce += checks.size() == 1 ? 0 : 1;
    }
    if (!failures.isEmpty())
        std::fprintf(stderr, "luting-bench: %s\n", qPrintable(failures.mid(0, 5).join(QLatin1Char('\n'))));
    const QString photoNote = QStringLiteral("%1 phones, a %2 KB JPEG each").arg(phoneCount).arg(photo.size() / 1024);
    report.add({QStringLiteral("phone_checks_not_stored_once"), QStringLiteral("devices"), atMost(0),
                double(notOnce + phoneCount - stored), photoNote + QStringLiteral(": devices without exactly one check, or unanswered")});
    report.add({QStringLiteral("phone_checks_all_answered"), QStringLiteral("ms"), atMost(10000), double(burstMs),
                QStringLiteral("from the first phone's page to the last check's answer; arrivals over %1 ms").arg(arrivalsMs)});
    const std::pair<const char *, const char *> stepFigures[] = {
        {"page", "phone_page_p95"}, {"sign-in", "phone_sign_in_p95"}, {"check", "phone_check_p95"}};
    const QStringList stepNotes = {QStringLiteral("the label's page"),
                                   QStringLiteral("certificate and PIN sent, the PIN's slow hash checked, redirected to the checklist"),
                                   QStringLiteral("the checklist with the photo sent, stored, answered with its time")};
    for (size_t i = 0; i < std::size(stepFigures); ++i) {
        const std::vector<double> &times = responseMs[QLatin1String(stepFigures[i].first)];
        report.add({QLatin1String(stepFigures[i].second), QStringLiteral("ms"), atMost(200), percentile(times, 0.95),
                    QStringLiteral("%1 of %2 responses: %3").arg(QStringLiteral("p95")).arg(times.size()).arg(stepNotes.at(int(i)))});
    }
    const std::map<QString, std::vector<double>> served = serviceMs(service.output());
    const std::pair<const char *, const char *> servedFigures[] = {
        {"page", "service_page_p95"}, {"sign-in", "service_sign_in_p95"}, {"check", "service_check_p95"}};
    for (const auto &[step, name] : servedFigures) {
        const auto times = served.find(QLatin1String(step));
        const std::vector<double> none;
        const std::vector<double> &of = times == served.end() ? none : times->second;
        report.add({QLatin1String(name), QStringLiteral("ms"), noBound(), percentile(of, 0.95),
                    QStringLiteral("p95 of %1 answers: the service's own time, from its log").arg(of.size())});
    }
    report.add({QStringLiteral("filter_keystroke_before_checks"), QStringLiteral("ms"), noBound(), median(filterBefore),
                QStringLiteral("one character typed, the box emptied again between, before the phones")});
    report.add({QStringLiteral("filter_keystroke_during_checks"), QStringLiteral("ms"),
                timesOf(1.5, QStringLiteral("filter_keystroke_before_checks")), median(filterMs),
                QStringLiteral("%1 keystrokes while the phones send").arg(filterMs.size())});
    report.add({QStringLiteral("due_counts_before_checks"), QStringLiteral("ms"), noBound(), median(countsBefore),
                QStringLiteral("the counts over the full list, before the phones")});
    report.add({QStringLiteral("due_counts_during_checks"), QStringLiteral("ms"), timesOf(1.5, QStringLiteral("due_counts_before_checks")),
                median(countsMs), QStringLiteral("the same while the phones send")});
    if (service.terminate() != 0)
        throw std::runtime_error("check figures: luting-serve did not stop cleanly");

    QTemporaryDir sheets;
    const int devicesCount = int(all.size());
    const double labelsMs = medianMs(bench.runs, [&](int run) {
        // Other devices each run: their tokens are made as for a first sheet.
        std::vector<qint64> ids;
        for (int i = 0; i < labelCount; ++i)
            ids.push_back(all[size_t((run * labelCount + i) % devicesCount)]);
        labelSheetMs(data, ids, sheets.filePath(QStringLiteral("labels-%1.pdf").arg(run)));
    });
    report.add({QStringLiteral("label_pdf_1000"), QStringLiteral("ms"), atMost(3000), labelsMs,
                QStringLiteral("tokens made, 1,000 labels in A4 sheets of 3 × 8 into a PDF")});
}

} // namespace bench

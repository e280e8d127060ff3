#include "dashboard_figures.h"

#include "dashboard_counts.h"
#include "dashboard_form.h"
#include "dashboard_report.h"
#include "date_text.h"
#include "device_file.h"
#include "ledger.h"
#include "list_shown.h"
#include "main_form.h"
#include "sqlite_handle.h"
#include "synthetic_ledger.h"
#include "test_support.h"

#include <QChartView>
#include <QDir>
#include <QElapsedTimer>
#include <QPushButton>

#include <stdexcept>

namespace bench {

namespace {

const QDate benchToday(2026, 6, 15);

// Twelve monthly self-checks of every device, ending in today's month, and a
// fault or accident of every tenth device in one of those months; false
// when a folder used again holds them from its first run.
bool addRecentRecords(const SqliteDatabase &db)
{
    {
        const SqliteStatement held(db, "select 1 from zxjc where RQPX = '2026-06-05' limit 1");
        if (held.step())
            return false;
    }
    db.exec("begin immediate");
    db.exec("with recursive n(i) as (select 0 union all select i + 1 from n where i < 11) "
            "insert into zxjc (SBID, RQPX, JCRQ, JCLX, JCR, JCJG, BZ) "
            "select tz.ID, date('2026-06-05', printf('-%d months', i)), "
            "strftime('%Y/%m/%d', date('2026-06-05', printf('-%d months', i))), '月度检查', '王师傅', '未发现问题', '' "
            "from tz, n order by tz.ID, i");
    db.exec("insert into gzsg (SBID, RQPX, RQ, SJ, LB, MS, SW, CL, SB, SBRQ) "
            "select ID, date('2026-06-10', printf('-%d months', ID % 12)), '', '09:00', "
            "case when ID % 30 = 0 then '事故' else '故障' end, '制动失灵', '无', '维修', '否', '' from tz where ID % 10 = 0");
    db.exec("commit");
    return true;
}

void addRecentRecords(const QString &ledger, TData &data)
{
    {
        const SqliteDatabase db(ledger);
        if (!addRecentRecords(db))
            return;
    }
    // Written around the program, they are counted anew, with the records laid out before.
    ledger::Transaction transaction(data);
    dashboard::recountAll(data);
    transaction.commit();
}

TDashboardForm *openDashboard(ProgramBench &bench)
{
    bench.window.findChild<QPushButton *>(QStringLiteral("DashboardButton"))->click();
    auto *form = bench.window.findChild<TDashboardForm *>();
    if (!form)
        throw std::runtime_error("统计 did not open");
    return form;
}

// Every chart drawn, not only the page in front.
void paintEveryChart(TDashboardForm *form)
{
    waitUntilPainted(form, "统计");
    for (QChartView *view : form->ChartViews)
        view->grab();
}

void closeDashboard(TDashboardForm *form)
{
    form->close();
    processDeferredDeletes();
}

} // namespace

void measureDashboard(ProgramBench &bench, Report &report)
{
    addRecentRecords(bench.folder.ledger(), bench.window.Query1.data());
    dateText::setFixedToday(benchToday);
    // The list takes in what was written beside it before the window opens.
    bench.window.LoadDeviceList();
    bench.window.KeysLoaded();
    report.add({QStringLiteral("dashboard_open"), QStringLiteral("ms"), atMost(500), medianMs(bench.runs, [&](int) {
                    paintEveryChart(openDashboard(bench));
                }, [&](int run) {
                    if (run > 0)
                        closeDashboard(bench.window.findChild<TDashboardForm *>());
                }),
                QStringLiteral("统计: figures read, 12 tiles and 5 charts painted")});
    TDashboardForm *form = bench.window.findChild<TDashboardForm *>();

    // The list takes in a self-check stored in a device's file; the
    // window's part is timed, from the list's word to the chart in front painted.
    std::vector<double> stored;
    report.add({QStringLiteral("dashboard_follow_change"), QStringLiteral("ms"), atMost(100),
                medianMs(bench.runs, [&](int) {
                    QCoreApplication::processEvents();
                    form->ChartViews[0]->grab();
                }, [&](int run) {
                    const qint64 id = bench.spread.at(size_t(run));
                    QElapsedTimer timer;
                    timer.start();
                    deviceFile::addRecord(bench.window.Query1.data(), deviceFile::Kind::SelfCheck, id,
                                          {{QStringLiteral("JCRQ"), QStringLiteral("2026/6/14")},
                                           {QStringLiteral("JCLX"), QStringLiteral("月度检查")},
                                           {QStringLiteral("JCR"), QStringLiteral("王师傅")}});
                    stored.push_back(double(timer.nsecsElapsed()) / 1e6);
                    bench.window.ShowStoredDevice(id, false);
                }),
                QStringLiteral("a self-check stored: that device read again, tiles and charts anew")});
    report.add({QStringLiteral("record_stored_with_counts"), QStringLiteral("ms"), noBound(), median(stored),
                QStringLiteral("those self-checks stored: deviceFile::addRecord, the counts kept in its transaction")});

    const QString pdf = QDir(bench.folder.path()).filePath(QStringLiteral("annual.pdf"));
    report.add({QStringLiteral("annual_report_pdf"), QStringLiteral("ms"), atMost(3000), medianMs(bench.runs, [&](int) {
                    dashboard::writeReportPdf(dashboard::annualReport(bench.window.Query1.data(), form->figures(), 2026),
                                              pdf);
                }),
                QStringLiteral("年度统计表 of every unit to PDF")});
    closeDashboard(form);
    dateText::setFixedToday({});
}

} // namespace bench

/*
 * Fills a ledger with device file records, then times opening the file window of one device and
 * printing that file to PDF. The layout must come first, because both timings work on the device
 * picked by fileDeviceId and the opening is checked against the record and attachment counts laid
 * out for it. Both click the program's own button and catch the modal window through
 * bench.dialogs.onModal, which they reset afterwards. A result that turns out incomplete raises an
 * error instead of giving a time.
 */
#include "file_figures.h"

#include "device_file.h"
#include "device_file_form.h"
#include "figures.h"
#include "list_shown.h"
#include "main_form.h"
#include "program_driving.h"
#include "sqlite_handle.h"
#include "synthetic_ledger.h"
#include "test_support.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLabel>
#include <QProcess>
#include <QPushButton>
#include <QTableView>
#include <QTableWidget>

#include <stdexcept>

namespace bench {

namespace {

// One bulk insert per kind: `count` records of each device, dated a quarter apart.
void insertForEveryDevice(const SqliteDatabase &db, const std::string &table, const std::string &columns,
                          const std::string &values, int count)
{
    // The recursive query yields its first row before it tests the limit, so a count of 0 would
    // still insert one record per device.
    if (count <= 0)
        return;
    // Here i runs from 1 to count: i = 1 gives 2000-04-01, i = 3 gives 2000-10-01 and i = 4 gives
    // 2001-01-01. RQPX gets this zero-padded form, while the values passed in write the same day
    // as 2000/4/1.
    db.exec("with recursive n(i) as (select 1 union all select i + 1 from n where i < " + std::to_string(count)
            + ") insert into " + table + " (SBID, RQPX, " + columns + ") select tz.ID, printf('%04d-%02d-01', 2000 + i / 4, "
            "(i % 4) * 3 + 1), " + values + " from tz, n order by tz.ID, i");
}

QString pdfPath(const ProgramBench &bench)
{
    return QDir(bench.folder.path()).filePath(QStringLiteral("device-file.pdf"));
}

// Reads the page count from the output of the pdfinfo tool. Returns 0 when the tool does not
// finish in time or prints no such line, which the caller treats as a failed print.
int pdfPages(const QString &pdf)
{
    QProcess info;
    info.start(QStringLiteral("pdfinfo"), {pdf});
    if (!info.waitForFinished(20000))
        return 0;
    for (const QString &line : QString::fromUtf8(info.readAllStandardOutput()).split(QLatin1Char('\n'))) {
        if (line.startsWith(QLatin1String("Pages:")))
            return line.mid(6).trimmed().toInt();
    }
    return 0;
}

} // namespace

// Picks the device in the middle of the ID order: with 10,000 devices the offset is 5000, the
// 5001st ID. The choice depends on the rows of tz alone, so separate calls agree as long as no
// device is added or removed.
qint64 fileDeviceId(const QString &ledger)
{
    SqliteDatabase db(ledger, SQLITE_OPEN_READONLY);
    SqliteStatement middle(db, "select ID from tz order by ID limit 1 offset (select count(*) / 2 from tz)");
    if (!middle.step())
        throw std::runtime_error("the ledger holds no device");
    return sqlite3_column_int64(middle.handle(), 0);
}

double layOutDeviceFiles(const QString &ledger, int perDevice)
{
    QElapsedTimer timer;
    timer.start();
    const qint64 device = fileDeviceId(ledger);
    SqliteDatabase db(ledger);
    // One transaction spans all the inserts, which spares a commit per statement. The immediate
    // form takes the write lock now, not at the first insert.
    db.exec("begin immediate");
    // Four kinds get this rounded-down share and syzt takes the rest, so the total stays exact: 13
    // records per device make 2 for each of the four and 5 for syzt.
    const int each = perDevice / 5;
    insertForEveryDevice(db, "jyjl", "JYRQ, JYLB, JYDW, JYDWDM, JYJL, ZYWT, BGSBH, XCJYRQ",
                         "printf('%d/%d/1', 2000 + i / 4, (i % 4) * 3 + 1), '定期检验', '蔚屿鉴定所', '731906258', '合格', "
                         "'无', printf('BG-%d-%d', tz.ID, i), printf('%d/%d/1', 2001 + i / 4, (i % 4) * 3 + 1)",
                         each);
    insertForEveryDevice(db, "zxjc", "JCRQ, JCLX, JCR, JCJG, BZ",
                         "printf('%d/%d/1', 2000 + i / 4, (i % 4) * 3 + 1), '月度检查', '王师傅', '未发现问题', ''", each);
    insertForEveryDevice(db, "wbjl", "RQ, LB, NR, DW, FY, XCRQ",
                         "printf('%d/%d/1', 2000 + i / 4, (i % 4) * 3 + 1), '维护保养', '例行保养，更换机油、滤芯，检查制动和转向', "
                         "'维保公司', '150', ''",
                         each);
    insertForEveryDevice(db, "gzsg", "RQ, SJ, LB, MS, SW, CL, SB, SBRQ",
                         "printf('%d/%d/1', 2000 + i / 4, (i % 4) * 3 + 1), '08:30', '故障', '液压系统漏油', '无', '更换密封件', '否', ''",
                         each);
    insertForEveryDevice(db, "syzt", "RQ, ZT, YY",
                         "printf('%d/%d/1', 2000 + i / 4, (i % 4) * 3 + 1), case when i % 2 = 1 then '停用' else '在用' end, "
                         "'季节性停用'",
                         perDevice - 4 * each);
    // The figures' device: its own 200 records, the self-checks with their
    // items, and ten attachments of 1 MB.
    for (const char *table : {"jyjl", "zxjc", "wbjl", "gzsg", "syzt"})
        db.exec(std::string("delete from ") + table + " where SBID = " + std::to_string(device));
    // Holds just the row of the chosen device. The inserts below read it under the alias tz, so
    // their select has the same shape as the one for all devices.
    db.exec("create temporary table one as select * from tz where ID = " + std::to_string(device));
    // Dates are a month apart here: i = 1 gives 2000-02-01, i = 12 gives 2001-01-01 and i = 40
    // gives 2003-05-01. There is no guard for a count of 0, so the count must be at least 1.
    const auto forDevice = [&](const std::string &table, const std::string &columns, const std::string &values, int count) {
        db.exec("with recursive n(i) as (select 1 union all select i + 1 from n where i < " + std::to_string(count)
                + ") insert into " + table + " (SBID, RQPX, " + columns + ") select tz.ID, printf('%04d-%02d-01', 2000 + i / 12, "
                "i % 12 + 1), " + values + " from one as tz, n");
    };
    const int kindRecords = fileDeviceRecords / 5;
    const std::string date = "printf('%d/%d/1', 2000 + i / 12, i % 12 + 1)";
    forDevice("jyjl", "JYRQ, JYLB, JYDW, JYDWDM, JYJL, ZYWT, BGSBH, XCJYRQ",
              date + ", '定期检验', '蔚屿鉴定所', '731906258', '合格', '无', printf('BG-%d', i), " + date, kindRecords);
    forDevice("zxjc", "JCRQ, JCLX, JCR, JCJG, BZ", date + ", '月度检查', '王师傅', '未发现问题', ''", kindRecords);
    // Pairs each zxjc record of the device with every row of zxjcmb. It has to follow the zxjc
    // insert, whose new IDs it copies into JCID.
    db.exec("insert into zxjcxm (JCID, SBID, XH, XM, ZT, SM) select zxjc.ID, zxjc.SBID, zxjcmb.XH, zxjcmb.XM, '正常', '' "
            "from zxjc, zxjcmb where zxjc.SBID = " + std::to_string(device));
    forDevice("wbjl", "RQ, LB, NR, DW, FY, XCRQ", date + ", '维护保养', '例行保养，更换机油、滤芯，检查制动和转向', '维保公司', '150', ''",
              kindRecords);
    forDevice("gzsg", "RQ, SJ, LB, MS, SW, CL, SB, SBRQ",
              date + ", '08:30', '故障', '液压系统漏油，停机检查后更换密封件', '无', '更换密封件', '否', ''", kindRecords);
    forDevice("syzt", "RQ, ZT, YY", date + ", case when i % 2 = 1 then '停用' else '在用' end, '季节性停用'", kindRecords);
    // The 8 header characters and the zero padding add up to 1048576 bytes, the same size that is
    // written to DX.
    db.exec("insert into fj (SBID, JLLX, JLID, MC, LX, DX, TJRQ, NR) "
            "with recursive n(i) as (select 1 union all select i + 1 from n where i < " + std::to_string(fileDeviceAttachments)
            + ") select " + std::to_string(device) + ", '', 0, printf('扫描件%d.pdf', i), 'PDF', 1048576, '2025/1/1', "
            "cast('%PDF-1.4' as blob) || zeroblob(1048576 - 8) from n");
    db.exec("drop table one");
    db.exec("commit");
    return double(timer.nsecsElapsed()) / 1e6;
}

// The timed part runs from the click until the inspection grid has painted and the rows are
// counted. Closing and freeing the previous window is left to the untimed prepare step.
double openDeviceFile(ProgramBench &bench)
{
    const qint64 device = fileDeviceId(bench.folder.ledger());
    selectDevice(bench, device, "open_device_file");
    // A QPointer turns null once its window is deleted, so a click that opens nothing is noticed
    // instead of the previous run's window being used again.
    QPointer<TDeviceFileForm> form;
    bench.dialogs.onModal = [&form](QDialog *dialog) { form = qobject_cast<TDeviceFileForm *>(dialog); };
    bool everyRunComplete = true;
    const double ms = medianMs(
        bench.runs,
        [&](int) {
            bench.window.findChild<QPushButton *>(QStringLiteral("DeviceFileButton"))->click();
            if (!form)
                throw std::runtime_error("open_device_file: the file window did not open");
            waitUntilPainted(form->grid(deviceFile::Kind::Inspection), "the file window");
            int records = 0;
            for (const deviceFile::KindInfo &kind : deviceFile::kinds())
                records += form->grid(kind.kind)->rowCount();
            // The outcome is only remembered here and raised after the loop, when the handler is
            // reset and the last window freed.
            everyRunComplete = everyRunComplete && records == fileDeviceRecords
                               && form->AttachmentGrid->rowCount() == fileDeviceAttachments
                               && form->header(QStringLiteral("ID"))->text() == QString::number(device);
        },
        [&](int) {
            if (form)
                form->close();
            freeClosedWindows();
        });
    bench.dialogs.onModal = {};
    // The prepare step closes the window of the run before it, so the last run's window is still
    // open at this point.
    if (form)
        form->close();
    freeClosedWindows();
    if (!everyRunComplete)
        throw std::runtime_error("open_device_file: the window did not list every record and attachment");
    return ms;
}

// Opens the window once, untimed, and times just the clicks on the print button.
double deviceFileToPdf(ProgramBench &bench)
{
    const qint64 device = fileDeviceId(bench.folder.ledger());
    selectDevice(bench, device, "device_file_to_pdf");
    QPointer<TDeviceFileForm> form;
    bench.dialogs.onModal = [&form](QDialog *dialog) { form = qobject_cast<TDeviceFileForm *>(dialog); };
    bench.window.findChild<QPushButton *>(QStringLiteral("DeviceFileButton"))->click();
    bench.dialogs.onModal = {};
    if (!form)
        throw std::runtime_error("device_file_to_pdf: the file window did not open");
    const QString pdf = pdfPath(bench);
    bench.dialogs.previewPdf = pdf;
    auto *print = form->findChild<QPushButton *>(QStringLiteral("PrintFileButton"));
    // Removing the old PDF before each run means a last print that writes nothing cannot pass the
    // check below on an earlier run's file.
    const double ms = medianMs(
        bench.runs, [&](int) { print->click(); }, [&](int) { QFile::remove(pdf); });
    bench.dialogs.previewPdf.clear();
    form->close();
    freeClosedWindows();
    const int pages = pdfPages(pdf);
    // The text must contain the footer of the last page, for 12 pages 第12页共12页. This shows that
    // the numbering reaches the page count reported by pdfinfo.
    if (pages < 2 || !pdfText(pdf).contains(QStringLiteral("第%1页共%1页").arg(pages)))
        throw std::runtime_error("device_file_to_pdf: the PDF is not the whole numbered file");
    std::fprintf(stderr, "luting-bench: the device's file printed on %d pages\n", pages);
    return ms;
}

} // namespace bench

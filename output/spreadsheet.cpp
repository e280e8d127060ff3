#include "spreadsheet.h"

#include "app_error.h"
#include "batch_worker.h"
#include "schema.h"
#include "csv_writer.h"
#include "date_text.h"
#include "device_file.h"
#include "due_status.h"
#include "ledger_rows.h"
#include "workbook_file.h"

#include <QDir>
#include <xlsxwriter.h>

#include <cstdlib>
#include <memory>
#include <utility>

namespace output {

namespace {

enum class Kind { Id, Text, Date, AreaName, CatalogueName, InspectionName, Status };

// One column of the sheet: a column of the record, or the name looked up
// for the code in the record column before it.
struct SheetColumn
{
    QString header;
    QString field;
    QString note;
    int source;
    Kind kind;
};

bool isDate(schema::Role role)
{
    return role == schema::Role::TodayDate || role == schema::Role::PickerDate;
}

std::vector<SheetColumn> sheetColumns()
{
    std::vector<SheetColumn> columns;
    const table::Table &catalogue = schema::columns();
    int nextInspection = 0;
    for (size_t i = 0; i < catalogue.size(); ++i) {
        const schema::Column &column = catalogue[i];
        const QString name = QLatin1String(column.name);
        if (name == QLatin1String("XCJYRQ"))
            nextInspection = int(i);
        const Kind kind = column.role == schema::Role::Key ? Kind::Id : isDate(column.role) ? Kind::Date : Kind::Text;
        columns.push_back({schema::label(name), name, QString(), int(i), kind});
        const auto addName = [&](const char *header, Kind nameKind) {
            columns.push_back({QString::fromUtf8(header), QString(),
                               QStringLiteral("%1 代码对应的名称：导出时查得，导入时不读").arg(name), int(i), nameKind});
        };
        if (name == QLatin1String("GSGLDM"))
            addName("管理区域名称", Kind::AreaName);
        else if (name == QLatin1String("SMGZS"))
            addName("设备类别名称", Kind::CatalogueName);
        else if (name == QLatin1String("SBBZ"))
            addName("设备品种名称", Kind::CatalogueName);
        else if (name == QLatin1String("JYDWDM"))
            addName("检验单位名称", Kind::InspectionName);
    }
    // Last, the list's due status, from the next inspection date.
    columns.push_back({QString::fromUtf8(schema::statusListColumn.header), QString(),
                       QStringLiteral("导出时按下次检验日期和使用状态得出，导入时不读"),
                       nextInspection, Kind::Status});
    return columns;
}

// A value the format cannot hold: named by the device's ID and the column.
QString notCarried(const std::vector<QByteArrayView> &record, const SheetColumn &column, const QString &format)
{
    return QStringLiteral("序号为 %1 的设备的“%2”含有 NUL 字符或不是有效的 UTF-8 文字，%3存不下，导出没有完成。")
        .arg(QString::fromUtf8(record[0]), column.header, format);
}

QHash<QByteArray, QByteArray> namesInUtf8(const QHash<QString, QString> &names)
{
    QHash<QByteArray, QByteArray> bytes;
    for (auto it = names.constBegin(); it != names.constEnd(); ++it)
        bytes.insert(it.key().toUtf8(), it.value().toUtf8());
    return bytes;
}

// The due status the list shows: the use status of a device out of use,
// otherwise what its next inspection date says today.
class StatusTexts
{
public:
    StatusTexts(TData &data, int warningDays)
        : m_today(dateText::todayDate()), m_warningDays(warningDays)
    {
        const QHash<qint64, QString> outOfUse = deviceFile::statusesOutOfUse(data);
        for (auto it = outOfUse.constBegin(); it != outOfUse.constEnd(); ++it)
            m_outOfUse.insert(it.key(), it.value().toUtf8());
    }

    // The record's ID first, its next inspection date as given.
    QByteArrayView of(QByteArrayView id, QByteArrayView nextInspection)
    {
        if (!m_outOfUse.isEmpty()) {
            const auto status = m_outOfUse.constFind(QByteArray(id.data(), id.size()).toLongLong());
            if (status != m_outOfUse.constEnd())
                return *status;
        }
        // A ledger holds few distinct dates; reading a date text is costly.
        m_key.setRawData(nextInspection.data(), nextInspection.size());
        auto known = m_byDate.constFind(m_key);
        if (known == m_byDate.constEnd())
            known = m_byDate.insert(QByteArray(nextInspection.data(), nextInspection.size()),
                                    inspectionStatus(QString::fromUtf8(nextInspection), m_today, m_warningDays)
                                        .text.toUtf8());
        return *known;
    }

private:
    QDate m_today;
    int m_warningDays;
    QHash<qint64, QByteArray> m_outOfUse;
    QHash<QByteArray, QByteArray> m_byDate;
    QByteArray m_key;
};

// Which format and which rows: the writers below share the reading.
class Rows
{
public:
    Rows(TData &data, const std::vector<qint64> &ids, int warningDays, const Progress &progress)
        : m_data(data), m_ids(ids), m_progress(progress), m_status(data, warningDays)
    {
        const ledger::CodeNames codes = ledger::readCodeNames(data);
        m_areas = namesInUtf8(codes.areas);
        m_catalogue = namesInUtf8(codes.catalogue);
        m_inspection = namesInUtf8(codes.inspectionBodies);
    }

    // Hands each record's cells on, as the ledger's UTF-8 bytes; false
    // when the person cancelled.
    bool eachUtf8(const std::function<void(const std::vector<QByteArrayView> &record)> &write, int &written)
    {
        const int total = int(m_ids.size());
        bool cancelled = false;
        written = 0;
        if (m_progress && !m_progress(0, total))
            return false;
        ledger::readRecordsUtf8(m_data, m_ids, [&](const std::vector<QByteArrayView> &record) {
            write(record);
            ++written;
            if (m_progress && (written % 200 == 0 || written == total) && !m_progress(written, total)) {
                cancelled = true;
                return false;
            }
            return true;
        });
        return !cancelled;
    }

    // The text of a column of the sheet that is not the record's own: a name
    // beside its code, or the due status.
    QByteArrayView derived(const SheetColumn &column, const std::vector<QByteArrayView> &record)
    {
        const QByteArrayView value = record[size_t(column.source)];
        if (column.kind == Kind::Status)
            return m_status.of(record[0], value);
        const QHash<QByteArray, QByteArray> &names = column.kind == Kind::AreaName        ? m_areas
                                                     : column.kind == Kind::CatalogueName ? m_catalogue
                                                                                          : m_inspection;
        m_key.setRawData(value.data(), value.size());
        const auto name = names.constFind(m_key);
        return name == names.constEnd() ? QByteArrayView() : QByteArrayView(*name);
    }

    static bool isDerived(Kind kind)
    {
        return kind == Kind::AreaName || kind == Kind::CatalogueName || kind == Kind::InspectionName
               || kind == Kind::Status;
    }

private:
    TData &m_data;
    const std::vector<qint64> &m_ids;
    const Progress &m_progress;
    StatusTexts m_status;
    QHash<QByteArray, QByteArray> m_areas;
    QHash<QByteArray, QByteArray> m_catalogue;
    QHash<QByteArray, QByteArray> m_inspection;
    QByteArray m_key;
};

// Written from the ledger's UTF-8 as it is: a hundred thousand devices
// would otherwise cost millions of conversions.
SheetResult writeCsv(Rows &rows, const std::vector<SheetColumn> &columns, const QString &target)
{
    csv::Writer file(target);
    for (const SheetColumn &column : columns)
        file.field(column.header);
    file.endLine();
    SheetResult result;
    const bool finished = rows.eachUtf8(
        [&](const std::vector<QByteArrayView> &record) {
            for (const SheetColumn &column : columns) {
                const QByteArrayView text = Rows::isDerived(column.kind) ? rows.derived(column, record)
                                                                         : record[size_t(column.source)];
                if (!file.fieldIfCarried(text))
                    throw AppError(notCarried(record, column, QStringLiteral("CSV 文件")));
            }
            file.endLine();
        },
        result.rows);
    if (!finished) {
        result.cancelled = true;
        return result;
    }
    file.commit();
    return result;
}

struct WorkbookCloser
{
    void operator()(lxw_workbook *workbook) const { workbook_close(workbook); }
};

void check(lxw_error error, const QString &target)
{
    if (error != LXW_NO_ERROR)
        throw AppError(writeFailed(target) + QLatin1Char('\n') + QString::fromUtf8(lxw_strerror(error)));
}

// Excel keeps at most this many characters in a cell.
constexpr int maxCellText = 32767;

// The workbook's cells are handed to the library on a thread of its own,
// batch by batch, while this thread reads the next records: the library's
// writing is the export's floor, and reading the ledger beside it costs
// no time of its own. The ledger and the progress stay on this thread.
class CellWriter
{
public:
    enum class Type { Number, Date, Text };
    struct Cell
    {
        lxw_row_t row;
        lxw_col_t col;
        Type type;
        double number;
        lxw_datetime date;
        qsizetype text;
    };
    struct Batch
    {
        std::vector<Cell> cells;
        // NUL-terminated texts the cells point into.
        QByteArray texts;
    };

    CellWriter(lxw_worksheet *sheet, lxw_format *dateFormat, const QString &target)
        : m_sheet(sheet), m_dateFormat(dateFormat), m_target(target), m_worker([this](Batch &batch) { write(batch); })
    {
    }

    void addText(lxw_row_t row, lxw_col_t col, QByteArrayView text)
    {
        m_batch.cells.push_back({row, col, Type::Text, 0, {}, m_batch.texts.size()});
        m_batch.texts.append(text.data(), text.size());
        m_batch.texts.append('\0');
    }
    void addNumber(lxw_row_t row, lxw_col_t col, double number)
    {
        m_batch.cells.push_back({row, col, Type::Number, number, {}, 0});
    }
    void addDate(lxw_row_t row, lxw_col_t col, const lxw_datetime &date)
    {
        m_batch.cells.push_back({row, col, Type::Date, 0, date, 0});
    }

    // Hands the cells gathered so far on; throws what the library said of
    // the cells before.
    void send()
    {
        if (!m_batch.cells.empty())
            m_worker.hand(std::exchange(m_batch, Batch()));
        if (m_worker.failed())
            finish();
    }

    // Every cell written, or what the library said thrown.
    void finish()
    {
        if (!m_batch.cells.empty())
            m_worker.hand(std::exchange(m_batch, Batch()));
        m_worker.finish();
        if (m_worker.error())
            std::rethrow_exception(m_worker.error());
    }

private:
    void write(const Batch &batch)
    {
        for (const Cell &cell : batch.cells) {
            switch (cell.type) {
            case Type::Number:
                check(worksheet_write_number(m_sheet, cell.row, cell.col, cell.number, nullptr), m_target);
                break;
            case Type::Date: {
                lxw_datetime date = cell.date;
                check(worksheet_write_datetime(m_sheet, cell.row, cell.col, &date, m_dateFormat), m_target);
                break;
            }
            case Type::Text:
                check(worksheet_write_string(m_sheet, cell.row, cell.col, batch.texts.constData() + cell.text, nullptr),
                      m_target);
                break;
            }
        }
    }

    lxw_worksheet *m_sheet;
    lxw_format *m_dateFormat;
    QString m_target;
    Batch m_batch;
    BatchWorker<Batch> m_worker;
};

SheetResult writeXlsx(Rows &rows, const std::vector<SheetColumn> &columns, const QString &target)
{
    WorkbookFile file(target);
    const QByteArray &partPath = file.path();

    lxw_workbook_options options = {};
    options.constant_memory = LXW_TRUE;
    options.use_zip64 = LXW_TRUE;
    std::unique_ptr<lxw_workbook, WorkbookCloser> workbook(workbook_new_opt(partPath.constData(), &options));
    if (!workbook)
        throw AppError(writeFailed(target));
    lxw_worksheet *sheet = workbook_add_worksheet(workbook.get(), "设备");
    lxw_worksheet *fields = workbook_add_worksheet(workbook.get(), "字段对照");
    lxw_format *bold = workbook_add_format(workbook.get());
    format_set_bold(bold);
    lxw_format *dateFormat = workbook_add_format(workbook.get());
    format_set_num_format(dateFormat, "yyyy/m/d");

    std::vector<int> widths(columns.size(), 0);
    for (size_t c = 0; c < columns.size(); ++c) {
        check(worksheet_write_string(sheet, 0, lxw_col_t(c), columns[c].header.toUtf8().constData(), bold), target);
        widths[c] = displayWidth(columns[c].header);
    }
    worksheet_freeze_panes(sheet, 1, 0);

    // Cells go to the workbook as the ledger's UTF-8 bytes (NUL-terminated
    // by the engine): a hundred thousand devices would otherwise cost
    // millions of conversions. A ledger holds few distinct dates; reading a date text is costly.
    QHash<QByteArray, std::optional<QDate>> parsedDates;
    // Widths are fitted to the first rows: measuring every cell of a large
    // ledger costs more than the widths are worth.
    constexpr int fittedRows = 1000;
    // Rows gathered before they are handed to the library.
    constexpr int batchRows = 256;
    QByteArray key;
    SheetResult result;
    CellWriter cells(sheet, dateFormat, target);
    const bool finished = rows.eachUtf8(
        [&](const std::vector<QByteArrayView> &record) {
            const int row = result.rows;
            const lxw_row_t at = lxw_row_t(row + 1);
            if (row % batchRows == 0)
                cells.send();
            for (size_t c = 0; c < columns.size(); ++c) {
                const SheetColumn &column = columns[c];
                const QByteArrayView text = Rows::isDerived(column.kind) ? rows.derived(column, record)
                                                                         : record[size_t(column.source)];
                if (text.isEmpty())
                    continue;
                const lxw_col_t col = lxw_col_t(c);
                if (column.kind == Kind::Id) {
                    cells.addNumber(at, col, std::strtod(text.data(), nullptr));
                    continue;
                }
                if (column.kind == Kind::Date) {
                    key.setRawData(text.data(), text.size());
                    auto known = parsedDates.constFind(key);
                    if (known == parsedDates.constEnd())
                        known = parsedDates.insert(QByteArray(text.data(), text.size()),
                                                   dateText::parse(QString::fromUtf8(text)));
                    const std::optional<QDate> date = *known;
                    if (date && date->year() >= 1900 && date->year() <= 9999) {
                        cells.addDate(at, col, {date->year(), date->month(), date->day(), 0, 0, 0});
                        if (row < fittedRows)
                            widths[c] = std::max(widths[c], 10);
                        continue;
                    }
                }
                // A character takes at least one byte: only a long text needs counting.
                if (text.size() > maxCellText && QString::fromUtf8(text).size() > maxCellText)
                    throw AppError(QStringLiteral("序号为 %1 的设备的“%2”超过 %3 个字符，表格单元格放不下，导出没有完成。")
                                       .arg(QString::fromUtf8(record[0]), column.header)
                                       .arg(maxCellText));
                if (!text.isValidUtf8())
                    throw AppError(notCarried(record, column, QStringLiteral("表格文件")));
                if (needsEscape(text))
                    cells.addText(at, col, escaped(text));
                else
                    cells.addText(at, col, text);
                if (row < fittedRows)
                    widths[c] = std::max(widths[c], displayWidth(QString::fromUtf8(text)));
            }
        },
        result.rows);
    cells.finish();
    if (!finished) {
        workbook.reset();
        result.cancelled = true;
        return result;
    }
    for (size_t c = 0; c < columns.size(); ++c)
        check(worksheet_set_column(sheet, lxw_col_t(c), lxw_col_t(c), std::min(widths[c], 50) + 2.0, nullptr), target);
    check(worksheet_autofilter(sheet, 0, 0, lxw_row_t(result.rows), lxw_col_t(columns.size() - 1)), target);

    const char *fieldHeaders[] = {"表头", "字段", "说明"};
    for (lxw_col_t c = 0; c < 3; ++c)
        check(worksheet_write_string(fields, 0, c, fieldHeaders[c], bold), target);
    for (size_t c = 0; c < columns.size(); ++c) {
        const lxw_row_t at = lxw_row_t(c + 1);
        check(worksheet_write_string(fields, at, 0, columns[c].header.toUtf8().constData(), nullptr), target);
        if (!columns[c].field.isEmpty())
            check(worksheet_write_string(fields, at, 1, columns[c].field.toUtf8().constData(), nullptr), target);
        if (!columns[c].note.isEmpty())
            check(worksheet_write_string(fields, at, 2, columns[c].note.toUtf8().constData(), nullptr), target);
    }
    worksheet_set_column(fields, 0, 1, 20, nullptr);
    worksheet_set_column(fields, 2, 2, 50, nullptr);
    worksheet_freeze_panes(fields, 1, 0);

    const lxw_error closed = workbook_close(workbook.release());
    check(closed, target);
    file.handIn();
    return result;
}

} // namespace

SheetResult exportSpreadsheet(TData &data, const std::vector<qint64> &ids, const QString &target, int warningDays,
                              const Progress &progress)
{
    const std::vector<SheetColumn> columns = sheetColumns();
    Rows rows(data, ids, warningDays, progress);
    if (isCsvTarget(target))
        return writeCsv(rows, columns, target);
    return writeXlsx(rows, columns, target);
}

} // namespace output

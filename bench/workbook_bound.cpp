/*
 * Times libxlsxwriter alone on the cells of an export. The CSV is read into memory once, outside
 * the timed part; then each run writes those cells to a new workbook and closes it. Errors from
 * either C library become exceptions.
 */
#include "workbook_bound.h"

#include "figures.h"

#include <QDir>
#include <QFile>
#include <csv.h>
#include <xlsxwriter.h>

#include <cstdio>
#include <string>
#include <vector>

namespace bench {

namespace {

// A flat table: row r, column c is texts[r * columns + c]. With 3 columns, row 2, column 1 is at
// index 7.
struct Cells
{
    int columns = 0;
    std::vector<std::string> texts; // row by row, empty when unset
};

// The export's own cells, as its CSV holds them: the header row skipped.
Cells readCells(const QString &csvPath)
{
    QFile file(csvPath);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("the workbook bound could not read its cells");
    // What the two libcsv callbacks share through their void pointer. The callbacks are passed as
    // plain C function pointers, so their lambdas can capture nothing.
    struct Reading
    {
        Cells cells;
        std::vector<std::string> row;
        bool header = true;
    } reading;
    csv_parser parser;
    if (csv_init(&parser, CSV_STRICT) != 0)
        throw std::runtime_error("libcsv could not begin");
    const auto field = [](void *text, size_t length, void *data) {
        static_cast<Reading *>(data)->row.emplace_back(static_cast<const char *>(text), length);
    };
    const auto rowEnd = [](int, void *data) {
        auto &r = *static_cast<Reading *>(data);
        if (r.header) {
            r.cells.columns = int(r.row.size());
            r.header = false;
        } else {
            // Cuts or pads the row to the header's width, which the flat indexing relies on: under
            // a header of 5, a row of 3 fields gains 2 empty ones.
            r.row.resize(size_t(r.cells.columns));
            for (std::string &text : r.row)
                r.cells.texts.push_back(std::move(text));
        }
        r.row.clear();
    };
    // The byte-order mark the export writes first.
    if (file.peek(3) == "\xEF\xBB\xBF")
        file.read(3);
    for (;;) {
        // A field or row may straddle two chunks; the parser keeps its state between calls.
        const QByteArray chunk = file.read(1 << 20);
        if (chunk.isEmpty())
            break;
        // In strict mode a misplaced quote stops the parser, which then reports fewer bytes than
        // it was given.
        if (csv_parse(&parser, chunk.constData(), size_t(chunk.size()), field, rowEnd, &reading) != size_t(chunk.size())) {
            csv_free(&parser);
            throw std::runtime_error("the workbook bound's cells are not a CSV file");
        }
    }
    // Delivers the last row when the file does not end in a newline, so it must come before the
    // parser is freed and the cells are taken.
    csv_fini(&parser, field, rowEnd, &reading);
    csv_free(&parser);
    return std::move(reading.cells);
}

void check(lxw_error error)
{
    if (error != LXW_NO_ERROR)
        throw std::runtime_error(std::string("libxlsxwriter: ") + lxw_strerror(error));
}

} // namespace

double libraryWorkbookMs(const QString &cellsCsv, const QString &scratchFolder, int runs,
                         const std::function<void(int run)> &between)
{
    const Cells cells = readCells(cellsCsv);
    return medianMs(
        runs,
        [&](int) {
            const QByteArray path = QFile::encodeName(QDir(scratchFolder).filePath(QStringLiteral("bound.xlsx")));
            lxw_workbook_options options = {};
            // In this mode a row is written out once a later one begins, so cells must come in row
            // order, as the loops below give them.
            options.constant_memory = LXW_TRUE;
            options.use_zip64 = LXW_TRUE;
            lxw_workbook *workbook = workbook_new_opt(path.constData(), &options);
            if (!workbook)
                throw std::runtime_error("libxlsxwriter could not begin a workbook");
            lxw_worksheet *sheet = workbook_add_worksheet(workbook, nullptr);
            lxw_format *dateFormat = workbook_add_format(workbook);
            format_set_num_format(dateFormat, "yyyy/m/d");
            const size_t rows = cells.texts.size() / size_t(cells.columns);
            for (size_t r = 0; r < rows; ++r) {
                for (int c = 0; c < cells.columns; ++c) {
                    const std::string &text = cells.texts[r * size_t(cells.columns) + size_t(c)];
                    if (text.empty())
                        continue;
                    // Sheet row 0, the place of the header, stays empty.
                    const lxw_row_t at = lxw_row_t(r + 1);
                    int year = 0, month = 0, day = 0;
                    // Catches anything after the day: "2024/3/5" converts 3 items and becomes a
                    // date, while "2024/3/5x" converts 4 and is written as text.
                    char rest = 0;
                    if (c == 0) {
                        check(worksheet_write_number(sheet, at, lxw_col_t(c), std::stod(text), nullptr));
                    } else if (std::sscanf(text.c_str(), "%d/%d/%d%c", &year, &month, &day, &rest) == 3) {
                        lxw_datetime date = {year, month, day, 0, 0, 0};
                        check(worksheet_write_datetime(sheet, at, lxw_col_t(c), &date, dateFormat));
                    } else {
                        check(worksheet_write_string(sheet, at, lxw_col_t(c), text.c_str(), nullptr));
                    }
                }
            }
            // Closing assembles the file and frees the workbook, so it belongs to the time
            // measured.
            check(workbook_close(workbook));
        },
        [&](int run) {
            if (between)
                between(run);
            // Removes the file of an earlier run, so the next one does not overwrite an existing
            // workbook.
            QFile::remove(QDir(scratchFolder).filePath(QStringLiteral("bound.xlsx")));
        });
}

} // namespace bench

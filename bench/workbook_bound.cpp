#include "workbook_bound.h"

#include "figures.h"
#include "sqlite_handle.h"

#include <QDir>
#include <QFile>
#include <xlsxwriter.h>

#include <cstdio>
#include <string>
#include <vector>

namespace bench {

namespace {

struct Cells
{
    int columns = 0;
    std::vector<std::string> texts; // row by row, empty when unset
};

Cells readAll(const QString &ledger)
{
    const SqliteDatabase db(ledger, SQLITE_OPEN_READONLY);
    const SqliteStatement select(db, "select * from tz order by ID");
    Cells cells;
    cells.columns = sqlite3_column_count(select.handle());
    while (select.step()) {
        for (int i = 0; i < cells.columns; ++i) {
            const unsigned char *text = sqlite3_column_text(select.handle(), i);
            cells.texts.emplace_back(text ? reinterpret_cast<const char *>(text) : "");
        }
    }
    return cells;
}

void check(lxw_error error)
{
    if (error != LXW_NO_ERROR)
        throw std::runtime_error(std::string("libxlsxwriter: ") + lxw_strerror(error));
}

} // namespace

double libraryWorkbookMs(const QString &ledger, const QString &scratchFolder, int runs,
                         const std::function<void(int run)> &between)
{
    const Cells cells = readAll(ledger);
    return medianMs(
        runs,
        [&](int) {
            const QByteArray path = QFile::encodeName(QDir(scratchFolder).filePath(QStringLiteral("bound.xlsx")));
            lxw_workbook_options options = {};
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
                    const lxw_row_t at = lxw_row_t(r + 1);
                    int year = 0, month = 0, day = 0;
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
            check(workbook_close(workbook));
        },
        [&](int run) {
            if (between)
                between(run);
            QFile::remove(QDir(scratchFolder).filePath(QStringLiteral("bound.xlsx")));
        });
}

} // namespace bench

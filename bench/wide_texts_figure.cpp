/*
 * Measures start-up on a synthetic ledger whose list texts have been made very long. The first
 * call to either public function builds the ledger, overwrites its texts and runs the measurement,
 * and the result is kept in a file-level optional from which both functions read. The wide folder
 * exists only during that first call, and the program folder is set back to the bench's own
 * afterwards.
 */
#include "wide_texts_figure.h"

#include "paths.h"
#include "program_figures.h"
#include "schema.h"
#include "sqlite_handle.h"
#include "startup_figure.h"
#include "synthetic_ledger.h"

#include <optional>
#include <stdexcept>
#include <string>

namespace bench {

namespace {

constexpr int wideDevices = 1000;
constexpr int wideCharacters = 65536;

// Each text different, a Chinese beginning and a long tail, as a pasted
// document would be.
std::string wideText(int device, const char *column)
{
    QString text = QStringLiteral("设备%1的%2：").arg(device).arg(QLatin1String(column));
    const QString tail = QStringLiteral("0123456789 abcdefghijklmnopqrstuvwxyz ");
    // The tail is 38 characters, so the loop overshoots and the truncate below cuts to exactly
    // 65,536 UTF-16 units. The UTF-8 result is a little longer in bytes, as each Chinese character
    // takes three.
    while (text.size() < wideCharacters)
        text += tail;
    text.truncate(wideCharacters);
    return text.toStdString();
}

void widenListTexts(const QString &ledger)
{
    QStringList assignments;
    // Starts at 1: the first list column is not overwritten.
    for (size_t i = 1; i < schema::listColumns.size(); ++i)
        assignments << QStringLiteral("%1 = ?").arg(QLatin1String(schema::listColumns[i].name));
    const SqliteDatabase db(ledger);
    db.exec("pragma synchronous=off");
    db.exec("begin");
    {
        const SqliteStatement update(
            db, ("update tz set " + assignments.join(QStringLiteral(", ")) + " where ID = ?").toStdString());
        const SqliteStatement ids(db, "select ID from tz order by ID");
        // The IDs are collected first, so the select is not still stepping through tz while its
        // rows are updated.
        std::vector<sqlite3_int64> all;
        while (ids.step())
            all.push_back(sqlite3_column_int64(ids.handle(), 0));
        for (const sqlite3_int64 id : all) {
            int slot = 1;
            for (size_t i = 1; i < schema::listColumns.size(); ++i, ++slot) {
                const std::string text = wideText(int(id), schema::listColumns[i].name);
                if (sqlite3_bind_text(update.handle(), slot, text.data(), int(text.size()), SQLITE_TRANSIENT)
                    != SQLITE_OK)
                    db.fail("bind");
            }
            // After the loop, slot is one past the last text, which is the parameter of "where ID
            // = ?": with five texts in slots 1 to 5, the ID goes to 6.
            if (sqlite3_bind_int64(update.handle(), slot, id) != SQLITE_OK)
                db.fail("bind");
            update.step();
            // SQLite refuses new bindings on a statement that has been stepped and not reset.
            update.reset();
        }
    }
    db.exec("commit");
}

std::optional<StartupFigures> measured;

const StartupFigures &measure(ProgramBench &bench)
{
    if (measured)
        return *measured;
    {
        const SyntheticProgramFolder wide(QStringLiteral(LUTING_SHIPPED_DIR), wideDevices);
        widenListTexts(wide.ledger());
        measured = measureStartup(wide.path(), bench.runs);
    }
    // The wide folder pointed the program at itself while it lived.
    paths::setProgramFolder(bench.folder.path());
    if (measured->listedRows != wideDevices)
        throw std::runtime_error("startup_wide_list_texts: the start-up child did not list every device");
    return *measured;
}

} // namespace

double wideTextsStartupMs(ProgramBench &bench)
{
    return measure(bench).startupMs;
}

double wideTextsPeakResidentMb(ProgramBench &bench)
{
    return measure(bench).peakResidentMb;
}

} // namespace bench

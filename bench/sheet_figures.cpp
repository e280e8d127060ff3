/*
 * Times printing the registration sheet under two extreme loads: a device whose form columns hold
 * huge values, and a report template packed with tiny boxes. Each figure selects a row, swaps its
 * extreme input in through a scoped object, and has timedSheets click the sheet button and print
 * into a PDF. The scoped object's destructor puts the device's values or the template back, so it
 * must stay alive until the timing is over.
 */
#include "sheet_figures.h"

#include "main_form.h"
#include "paths.h"
#include "program_driving.h"
#include "report_render.h"
#include "report_template.h"
#include "schema.h"
#include "sqlite_handle.h"
#include "synthetic_ledger.h"

#include <QDir>
#include <QFile>
#include <QPageLayout>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>

#include <optional>
#include <stdexcept>
#include <vector>

namespace bench {

namespace {

constexpr int longestValue = 65536;
// One count serves both templates of the tiny box figure, so the refused and the timed sheet
// differ in box size and padding, not in number.
constexpr int tinyBoxes = 4700;

// The sheet's text, white space removed.
QString compactPdfText(const QString &path)
{
    // Text taken from a PDF can be broken by spaces and line ends wherever the layout wrapped it,
    // so a phrase sought in the result must have its own spaces removed too.
    return pdfText(path).remove(QRegularExpression(QStringLiteral("\\s")));
}

// Button4Click on the selected device, timed, each run's pages printed into
// `pdf`; returns the median.
double timedSheets(ProgramBench &bench, const QString &pdf, const char *figure)
{
    // Dialogs left by earlier work would upset the count below, which expects one preview per run:
    // 5 runs need 5 previews and no error.
    bench.dialogs.shown.clear();
    bench.dialogs.previewPdf = pdf;
    // A caller may read the last run's PDF after this returns, so the removal belongs before a
    // run, where it also keeps old pages from passing for new ones.
    const double ms = medianMs(bench.runs, [&](int) { bench.window.Button4Click(); },
                               [&](int) { QFile::remove(pdf); });
    bench.dialogs.previewPdf.clear();
    if (bench.dialogs.texts(QStringLiteral("preview")).size() != bench.runs
        || !bench.dialogs.texts(QStringLiteral("error")).isEmpty())
        throw std::runtime_error(std::string(figure) + ": the sheet was not printed");
    return ms;
}

// The form's columns of one device, kept to be written back.
class SavedDevice
{
public:
    // Opens a connection of its own and reads the values before anything can overwrite them. The
    // select is finalized as the constructor ends, so no read is left open when fill() writes.
    SavedDevice(const QString &ledger, qint64 id) : m_db(ledger), m_id(id)
    {
        const SqliteStatement select(m_db, "select " + columns().join(QStringLiteral(", ")).toStdString()
                                               + " from tz where ID = " + std::to_string(id));
        if (!select.step())
            throw std::runtime_error("sheet_longest_values_to_pdf: the device is not in the ledger");
        for (int i = 0; i < columns().size(); ++i) {
            const auto *text = sqlite3_column_text(select.handle(), i);
            // SQLite's pointer does not outlive the statement, hence the copy. A null pointer is
            // kept as nullopt, so NULL and empty text are written back as different values.
            m_values.push_back(text ? std::optional<std::string>(reinterpret_cast<const char *>(text)) : std::nullopt);
        }
    }
    ~SavedDevice()
    {
        // An exception leaving a destructor would end the benchmark, possibly while another one is
        // already on its way up, so a failed write-back is dropped.
        try {
            write([this](int i) { return m_values[size_t(i)]; });
        } catch (const std::exception &) {
        }
    }

    void fill(const std::string &value)
    {
        write([&value](int) { return std::optional<std::string>(value); });
    }

private:
    static const QStringList &columns()
    {
        static const QStringList names = schema::formColumnNames();
        return names;
    }

    // Serves both filling and restoring: valueOf maps a column's index to its value, with nullopt
    // for NULL. The column order is the one the constructor read in, so index i means the same
    // column in both.
    template <typename ValueOf>
    void write(ValueOf valueOf) const
    {
        QStringList sets;
        for (const QString &name : columns())
            sets << name + QStringLiteral(" = ?");
        const SqliteStatement update(m_db, "update tz set " + sets.join(QStringLiteral(", ")).toStdString()
                                               + " where ID = " + std::to_string(m_id));
        for (int i = 0; i < columns().size(); ++i) {
            const std::optional<std::string> value = valueOf(i);
            // Parameters count from 1 and columns from 0, so column 0 goes to parameter 1. The
            // value dies with this pass of the loop, before the update runs, so SQLITE_TRANSIENT
            // makes SQLite take its own copy.
            if (value)
                sqlite3_bind_text(update.handle(), i + 1, value->c_str(), int(value->size()), SQLITE_TRANSIENT);
            else
                sqlite3_bind_null(update.handle(), i + 1);
        }
        update.step();
    }

    SqliteDatabase m_db;
    qint64 m_id;
    std::vector<std::optional<std::string>> m_values;
};

// Puts another report template in place of the shipped one while it lives.
class TemplateInPlace
{
public:
    explicit TemplateInPlace(const QByteArray &content) : m_path(paths::reportTemplate())
    {
        QFile file(m_path);
        if (!file.open(QIODevice::ReadOnly))
            throw std::runtime_error("sheet_tiny_boxes_to_pdf: the report template cannot be read");
        // The shipped template must be in memory before put() truncates the file, as this is what
        // the destructor writes back.
        m_shipped = file.readAll();
        file.close();
        put(content);
    }
    ~TemplateInPlace() { put(m_shipped); }
    void put(const QByteArray &content) const
    {
        QFile file(m_path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(content) != content.size())
            throw std::runtime_error("sheet_tiny_boxes_to_pdf: the report template cannot be written");
    }

private:
    QString m_path;
    QByteArray m_shipped;
};

// Lays the boxes out row by row without gaps. With 10 boxes across, box 23 lands in column 3 of
// row 2, at x = 3 * side and y = 2 * side. The side may not exceed the page width, or `across`
// would be 0 and the remainder undefined.
QByteArray tinyBoxTemplate(double side, double padding)
{
    QByteArray xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sheet version=\"1\" size=\"200\">\n";
    const int across = int(report::pageWidth / side);
    for (int i = 0; i < tinyBoxes; ++i) {
        xml += QStringLiteral("<box x=\"%1\" y=\"%2\" w=\"%3\" h=\"%3\" padding=\"%4\" frame=\"all\">"
                              "[Dataset1.\"SBSYDW\"]</box>\n")
                   .arg((i % across) * side, 0, 'f', 2)
                   .arg((i / across) * side, 0, 'f', 2)
                   .arg(side, 0, 'f', 2)
                   .arg(padding, 0, 'f', 2)
                   .toUtf8();
    }
    return xml + "</sheet>\n";
}

} // namespace

double sheetOfLongestValuesToPdf(ProgramBench &bench)
{
    const char *figure = "sheet_longest_values_to_pdf";
    const DeviceQuery::Row &device = selectSpreadRow(bench, 0);
    SavedDevice saved(bench.folder.ledger(), device.id);
    // The character takes 3 bytes in UTF-8, so each column receives 65,536 * 3 = 196,608 bytes.
    saved.fill(QStringLiteral("长").repeated(longestValue).toStdString());
    const QString pdf = QDir(bench.folder.path()).filePath(QStringLiteral("longest.pdf"));
    const double ms = timedSheets(bench, pdf, figure);
    // Proves that the long values reached the sheet: without the mark, the time would belong to
    // some lighter page.
    if (!compactPdfText(pdf).contains(report::truncationMark(longestValue).remove(QLatin1Char(' '))))
        throw std::runtime_error(std::string(figure) + ": the sheet does not say that its values were cut");
    return ms;
}

double sheetOfTinyBoxesToPdf(ProgramBench &bench)
{
    const char *figure = "sheet_tiny_boxes_to_pdf";
    selectSpreadRow(bench, 0);
    TemplateInPlace degenerate(tinyBoxTemplate(0.1, 0));
    // Not timed: it checks that boxes too small for text end in exactly one error.
    bench.window.Button4Click();
    const QStringList errors = bench.dialogs.texts(QStringLiteral("error"));
    if (errors.size() != 1 || !errors.constFirst().contains(QStringLiteral("太小")))
        throw std::runtime_error(std::string(figure) + ": a template of 0.1 mm boxes with text was not refused: "
                                 + errors.join(QStringLiteral(" | ")).toStdString());
    bench.dialogs.shown.clear();
    // The smallest boxes that are let through, each cell framed and filled.
    degenerate.put(tinyBoxTemplate(report::minimumTextSide + 0.2, 0.1));
    const QString pdf = QDir(bench.folder.path()).filePath(QStringLiteral("tiny.pdf"));
    return timedSheets(bench, pdf, figure);
}

} // namespace bench

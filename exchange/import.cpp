/*
 * Turns a table read from a file into devices in the ledger, in two stages: preview() makes and
 * checks the rows without writing, and importRows() stores those that passed. The header helpers
 * come before both: they find the row of titles and propose a ledger column for each table column,
 * and that mapping decides what preview() fills. A RowMaker does the work on a row; preview()
 * leaves one in its result beside the rows' duplicate keys, and values are made from it again when
 * they are shown or stored. Both stages look for duplicates in the ledger. Worker threads run on
 * copies of the maker, while the calling thread alone reads and writes the ledger.
 */
#include "import.h"

#include "app_error.h"
#include "catalogue.h"
#include "schema.h"
#include "csv_writer.h"
#include "data_module.h"
#include "date_text.h"
#include "device_checks.h"
#include "device_file.h"
#include "history.h"
#include "ledger.h"
#include "ledger_rows.h"

#include <QFile>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <algorithm>
#include <future>
#include <optional>

namespace exchange {

namespace {

// Both sides of a duplicate comparison must pass through here, so that " ab12 " and "AB12" count
// as the same key. A value of spaces alone gives an empty key, which the callers leave out: blanks
// do not duplicate one another.
QString normalKey(const QString &value)
{
    return value.trimmed().toUpper();
}

bool isDateRole(schema::Role role)
{
    return role == schema::Role::PickerDate || role == schema::Role::TodayDate;
}

// A spreadsheet's day number (1900 date system, as Excel and WPS keep it):
// day 60 is the 29 February 1900 that never was.
std::optional<QDate> fromSerial(const QString &text)
{
    // At most seven digits with an optional fraction; a sign, an exponent or a thousands separator
    // makes the text no day number.
    static const QRegularExpression number(QStringLiteral(R"(^\d{1,7}(\.\d+)?$)"));
    if (!number.match(text).hasMatch())
        return std::nullopt;
    const double serial = text.toDouble();
    // Day 2958465 is 31 December 9999, the last day a spreadsheet can hold.
    if (serial < 1 || serial >= 2958466)
        return std::nullopt;
    // The fraction is the time of day and is dropped: 45000.75 is still day 45000.
    const qint64 days = qint64(serial);
    if (days == 60)
        return std::nullopt;
    // The base moves by one day at the false leap day. Day 59 counts from 31 December 1899 and
    // gives 28 February 1900; day 61 counts from 30 December and gives 1 March 1900.
    return QDate(1899, 12, days < 60 ? 31 : 30).addDays(days);
}

// Codes and names of the area, category, variety and inspection body.
class Codes
{
public:
    // Reads the lookups once, so that looking up a value later needs no ledger. The lists do not
    // change afterwards, which keeps the entry pointers handed out by category() and variety()
    // good for as long as this object lives.
    explicit Codes(TData &data)
    {
        const ledger::Lookups lookups = ledger::readLookups(data);
        for (const auto &[code, name] : lookups.areas) {
            m_areaCodes.insert(code);
            // Where two areas share a name, the later one's code replaces the earlier.
            m_areaNames.insert(name, code);
        }
        m_categories = catalogue::categories(lookups.catalogue);
        for (const catalogue::Entry &category : m_categories) {
            for (catalogue::Entry &variety : catalogue::varieties(lookups.catalogue, category.sbm))
                m_varieties.push_back(std::move(variety));
        }
    }

    // The area's code for a code or name; nullopt when it is neither.
    std::optional<QString> area(const QString &value) const
    {
        // The value is tried as it stands before it is trimmed, so a code kept with outer spaces
        // still matches itself. Codes go before names: a text that is both is taken as the code.
        if (m_areaCodes.contains(value))
            return value;
        const QString bare = value.trimmed();
        if (m_areaCodes.contains(bare))
            return bare;
        const auto named = m_areaNames.constFind(bare);
        if (named != m_areaNames.constEnd())
            return *named;
        return std::nullopt;
    }

    const catalogue::Entry *category(const QString &value) const { return find(m_categories, value, {}); }
    const catalogue::Entry *variety(const QString &value, const catalogue::Entry *category) const
    {
        // Without a category the empty text lifts the restriction, and the varieties of all
        // categories are searched in order.
        return find(m_varieties, value, category ? category->sbm : QString());
    }

    static QString unitName(const QString &code) { return catalogue::inspectionBodyName(code.trimmed()); }
    static QString unitCode(const QString &name) { return catalogue::inspectionBodyCode(name.trimmed()); }

private:
    // A code first, then a name; varieties within the category when it is known.
    static const catalogue::Entry *find(const std::vector<catalogue::Entry> &entries, const QString &value,
                                        const QString &category)
    {
        const QString bare = value.trimmed();
        // Two whole passes, so that a matching code far down the list still wins over a matching
        // name near its top. The comparison is exact, letter case included.
        for (const bool byName : {false, true}) {
            for (const catalogue::Entry &entry : entries) {
                if (!category.isEmpty() && !catalogue::isVarietyOf(entry.sbm, category))
                    continue;
                if ((byName ? entry.name : entry.code) == bare)
                    return &entry;
            }
        }
        return nullptr;
    }

    QSet<QString> m_areaCodes;
    QHash<QString, QString> m_areaNames;
    std::vector<catalogue::Entry> m_categories;
    std::vector<catalogue::Entry> m_varieties; // of every category, in the catalogue's order
};

// The ledger's values of the duplicate columns the import fills (their
// place in its values in `keyAt`, -1 for none), one list per column; none
// are read when it fills none.
std::vector<std::vector<QString>> ledgerValues(TData &data, const std::vector<int> &keyAt)
{
    // Sized before the early return, because keysAmong() indexes the result by column even when
    // nothing was read.
    std::vector<std::vector<QString>> values(keyAt.size());
    if (std::all_of(keyAt.begin(), keyAt.end(), [](int at) { return at < 0; }))
        return values;
    ledger::readColumns(data, duplicateColumns(), [&](const QStringList &record) {
        for (int i = 0; i < record.size(); ++i) {
            if (keyAt[size_t(i)] >= 0)
                values[size_t(i)].push_back(record.at(i));
        }
        return true;
    });
    return values;
}

// Keys held as their hashes: a set of 100,000 texts takes some 25 MB, of
// their hashes 3 MB. A hash met is then compared with the key itself.
using KeyHashes = std::vector<QSet<size_t>>;

// Different keys may share a hash, so a hash that is found proves nothing until the texts are
// compared; a hash that is not found does rule the key out.
size_t hashOf(const QString &key)
{
    return qHash(key);
}

// Of the ledger's values, those among the `wanted` keys, as keys: a set of
// all would take longer to build than reading them.
std::vector<QSet<QString>> keysAmong(const std::vector<std::vector<QString>> &stored, const KeyHashes &wanted)
{
    // A ledger key that merely shares its hash with a wanted one gets in as well. That does no
    // harm, because the callers look up the full key in the result.
    std::vector<QSet<QString>> keys(wanted.size());
    for (size_t k = 0; k < wanted.size(); ++k) {
        if (wanted[k].isEmpty())
            continue;
        for (const QString &value : stored[k]) {
            const QString key = normalKey(value);
            if (!key.isEmpty() && wanted[k].contains(hashOf(key)))
                keys[k].insert(key);
        }
    }
    return keys;
}

QString labelOf(const QString &column)
{
    return schema::label(column);
}

// The `k`th duplicate column's value of the row is stored already.
QString inLedgerProblem(const QString &value, size_t k)
{
    // Both texts go into one arg() call, so a "%1" inside the user's value is not taken for a
    // place to fill. The value is cut to 40 characters to keep the message short.
    return QStringLiteral("%1“%2”已在台账中。").arg(labelOf(duplicateColumns().at(int(k))), value.left(40));
}

} // namespace

bool isLedgerFile(const QString &path)
{
    QFile file(path);
    // Goes by the content, not the file's extension. The signature is 16 bytes with its closing
    // zero, hence the explicit length. A file that cannot be opened, or is shorter, is no ledger.
    return file.open(QIODevice::ReadOnly) && file.read(16) == QByteArray("SQLite format 3\0", 16);
}

// Reads another ledger into the same form as any other table, so the import that follows need not
// know where the rows came from. The header is set when the reading returns; the row callback
// cannot use it.
Table readLedger(const QString &path, const Limits &limits)
{
    Table table;
    table.name = QStringLiteral("tz");
    const QString where = QStringLiteral("台账文件“%1”").arg(shownPath(path));
    RowBuilder cells;
    table.header = TData::readOtherLedger(path, limits.rows, [&](const QVariantList &values) {
        // Rows are appended one by one, so the count so far is the number of this row.
        const int r = int(table.rows.size());
        cells.clear();
        for (int c = 0; c < values.size(); ++c) {
            const QVariant &value = values.at(c);
            if (value.metaType().id() == QMetaType::QByteArray) {
                // The problem is noted under the cell's row and column and the reading goes on.
                // RowMaker::make() refuses the row later if that column is mapped; in an unmapped
                // column it does not matter.
                table.cellProblems.insert({r, c}, QStringLiteral("存的是二进制数据而不是文字"));
                continue;
            }
            // Cells with text are held to the limit, as in every other table.
            if (const QString text = value.toString(); !text.isEmpty())
                limitCell(text.toUtf8(), r, c, limits, table, where, cells);
        }
        table.rows.put(size_t(r), cells.encoded());
    });
    return table;
}

namespace {

// Brings spellings of one title together: white space goes, full-width brackets become ASCII ones,
// closing colons are cut and letters are raised. "设备 名称（型号）：" becomes "设备名称(型号)". Known titles and
// those looked up must both pass through it.
QString headerKey(const QString &header)
{
    QString key;
    for (const QChar c : header) {
        if (c.isSpace())
            continue;
        key += c == u'（' ? QChar(u'(') : c == u'）' ? QChar(u')') : c;
    }
    while (key.endsWith(u'：') || key.endsWith(u':'))
        key.chop(1);
    return key.toUpper();
}

} // namespace

// Gives the empty text for a title it does not know, and for ID, since importRows() takes the
// number of a new device from the insert. The lookup is built on the first call and kept.
QString columnForHeader(const QString &header)
{
    // Each column under its name, the form's label and the list's header.
    static const QHash<QString, QString> columns = [] {
        QHash<QString, QString> known;
        for (const schema::Column &column : schema::columns()) {
            const QString name = QLatin1String(column.name);
            for (const QString &text : {name, schema::label(name)})
                known.insert(headerKey(text), name);
        }
        // Entered last, so a list header wins where it reads the same as another column's name or
        // label.
        for (const schema::ListColumn &column : schema::listColumns)
            known.insert(headerKey(QString::fromUtf8(column.header)), QLatin1String(column.name));
        return known;
    }();
    const QString column = columns.value(headerKey(header));
    return column == QLatin1String("ID") ? QString() : column;
}

// Picks the row with the most known titles among the table's header (row 0) and its first nine
// rows. With a report title in row 0 and ten known titles in row 2 it returns 2.
int guessHeaderRow(const Table &table)
{
    int best = 0;
    int bestCount = 0;
    for (int row = 0; row <= std::min<int>(9, int(table.rows.size())); ++row) {
        int count = 0;
        for (const QString &text : headerAt(table, row))
            count += columnForHeader(text).isEmpty() ? 0 : 1;
        // Strictly more is needed, so the earlier row wins a tie, and a table without a known
        // title stays at row 0.
        if (count > bestCount) {
            best = row;
            bestCount = count;
        }
    }
    return best;
}

// Row 0 is the table's own header and row n is rows[n - 1]. A number past the end gives an empty
// list.
QStringList headerAt(const Table &table, int headerRow)
{
    if (headerRow <= 0)
        return table.header;
    return size_t(headerRow) <= table.rows.size() ? table.rows[size_t(headerRow) - 1] : QStringList();
}

// Keeps one entry per title, empty for an unknown one, because preview() reads the position in
// this list as the table column. Two titles may map to the same column here; preview() refuses
// that.
QStringList mapByHeader(const QStringList &header)
{
    QStringList mapping;
    for (const QString &text : header)
        mapping << columnForHeader(text);
    return mapping;
}

// The order is a contract: the keys of a preview row, the hash sets and the ledger's values are
// all indexed by the place in this list.
const QStringList &duplicateColumns()
{
    static const QStringList columns = {QStringLiteral("SBZCDB"), QStringLiteral("CNCLEDZH"), QStringLiteral("ZXJL")};
    return columns;
}

// What a row of the table stores, made for the preview and again, with the
// same result, for the store and the window's view: the preview keeps no
// copy of the rows' values.
class RowMaker
{
public:
    // Where one stored column gets its value, worked out once and not again for each row. A
    // `column` of -1 means that no table column fills it.
    struct Source
    {
        int index;  // in columns
        int column; // in the table
        bool date;
        bool today; // an empty one is stamped with today's date
        QString fixed; // the form's text, whatever the table holds
    };

    // Reads the codes through `data`, so it must run on the thread that holds the ledger. Other
    // threads get a copy, which needs no ledger. Today's date is taken here and copied along, so
    // rows stored after midnight carry the same date as in the preview.
    RowMaker(TData &data, const Table &table, const QStringList &columns, const QHash<QString, int> &sourceOf)
        : m_table(table), m_columns(columns), m_codes(data), m_today(dateText::today())
    {
        for (int i = 0; i < columns.size(); ++i)
            m_at.insert(columns.at(i), i);
        const auto indexOf = [this](const char *name) { return m_at.value(QLatin1String(name), -1); };
        m_region = indexOf("GSGLDM");
        m_category = indexOf("SMGZS");
        m_variety = indexOf("SBBZ");
        // preview() stores both halves of the inspection body or neither. make() relies on this:
        // it tests the name's place and then uses the code's as well.
        m_unitName = indexOf("JYDW");
        m_unitCode = indexOf("JYDWDM");
        for (int i = 0; i < columns.size(); ++i) {
            const QString &name = columns.at(i);
            // The result is used without a test: these names come from the schema itself, by way
            // of preview().
            const schema::Role role = schema::find(name)->role;
            m_sources.push_back({i, sourceOf.value(name, -1), isDateRole(role), role == schema::Role::TodayDate,
                                 schema::fixedText(name)});
        }
    }

    int at(const QString &column) const { return m_at.value(column, -1); }

    // The values row `r` of the table stores, in the order of the columns;
    // with `problem`, why it cannot be (empty when it can), the duplicates
    // aside. Not for two threads at once: it keeps what it has read.
    QStringList make(size_t r, QString *problem)
    {
        // Holds the first problem met. The later steps still run, but they do not replace it.
        QString found;
        m_view.load(m_table.rows.encoded(r));
        QStringList values(m_columns.size(), QString());
        // Skipped when the caller wants values only: a row refused for such a cell is not stored.
        if (problem && !m_table.cellProblems.isEmpty()) {
            for (const Source &from : m_sources) {
                const auto cell = from.column >= 0 ? m_table.cellProblems.constFind({int(r), from.column})
                                                   : m_table.cellProblems.constEnd();
                if (cell != m_table.cellProblems.constEnd()) {
                    found = QStringLiteral("第 %1 列“%2”%3。").arg(from.column + 1).arg(labelOf(m_columns.at(from.index)), *cell);
                    break;
                }
            }
        }
        const bool anyDates = !m_table.dates.isEmpty();
        for (const Source &from : m_sources) {
            // A fixed text wins even over a mapped column.
            if (!from.fixed.isEmpty()) {
                values[from.index] = from.fixed;
                continue;
            }
            const QString raw = from.column >= 0 ? m_view.text(from.column) : QString();
            if (!from.date) {
                values[from.index] = raw;
                continue;
            }
            // A cell the table knows as a date is used directly, ahead of any reading of its text.
            if (anyDates && from.column >= 0) {
                if (const QDateTime cell = m_table.dates.value(int(r), from.column); cell.isValid()) {
                    values[from.index] = shown(cell.date());
                    continue;
                }
            }
            if (raw.trimmed().isEmpty()) {
                // A blank in a mapped date column stays as it is, unless the column is one stamped
                // with today's date. A date column that no table column fills gets today's date.
                values[from.index] = from.column < 0 || from.today ? m_today : raw;
                continue;
            }
            // Looked up by the cell's exact text. Failures are kept too, as nullopt, so a bad text
            // repeated down a column is parsed once.
            auto known = m_readDates.constFind(raw);
            if (known == m_readDates.constEnd()) {
                std::optional<QDate> date = dateText::parse(raw.trimmed());
                // Day numbers come second: a text of digits that dateText can read keeps that
                // reading.
                if (!date)
                    date = fromSerial(raw.trimmed());
                known = m_readDates.insert(raw, date ? std::optional<QString>(shown(*date)) : std::nullopt);
            }
            if (*known)
                values[from.index] = **known;
            else if (found.isEmpty())
                found = QStringLiteral("第 %1 列“%2”的“%3”不是可读的日期。")
                            .arg(from.column + 1)
                            .arg(labelOf(m_columns.at(from.index)), raw.left(40));
        }

        // Keeps the earliest reason. An empty one, as from checks that all pass, changes nothing.
        const auto refuse = [&found](const QString &why) {
            if (found.isEmpty())
                found = why;
        };
        // A name is turned into its code, so the ledger holds codes whichever was typed.
        if (m_region >= 0 && !values.at(m_region).isEmpty()) {
            if (const std::optional<QString> code = m_codes.area(values.at(m_region)))
                values[m_region] = *code;
            else
                refuse(QStringLiteral("归属管理区“%1”不是管理区域的代码或名称。").arg(values.at(m_region).left(40)));
        }
        // The category must be settled before the variety, since it narrows the search. When it is
        // blank or unknown this stays null, and a variety of any category is accepted.
        const catalogue::Entry *chosen = nullptr;
        if (m_category >= 0 && !values.at(m_category).isEmpty()) {
            chosen = m_codes.category(values.at(m_category));
            if (chosen)
                values[m_category] = chosen->code;
            else
                refuse(QStringLiteral("设备类别“%1”不是目录中的类别代码或名称。").arg(values.at(m_category).left(40)));
        }
        if (m_variety >= 0 && !values.at(m_variety).isEmpty()) {
            if (const catalogue::Entry *entry = m_codes.variety(values.at(m_variety), chosen))
                values[m_variety] = entry->code;
            else
                refuse(QStringLiteral("设备品种“%1”不是目录中该类别的品种代码或名称。").arg(values.at(m_variety).left(40)));
        }
        // First each half is put right by itself: a code typed in the name column becomes the
        // name, and a name in the code column becomes the code. Then an empty half is filled from
        // the other. In this order a code typed as the name, with the code column blank, yields
        // both. Text that is not recognised is kept as typed.
        if (m_unitName >= 0) {
            QString &name = values[m_unitName];
            QString &code = values[m_unitCode];
            if (const QString named = Codes::unitName(name); !named.isEmpty())
                name = named;
            if (const QString coded = Codes::unitCode(code); !coded.isEmpty())
                code = coded;
            if (name.isEmpty())
                name = Codes::unitName(code);
            if (code.isEmpty())
                code = Codes::unitCode(name);
        }
        // The checks see the finished values, after names have become codes and dates have been
        // rewritten. Without `problem` they are left out, which makes the second making of a row
        // cheaper.
        if (problem) {
            refuse(deviceChecks::firstFailure(
                [&](const QString &column) {
                    const int i = at(column);
                    // A column that is not imported reads as empty to the checks.
                    return i < 0 ? QString() : values.at(i);
                },
                [this](const QString &text) {
                    // Kept apart from m_readDates, which is keyed by the table's text; here the
                    // key is the text about to be stored.
                    auto known = m_storedDates.constFind(text);
                    if (known == m_storedDates.constEnd())
                        known = m_storedDates.insert(text, dateText::parse(text));
                    return *known;
                }));
            *problem = found;
        }
        return values;
    }

private:
    QString shown(const QDate &date)
    {
        auto known = m_shownDates.constFind(date);
        if (known == m_shownDates.constEnd())
            known = m_shownDates.insert(date, dateText::format(date));
        return *known;
    }

    const Table m_table; // shares the rows of the one read
    const QStringList m_columns;
    QHash<QString, int> m_at;
    const Codes m_codes;
    const QString m_today;
    std::vector<Source> m_sources;
    int m_region = -1, m_category = -1, m_variety = -1, m_unitName = -1, m_unitCode = -1;
    // Reused from row to row. This and the lookups below change in make(), which is why each
    // thread needs its own maker.
    RowView m_view;
    // A ledger or sheet holds few distinct date texts; reading one is costly.
    QHash<QString, std::optional<QString>> m_readDates;
    QHash<QString, std::optional<QDate>> m_storedDates;
    QHash<QDate, QString> m_shownDates;
};

QStringList Preview::values(size_t row) const
{
    const PreviewRow &held = rows.at(row);
    if (!maker || !held.values.isEmpty())
        return held.values;
    return maker->make(size_t(held.line - 2), nullptr);
}

// The text as typed, for messages; callers normalise it before comparing. It is empty when the
// column is not imported, and for a row refused while being made, which kept no keys.
QString Preview::key(size_t row, int k) const
{
    const PreviewRow &held = rows.at(row);
    if (!maker || !held.values.isEmpty()) {
        const qsizetype at = columns.indexOf(duplicateColumns().at(k));
        return at < 0 ? QString() : held.values.value(at);
    }
    return held.keys.at(size_t(k));
}

// Faults that concern the whole table are thrown as AppError: a ledger column mapped twice,
// nothing mapped, or a required field without a column. Faults of one row are kept in that row and
// counted, and the others go on.
Preview preview(TData &data, const Table &table, const QStringList &mapping, const QString &source, int headerRow)
{
    Preview result;
    result.source = source;
    const size_t firstRow = size_t(std::clamp<qsizetype>(headerRow, 0, qsizetype(table.rows.size())));
    // The chosen header may be wider than the table's own, so the wider one counts. Mapping
    // entries beyond it are ignored.
    const qsizetype width = std::max(table.header.size(), firstRow > 0 ? table.rows[firstRow - 1].size() : 0);
    // Which table column fills each `tz` column.
    QHash<QString, int> sourceOf;
    for (int c = 0; c < mapping.size() && c < width; ++c) {
        const schema::Column *column = mapping.at(c).isEmpty() ? nullptr : schema::find(mapping.at(c));
        if (!column || column->role == schema::Role::Key)
            continue;
        const QString name = QLatin1String(column->name);
        if (sourceOf.contains(name))
            throw AppError(QStringLiteral("“%1”中第 %2 列和第 %3 列都对应台账的“%4”，请只保留其中一列。")
                               .arg(source)
                               .arg(sourceOf.value(name) + 1)
                               .arg(c + 1)
                               .arg(labelOf(name)));
        sourceOf.insert(name, c);
    }
    if (sourceOf.isEmpty())
        throw AppError(QStringLiteral("“%1”中没有一列对应到台账的字段，请先为各列选好对应的字段。").arg(source));

    // The columns stored: those mapped, the stamped dates, the fixed texts,
    // and both halves of the inspection body when one is mapped.
    const bool hasUnit = sourceOf.contains(QStringLiteral("JYDW")) || sourceOf.contains(QStringLiteral("JYDWDM"));
    // Follows the schema's order, not the table's. The result is the order of the made values and
    // of the columns given to the inserter.
    for (const schema::Column &column : schema::columns()) {
        const QString name = QLatin1String(column.name);
        if (sourceOf.contains(name) || column.role == schema::Role::TodayDate || column.role == schema::Role::FixedText
            || (hasUnit && (name == QLatin1String("JYDW") || name == QLatin1String("JYDWDM"))))
            result.columns << name;
    }
    // A field no column fills would fail every row the same way: said once.
    QStringList unfilled;
    for (const deviceChecks::Rule &rule : deviceChecks::rules()) {
        // Asks merely whether the column is there; a blank cell in it is left to the checks of its
        // row.
        if (rule.kind == deviceChecks::Kind::Required && !result.columns.contains(QLatin1String(rule.column)))
            unfilled << labelOf(QLatin1String(rule.column));
    }
    if (!unfilled.isEmpty())
        throw AppError(QStringLiteral("“%1”中没有列对应到下列必填的字段，一行也不能导入：%2。请先为它们选好对应的列。")
                           .arg(source, unfilled.join(QStringLiteral("、"))));

    result.maker = std::make_shared<RowMaker>(data, table, result.columns, sourceOf);
    RowMaker &maker = *result.maker;
    KeyHashes keysInFile(size_t(duplicateColumns().size()));
    std::vector<int> keyAt;
    for (const QString &column : duplicateColumns())
        keyAt.push_back(maker.at(column));

    // The rows are made on threads of their own, a part of them each with a
    // maker of its own, while this one, which holds the ledger's connection,
    // reads what the ledger holds in the duplicate columns.
    const size_t count = table.rows.size() - firstRow;
    // Sized before the threads start, so no element moves while they write, and each thread
    // touches just its own range.
    result.rows.resize(count);
    // One thread per 4096 rows, from one to four: 3000 rows take one, 10000 take two, 16384 or
    // more take four.
    const size_t parts = std::clamp<size_t>(count / 4096, 1, 4);
    std::vector<RowMaker> makers(parts, maker);
    // A set of hashes for each part, so the threads need no lock; they are merged when all have
    // finished.
    std::vector<KeyHashes> keysOfPart(parts, KeyHashes(keyAt.size()));
    const auto makePart = [&](size_t part) {
        RowMaker &own = makers[part];
        // The bounds meet without gap or overlap even when the division leaves a remainder: 13000
        // rows in three parts split at 4333 and 8666.
        for (size_t i = count * part / parts; i < count * (part + 1) / parts; ++i) {
            PreviewRow &row = result.rows[i];
            row.line = int(firstRow + i) + 2;
            const QStringList values = own.make(firstRow + i, &row.problem);
            // A refused row is neither compared nor stored: it keeps no keys.
            if (!row.problem.isEmpty())
                continue;
            for (size_t k = 0; k < keyAt.size(); ++k)
                row.keys[k] = keyAt[k] < 0 ? QString() : values.at(keyAt[k]);
            for (size_t k = 0; k < keyAt.size(); ++k) {
                if (const QString key = normalKey(row.keys[k]); !key.isEmpty())
                    keysOfPart[part][k].insert(hashOf(key));
            }
            // Dropped again should the row meet a duplicate.
            row.notice = deviceChecks::entryNotices([&](const QString &column) {
                             const int at = own.at(column);
                             return at < 0 ? QString() : values.at(at);
                         }).join(QStringLiteral("；"));
        }
    };
    // Declared after all that the threads use. Should reading the ledger throw, these futures are
    // destroyed first, and their destructors wait for the threads.
    std::vector<std::future<void>> made;
    for (size_t part = 0; part < parts; ++part)
        made.push_back(std::async(std::launch::async, makePart, part));
    const std::vector<std::vector<QString>> stored = ledgerValues(data, keyAt);
    // Waits for the part and throws here what was thrown in it. The rows may not be read before
    // all parts are done.
    for (std::future<void> &part : made)
        part.get();
    for (KeyHashes &keys : keysOfPart) {
        // Empties each part's set as it is merged, so the hashes are not held twice for longer
        // than needed.
        for (size_t k = 0; k < keys.size(); ++k)
            keysInFile[k].unite(std::exchange(keys[k], {}));
    }
    const std::vector<QSet<QString>> inLedger = keysAmong(stored, std::exchange(keysInFile, {}));
    // The rows before with a key's hash, by their place in result.rows.
    std::vector<QMultiHash<size_t, size_t>> inFile(inLedger.size());
    // One pass in the file's order on one thread: of two rows with the same key the first is kept,
    // and the later one names its line.
    for (size_t i = 0; i < result.rows.size(); ++i) {
        PreviewRow &row = result.rows[i];
        if (row.problem.isEmpty()) {
            for (size_t k = 0; k < keyAt.size() && row.problem.isEmpty(); ++k) {
                const QString key = normalKey(row.keys[k]);
                if (key.isEmpty())
                    continue;
                const size_t hash = hashOf(key);
                if (inLedger[k].contains(key)) {
                    row.problem = inLedgerProblem(row.keys[k], k);
                    continue;
                }
                // Only a row without a duplicate is among them: one at most holds the key.
                for (const size_t before : inFile[k].values(hash)) {
                    // The hash has merely picked candidates; the keys themselves decide.
                    if (normalKey(result.rows[before].keys[k]) == key)
                        row.problem = QStringLiteral("%1“%2”与第 %3 行重复。")
                                          .arg(labelOf(duplicateColumns().at(int(k))), row.keys[k].left(40))
                                          .arg(result.rows[before].line);
                }
            }
            if (row.problem.isEmpty()) {
                for (size_t k = 0; k < keyAt.size(); ++k) {
                    if (const QString key = normalKey(row.keys[k]); !key.isEmpty())
                        inFile[k].insert(hashOf(key), i);
                }
            }
        }
        if (!row.problem.isEmpty()) {
            // A refused row keeps no notice, so `failed` and `noticed` count different rows and
            // importRows() can add them up.
            row.notice.clear();
            ++result.failed;
        } else if (!row.notice.isEmpty()) {
            ++result.noticed;
        }
    }
    return result;
}

// Stores the rows without a problem, and those with a notice if `withNoticed` is set. With
// `allOrNothing` one refused row stops the whole import, whether it was known from the preview or
// is found while storing. The report has a line for each row either way.
ImportReport importRows(TData &data, const Preview &preview, bool allOrNothing, bool withNoticed)
{
    ImportReport report;
    report.source = preview.source;
    const auto notChosen = [](const PreviewRow &row) {
        return QStringLiteral("%1。没有选择导入这样的行。").arg(row.notice);
    };
    // Reports all rows as skipped, each with its own reason where it has one and `reason`
    // otherwise. It appends, so the report's lines must be empty when it is called.
    const auto skipAll = [&](const QString &reason) {
        for (const PreviewRow &row : preview.rows)
            report.lines.push_back({row.line, 0,
                                    !row.problem.isEmpty()                  ? row.problem
                                    : !withNoticed && !row.notice.isEmpty() ? notChosen(row)
                                                                            : reason});
        report.imported = 0;
        report.skipped = int(preview.rows.size());
        return report;
    };
    const QString wholeRefused = QStringLiteral("没有导入：选择了“全部无误才导入”，而有 %1 行未通过检查。");
    const int refused = preview.failed + (withNoticed ? 0 : preview.noticed);
    // Decided before the transaction is opened, so nothing has been written yet.
    if (allOrNothing && refused > 0)
        return skipAll(wholeRefused.arg(refused));

    ledger::Transaction transaction(data, ledger::ChangeKind::Import);
    // Another program may have stored one of these devices since the preview.
    const size_t keys = size_t(duplicateColumns().size());
    std::vector<int> keyAt;
    for (const QString &column : duplicateColumns())
        keyAt.push_back(int(preview.columns.indexOf(column)));
    const auto chosen = [&](const PreviewRow &row) { return row.problem.isEmpty() && (withNoticed || row.notice.isEmpty()); };
    KeyHashes keysToStore(keys);
    // Keys of rows that will not be stored are left out, which keeps the set to look for small.
    for (size_t r = 0; r < preview.rows.size(); ++r) {
        if (!chosen(preview.rows[r]))
            continue;
        for (size_t k = 0; k < keys; ++k) {
            if (const QString key = normalKey(preview.key(r, int(k))); !key.isEmpty())
                keysToStore[k].insert(hashOf(key));
        }
    }
    const std::vector<QSet<QString>> inLedger = keysAmong(ledgerValues(data, keyAt), keysToStore);
    // Bound to the preview's columns: the values of each row must come in that order.
    ledger::DeviceInserter inserter(data, preview.columns);
    history::RowLog log(data, history::Action::Import);
    QVariantList values;
    // The entries follow their rows in batches, whose values are compressed side by side.
    std::vector<history::Subject> stored;
    qint64 firstId = 0, lastId = 0;
    // The values of the next rows are made on a thread of their own while
    // these are stored.
    constexpr size_t batch = 256;
    const size_t count = preview.rows.size();
    // A maker of its own: the window may show rows meanwhile, should a
    // write wait with a message.
    std::optional<RowMaker> own;
    // Empty when the preview has no maker; its rows then hold their values themselves.
    if (preview.maker)
        own.emplace(*preview.maker);
    const auto makeBatch = [&](size_t from) {
        std::vector<QStringList> made;
        for (size_t r = from; r < std::min(from + batch, count); ++r) {
            const PreviewRow &row = preview.rows[r];
            // A row that is not chosen still takes a place, as an empty list, so that the place in
            // the batch matches the row number.
            made.push_back(!chosen(row)                         ? QStringList()
                           : own && row.values.isEmpty() ? own->make(size_t(row.line - 2), nullptr)
                                                         : row.values);
        }
        return made;
    };
    std::future<std::vector<QStringList>> next = std::async(std::launch::async, makeBatch, 0);
    std::vector<QStringList> made;
    for (size_t r = 0; r < count; ++r) {
        if (r % batch == 0) {
            // The next batch starts after this one has been fetched, so just one thread at a time
            // uses `own`. With 600 rows batches start at 0, 256 and 512; at row 512 nothing is
            // left to start.
            made = next.get();
            if (r + batch < count)
                next = std::async(std::launch::async, makeBatch, r + batch);
        }
        const PreviewRow &row = preview.rows[r];
        QString problem = row.problem;
        if (problem.isEmpty() && !withNoticed && !row.notice.isEmpty())
            problem = notChosen(row);
        // Compared with the ledger alone: repeats within the file were refused in the preview.
        for (size_t k = 0; k < keys && problem.isEmpty(); ++k) {
            const QString value = preview.key(r, int(k));
            if (const QString key = normalKey(value); !key.isEmpty() && inLedger[k].contains(key))
                problem = inLedgerProblem(value, k);
        }
        if (!problem.isEmpty()) {
            // An id of 0 marks the row as skipped; reportTexts() goes by it.
            report.lines.push_back({row.line, 0, problem});
            ++report.skipped;
            continue;
        }
        values.clear();
        // Row 300 is number 44 of the second batch.
        for (const QString &value : made[r % batch])
            values << value;
        const qint64 id = inserter.insert(values);
        stored.push_back(history::device(id));
        // Up to 1024 entries are gathered before they are written; the call after the loop writes
        // the rest.
        if (stored.size() == 1024) {
            log.recordInserts(stored);
            stored.clear();
        }
        // The smallest and largest ids are kept without relying on their order. A firstId of 0
        // means that nothing was stored.
        firstId = firstId > 0 ? std::min(firstId, id) : id;
        lastId = std::max(lastId, id);
        report.lines.push_back({row.line, id, row.notice});
        ++report.imported;
    }
    log.recordInserts(stored);
    // Reached when a device turned up in the ledger after the preview. The function returns
    // without commit(), and the lines that named new ids are thrown away. The count is copied
    // first, because skipAll() overwrites it.
    if (allOrNothing && report.skipped > 0) {
        const int skipped = report.skipped;
        report.lines.clear();
        return skipAll(wholeRefused.arg(skipped));
    }
    // Needs the devices to be stored and belongs to the same transaction, so it stands between the
    // last insert and the commit.
    if (firstId > 0)
        deviceFile::adoptInspectionsInTransaction(data, firstId, lastId, history::Action::Import);
    transaction.commit();
    return report;
}

QStringList reportHeaders()
{
    // The four headings match the cells of reportTexts() one for one; a change to either needs the
    // other.
    return {QStringLiteral("行号"), QStringLiteral("结果"), QStringLiteral("序号"), QStringLiteral("原因")};
}

QStringList reportTexts(const ReportLine &line)
{
    // A skipped row leaves the number blank. The reason may be filled for an imported row too: it
    // then holds the row's notice.
    return {QString::number(line.line), line.id ? QStringLiteral("已导入") : QStringLiteral("跳过"),
            line.id ? QString::number(line.id) : QString(), line.reason};
}

QString reportSummary(const ImportReport &report)
{
    return QStringLiteral("导入了 %1 台设备，跳过 %2 行。").arg(report.imported).arg(report.skipped);
}

void saveReport(const ImportReport &report, const QString &path)
{
    csv::Writer file(path);
    file.line(reportHeaders());
    for (const ReportLine &line : report.lines)
        file.line(reportTexts(line));
    // Comes after the last line, so an exception while writing leaves the file uncommitted.
    file.commit();
}

} // namespace exchange

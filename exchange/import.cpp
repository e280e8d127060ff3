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
    static const QRegularExpression number(QStringLiteral(R"(^\d{1,7}(\.\d+)?$)"));
    if (!number.match(text).hasMatch())
        return std::nullopt;
    const double serial = text.toDouble();
    if (serial < 1 || serial >= 2958466)
        return std::nullopt;
    const qint64 days = qint64(serial);
    if (days == 60)
        return std::nullopt;
    return QDate(1899, 12, days < 60 ? 31 : 30).addDays(days);
}

// Codes and names of the area, category, variety and inspection body.
class Codes
{
public:
    explicit Codes(TData &data)
    {
        const ledger::Lookups lookups = ledger::readLookups(data);
        for (const auto &[code, name] : lookups.areas) {
            m_areaCodes.insert(code);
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

// Of the ledger's values, those among the `wanted` keys, as keys: a set of
// all would take longer to build than reading them.
std::vector<QSet<QString>> keysAmong(const std::vector<std::vector<QString>> &stored,
                                     const std::vector<QSet<QString>> &wanted)
{
    std::vector<QSet<QString>> keys(wanted.size());
    for (size_t k = 0; k < wanted.size(); ++k) {
        if (wanted[k].isEmpty())
            continue;
        for (const QString &value : stored[k]) {
            const QString key = normalKey(value);
            if (!key.isEmpty() && wanted[k].contains(key))
                keys[k].insert(key);
        }
    }
    return keys;
}

// The row's value of a duplicate column as compared; empty when it has none.
QString keyOf(const PreviewRow &row, int at)
{
    return at < 0 ? QString() : normalKey(row.values.at(at));
}

QString labelOf(const QString &column)
{
    return schema::label(column);
}

// The `k`th duplicate column's value of the row is stored already.
QString inLedgerProblem(const PreviewRow &row, size_t k, int at)
{
    return QStringLiteral("%1“%2”已在台账中。").arg(labelOf(duplicateColumns().at(int(k))), row.values.at(at).left(40));
}

} // namespace

bool isLedgerFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.read(16) == QByteArray("SQLite format 3\0", 16);
}

Table readLedger(const QString &path, const Limits &limits)
{
    const TData::LedgerRows ledger = TData::readOtherLedger(path, limits.rows);
    Table table;
    table.name = QStringLiteral("tz");
    table.header = ledger.columns;
    table.rows.reserve(ledger.rows.size());
    const QString where = QStringLiteral("台账文件“%1”").arg(shownPath(path));
    for (const QVariantList &values : ledger.rows) {
        const int r = int(table.rows.size());
        QStringList cells;
        cells.reserve(values.size());
        for (int c = 0; c < values.size(); ++c) {
            const QVariant &value = values.at(c);
            if (value.metaType().id() == QMetaType::QByteArray) {
                table.cellProblems.insert({r, c}, QStringLiteral("存的是二进制数据而不是文字"));
                cells << QString();
                continue;
            }
            cells << limitCell(value.isNull() ? QString() : value.toString(), r, c, limits, table, where);
        }
        table.rows.push_back(std::move(cells));
    }
    return table;
}

namespace {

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
        for (const schema::ListColumn &column : schema::listColumns)
            known.insert(headerKey(QString::fromUtf8(column.header)), QLatin1String(column.name));
        return known;
    }();
    const QString column = columns.value(headerKey(header));
    return column == QLatin1String("ID") ? QString() : column;
}

int guessHeaderRow(const Table &table)
{
    int best = 0;
    int bestCount = 0;
    for (int row = 0; row <= std::min<int>(9, int(table.rows.size())); ++row) {
        int count = 0;
        for (const QString &text : headerAt(table, row))
            count += columnForHeader(text).isEmpty() ? 0 : 1;
        if (count > bestCount) {
            best = row;
            bestCount = count;
        }
    }
    return best;
}

QStringList headerAt(const Table &table, int headerRow)
{
    if (headerRow <= 0)
        return table.header;
    return size_t(headerRow) <= table.rows.size() ? table.rows[size_t(headerRow) - 1] : QStringList();
}

QStringList mapByHeader(const QStringList &header)
{
    QStringList mapping;
    for (const QString &text : header)
        mapping << columnForHeader(text);
    return mapping;
}

const QStringList &duplicateColumns()
{
    static const QStringList columns = {QStringLiteral("SBZCDB"), QStringLiteral("CNCLEDZH"), QStringLiteral("ZXJL")};
    return columns;
}

Preview preview(TData &data, const Table &table, const QStringList &mapping, const QString &source, int headerRow)
{
    Preview result;
    result.source = source;
    const size_t firstRow = size_t(std::clamp<qsizetype>(headerRow, 0, qsizetype(table.rows.size())));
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
    for (const schema::Column &column : schema::columns()) {
        const QString name = QLatin1String(column.name);
        if (sourceOf.contains(name) || column.role == schema::Role::TodayDate || column.role == schema::Role::FixedText
            || (hasUnit && (name == QLatin1String("JYDW") || name == QLatin1String("JYDWDM"))))
            result.columns << name;
    }
    QHash<QString, int> at;
    for (int i = 0; i < result.columns.size(); ++i)
        at.insert(result.columns.at(i), i);
    // A field no column fills would fail every row the same way: said once.
    QStringList unfilled;
    for (const deviceChecks::Rule &rule : deviceChecks::rules()) {
        if (rule.kind == deviceChecks::Kind::Required && !at.contains(QLatin1String(rule.column)))
            unfilled << labelOf(QLatin1String(rule.column));
    }
    if (!unfilled.isEmpty())
        throw AppError(QStringLiteral("“%1”中没有列对应到下列必填的字段，一行也不能导入：%2。请先为它们选好对应的列。")
                           .arg(source, unfilled.join(QStringLiteral("、"))));
    const auto indexOf = [&at](const char *name) { return at.value(QLatin1String(name), -1); };
    const int region = indexOf("GSGLDM"), category = indexOf("SMGZS"), variety = indexOf("SBBZ");
    const int unitName = indexOf("JYDW"), unitCode = indexOf("JYDWDM");

    const Codes codes(data);
    std::vector<QSet<QString>> keysInFile(size_t(duplicateColumns().size()));
    std::vector<int> keyAt;
    for (const QString &column : duplicateColumns())
        keyAt.push_back(at.value(column, -1));
    const QString today = dateText::today();
    // A ledger or sheet holds few distinct date texts; reading one is costly.
    QHash<QString, std::optional<QString>> readDates;
    QHash<QString, std::optional<QDate>> storedDates;
    QHash<QDate, QString> shownDates;
    const auto shown = [&shownDates](const QDate &date) {
        auto known = shownDates.constFind(date);
        if (known == shownDates.constEnd())
            known = shownDates.insert(date, dateText::format(date));
        return *known;
    };

    struct Source
    {
        int index;  // in result.columns
        int column; // in the table
        bool date;
        QString fixed; // the form's text, whatever the table holds
    };
    std::vector<Source> sources;
    for (int i = 0; i < result.columns.size(); ++i) {
        const QString &name = result.columns.at(i);
        sources.push_back({i, sourceOf.value(name, -1), isDateRole(schema::find(name)->role), schema::fixedText(name)});
    }

    // The rows are made on a thread of their own while this one, which holds
    // the ledger's connection, reads what the ledger holds in the duplicate
    // columns: the two take about as long.
    auto made = std::async(std::launch::async, [&] {
        result.rows.reserve(table.rows.size() - firstRow);
        for (size_t r = firstRow; r < table.rows.size(); ++r) {
            const QStringList &cells = table.rows[r];
            PreviewRow row;
            row.line = int(r) + 2;
            row.values = QStringList(int(result.columns.size()), QString());
            for (const Source &from : sources) {
                const auto problem = from.column >= 0 ? table.cellProblems.constFind({int(r), from.column})
                                                      : table.cellProblems.constEnd();
                if (problem != table.cellProblems.constEnd()) {
                    row.problem = QStringLiteral("第 %1 列“%2”%3。")
                                      .arg(from.column + 1)
                                      .arg(labelOf(result.columns.at(from.index)), *problem);
                    break;
                }
            }
            for (const Source &from : sources) {
                if (!from.fixed.isEmpty()) {
                    row.values[from.index] = from.fixed;
                    continue;
                }
                const QString raw = from.column >= 0 && from.column < cells.size() ? cells.at(from.column) : QString();
                if (!from.date) {
                    row.values[from.index] = raw;
                    continue;
                }
                if (from.column >= 0) {
                    if (const auto cell = table.dates.constFind({int(r), from.column}); cell != table.dates.constEnd()) {
                        row.values[from.index] = shown(cell->date());
                        continue;
                    }
                }
                if (raw.trimmed().isEmpty()) {
                    row.values[from.index] = from.column < 0 || schema::find(result.columns.at(from.index))->role
                                                                      == schema::Role::TodayDate
                                                 ? today
                                                 : raw;
                    continue;
                }
                auto known = readDates.constFind(raw);
                if (known == readDates.constEnd()) {
                    std::optional<QDate> date = dateText::parse(raw.trimmed());
                    if (!date)
                        date = fromSerial(raw.trimmed());
                    known = readDates.insert(raw, date ? std::optional<QString>(shown(*date)) : std::nullopt);
                }
                if (*known)
                    row.values[from.index] = **known;
                else if (row.problem.isEmpty())
                    row.problem = QStringLiteral("第 %1 列“%2”的“%3”不是可读的日期。")
                                      .arg(from.column + 1)
                                      .arg(labelOf(result.columns.at(from.index)), raw.left(40));
            }

            const auto refuse = [&row](const QString &problem) {
                if (row.problem.isEmpty())
                    row.problem = problem;
            };
            if (region >= 0 && !row.values.at(region).isEmpty()) {
                if (const std::optional<QString> code = codes.area(row.values.at(region)))
                    row.values[region] = *code;
                else
                    refuse(QStringLiteral("归属管理区“%1”不是管理区域的代码或名称。").arg(row.values.at(region).left(40)));
            }
            const catalogue::Entry *chosen = nullptr;
            if (category >= 0 && !row.values.at(category).isEmpty()) {
                chosen = codes.category(row.values.at(category));
                if (chosen)
                    row.values[category] = chosen->code;
                else
                    refuse(QStringLiteral("设备类别“%1”不是目录中的类别代码或名称。").arg(row.values.at(category).left(40)));
            }
            if (variety >= 0 && !row.values.at(variety).isEmpty()) {
                if (const catalogue::Entry *entry = codes.variety(row.values.at(variety), chosen))
                    row.values[variety] = entry->code;
                else
                    refuse(QStringLiteral("设备品种“%1”不是目录中该类别的品种代码或名称。").arg(row.values.at(variety).left(40)));
            }
            if (unitName >= 0) {
                QString &name = row.values[unitName];
                QString &code = row.values[unitCode];
                if (const QString named = codes.unitName(name); !named.isEmpty())
                    name = named;
                if (const QString coded = codes.unitCode(code); !coded.isEmpty())
                    code = coded;
                if (name.isEmpty())
                    name = codes.unitName(code);
                if (code.isEmpty())
                    code = codes.unitCode(name);
            }

            refuse(deviceChecks::firstFailure(
                [&](const QString &column) {
                    const int i = at.value(column, -1);
                    return i < 0 ? QString() : row.values.at(i);
                },
                [&storedDates](const QString &text) {
                    auto known = storedDates.constFind(text);
                    if (known == storedDates.constEnd())
                        known = storedDates.insert(text, dateText::parse(text));
                    return *known;
                }));

            if (row.problem.isEmpty()) {
                for (size_t k = 0; k < keyAt.size(); ++k) {
                    if (const QString key = keyOf(row, keyAt[k]); !key.isEmpty())
                        keysInFile[k].insert(key);
                }
            }
            result.rows.push_back(std::move(row));
        }
    });
    const std::vector<std::vector<QString>> stored = ledgerValues(data, keyAt);
    made.get();
    const std::vector<QSet<QString>> inLedger = keysAmong(stored, keysInFile);
    std::vector<QHash<QString, int>> inFile(inLedger.size());
    for (PreviewRow &row : result.rows) {
        if (row.problem.isEmpty()) {
            for (size_t k = 0; k < keyAt.size() && row.problem.isEmpty(); ++k) {
                const QString key = keyOf(row, keyAt[k]);
                if (key.isEmpty())
                    continue;
                if (inLedger[k].contains(key))
                    row.problem = inLedgerProblem(row, k, keyAt[k]);
                else if (const auto first = inFile[k].constFind(key); first != inFile[k].constEnd())
                    row.problem = QStringLiteral("%1“%2”与第 %3 行重复。")
                                      .arg(labelOf(duplicateColumns().at(int(k))), row.values.at(keyAt[k]).left(40))
                                      .arg(*first);
            }
            if (row.problem.isEmpty()) {
                for (size_t k = 0; k < keyAt.size(); ++k) {
                    if (const QString key = keyOf(row, keyAt[k]); !key.isEmpty())
                        inFile[k].insert(key, row.line);
                }
            }
        }
        if (!row.problem.isEmpty()) {
            ++result.failed;
            continue;
        }
        row.notice = deviceChecks::entryNotices([&](const QString &column) {
                         const int i = at.value(column, -1);
                         return i < 0 ? QString() : row.values.at(i);
                     }).join(QStringLiteral("；"));
        if (!row.notice.isEmpty())
            ++result.noticed;
    }
    return result;
}

ImportReport importRows(TData &data, const Preview &preview, bool allOrNothing, bool withNoticed)
{
    ImportReport report;
    report.source = preview.source;
    const auto notChosen = [](const PreviewRow &row) {
        return QStringLiteral("%1。没有选择导入这样的行。").arg(row.notice);
    };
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
    if (allOrNothing && refused > 0)
        return skipAll(wholeRefused.arg(refused));

    ledger::Transaction transaction(data, ledger::ChangeKind::Import);
    // Another program may have stored one of these devices since the preview.
    std::vector<int> keyAt;
    for (const QString &column : duplicateColumns())
        keyAt.push_back(int(preview.columns.indexOf(column)));
    std::vector<QSet<QString>> keysToStore(keyAt.size());
    for (const PreviewRow &row : preview.rows) {
        if (!row.problem.isEmpty() || (!withNoticed && !row.notice.isEmpty()))
            continue;
        for (size_t k = 0; k < keyAt.size(); ++k) {
            if (const QString key = keyOf(row, keyAt[k]); !key.isEmpty())
                keysToStore[k].insert(key);
        }
    }
    const std::vector<QSet<QString>> inLedger = keysAmong(ledgerValues(data, keyAt), keysToStore);
    ledger::DeviceInserter inserter(data, preview.columns);
    history::RowLog log(data, history::Action::Import);
    QVariantList values;
    // The entries follow their rows in batches, whose values are compressed side by side.
    std::vector<history::Subject> stored;
    qint64 firstId = 0, lastId = 0;
    for (const PreviewRow &row : preview.rows) {
        QString problem = row.problem;
        if (problem.isEmpty() && !withNoticed && !row.notice.isEmpty())
            problem = notChosen(row);
        for (size_t k = 0; k < keyAt.size() && problem.isEmpty(); ++k) {
            if (const QString key = keyOf(row, keyAt[k]); !key.isEmpty() && inLedger[k].contains(key))
                problem = inLedgerProblem(row, k, keyAt[k]);
        }
        if (!problem.isEmpty()) {
            report.lines.push_back({row.line, 0, problem});
            ++report.skipped;
            continue;
        }
        values.clear();
        for (const QString &value : row.values)
            values << value;
        const qint64 id = inserter.insert(values);
        stored.push_back(history::device(id));
        if (stored.size() == 1024) {
            log.recordInserts(stored);
            stored.clear();
        }
        firstId = firstId > 0 ? std::min(firstId, id) : id;
        lastId = std::max(lastId, id);
        report.lines.push_back({row.line, id, row.notice});
        ++report.imported;
    }
    log.recordInserts(stored);
    if (allOrNothing && report.skipped > 0) {
        const int skipped = report.skipped;
        report.lines.clear();
        return skipAll(wholeRefused.arg(skipped));
    }
    if (firstId > 0)
        deviceFile::adoptInspectionsInTransaction(data, firstId, lastId, history::Action::Import);
    transaction.commit();
    return report;
}

QStringList reportHeaders()
{
    return {QStringLiteral("行号"), QStringLiteral("结果"), QStringLiteral("序号"), QStringLiteral("原因")};
}

QStringList reportTexts(const ReportLine &line)
{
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
    file.commit();
}

} // namespace exchange

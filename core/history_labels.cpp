/*
 * Turns the table names, column names and stored codes of history entries into the words shown to
 * people. The caption functions look up a label and fall back to the name they were given. A
 * Wording fills its code-to-name maps once, in its constructor, so names changed later do not
 * reach it; value() asks namesOf() for the map that fits the entry and puts the name beside the
 * code.
 */
#include "history_labels.h"

#include "schema.h"
#include "device_file.h"
#include "ledger_rows.h"
#include "operators.h"
#include "program_settings.h"

namespace history {

namespace {

bool isDeviceTable(const QString &table)
{
    return table.compare(QLatin1String("tz"), Qt::CaseInsensitive) == 0
           || table.compare(QLatin1String("tz_deleted"), Qt::CaseInsensitive) == 0;
}

// The settings the roster keeps, by key: an entry of the settings names its key as the column.
QString settingCaption(const QString &key)
{
    static const QHash<QString, QString> labels = {
        {"warning_days", "证书到期前提醒天数"}, {"remind_at_start", "启动时提醒"}, {"last_reminded", "上次提醒日期"}};
    return labels.value(key);
}

} // namespace

QString tableCaption(const QString &table)
{
    const QString label = table::tableLabel(table);
    return label.isEmpty() ? table : label;
}

QString columnCaption(const QString &table, const QString &column)
{
    QString label = table::columnLabel(table, column);
    if (label.isEmpty() && table.compare(QLatin1String("operator_settings"), Qt::CaseInsensitive) == 0)
        label = settingCaption(column.toLower());
    // Replaces whatever was found above: a column of ledger_settings is named by ProgramSettings
    // alone, or by itself when that gives nothing.
    if (table.compare(QLatin1String("ledger_settings"), Qt::CaseInsensitive) == 0)
        label = ProgramSettings::label(column);
    return label.isEmpty() ? column : label;
}

Wording::Wording(TData &data)
{
    const ledger::CodeNames codes = ledger::readCodeNames(data);
    m_areas = codes.areas;
    m_catalogue = codes.catalogue;
    m_inspectionUnits = codes.inspectionBodies;
    for (const operators::Item &item : operators::items(data))
        m_items.insert(item.code, item.name);
    for (const deviceFile::KindInfo &kind : deviceFile::kinds())
        m_tables.insert(kind.table, kind.caption);
}

// Points into this object's own maps, so the result must not outlive it; null means the column
// holds no code this class can name.
const QHash<QString, QString> *Wording::namesOf(const Entry &entry) const
{
    const QString column = entry.column.toUpper();
    const QString table = entry.table.toLower();
    if (isDeviceTable(table)) {
        if (column == QLatin1String("GSGLDM"))
            return &m_areas;
        if (column == QLatin1String("SMGZS") || column == QLatin1String("SBBZ"))
            return &m_catalogue;
    }
    if ((isDeviceTable(table) || table == QLatin1String("jyjl")) && column == QLatin1String("JYDWDM"))
        return &m_inspectionUnits;
    if (table == QLatin1String("operators") && column == QLatin1String("ITEM"))
        return &m_items;
    if (table == QLatin1String("fj") && column == QLatin1String("JLLX"))
        return &m_tables;
    return nullptr;
}

QString Wording::value(const Entry &entry, const QVariant &value) const
{
    const QString text = valueText(value);
    const QHash<QString, QString> *names = text.isEmpty() ? nullptr : namesOf(entry);
    const QString name = names ? names->value(text) : QString();
    // A code 12 named A gives 12（A）. The two-argument arg() fills both places in one pass, so a %2
    // inside the text itself stays as it is.
    return name.isEmpty() ? text : QStringLiteral("%1（%2）").arg(text, name);
}

} // namespace history

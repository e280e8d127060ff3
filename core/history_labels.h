#pragma once

#include "history.h"

#include <QHash>
#include <QString>
#include <QVariant>

class TData;

// How the change history speaks to people: tables as the windows call them,
// columns under the labels of their forms, codes with their names beside.
namespace history {

// The caption of a table (any case); the name itself when it has none.
QString tableCaption(const QString &table);
// The label of a column of a table (any case); the name itself when it has none.
QString columnCaption(const QString &table, const QString &column);

// The words of entries, with the names behind the codes read once from the ledger.
class Wording
{
public:
    explicit Wording(TData &data);

    QString table(const Entry &entry) const { return tableCaption(entry.table); }
    QString column(const Entry &entry) const { return columnCaption(entry.table, entry.column); }
    // valueText(), a code followed by its name where one is known.
    QString value(const Entry &entry, const QVariant &value) const;

private:
    const QHash<QString, QString> *namesOf(const Entry &entry) const;

    QHash<QString, QString> m_areas;
    QHash<QString, QString> m_catalogue;
    QHash<QString, QString> m_inspectionUnits;
    QHash<QString, QString> m_items;
    QHash<QString, QString> m_tables;
};

} // namespace history

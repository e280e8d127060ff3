/*
 * Answers questions about the columns of tz by filtering or searching the single description
 * table::tz, so the name lists, the labels and the create statement agree with each other.
 */
#include "schema.h"

#include "table_statements.h"

namespace schema {

namespace {

template <typename Keep>
QStringList namesWhere(Keep keep)
{
    QStringList names;
    for (const Column &column : table::tz) {
        if (keep(column))
            names << column.columnName();
    }
    return names;
}

} // namespace

QStringList allColumnNames()
{
    return table::tz.names();
}

QStringList dataColumnNames()
{
    // uses is a set of flags; the bit test ignores the others.
    return namesWhere([](const Column &column) { return column.uses & table::Copied; });
}

QStringList formColumnNames()
{
    return namesWhere(isSavedByForm);
}

const Column *find(const QString &name)
{
    return table::tz.find(name);
}

QString fixedText(const QString &column)
{
    // An unknown name and a column without fixed text both give a null QString.
    const Column *found = find(column);
    return found && found->fixedText ? QString::fromUtf8(found->fixedText) : QString();
}

bool isSavedByForm(const Column &column)
{
    return column.role != Role::Key && column.role != Role::NotEdited;
}

QString label(const QString &column)
{
    const Column *found = find(column);
    return found ? found->labelText() : QString();
}

QString createTzStatement()
{
    return table::createStatement(table::tz, dialect::Engine::SQLite);
}

} // namespace schema

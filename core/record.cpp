/*
 * Reads a row's values by column name; the accessors defined here all end in indexOf, so an
 * unknown name raises an AppError instead of reading as null.
 */
#include "record.h"

#include "app_error.h"
#include "date_text.h"

Record::Record(QStringList names, QVariantList values)
    : m_names(std::move(names)), m_values(std::move(values))
{
}

int Record::indexOf(const QString &name) const
{
    for (int i = 0; i < m_names.size(); ++i) {
        if (m_names.at(i).compare(name, Qt::CaseInsensitive) == 0)
            return i;
    }
    throw AppError(QStringLiteral("数据中没有名为“%1”的字段。").arg(name));
}

QVariant Record::value(const QString &name) const
{
    return m_values.at(indexOf(name));
}

QString Record::text(const QString &name) const
{
    const QVariant v = value(name);
    // Null becomes an empty QString that is itself not null, so date() hands parse an empty text.
    if (v.isNull())
        return QString(QLatin1String(""));
    return v.toString();
}

bool Record::isNull(const QString &name) const
{
    return value(name).isNull();
}

std::optional<QDate> Record::date(const QString &name) const
{
    return dateText::parse(text(name));
}

#include "statement.h"

namespace bind {

QVariant text(const QString &value)
{
    // Qt binds a null QString as SQL null; the ledger stores empty text.
    return value.isNull() ? QVariant(QString(QLatin1String(""))) : QVariant(value);
}

QVariant id(qint64 value)
{
    return QVariant::fromValue<qint64>(value);
}

} // namespace bind

Statement::Statement(QString sql_, QVariantList values_)
    : sql(std::move(sql_)), values(std::move(values_))
{
    for (QVariant &value : values) {
        if (value.metaType().id() == QMetaType::QString)
            value = bind::text(value.toString());
    }
}

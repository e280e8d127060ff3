#pragma once

#include <QString>
#include <QVariant>
#include <QVariantList>

// A statement with its bound values, given in the order of its `?` marks.
// Text values are bound as text (an empty text never becomes a null), the
// ID as an integer.
struct Statement
{
    Statement() = default;
    explicit Statement(QString sql, QVariantList values = {});

    QString sql;
    QVariantList values;
};

namespace bind {
QVariant text(const QString &value);
QVariant id(qint64 value);
} // namespace bind

#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <optional>

// One row of a result set; columns are named without regard to case.
class Record
{
public:
    Record() = default;
    Record(QStringList names, QVariantList values);

    bool isEmpty() const { return m_names.isEmpty(); }
    const QStringList &names() const { return m_names; }
    // In the order of the names.
    const QVariantList &values() const { return m_values; }

    // A null value reads as empty text; the ID as its decimal digits.
    QString text(const QString &name) const;
    bool isNull(const QString &name) const;
    // The column's date text read back as a date; nullopt when it holds none.
    std::optional<QDate> date(const QString &name) const;
    QVariant value(const QString &name) const;

private:
    int indexOf(const QString &name) const;

    QStringList m_names;
    QVariantList m_values;
};

#include "device_query.h"

#include "app_error.h"
#include "data_module.h"
#include "ledger.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {
const QString listFailed = QStringLiteral("读取设备列表失败，列表保持原样。");
const QString locateFailed = QStringLiteral("读取设备记录失败。");

// Keeps the first schema::listTextPrefix characters (code points, as the
// engine counts them); true when the text had more.
bool cutToPrefix(QString &text)
{
    if (text.size() <= schema::listTextPrefix)
        return false;
    qsizetype end = 0;
    for (int kept = 0; kept < schema::listTextPrefix && end < text.size(); ++kept)
        end += text.at(end).isHighSurrogate() && end + 1 < text.size() && text.at(end + 1).isLowSurrogate() ? 2 : 1;
    if (end >= text.size())
        return false;
    text.truncate(end);
    return true;
}

} // namespace

DeviceGoneError::DeviceGoneError(qint64 id)
    : AppError(QStringLiteral("序号为 %1 的设备已不在台账中，可能已被其他程序删除。\n"
                              "设备列表随即重新读取。")
                   .arg(id))
{
}

QString DeviceQuery::Row::text(const char *column) const
{
    for (size_t i = 0; i < schema::listColumns.size(); ++i) {
        if (qstrcmp(schema::listColumns[i].name, column) == 0)
            return i == 0 ? QString::number(id) : texts.at(i - 1);
    }
    throw AppError(QStringLiteral("设备列表中没有字段“%1”。").arg(QLatin1String(column)));
}

QString DeviceQuery::Row::shown(size_t index) const
{
    if (index == 0)
        return QString::number(id);
    return cut.at(index - 1) ? texts.at(index - 1) + QStringLiteral("…") : texts.at(index - 1);
}

DeviceQuery::DeviceQuery(TData &data)
    : m_data(data)
{
}

DeviceQuery::~DeviceQuery() = default;

std::vector<DeviceQuery::Row> DeviceQuery::fetch(const Statement &statement) const
{
    m_data.reconnectServerIfLost();
    QSqlQuery query(m_data.ledger());
    query.setForwardOnly(true);
    // Only the shown columns are read.
    const Statement rowsStatement = ledger::listRowsStatement(statement);
    if (!query.prepare(rowsStatement.sql))
        throw AppError::fromSql(listFailed, query.lastError());
    for (const QVariant &value : rowsStatement.values)
        query.addBindValue(value);
    if (!query.exec())
        throw AppError::fromSql(listFailed, query.lastError());
    std::vector<Row> rows;
    while (query.next()) {
        Row row;
        row.id = query.value(0).toLongLong();
        for (size_t i = 0; i < row.texts.size(); ++i) {
            row.texts[i] = query.value(int(i) + 1).toString();
            row.cut[i] = cutToPrefix(row.texts[i]);
        }
        rows.push_back(std::move(row));
    }
    if (query.lastError().isValid())
        throw AppError::fromSql(listFailed, query.lastError());
    return rows;
}

void DeviceQuery::adopt(std::vector<Row> rows)
{
    m_rows = std::move(rows);
    m_current = Record();
}

void DeviceQuery::locate(qint64 id)
{
    m_data.reconnectServerIfLost();
    if (!m_locate || m_locate->lastQuery().isEmpty() || m_locateGeneration != m_data.ledgerGeneration()) {
        m_locate = std::make_unique<QSqlQuery>(m_data.ledger());
        m_locateGeneration = m_data.ledgerGeneration();
        m_locate->setForwardOnly(true);
        if (!m_locate->prepare(ledger::locateStatement().sql)) {
            const QSqlError error = m_locate->lastError();
            m_locate.reset();
            throw AppError::fromSql(locateFailed, error);
        }
    }
    m_locate->bindValue(0, bind::id(id));
    if (!m_locate->exec())
        throw AppError::fromSql(locateFailed, m_locate->lastError());
    if (!m_locate->next()) {
        const QSqlError error = m_locate->lastError();
        m_locate->finish();
        if (error.isValid())
            throw AppError::fromSql(locateFailed, error);
        m_current = Record();
        throw DeviceGoneError(id);
    }
    const QSqlRecord header = m_locate->record();
    QStringList names;
    QVariantList values;
    for (int i = 0; i < header.count(); ++i) {
        names << header.fieldName(i);
        values << m_locate->value(i);
    }
    m_locate->finish();
    m_current = Record(names, values);
}

void DeviceQuery::locate(const QString &idText)
{
    bool ok = false;
    const qint64 id = idText.toLongLong(&ok);
    if (!ok)
        throw AppError(QStringLiteral("设备序号“%1”不是有效的整数。").arg(idText));
    locate(id);
}

const Record &DeviceQuery::current() const
{
    if (m_current.isEmpty())
        throw AppError(QStringLiteral("没有当前设备记录。"));
    return m_current;
}

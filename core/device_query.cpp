#include "device_query.h"

#include "app_error.h"
#include "data_module.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

namespace {
const QString listFailed = QStringLiteral("读取设备列表失败，列表保持原样。");
const QString locateFailed = QStringLiteral("读取设备记录失败。");
} // namespace

DeviceQuery::DeviceQuery(TData &data)
    : m_data(data)
{
}

DeviceQuery::~DeviceQuery() = default;

std::vector<DeviceQuery::Row> DeviceQuery::fetch(const Statement &statement) const
{
    QSqlQuery query(m_data.ledger());
    query.setForwardOnly(true);
    // Only the shown columns are read; the engine flattens the inner select,
    // so its conditions still use the indexes.
    const QString sql = QStringLiteral("select ID, SYDWDM, SBSYDW, SBLB, GXRQ, SBZCDB from (") + statement.sql
                        + QStringLiteral(")");
    if (!query.prepare(sql))
        throw AppError::fromSql(listFailed, query.lastError());
    for (const QVariant &value : statement.values)
        query.addBindValue(value);
    if (!query.exec())
        throw AppError::fromSql(listFailed, query.lastError());
    std::vector<Row> rows;
    while (query.next()) {
        Row row;
        row.id = query.value(0).toLongLong();
        row.sydwdm = query.value(1).toString();
        row.sbsydw = query.value(2).toString();
        row.sblb = query.value(3).toString();
        row.gxrq = query.value(4).toString();
        row.sbzcdb = query.value(5).toString();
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
    if (!m_locate || m_locate->lastQuery().isEmpty()) {
        m_locate = std::make_unique<QSqlQuery>(m_data.ledger());
        m_locate->setForwardOnly(true);
        if (!m_locate->prepare(QStringLiteral("select * from tz where ID = ?"))) {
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
        throw AppError(QStringLiteral("序号为 %1 的设备已不在台账中，可能已被其他程序删除。\n"
                                      "请重新打开或刷新设备列表后再操作。")
                           .arg(id));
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

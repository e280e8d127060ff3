#include "column_labels.h"

#include "device_file.h"
#include "schema.h"

#include <QHash>

namespace schema {

QString tableLabel(const QString &table)
{
    for (const deviceFile::KindInfo &kind : deviceFile::kinds()) {
        if (kind.table.compare(table, Qt::CaseInsensitive) == 0)
            return kind.caption;
    }
    static const QHash<QString, QString> tables = {
        {"tz", "设备台账"},
        {"bumen", "归属管理区"},
        {"tzsbmlgl", "设备类别和品种"},
        {"history", "修改记录"},
        {"tz_deleted", "回收站"},
        {"zxjcxm", "自行检查的检查项"},
        {"zxjcmb", "自行检查项目"},
        {"fj", "设备档案的附件"},
        {"operators", "作业人员台账"},
        {"operator_items", "作业项目"},
        {"operator_item_fits", "作业项目适用的设备"},
        {"operator_attachments", "作业人员的证书附件"},
        {"vehicle_operators", "设备作业人员"},
        {"operator_settings", "作业人员提醒设置"},
    };
    return tables.value(table.toLower());
}

QString fieldLabel(const QString &table, const QString &column)
{
    if (table.compare(QLatin1String("tz"), Qt::CaseInsensitive) == 0)
        return schema::label(column);
    for (const deviceFile::KindInfo &kind : deviceFile::kinds()) {
        if (kind.table.compare(table, Qt::CaseInsensitive) != 0)
            continue;
        for (const deviceFile::Field &field : kind.fields) {
            if (field.column.compare(column, Qt::CaseInsensitive) == 0)
                return field.label;
        }
    }
    return {};
}

} // namespace schema

#include "history_labels.h"

#include "column_labels.h"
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

// The tables besides the device's file kinds, under the names their windows
// give them; their names are lower case here, as the server folds them.
const QHash<QString, QString> &otherTables()
{
    static const QHash<QString, QString> captions = {
        {"tz", "设备台账"},
        {"tz_deleted", "回收站"},
        {"zxjcxm", "检查项目"},
        {"zxjcmb", "自行检查项目"},
        {"fj", "附件"},
        {"operators", "作业人员台账"},
        {"operator_attachments", "作业人员附件"},
        {"vehicle_operators", "设备作业人员"},
        {"operator_items", "作业项目"},
        {"operator_settings", "到期提醒"},
        {"ledger_settings", "提醒设置"},
    };
    return captions;
}

// Table → column → label, for the columns the file kinds do not label.
const QHash<QString, QHash<QString, QString>> &otherColumns()
{
    static const QHash<QString, QHash<QString, QString>> labels = [] {
        QHash<QString, QHash<QString, QString>> all = {
            {"tz_deleted", {{"bin_id", "回收站序号"}, {"deleted_at", "删除时间"}, {"deleted_by", "删除用户"},
                            {"deleted_host", "删除计算机"}}},
            {"zxjcxm", {{"id", "记录序号"}, {"jcid", "自行检查记录序号"}, {"sbid", "设备序号"}, {"xh", "顺序"},
                        {"xm", "检查项目"}, {"zt", "结果"}, {"sm", "说明"}}},
            {"zxjcmb", {{"id", "记录序号"}, {"xh", "顺序"}, {"xm", "检查项目"}}},
            {"fj", {{"id", "记录序号"}, {"sbid", "设备序号"}, {"jllx", "所属"}, {"jlid", "所属记录序号"}, {"mc", "文件名"},
                    {"lx", "类型"}, {"dx", "大小"}, {"tjrq", "添加日期"}, {"nr", "附件"}}},
            {"operator_attachments", {{"id", "序号"}, {"operator_id", "作业人员序号"}, {"file_name", "文件名"},
                                      {"kind", "类型"}, {"content", "附件"}}},
            {"operator_settings", {{"warning_days", "证书到期前提醒天数"}, {"remind_at_start", "启动时提醒"},
                                   {"last_reminded", "上次提醒日期"}}},
        };
        // The roster's headers label the operators' columns.
        QHash<QString, QString> &operators = all[QStringLiteral("operators")];
        operators.insert(QStringLiteral("id"), QStringLiteral("序号"));
        for (const schema::ColumnLabel &column : schema::operatorColumns)
            operators.insert(QString::fromUtf8(column.column), QString::fromUtf8(column.label));
        return all;
    }();
    return labels;
}

// The columns every record of the device's file has beside its fields.
QString recordColumnCaption(const QString &column)
{
    static const QHash<QString, QString> labels = {
        {"id", "记录序号"}, {"sbid", "设备序号"}, {"rqpx", "排序日期"}};
    return labels.value(column);
}

const deviceFile::KindInfo *kindOf(const QString &table)
{
    for (const deviceFile::KindInfo &kind : deviceFile::kinds()) {
        if (kind.table.compare(table, Qt::CaseInsensitive) == 0)
            return &kind;
    }
    return nullptr;
}

} // namespace

QString tableCaption(const QString &table)
{
    if (const deviceFile::KindInfo *kind = kindOf(table))
        return kind->caption;
    return otherTables().value(table.toLower(), table);
}

QString columnCaption(const QString &table, const QString &column)
{
    QString label;
    if (isDeviceTable(table))
        label = schema::label(column);
    if (const deviceFile::KindInfo *kind = kindOf(table)) {
        for (const deviceFile::Field &field : kind->fields) {
            if (field.column.compare(column, Qt::CaseInsensitive) == 0)
                label = field.label;
        }
        if (label.isEmpty())
            label = recordColumnCaption(column.toLower());
    }
    if (table.compare(QLatin1String("ledger_settings"), Qt::CaseInsensitive) == 0)
        label = ProgramSettings::label(column);
    if (label.isEmpty())
        label = otherColumns().value(table.toLower()).value(column.toLower());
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
    return name.isEmpty() ? text : QStringLiteral("%1（%2）").arg(text, name);
}

} // namespace history

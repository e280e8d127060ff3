#include "import_rows.h"

namespace {

QString quoted(QString field)
{
    field.replace(QLatin1String("\""), QLatin1String("\"\""));
    return QLatin1Char('"') + field + QLatin1Char('"');
}

} // namespace

QByteArray csvOf(const QList<QStringList> &lines)
{
    QString text;
    for (const QStringList &line : lines) {
        QStringList fields;
        for (const QString &field : line)
            fields << quoted(field);
        text += fields.join(QLatin1Char(',')) + QStringLiteral("\r\n");
    }
    return text.toUtf8();
}

const QStringList goodHeader = {"使用单位名称", "使用单位代码", "设备类别", "设备品种", "注册代码", "归属管理区", "车辆牌照",
                                "设备名称(型号)", "排量功率", "核定载重", "准乘人数", "车架号", "制造日期", "竣工验收日期",
                                "检验单位", "检验单位代码", "检验报告编号", "检验日期", "下次检验日期", "检验类别",
                                "主要问题", "检验结论"};

QStringList goodRow(const QString &code, const QString &plate, const QString &frame)
{
    return {"新港仓储", "91440101MA900", "机动工业车辆", "叉车", code, "天河区", plate, "CPCD30", "36kW", "3000kg", "1",
            frame, "2020/1/5", "2020-05-10", "731906258", "", "BG-9", "2024/3/1", "45717", "定期检验", "无", "合格"};
}

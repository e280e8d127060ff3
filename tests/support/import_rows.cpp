/*
 * Builds the tables that import tests read, as lists of fields or as CSV bytes. goodHeader and
 * goodRow share one order of 22 columns; the other builders start from them and change single
 * cells by index, so a column moved in one must move in the other and in those indexes.
 */
#include "import_rows.h"

#include "core_support.h"

#include <QFile>

namespace {

QString quoted(QString field)
{
    // A quote inside a field is doubled before the outer ones are added: a\"1 becomes \"a\"\"1\".
    // Commas and line breaks then need no treatment of their own.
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
    // The date columns are written in different ways on purpose of coverage: 2020/1/5, 2020-05-10
    // and a bare number, so a reader has to take each form.
    return {"新港仓储", "91440101MA900", "机动工业车辆", "叉车", code, "天河区", plate, "CPCD30", "36kW", "3000kg", "1",
            frame, "2020/1/5", "2020-05-10", "731906258", "", "BG-9", "2024/3/1", "45717", "定期检验", "无", "合格"};
}

QList<QStringList> checkedLines()
{
    QList<QStringList> lines = {goodHeader};
    lines << goodRow("51104401202490000001", "粤A·A,\"1", "LC9001");  // 2: good
    lines << goodRow("51104401202400100001", "粤A·2", "LC9002");     // 3: in the ledger
    lines << goodRow("51104401202490000003", "粤a·a,\"1", "LC9003"); // 4: plate twice
    lines << goodRow("51104401202490000004", "粤A·4", "");           // 5: form check
    // Index 12 is the date of manufacture and 13 the acceptance, which goodRow sets to 2020-05-10;
    // 2021/1/1 therefore comes too late. Index 17, changed further down, is the inspection date.
    QStringList late = goodRow("51104401202490000005", "粤A·5", "LC9005");
    late[12] = "2021/1/1"; // 6: made after acceptance
    lines << late;
    QStringList unreadable = goodRow("51104401202490000006", "粤A·6", "LC9006");
    unreadable[17] = "三月一日"; // 7: no date
    lines << unreadable;
    lines << goodRow("51104401202490000007", "粤A·7", "lc0001"); // 8: frame in the ledger
    return lines;
}

QList<QStringList> noticedLines()
{
    QList<QStringList> lines = {goodHeader};
    lines << goodRow("51104401202490000001", "厂内-粤A·90001", "LC9001");   // 2: as the form writes it
    lines << goodRow("5110440120249000000A", "厂内-粤A·90002", "LC9002");   // 3: a letter
    lines << goodRow("5110440120249000000333", "厂内-粤A·90003", "LC9003"); // 4: 22 digits
    lines << goodRow("52104401202490000004", "厂内-粤A·90004", "LC9004");   // 5: not the variety's
    lines << goodRow("51104401202490000005", "粤A·90005", "LC9005");        // 6: no prefix
    return lines;
}

QString copyOfAnotherLedger(const LedgerFolder &other, const QString &folder)
{
    // QFile::copy does not overwrite, so a second call for the same folder ends the process
    // through qFatal.
    const QString copy = folder + "/其他台账.mdb";
    if (!QFile::copy(other.ledger(), copy))
        qFatal("cannot copy the other ledger");
    // Only the first and fifth characters of SBZCDB are replaced, which keeps its length:
    // 51104401202400100001 becomes 51109401202400100001. The other two columns each gain a 9 at
    // the end.
    DatabaseReader(copy).exec("update tz set SBZCDB = '5' || substr(SBZCDB, 2, 3) || '9' || substr(SBZCDB, 6), "
                              "CNCLEDZH = CNCLEDZH || '9', ZXJL = ZXJL || '9'");
    return copy;
}

QByteArray titledCsv()
{
    QStringList header = goodHeader;
    header[0] = "使用单位名称：";
    header[7] = "设备名称（型号）";
    QStringList row = goodRow("51104401202490000001", "厂内-粤A·90001", "LC9001");
    // Header and device row grow together from 22 to 122 cells and stay aligned. The two lines
    // above them stay short, so the header is the third line of the file.
    for (int i = 0; i < 100; ++i) {
        header << QString();
        row << QString();
    }
    return csvOf({{"新港仓储叉车台账（2024年）"}, {"制表：安全科", "", "2024/6/1"}, header, row});
}

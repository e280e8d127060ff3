/*
 * Checks a device's values through a lookup the caller passes in, so the rules do not depend on
 * where the values are kept. firstFailure() walks the table of rules() and stops at the first one
 * broken, while entryNotices() collects remarks on the registration code and the plate and returns
 * them together.
 */
#include "device_checks.h"

#include "catalogue.h"
#include "cp936.h"
#include "date_text.h"
#include "schema.h"

#include <algorithm>

namespace deviceChecks {

const std::vector<Rule> &rules()
{
    // The order matters: when several rules are broken, the topmost one supplies the message. In a
    // Before row the last two names are the columns of the earlier and the later date.
    static const std::vector<Rule> table = {
        {Kind::Required, "SBSYDW", "使用单位名称不能为空！"},
        {Kind::Required, "SYDWDM", "使用单位代码不能为空！"},
        {Kind::Required, "SMGZS", "设备类别不能为空！"},
        {Kind::Required, "SBBZ", "设备品种不能为空！"},
        {Kind::Required, "SBZCDB", "注册代码不能为空！"},
        {Kind::Required, "GSGLDM", "归属管理区不能为空！"},
        {Kind::Required, "CNCLEDZH", "车辆牌照不能为空！"},
        {Kind::Required, "SBMC", "设备名称不能为空！"},
        {Kind::Required, "QZJXZH", "排量功率不能为空！"},
        {Kind::Required, "QZJXTSLJ", "核定载重不能为空！"},
        {Kind::Required, "GZJB", "准乘人数不能为空！"},
        {Kind::Required, "ZXJL", "车架号不能为空！"},
        {Kind::Before, "ZZRQ", "制造日期应该早于竣工验收日期！", "ZZRQ", "JGYSRQ"},
        {Kind::Required, "JYDW", "检验单位不能为空！"},
        {Kind::Required, "JYDWDM", "检验单位代码不能为空！"},
        {Kind::Required, "BGSBH", "检验报告编号不能为空！"},
        {Kind::Before, "XCJYRQ", "下次检验日期必须大于检验日期！", "JYRQ", "XCJYRQ"},
        {Kind::Required, "JYLB", "检验类别不能为空！"},
        {Kind::Required, "ZYWT", "主要问题不能为空！"},
        {Kind::Required, "JYJL", "检验结论不能为空！"},
    };
    return table;
}

QString firstFailure(const ValueOf &value, const DateOf &dateOf)
{
    // Without a dateOf from the caller, dates are read in the default locale's form or the numeric
    // one.
    const auto date = [&dateOf](const QString &text) { return dateOf ? dateOf(text) : dateText::parse(text); };
    for (const Rule &rule : rules()) {
        if (rule.kind == Kind::Required) {
            if (value(QLatin1String(rule.column)).isEmpty())
                return QString::fromUtf8(rule.message);
            continue;
        }
        const std::optional<QDate> earlier = date(value(QLatin1String(rule.earlier)));
        const std::optional<QDate> later = date(value(QLatin1String(rule.later)));
        // Equal dates break the rule as well. A missing or unreadable date skips the comparison,
        // so a Before rule does not make either date compulsory.
        if (earlier && later && !(*earlier < *later))
            return QString::fromUtf8(rule.message);
    }
    return {};
}

QStringList entryNotices(const ValueOf &value)
{
    QStringList notices;
    const QString code = value(QStringLiteral("SBZCDB"));
    if (!code.isEmpty()) {
        const QString shown = code.left(40);
        // Compares with ASCII 0 to 9 because QChar::isDigit would also accept full-width and other
        // Unicode digits.
        const bool digits = std::all_of(code.begin(), code.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
        const QString variety = value(QStringLiteral("SBBZ"));
        // The branches exclude each other, so a code earns at most one notice: its leading block
        // is compared with the variety only once its characters and length have passed, and only
        // when a variety is given.
        if (!digits)
            notices << QStringLiteral("注册代码“%1”中有数字以外的字符，登记表只能输入数字").arg(shown);
        else if (cp936::byteLength(code) > catalogue::registrationCodeLength)
            notices << QStringLiteral("注册代码“%1”长于20位，登记表中超出的部分显示在最后一段中").arg(shown);
        else if (const QString first = cp936::byteMid(code, 0, catalogue::registrationCodeBlocks[0]);
                 !variety.isEmpty() && first != variety)
            notices << QStringLiteral("注册代码前4位“%1”与设备品种的代码“%2”不同").arg(first, variety);
    }
    const QString plate = value(QStringLiteral("CNCLEDZH"));
    const QString prefix = QString::fromUtf8(schema::platePrefix);
    if (!plate.isEmpty() && !plate.startsWith(prefix))
        notices << QStringLiteral("车辆牌照“%1”不以“%2”开头，登记表中整个显示在号码框中").arg(plate.left(40), prefix);
    return notices;
}

} // namespace deviceChecks

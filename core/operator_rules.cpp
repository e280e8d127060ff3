/*
 * Pure checks and wordings that touch no ledger: operatorFault stops at the first bad field and
 * takes the ID number's fault from idNumberFault, which in turn relies on idCheckCharacter. The
 * expiry functions build on daysLeft, with expiryOf making the choice that expiryText words.
 * Callers pass in today for expiry; only the birth date check reads the clock.
 */
#include "operators.h"

#include "attachments.h"
#include "date_text.h"

// The rules of the roster that need no ledger: the ID card number, the
// fields of an operator, the kind of an attachment, expiry and fit.
namespace operators {

// These texts are stored in the ledger and compared with it, so changing one would leave existing
// rows unmatched.
const QString employed = QStringLiteral("在职");
const QString left = QStringLiteral("离职");
const QString operatorRole = QStringLiteral("操作人员");
const QString safetyOfficerRole = QStringLiteral("安全员");

QDate suggestedExpiry(const QDate &issued)
{
    return issued.isValid() ? issued.addYears(4) : QDate();
}

QChar idCheckCharacter(const QString &first17)
{
    static const int weights[17] = {7, 9, 10, 5, 8, 4, 2, 1, 6, 3, 7, 9, 10, 5, 8, 4, 2};
    static const char checks[] = "10X98765432";
    if (first17.size() != 17)
        return {};
    int sum = 0;
    for (int i = 0; i < 17; ++i) {
        const QChar c = first17.at(i);
        // The plain range test also refuses digits of other scripts, which the subtraction below
        // would turn into wrong values.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return {};
        sum += (c.unicode() - '0') * weights[i];
    }
    // A sum of 167 leaves 167 % 11 = 2, so the character is checks[2], X.
    return QLatin1Char(checks[sum % 11]);
}

QString idNumberFault(const QString &number)
{
    // A lower-case x must become X to equal the computed character; fieldValues stores the number
    // cleaned in the same way.
    const QString text = number.trimmed().toUpper();
    if (text.isEmpty())
        return QStringLiteral("身份证号不能为空！");
    if (text.size() != 18)
        return QStringLiteral("身份证号“%1”应为 18 位，现为 %2 位。").arg(text).arg(text.size());
    const QChar check = idCheckCharacter(text.left(17));
    if (check.isNull())
        return QStringLiteral("身份证号“%1”的前 17 位应全为数字。").arg(text);
    const QDate birth = QDate::fromString(text.mid(6, 8), QStringLiteral("yyyyMMdd"));
    if (!birth.isValid() || birth.year() < 1900 || birth > dateText::todayDate())
        return QStringLiteral("身份证号“%1”第 7 至 14 位“%2”不是有效的出生日期。").arg(text, text.mid(6, 8));
    if (text.at(17) != check)
        return QStringLiteral("身份证号“%1”的校验位不对：按前 17 位应为“%2”，请核对号码。").arg(text).arg(check);
    return {};
}

QString operatorFault(const Operator &person)
{
    if (person.name.trimmed().isEmpty())
        return QStringLiteral("姓名不能为空！");
    const QString idFault = idNumberFault(person.idNumber);
    if (!idFault.isEmpty())
        return idFault;
    if (person.item.isEmpty())
        return QStringLiteral("作业项目不能为空！");
    if (person.certificateNumber.trimmed().isEmpty())
        return QStringLiteral("证书编号不能为空！");
    if (!person.issued.isValid())
        return QStringLiteral("发证日期不能为空！");
    if (!person.expires.isValid())
        return QStringLiteral("有效期至不能为空！");
    // Equal dates are refused here, while a renewal on the day of issue passes below and a missing
    // renewal is not checked.
    if (!(person.issued < person.expires))
        return QStringLiteral("有效期至必须晚于发证日期！");
    if (person.renewed.isValid() && person.renewed < person.issued)
        return QStringLiteral("复审日期不能早于发证日期！");
    if (person.status != employed && person.status != left)
        return QStringLiteral("状态应为“在职”或“离职”。");
    return {};
}

QString attachmentKind(const QByteArray &content)
{
    // One reading of a file's kind for every attachment of the ledger.
    return attachments::typeOf(content.left(16));
}

QStringList assignmentWarnings(const std::vector<Operator> &assigned, const QStringList &fitting, const QDate &today)
{
    // The two tests are independent, so one person can give two lines. With no fitting items
    // known, the item test is skipped.
    QStringList warnings;
    for (const Operator &person : assigned) {
        if (!fitting.isEmpty() && !fitting.contains(person.item))
            warnings << QStringLiteral("%1 的证书作业项目是 %2，本车需要 %3。")
                            .arg(person.name, person.item, fitting.join(QStringLiteral(" 或 ")));
        if (person.expires.isValid() && person.expires < today)
            warnings << QStringLiteral("%1 的证书已于 %2 过期。").arg(person.name, dateText::format(person.expires));
    }
    return warnings;
}

int daysLeft(const QDate &expires, const QDate &today)
{
    // An invalid date gives 0, which would read as due today, so expiryOf tests validity before
    // calling this.
    return int(today.daysTo(expires));
}

Expiry expiryOf(const QDate &expires, const QDate &today, int windowDays)
{
    if (!expires.isValid())
        return Expiry::Valid;
    const int days = daysLeft(expires, today);
    if (days < 0)
        return Expiry::Expired;
    // With a window of 90, day 0 and day 90 are Expiring, day 91 is Valid and day -1 is Expired.
    return days <= windowDays ? Expiry::Expiring : Expiry::Valid;
}

QString expiryText(const QDate &expires, const QDate &today, int windowDays)
{
    switch (expiryOf(expires, today, windowDays)) {
    case Expiry::Expired:
        return QStringLiteral("已过期");
    case Expiry::Expiring: {
        const int days = daysLeft(expires, today);
        return days == 0 ? QStringLiteral("今天到期") : QStringLiteral("%1天内到期").arg(days);
    }
    case Expiry::Valid:
        break;
    }
    return {};
}

} // namespace operators

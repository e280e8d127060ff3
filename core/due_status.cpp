#include "due_status.h"

#include "date_text.h"

namespace dueStatus {

InspectionStatus inspectionStatus(const QString &dateText, const QDate &today, int warningDays)
{
    InspectionStatus status;
    const std::optional<QDate> date = dateText::parse(dateText);
    if (!date) {
        status.text = QStringLiteral("未填写/无法识别");
        return status;
    }
    status.daysLeft = int(today.daysTo(*date));
    if (status.daysLeft < 0) {
        status.state = Inspection::Overdue;
        status.text = QStringLiteral("已超期");
    } else if (status.daysLeft <= warningDays) {
        status.state = Inspection::DueSoon;
        status.text = QStringLiteral("%1天内到期").arg(warningDays);
    } else {
        status.state = Inspection::Normal;
        status.text = QStringLiteral("正常");
    }
    return status;
}

} // namespace dueStatus

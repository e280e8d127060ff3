/*
 * Grades an inspection date by its distance in days from today; the text overload parses first and
 * leaves the grading to the date overload.
 */
#include "due_status.h"

#include "date_text.h"

InspectionStatus inspectionStatus(QDate date, QDate today, int warningDays)
{
    if (!date.isValid() || !today.isValid())
        return {InspectionStatus::Unknown, 0, QStringLiteral("未填写/无法识别")};
    const int days = int(today.daysTo(date));
    if (days < 0)
        return {InspectionStatus::Overdue, days, QStringLiteral("已超期")};
    if (days == 0)
        return {InspectionStatus::DueSoon, days, QStringLiteral("今天到期")};
    // The window includes its last day: with warningDays 30, a date 30 days ahead is DueSoon and
    // one 31 days ahead Normal.
    if (days <= warningDays)
        return {InspectionStatus::DueSoon, days, QStringLiteral("%1天内到期").arg(days)};
    return {InspectionStatus::Normal, days, QStringLiteral("正常")};
}

InspectionStatus inspectionStatus(const QString &dateText, QDate today, int warningDays)
{
    const std::optional<QDate> date = dateText::parse(dateText);
    // Unparseable text becomes an invalid QDate, which yields Unknown.
    return inspectionStatus(date.value_or(QDate()), today, warningDays);
}

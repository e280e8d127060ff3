#pragma once

#include <QDate>
#include <QString>

// Whether a device's periodic inspection is due, from its next inspection
// date (XCJYRQ) as stored.
namespace dueStatus {

enum class Inspection { Overdue, DueSoon, Normal, Unknown };

struct InspectionStatus
{
    Inspection state = Inspection::Unknown;
    int daysLeft = 0; // days from today to the date; negative when past
    QString text;     // "已超期", "N天内到期", "正常", "未填写/无法识别"
};

constexpr int defaultWarningDays = 30;

// Overdue once the date has passed; due soon from `warningDays` days before
// it up to the day itself.
InspectionStatus inspectionStatus(const QString &dateText, const QDate &today, int warningDays = defaultWarningDays);

} // namespace dueStatus

#pragma once

#include <QDate>
#include <QString>

// Whether a device's periodic inspection is due, from its next inspection
// date (XCJYRQ) as the ledger holds it.
struct InspectionStatus
{
    enum Kind { Overdue, DueSoon, Normal, Unknown };
    Kind kind = Unknown;
    // Days from today to the date: negative when overdue; 0 when unknown.
    int days = 0;
    // "已超期", "今天到期", "N天内到期", "正常" or "未填写/无法识别".
    QString text;
};

// Due soon: the date is today or within `warningDays` days after it.
InspectionStatus inspectionStatus(const QString &dateText, QDate today, int warningDays);
InspectionStatus inspectionStatus(QDate date, QDate today, int warningDays);

// The warning window when the user has set none: the unit must apply for
// the inspection a month before it falls due.
inline constexpr int defaultWarningDays = 30;

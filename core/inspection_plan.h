#pragma once

#include <QDate>
#include <QString>
#include <vector>

class TData;

// The devices whose next inspection (XCJYRQ) falls in a month, quarter or
// year: the plan a unit sends to its inspection body.
namespace inspectionPlan {

enum class Span { Month, Quarter, Year };

struct Period
{
    QDate first;
    QDate last;
    QString name; // e.g. "2025年第2季度"
};

// `index` is the month (1-12) or the quarter (1-4); a year ignores it.
Period period(Span span, int year, int index);

// Their IDs, by due date and then by ID; a due date that no date form reads
// falls in no period.
std::vector<qint64> devicesDue(TData &data, const Period &period);

} // namespace inspectionPlan

#pragma once

#include <QDate>
#include <QString>
#include <QStringList>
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

// The devices to inspect in the period: those due in it and those already
// overdue on `today` before it, by due date and then by ID. A device out of
// use (停用, 报废, 注销) is in no plan; a due date that no date form reads
// falls in no period.
std::vector<qint64> devicesDue(TData &data, const Period &period, const QDate &today);

// The plan's columns, as the form labels them; the list's due status follows.
QStringList columns();

} // namespace inspectionPlan

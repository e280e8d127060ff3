#pragma once

#include "dashboard_figures.h"

#include <QDate>
#include <QString>
#include <QStringList>
#include <utility>
#include <vector>

class TData;

// The officer's two reports as tables and charts, ready to be written out:
// "月度安全报表" for the management every month and "年度统计表" for the
// registration authority every year, of the unit the figures are narrowed to.
namespace dashboard {

struct ReportTable
{
    QString title;
    QStringList header;
    std::vector<QStringList> rows;
};

struct Report
{
    QString title;
    QString unit;   // the unit, or every unit
    QString period; // "2025年4月", "2025年"
    QDate made;
    std::vector<std::pair<QString, QString>> figures; // caption, value
    std::vector<Chart> charts;
    std::vector<ReportTable> tables;
};

// The month holding `month`, one of the twelve the figures hold (today's
// and the eleven before). Raises an AppError when the ledger cannot be read.
Report monthlyReport(TData &data, const Figures &figures, const QDate &month);
// The year `year`.
Report annualReport(TData &data, const Figures &figures, int year);

} // namespace dashboard

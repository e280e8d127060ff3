#pragma once

#include "dashboard_reports.h"

#include <QColor>

class QPagedPaintDevice;

namespace dashboard {

// The charts' colours, told apart also by readers who cannot tell red from
// green (the Okabe–Ito set); the figures are written beside them anyway.
QColor seriesColour(int series);

// The report on A4 pages: the heading with the unit and the period, the
// figures, the charts drawn as vectors with their numbers written on them,
// the tables with their header on every page, and "第 N 页 共 M 页".
void drawReport(const Report &report, QPagedPaintDevice &device);
// The same as a PDF file, or as a workbook of the same tables (without the
// charts); each written beside the target and put in its place when whole.
// Raise an AppError naming the file when it cannot be written.
void writeReportPdf(const Report &report, const QString &target);
void writeReportWorkbook(const Report &report, const QString &target);

} // namespace dashboard

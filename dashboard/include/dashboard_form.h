#pragma once

#include "dashboard_figures.h"
#include "dashboard_reports.h"

#include <QDialog>
#include <QStringList>
#include <array>

class MainWindow;
class TData;
class QComboBox;
class QPushButton;
class QStandardItemModel;
class QTabWidget;
class QTableView;

class QChartView;

// "统计": the tiles and charts of the ledger or of one using unit. A tile,
// a bar, a slice or a row of a chart's table lists its devices in the main
// window; the window follows the list's changes.
class TDashboardForm : public QDialog
{
    Q_OBJECT

public:
    TDashboardForm(TData &data, MainWindow &window, const dashboard::Settings &settings, QWidget *parent = nullptr);

    const dashboard::Figures &figures() const { return m_figures; }
    // Lists the devices behind a chart's bar or slice in the main window.
    void showBar(dashboard::ChartKind kind, int series, int category);
    void showTile(dashboard::Tile tile);
    // The charts in the window's order.
    static constexpr std::array<dashboard::ChartKind, 5> charts = {
        dashboard::ChartKind::DueByMonth, dashboard::ChartKind::ByVariety, dashboard::ChartKind::TopUnits,
        dashboard::ChartKind::SelfChecks, dashboard::ChartKind::Faults};

    QComboBox *UnitChoice = nullptr;
    QComboBox *StackChoice = nullptr;
    QTabWidget *ChartPages = nullptr;
    std::array<QPushButton *, dashboard::tileCount> Tiles{};
    std::array<QChartView *, charts.size()> ChartViews{};
    std::array<QTableView *, charts.size()> ChartTables{};
    QComboBox *ReportMonth = nullptr;
    QPushButton *MonthlyReport = nullptr;
    QComboBox *ReportYear = nullptr;
    QPushButton *AnnualReport = nullptr;
    QPushButton *CloseButton = nullptr;

private:
    void UnitChoiceChange();
    void ledgerChanged(qint64 id);
    void refresh();
    void fillUnits();
    void showChart(size_t place);
    // Asks for a PDF or workbook file and writes the report into it.
    void MonthlyReportClick();
    void AnnualReportClick();
    void writeReport(const dashboard::Report &report);

    TData &m_data;
    MainWindow &m_window;
    dashboard::Figures m_figures;
    std::array<dashboard::Chart, charts.size()> m_charts;
    std::array<QStandardItemModel *, charts.size()> m_tables{};
    std::array<bool, charts.size()> m_stale{};
    QStringList m_unitLabels; // as the unit choice lists them
    qint64 m_pending = -1; // the change waiting to be taken in, 0 for several
};

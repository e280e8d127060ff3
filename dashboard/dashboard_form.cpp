/*
 * Draws the ledger's statistics as count tiles, five chart pages with a table beside each, and two
 * report buttons. m_figures holds the numbers: read once at opening, then narrowed by the unit
 * choice or updated when the main window tells of a changed device, after which refresh() redraws
 * the tiles and the chart in front. The remaining charts are marked in m_stale and drawn when
 * their page is turned to. A click goes the other way: m_figures turns a tile, bar, slice or table
 * cell into device ids, which the main window lists.
 */
#include "dashboard_form.h"

#include "dashboard_report.h"
#include "dialogs.h"
#include "main_window.h"
#include "paths.h"

#include <QBarCategoryAxis>
#include <QBarSeries>
#include <QBarSet>
#include <QChart>
#include <QChartView>
#include <QComboBox>
#include <QDir>
#include <QCursor>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QHorizontalBarSeries>
#include <QLabel>
#include <QPieSeries>
#include <QPieSlice>
#include <QPushButton>
#include <QSplitter>
#include <QStackedBarSeries>
#include <QStandardItemModel>
#include <QTabWidget>
#include <QTableView>
#include <QTimer>
#include <QToolTip>
#include <QValueAxis>
#include <QVBoxLayout>

#include <cmath>

using dashboard::Chart;
using dashboard::ChartKind;
using dashboard::Tile;

namespace {

// A percentage keeps one decimal, other values lose theirs through the cast: 87.5 becomes “87.5%”,
// while 12.0 becomes “12” followed by the unit.
QString valueText(const Chart &chart, double value)
{
    return chart.valueUnit == QStringLiteral("%") ? QString::number(value, 'f', 1) + QStringLiteral("%")
                                                   : QString::number(qint64(value)) + chart.valueUnit;
}

// The series is named when there is more than one to tell apart. Both names are read with value(),
// which gives an empty text for a bad index, but the number is indexed directly, so series and
// category must lie inside chart.values.
QString pointText(const Chart &chart, int series, int category)
{
    QString text = chart.categories.value(category);
    if (chart.series.size() > 1)
        text += QStringLiteral(" · ") + chart.series.value(series);
    return text + QStringLiteral("：")
           + valueText(chart, chart.values[size_t(series)][size_t(category)]);
}

// The highest bar: stacked, the sum of its parts.
double highest(const Chart &chart)
{
    double top = 0;
    for (int c = 0; c < chart.categories.size(); ++c) {
        double sum = 0;
        // Each row is a series and holds one number per category. With 3 and 4 in the same month
        // the stacked chart gives 7, as the parts stand on each other; the other kinds give 4, the
        // larger of the two.
        for (const std::vector<double> &row : chart.values)
            sum = chart.kind == ChartKind::DueByMonth ? sum + row[size_t(c)] : std::max(sum, row[size_t(c)]);
        top = std::max(top, sum);
    }
    return top;
}

// The months under the bars, the year below the first and below each
// January: a bar is too narrow for both on one line. The table and the
// tool tips name them whole.
QStringList axisLabels(const Chart &chart)
{
    if (chart.kind == ChartKind::ByVariety || chart.kind == ChartKind::TopUnits)
        return chart.categories;
    QStringList labels;
    QString year;
    // 2025年12月, 2026年1月 and 2026年2月 become “12月<br>2025年”, “1月<br>2026年” and “2月”: the year is
    // written when it differs from that of the month before, and since year starts empty, the
    // first month gets one too.
    for (const QString &month : chart.categories) {
        const QString own = month.section(QStringLiteral("年"), 0, 0);
        const QString name = month.section(QStringLiteral("年"), 1);
        labels << (own == year ? name : name + QStringLiteral("<br>") + own + QStringLiteral("年"));
        year = own;
    }
    return labels;
}

// The tiles that warn, drawn with a heavier frame: the text says what they
// count, the frame only draws the eye.
bool warns(Tile tile)
{
    switch (tile) {
    case Tile::Overdue:
    case Tile::DueSoon:
    case Tile::SelfCheckMissing:
    case Tile::CertificatesExpired:
    case Tile::CertificatesExpiring:
    case Tile::NotCheckedToday:
    case Tile::StoppedForRepair:
        return true;
    default:
        return false;
    }
}

} // namespace

// The order matters: the widgets must exist before refresh() writes into them, and the choices are
// connected last so that filling them sets off no redraw. The form keeps references to data and
// window, so both must outlive it.
TDashboardForm::TDashboardForm(TData &data, MainWindow &window, const dashboard::Settings &settings, QWidget *parent)
    : QDialog(parent), m_data(data), m_window(window)
{
    setObjectName(QStringLiteral("TDashboardForm"));
    setWindowTitle(QStringLiteral("统计"));
    setWindowFlag(Qt::Window);
    resize(1180, 740);

    auto *column = new QVBoxLayout(this);
    auto *bar = new QHBoxLayout();
    UnitChoice = new QComboBox(this);
    UnitChoice->setObjectName(QStringLiteral("UnitChoice"));
    UnitChoice->setMinimumContentsLength(24);
    UnitChoice->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    auto *unitLabel = new QLabel(QStringLiteral("使用单位(&U)："), this);
    unitLabel->setBuddy(UnitChoice);
    StackChoice = new QComboBox(this);
    StackChoice->setObjectName(QStringLiteral("StackChoice"));
    StackChoice->addItems({QStringLiteral("按使用单位"), QStringLiteral("按设备品种")});
    auto *stackLabel = new QLabel(QStringLiteral("应检设备分组(&G)："), this);
    stackLabel->setBuddy(StackChoice);
    bar->addWidget(unitLabel);
    bar->addWidget(UnitChoice);
    bar->addSpacing(16);
    bar->addWidget(stackLabel);
    bar->addWidget(StackChoice);
    bar->addStretch(1);
    column->addLayout(bar);

    auto *tiles = new QGridLayout();
    constexpr int perRow = 6;
    // i serves as Tile value, as index in Tiles and as position: with six to a row, tile 7 lands
    // in row 1, column 1. The Tile values therefore have to run from 0 without gaps.
    for (int i = 0; i < dashboard::tileCount; ++i) {
        auto *tile = new QPushButton(this);
        tile->setObjectName(QStringLiteral("Tile%1").arg(i));
        tile->setMinimumHeight(58);
        tile->setStyleSheet(warns(Tile(i)) ? QStringLiteral("QPushButton { border: 3px solid #D55E00; background: #fff7ec; }"
                                                            "QPushButton:focus { border: 3px dashed #0072B2; }")
                                           : QStringLiteral("QPushButton { border: 1px solid #0072B2; background: #f2f8fc; }"
                                                            "QPushButton:focus { border: 3px dashed #0072B2; }"));
        connect(tile, &QPushButton::clicked, this, [this, i] { showTile(Tile(i)); });
        tiles->addWidget(tile, i / perRow, i % perRow);
        Tiles[size_t(i)] = tile;
    }
    column->addLayout(tiles);

    ChartPages = new QTabWidget(this);
    ChartPages->setObjectName(QStringLiteral("ChartPages"));
    // i is the place in charts, and the same number picks the tab page, view, table, model, kept
    // chart and stale mark, so the pages must stay in this order. The tab text is empty until
    // showChart() sets it from the figure.
    for (size_t i = 0; i < charts.size(); ++i) {
        auto *split = new QSplitter(Qt::Horizontal, ChartPages);
        auto *view = new QChartView(split);
        view->setObjectName(QStringLiteral("Chart%1").arg(i));
        view->setRenderHint(QPainter::Antialiasing);
        // The view takes no keyboard focus; the table beside it offers the same numbers to the
        // keyboard.
        view->setFocusPolicy(Qt::NoFocus);
        auto *table = new QTableView(split);
        table->setObjectName(QStringLiteral("ChartTable%1").arg(i));
        m_tables[i] = new QStandardItemModel(table);
        table->setModel(m_tables[i]);
        table->setEditTriggers(QAbstractItemView::NoEditTriggers);
        table->setSelectionBehavior(QAbstractItemView::SelectItems);
        // Tab moves on to the next widget instead of walking through the cells.
        table->setTabKeyNavigation(false);
        table->horizontalHeader()->setSectionResizeMode(QHeaderView::ResizeToContents);
        // showChart() fills the table with series as columns and categories as rows, hence column
        // before row in the call.
        connect(table, &QTableView::activated, this, [this, i](const QModelIndex &index) {
            showBar(charts[i], index.column(), index.row());
        });
        split->addWidget(view);
        split->addWidget(table);
        split->setStretchFactor(0, 3);
        split->setStretchFactor(1, 1);
        ChartViews[i] = view;
        ChartTables[i] = table;
        ChartPages->addTab(split, QString());
    }
    column->addWidget(ChartPages, 1);

    auto *buttons = new QHBoxLayout();
    ReportMonth = new QComboBox(this);
    ReportMonth->setObjectName(QStringLiteral("ReportMonth"));
    for (int back = 0; back < 12; ++back) {
        // Counting back from the first keeps each item's date on a first: with today 31 March, one
        // step back is 1 February, where starting from the 31st would give the last day of that
        // month. The date travels as the item's data to monthlyReport().
        const QDate month = QDate(settings.today.year(), settings.today.month(), 1).addMonths(-back);
        ReportMonth->addItem(QStringLiteral("%1年%2月").arg(month.year()).arg(month.month()), month);
    }
    MonthlyReport = new QPushButton(QStringLiteral("月度安全报表(&M)…"), this);
    MonthlyReport->setObjectName(QStringLiteral("MonthlyReport"));
    ReportYear = new QComboBox(this);
    ReportYear->setObjectName(QStringLiteral("ReportYear"));
    for (int back = 0; back < 5; ++back)
        ReportYear->addItem(QStringLiteral("%1年").arg(settings.today.year() - back), settings.today.year() - back);
    AnnualReport = new QPushButton(QStringLiteral("年度统计表(&Y)…"), this);
    AnnualReport->setObjectName(QStringLiteral("AnnualReport"));
    auto *monthLabel = new QLabel(QStringLiteral("报表月份："), this);
    monthLabel->setBuddy(ReportMonth);
    auto *yearLabel = new QLabel(QStringLiteral("年份："), this);
    yearLabel->setBuddy(ReportYear);
    buttons->addWidget(monthLabel);
    buttons->addWidget(ReportMonth);
    buttons->addWidget(MonthlyReport);
    buttons->addSpacing(16);
    buttons->addWidget(yearLabel);
    buttons->addWidget(ReportYear);
    buttons->addWidget(AnnualReport);
    buttons->addStretch(1);
    connect(MonthlyReport, &QPushButton::clicked, this, &TDashboardForm::MonthlyReportClick);
    connect(AnnualReport, &QPushButton::clicked, this, &TDashboardForm::AnnualReportClick);
    CloseButton = new QPushButton(QStringLiteral("关闭"), this);
    CloseButton->setObjectName(QStringLiteral("CloseButton"));
    CloseButton->setDefault(true);
    buttons->addWidget(CloseButton);
    column->addLayout(buttons);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::close);

    m_figures.read(data, window.deviceKeys(), settings);
    fillUnits();
    refresh();
    // Page 0 is in front and was drawn by refresh(). The others are drawn here although hidden,
    // because showChart() is also what gives their tabs a title; it clears their stale marks as
    // well.
    for (size_t i = 1; i < charts.size(); ++i)
        showChart(i);
    connect(UnitChoice, &QComboBox::currentIndexChanged, this, &TDashboardForm::UnitChoiceChange);
    // Redraws place 0 alone: DueByMonth in charts, the one kind drawn as stacked bars.
    connect(StackChoice, &QComboBox::currentIndexChanged, this, [this] { runAction(this, [this] { showChart(0); }); });
    // The page is -1 when no tab is current. A page whose mark is clear keeps the chart it has.
    connect(ChartPages, &QTabWidget::currentChanged, this, [this](int page) {
        if (page >= 0 && m_stale[size_t(page)])
            runAction(this, [this, page] { showChart(size_t(page)); });
    });
    window.whenListChanges(this, [this](qint64 id) { ledgerChanged(id); });
    UnitChoice->setFocus();
}

void TDashboardForm::fillUnits()
{
    const std::vector<dashboard::Unit> &units = m_figures.units();
    // Most changes leave the units as they were: the choice stays untouched.
    bool same = m_unitLabels.size() == qsizetype(units.size());
    for (size_t i = 0; same && i < units.size(); ++i)
        same = m_unitLabels[qsizetype(i)] == units[i].label;
    // Without the blocker, clear() would announce index -1 and UnitChoiceChange() would narrow the
    // figures to -2 on the way. Nothing is lost by the silence, as both callers run refresh()
    // right afterwards.
    const QSignalBlocker quiet(UnitChoice);
    if (same) {
        UnitChoice->setCurrentIndex(m_figures.narrowedTo() + 1);
        return;
    }
    m_unitLabels.clear();
    for (const dashboard::Unit &unit : units)
        m_unitLabels << unit.label;
    UnitChoice->clear();
    UnitChoice->addItem(QStringLiteral("全部使用单位"));
    UnitChoice->addItems(m_unitLabels);
    // The entry for the whole ledger comes first, so unit n stands at index n + 1 and a
    // narrowedTo() of -1 picks that first entry. UnitChoiceChange() takes the one off again: index
    // 3 is unit 2.
    UnitChoice->setCurrentIndex(m_figures.narrowedTo() + 1);
}

void TDashboardForm::UnitChoiceChange()
{
    runAction(this, [this] {
        m_figures.narrowTo(UnitChoice->currentIndex() - 1);
        refresh();
    });
}

// Gathers a burst of changes into one update. The first sets m_pending and starts a timer of zero
// length, which fires once control is back in the event loop; later ones merely adjust m_pending.
// The same id again leaves it, a different one turns it into 0: the ids 17, 17, 23 give 17, 17, 0,
// and it stays 0 until the timer fires.
void TDashboardForm::ledgerChanged(qint64 id)
{
    // Changes told one after another are taken in together.
    static constexpr qint64 none = -1;
    const bool waiting = m_pending != none;
    m_pending = !waiting || m_pending == id ? id : 0;
    if (waiting)
        return;
    QTimer::singleShot(0, this, [this] {
        // Taken and reset before the work starts, so a change told during the update, or after one
        // that failed, starts a timer of its own instead of waiting for one that has already
        // fired.
        const qint64 changed = m_pending;
        m_pending = none;
        runAction(this, [this, changed] {
            // The figures come first: fillUnits() and refresh() read units and counts from them.
            m_figures.deviceChanged(m_data, m_window.deviceKeys(), changed);
            fillUnits();
            refresh();
        });
    });
}

void TDashboardForm::refresh()
{
    const int warning = m_figures.settings().warningDays;
    for (int i = 0; i < dashboard::tileCount; ++i) {
        const QString caption = dashboard::tileCaption(Tile(i), warning);
        const int count = m_figures.count(Tile(i));
        // The two certificate tiles count people, the others devices, which decides the measure
        // word behind the number.
        const bool people = Tile(i) == Tile::CertificatesExpired || Tile(i) == Tile::CertificatesExpiring;
        const QString counted = QString::number(count) + (people ? QStringLiteral("人") : QStringLiteral("台"));
        Tiles[size_t(i)]->setText(caption + QStringLiteral("\n") + counted);
        Tiles[size_t(i)]->setToolTip(caption + QStringLiteral("：") + counted + QStringLiteral("，单击在设备列表中列出"));
        // The button's text breaks the line between caption and number; the accessible name gives
        // both in one.
        Tiles[size_t(i)]->setAccessibleName(caption + QStringLiteral(" ") + counted);
    }
    // The chart in front is drawn anew at once, the others when turned to.
    for (size_t i = 0; i < charts.size(); ++i)
        m_stale[i] = true;
    // With no current page, -1 becomes a huge size_t, which showChart() turns away.
    showChart(size_t(ChartPages->currentIndex()));
}

// Works out one chart anew from m_figures and replaces both its drawing and its table, so that the
// two show the same numbers.
void TDashboardForm::showChart(size_t place)
{
    if (place >= charts.size())
        return;
    m_stale[place] = false;
    const ChartKind kind = charts[place];
    const dashboard::StackBy stack = StackChoice->currentIndex() == 1 ? dashboard::StackBy::Variety
                                                                      : dashboard::StackBy::Unit;
    // Kept because showBar() and the tool tips later look up series and category in it. It has to
    // change together with the drawing, or a click would list devices for another chart than the
    // one on screen.
    m_charts[place] = m_figures.chart(kind, stack);
    const Chart &figure = m_charts[place];
    ChartPages->setTabText(int(place), figure.title);

    auto *chart = new QChart();
    chart->setTitle(figure.title + QStringLiteral("（") + m_figures.narrowingText() + QStringLiteral("）"));
    chart->setAnimationOptions(QChart::NoAnimation);
    chart->legend()->setAlignment(Qt::AlignBottom);
    const auto tip = [this, place](int series, int category) {
        QToolTip::showText(QCursor::pos(), pointText(m_charts[place], series, category));
    };
    if (kind == ChartKind::ByVariety) {
        auto *pie = new QPieSeries();
        // The pie draws the first series alone, so values must hold at least one row. Slice i is
        // category i, which the click passes on with series 0.
        const std::vector<double> &values = figure.values.front();
        for (int i = 0; i < figure.categories.size(); ++i) {
            QPieSlice *slice = pie->append(figure.categories[i] + QStringLiteral("：") + valueText(figure, values[size_t(i)]),
                                           values[size_t(i)]);
            slice->setBrush(dashboard::seriesColour(i));
            // The legend names each slice with its number; labels beside it would be cut.
            slice->setLabelVisible(false);
            connect(slice, &QPieSlice::clicked, this, [this, i] { showBar(ChartKind::ByVariety, 0, i); });
            // The signal also comes, with false, when the mouse leaves the slice; no tip is due
            // then.
            connect(slice, &QPieSlice::hovered, this, [tip, i](bool on) {
                if (on)
                    tip(0, i);
            });
        }
        chart->addSeries(pie);
        chart->legend()->setAlignment(Qt::AlignRight);
    } else {
        QAbstractBarSeries *bars = nullptr;
        if (kind == ChartKind::DueByMonth)
            bars = new QStackedBarSeries();
        else if (kind == ChartKind::TopUnits)
            bars = new QHorizontalBarSeries();
        else
            bars = new QBarSeries();
        // One bar set for each series. The click delivers just the category index, so s is
        // captured to tell the series.
        for (int s = 0; s < figure.series.size(); ++s) {
            auto *set = new QBarSet(figure.series[s]);
            for (const double value : figure.values[size_t(s)])
                *set << value;
            set->setColor(dashboard::seriesColour(s));
            set->setBorderColor(Qt::white);
            connect(set, &QBarSet::clicked, this, [this, kind, s](int index) { showBar(kind, s, index); });
            connect(set, &QBarSet::hovered, this, [tip, s](bool on, int index) {
                if (on)
                    tip(s, index);
            });
            bars->append(set);
        }
        chart->addSeries(bars);
        auto *categories = new QBarCategoryAxis();
        categories->append(axisLabels(figure));
        auto *values = new QValueAxis();
        // Whole steps, about five of them, the top a step above the highest bar.
        const double top = kind == ChartKind::SelfChecks ? 100 : std::max(1.0, highest(figure));
        // A highest bar of 13 gives a step of 3 and a range up to 15; a bar of 10 gives a step of
        // 2 and just reaches the top. Without any counts top is 1, so step is 1 and neither the
        // division nor the range falls to zero. SelfChecks has a fixed scale of 0 to 100 in steps
        // of 20.
        const double step = kind == ChartKind::SelfChecks ? 20 : std::ceil(top / 5);
        values->setLabelFormat(QStringLiteral("%d"));
        values->setTickType(QValueAxis::TicksDynamic);
        values->setTickAnchor(0);
        values->setTickInterval(step);
        values->setRange(0, step * std::ceil(top / step));
        values->setTitleText(figure.valueUnit);
        QFont small = categories->labelsFont();
        // One point smaller, but not below 7. A font sized in pixels reports -1 points, which the
        // lower bound turns into 7 as well.
        small.setPointSizeF(std::max(7.0, small.pointSizeF() - 1));
        categories->setLabelsFont(small);
        // Horizontal bars have their categories up the left side and the values along the bottom,
        // so the axes change places.
        const bool across = kind == ChartKind::TopUnits;
        chart->addAxis(categories, across ? Qt::AlignLeft : Qt::AlignBottom);
        chart->addAxis(values, across ? Qt::AlignBottom : Qt::AlignLeft);
        // Attaching needs series and axes that are already in the chart, hence after addSeries()
        // and addAxis().
        bars->attachAxis(categories);
        bars->attachAxis(values);
        chart->legend()->setVisible(figure.series.size() > 1);
    }
    QChartView *view = ChartViews[place];
    QChart *old = view->chart();
    // setChart() lets go of the former chart without deleting it, so it is deleted here, after the
    // view has the new one. Its series and axes go with it.
    view->setChart(chart);
    delete old;

    QStandardItemModel *table = m_tables[place];
    // clear() drops headers and dimensions along with the items, so all of them are set again
    // below.
    table->clear();
    table->setRowCount(int(figure.categories.size()));
    table->setColumnCount(int(figure.series.size()));
    table->setHorizontalHeaderLabels(figure.series);
    table->setVerticalHeaderLabels(figure.categories);
    for (int s = 0; s < figure.series.size(); ++s) {
        for (int c = 0; c < figure.categories.size(); ++c) {
            auto *item = new QStandardItem(valueText(figure, figure.values[size_t(s)][size_t(c)]));
            item->setTextAlignment(Qt::AlignRight | Qt::AlignVCenter);
            item->setToolTip(pointText(figure, s, c));
            table->setItem(c, s, item);
        }
    }
}

void TDashboardForm::MonthlyReportClick()
{
    runAction(this, [this] {
        writeReport(dashboard::monthlyReport(m_data, m_figures, ReportMonth->currentData().toDate()));
    });
}

void TDashboardForm::AnnualReportClick()
{
    runAction(this, [this] { writeReport(dashboard::annualReport(m_data, m_figures, ReportYear->currentData().toInt())); });
}

void TDashboardForm::writeReport(const dashboard::Report &report)
{
    // The unit's name is the user's text: what a file name cannot hold is left out.
    QString name = report.title + report.unit + report.period;
    name.removeIf(paths::unsafeInFileName);
    const QString target = saveFileNameAsking(this, name + QStringLiteral(".pdf"),
        QStringLiteral("PDF 文件 (*.pdf);;Excel 工作簿 (*.xlsx)"), QStringLiteral("pdf"));
    // An empty name means no file was chosen: nothing is written and no message shown.
    if (target.isEmpty())
        return;
    // The ending of the name decides the format, not the filter picked in the dialog: “.XLSX”
    // gives a workbook, any other ending a PDF.
    if (target.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive))
        dashboard::writeReportWorkbook(report, target);
    else
        dashboard::writeReportPdf(report, target);
    // Reached after the writer has returned, so an exception from it skips this message. Both
    // texts go into one arg() call, so a “%2” inside the title is not taken for a placeholder.
    dialogs().message(this, QStringLiteral("%1已保存到“%2”。").arg(report.title, QDir::toNativeSeparators(target)));
}

void TDashboardForm::showTile(Tile tile)
{
    runAction(this, [this, tile] {
        QString caption = dashboard::tileCaption(tile, m_figures.settings().warningDays);
        // These tiles count people but the main window lists devices, so the caption says that
        // these are the devices those people drive.
        if (tile == Tile::CertificatesExpired || tile == Tile::CertificatesExpiring)
            caption += QStringLiteral("的作业人员所驾驶的设备");
        m_window.showDevices(m_figures.ids(tile), caption + QStringLiteral("（") + m_figures.narrowingText()
                                                      + QStringLiteral("）"));
    });
}

void TDashboardForm::showBar(ChartKind kind, int series, int category)
{
    runAction(this, [this, kind, series, category] {
        // kind must be one of charts: for another, find() would give the end and the index would
        // lie outside m_charts.
        const auto place = size_t(std::find(charts.begin(), charts.end(), kind) - charts.begin());
        const Chart &chart = m_charts[place];
        // The ids come from the kept chart, so series and category mean what they meant when it
        // was drawn. The caption carries the narrowing too, since the list appears in another
        // window.
        m_window.showDevices(m_figures.ids(chart, series, category),
                             m_figures.caption(chart, series, category) + QStringLiteral("（")
                                 + m_figures.narrowingText() + QStringLiteral("）"));
    });
}

/*
 * Lets the user choose a month, quarter or year and exports the devices due for inspection in it
 * to a workbook. The choice of span decides what PartBox lists, and chosenPeriod turns the three
 * boxes into one period. The export looks for devices first and asks for a file name only when
 * there are some.
 */
#include "plan_form.h"

#include "data_module.h"
#include "dialogs.h"
#include "plan_sheet.h"
#include "workbook_file.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

TPlanForm::TPlanForm(TData &data, const QDate &today, int warningDays, QWidget *parent)
    : QDialog(parent), m_data(data), m_today(today), m_warningDays(warningDays)
{
    setObjectName(QStringLiteral("PlanForm"));
    setWindowTitle(QStringLiteral("检验计划"));
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumWidth(320);

    auto *layout = new QVBoxLayout(this);
    auto *form = new QFormLayout;
    SpanBox = new QComboBox(this);
    SpanBox->setObjectName(QStringLiteral("SpanBox"));
    SpanBox->addItems({QStringLiteral("按月"), QStringLiteral("按季度"), QStringLiteral("按年")});
    YearBox = new QSpinBox(this);
    YearBox->setObjectName(QStringLiteral("YearBox"));
    YearBox->setRange(1900, 9999);
    YearBox->setSuffix(QStringLiteral(" 年"));
    PartBox = new QComboBox(this);
    PartBox->setObjectName(QStringLiteral("PartBox"));
    form->addRow(QStringLiteral("期间："), SpanBox);
    form->addRow(QStringLiteral("年份："), YearBox);
    form->addRow(QStringLiteral("月份或季度："), PartBox);
    layout->addLayout(form);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    ButtonExport = new QPushButton(QStringLiteral("导出计划"), this);
    ButtonExport->setObjectName(QStringLiteral("ButtonExport"));
    ButtonClose = new QPushButton(QStringLiteral("关闭"), this);
    ButtonClose->setObjectName(QStringLiteral("ButtonClose"));
    ButtonExport->setAutoDefault(false);
    ButtonClose->setAutoDefault(false);
    buttons->addWidget(ButtonExport);
    buttons->addWidget(ButtonClose);
    layout->addLayout(buttons);

    // The next month is proposed, with its own year: in December 2024 the boxes open on 2025 and
    // 1月.
    const QDate next = today.addMonths(1);
    YearBox->setValue(next.year());
    // The list must exist before an entry can be selected. The signal is connected further down,
    // so this first filling is called by hand.
    fillParts();
    PartBox->setCurrentIndex(next.month() - 1);

    connect(SpanBox, &QComboBox::currentIndexChanged, this, &TPlanForm::fillParts);
    connect(ButtonExport, &QPushButton::clicked, this, &TPlanForm::ButtonExportClick);
    connect(ButtonClose, &QPushButton::clicked, this, &QDialog::close);
}

// Refilling puts the choice back on the first part. For a whole year the box stays empty and
// disabled.
void TPlanForm::fillParts()
{
    PartBox->clear();
    if (SpanBox->currentIndex() == 0) {
        for (int month = 1; month <= 12; ++month)
            PartBox->addItem(QStringLiteral("%1月").arg(month));
    } else if (SpanBox->currentIndex() == 1) {
        for (int quarter = 1; quarter <= 4; ++quarter)
            PartBox->addItem(QStringLiteral("第%1季度").arg(quarter));
    }
    PartBox->setEnabled(SpanBox->currentIndex() != 2);
}

inspectionPlan::Period TPlanForm::chosenPeriod() const
{
    const inspectionPlan::Span spans[] = {inspectionPlan::Span::Month, inspectionPlan::Span::Quarter,
                                          inspectionPlan::Span::Year};
    // Parts count from 1: index 2 is March or the third quarter. For a year the empty box gives
    // index -1, which max raises from 0 to 1.
    return inspectionPlan::period(spans[std::clamp(SpanBox->currentIndex(), 0, 2)], YearBox->value(),
                                  std::max(1, PartBox->currentIndex() + 1));
}

void TPlanForm::ButtonExportClick()
{
    runAction(this, [this] {
        const inspectionPlan::Period period = chosenPeriod();
        const std::vector<qint64> ids = inspectionPlan::devicesDue(m_data, period, m_today);
        // Stops before the file dialog, so no empty plan is written.
        if (ids.empty()) {
            dialogs().message(this, QStringLiteral("%1没有到期需要检验的设备！").arg(period.name));
            return;
        }
        const QString target = saveFileNameAsking(this, QStringLiteral("检验计划%1.xlsx").arg(period.name),
                                                  output::sheetFileFilter(), QStringLiteral("xlsx"));
        if (target.isEmpty())
            return;
        // The closing message gives the number of rows the export returned, not the number of ids
        // found.
        const int rows = output::exportPlan(m_data, period, ids, m_today, m_warningDays, target);
        dialogs().message(this, QStringLiteral("%1共有%2台设备列入检验计划！").arg(period.name).arg(rows));
    });
}

/*
 * Fills a dialog with the check items of one variety, or of the default list, and writes the
 * edited rows back through dailyChecks. The combo box's item data decides which list is meant:
 * variety() reads it, and an empty code stands for the default list. VarietyChange is the single
 * place that loads the grid; the constructor, a new choice, a save and a return to the defaults
 * all go through it, so what is shown is what was just read. SaveButtonClick reads the grid
 * itself, which holds the unsaved state, and both buttons end in dailyChecks::setChecklist.
 */
#include "daily_checklist_form.h"

#include "app_error.h"
#include "daily_check_admin.h"
#include "daily_checks.h"
#include "dialog_controls.h"
#include "dialogs.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
// Empty rows below the items, for new ones.
constexpr int spareRows = 5;
} // namespace

TDailyChecklistForm::TDailyChecklistForm(TData &data, QWidget *parent)
    : QDialog(parent), m_data(data)
{
    setObjectName(QStringLiteral("DailyChecklistForm"));
    setWindowTitle(QStringLiteral("日常检查项目"));
    // Closing deletes the dialog, so it must be created with new, and no pointer to it may be used
    // after it closes.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    resize(520, 520);

    VarietyCombo = new QComboBox(this);
    VarietyCombo->setObjectName(QStringLiteral("VarietyCombo"));
    VarietyCombo->addItem(QStringLiteral("所有品种（默认项目）"), QString());
    for (const catalogue::Entry &entry : dailyCheckAdmin::varieties(m_data))
        VarietyCombo->addItem(QStringLiteral("%1 %2").arg(entry.code, entry.name), entry.code);
    auto *varietyLabel = new QLabel(QStringLiteral("品种(&V)："), this);
    varietyLabel->setBuddy(VarietyCombo);
    SourceLabel = new QLabel(this);
    SourceLabel->setObjectName(QStringLiteral("SourceLabel"));
    SourceLabel->setWordWrap(true);

    ItemsGrid = new QTableWidget(0, 2, this);
    ItemsGrid->setObjectName(QStringLiteral("ItemsGrid"));
    ItemsGrid->setHorizontalHeaderLabels({QStringLiteral("检查项目"), QStringLiteral("停用项")});
    ItemsGrid->horizontalHeader()->setSectionResizeMode(0, QHeaderView::Stretch);
    ItemsGrid->horizontalHeader()->setSectionResizeMode(1, QHeaderView::ResizeToContents);
    // Tab leaves the grid instead of moving from cell to cell, so that the keyboard order set
    // below can reach the buttons.
    ItemsGrid->setTabKeyNavigation(false);

    SaveButton = dialogControls::makeButton(this, QStringLiteral("SaveButton"), QStringLiteral("保存"));
    SaveButton->setDefault(true);
    DefaultButton = dialogControls::makeButton(this, QStringLiteral("DefaultButton"), QStringLiteral("改用默认项目"));
    CloseButton = dialogControls::makeButton(this, QStringLiteral("CloseButton"), QStringLiteral("关闭"));

    auto *top = new QHBoxLayout;
    top->addWidget(varietyLabel);
    top->addWidget(VarietyCombo, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(DefaultButton);
    buttons->addStretch(1);
    buttons->addWidget(SaveButton);
    buttons->addWidget(CloseButton);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(SourceLabel);
    layout->addWidget(new QLabel(QStringLiteral("每行一个检查项目，按此顺序列在司机的点检页上；勾选“停用项”的项目异常时，车辆停用待修："),
                                 this));
    layout->addWidget(ItemsGrid, 1);
    layout->addLayout(buttons);
    dialogControls::setKeyboardOrder({VarietyCombo, ItemsGrid, DefaultButton, SaveButton, CloseButton});

    connect(VarietyCombo, &QComboBox::currentIndexChanged, this, &TDailyChecklistForm::VarietyChange);
    connect(SaveButton, &QPushButton::clicked, this, &TDailyChecklistForm::SaveButtonClick);
    connect(DefaultButton, &QPushButton::clicked, this, &TDailyChecklistForm::DefaultButtonClick);
    connect(CloseButton, &QPushButton::clicked, this, &QDialog::close);
    // The combo box got its rows before the signal was connected, so the first list has to be
    // loaded by hand.
    VarietyChange();
}

QString TDailyChecklistForm::variety() const
{
    return VarietyCombo->currentData().toString();
}

void TDailyChecklistForm::VarietyChange()
{
    runAction(this, [this] {
        const QString code = variety();
        // The default list counts as own here, which is why the button below also tests for an
        // empty code: only a variety with its own list can go back to the defaults.
        const bool own = code.isEmpty() || dailyCheckAdmin::hasOwnChecklist(m_data, code);
        SourceLabel->setText(code.isEmpty() ? QStringLiteral("没有自己检查项目的品种使用这些项目。")
                             : own          ? QStringLiteral("此品种使用自己的检查项目。")
                                            : QStringLiteral("此品种使用默认项目；保存后改用下面的项目。"));
        DefaultButton->setEnabled(!code.isEmpty() && own);
        const std::vector<dailyChecks::ChecklistItem> items = dailyChecks::checklist(m_data, code);
        ItemsGrid->clearContents();
        // Seven items give twelve rows: 0 to 6 are filled, and 7 to 11 are blank.
        ItemsGrid->setRowCount(int(items.size()) + spareRows);
        for (int row = 0; row < ItemsGrid->rowCount(); ++row) {
            const bool filled = row < int(items.size());
            ItemsGrid->setItem(row, 0, new QTableWidgetItem(filled ? items[size_t(row)].item : QString()));
            auto *stops = new QTableWidgetItem;
            // Without ItemIsEditable the cell takes a check mark but no typed text.
            stops->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            stops->setCheckState(filled && items[size_t(row)].stops ? Qt::Checked : Qt::Unchecked);
            ItemsGrid->setItem(row, 1, stops);
        }
    });
}

void TDailyChecklistForm::SaveButtonClick()
{
    runAction(this, [this] {
        std::vector<dailyChecks::ChecklistItem> items;
        for (int row = 0; row < ItemsGrid->rowCount(); ++row) {
            const QString text = ItemsGrid->item(row, 0) ? ItemsGrid->item(row, 0)->text().trimmed() : QString();
            if (text.isEmpty())
                continue;
            const bool stops = ItemsGrid->item(row, 1) && ItemsGrid->item(row, 1)->checkState() == Qt::Checked;
            // Numbers follow the filled rows, not the grid rows: with text in rows 0 and 2 only,
            // the items are numbered 1 and 2. A blank row is dropped even if its box is checked.
            items.push_back({int(items.size()) + 1, text, stops});
        }
        // An empty list is what DefaultButtonClick passes to give up a variety's own items, so
        // saving one here would do the same without asking.
        if (items.empty())
            throw AppError(QStringLiteral("请至少填写一个检查项目；要让此品种使用默认项目，请点“改用默认项目”。"));
        dailyChecks::setChecklist(m_data, variety(), items);
        // Loading again closes the gaps left by blank rows, brings back the full number of spare
        // rows and updates the label and the default button.
        VarietyChange();
    });
}

void TDailyChecklistForm::DefaultButtonClick()
{
    runAction(this, [this] {
        // The default list has no other list to go back to. The button is disabled for it, but
        // this public method can also be called directly.
        if (variety().isEmpty())
            return;
        if (!dialogs().question(this, QStringLiteral("提示"), QStringLiteral("此品种将不再有自己的检查项目，改用默认项目。是否继续？")))
            return;
        dailyChecks::setChecklist(m_data, variety(), {});
        VarietyChange();
    });
}

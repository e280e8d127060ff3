/*
 * Runs the list's view: filter text, status choice, sort and warning window are held in a
 * DeviceQuery::View, and each change copies the current view, alters its own part and hands it
 * back to Query1 inside listModel->reload. Counts are shown after the rows. Keys may arrive later
 * than the rows; a timer polls for them, and KeysLoaded then adopts them, restores ticks and
 * selection and shows a due notice that had to wait. Stored and deleted devices pass through
 * Query1.deviceChanged, so the list follows without a full load being asked for here.
 */
#include "main_form.h"

#include "data_module.h"
#include "date_text.h"
#include "device_list_model.h"
#include "dialogs.h"
#include "due_settings_form.h"
#include "ledger.h"
#include "list_settings.h"
#include "program_settings.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QKeyEvent>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// Saving and restoring must use the same key; changing it loses the users' saved header state.
const QString headerKey = QStringLiteral("list");

// The ledger's due warning window; without a ledger, the default.
int dueWarningDays(TData &data)
{
    return data.isLedgerConnected() ? ProgramSettings(data).dueWarningDays() : defaultWarningDays;
}

// The busy cursor for as long as the list is being ordered anew.
class BusyCursor
{
public:
    // Qt stacks override cursors, so every set needs exactly one restore. The destructor gives it
    // back even when the ordering throws, and copying is barred because a copy would restore
    // twice.
    BusyCursor() { QGuiApplication::setOverrideCursor(Qt::WaitCursor); }
    ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
    BusyCursor(const BusyCursor &) = delete;
    BusyCursor &operator=(const BusyCursor &) = delete;
};

// Escape empties the filter box, whatever else would take the key.
class EscapeClears : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        auto *edit = qobject_cast<QLineEdit *>(watched);
        // An empty box lets Escape pass on to whoever else handles it. Otherwise clear() sends
        // textChanged, which makes ApplyListView show the unfiltered rows.
        if (edit && event->type() == QEvent::KeyPress
            && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape && !edit->text().isEmpty()) {
            edit->clear();
            return true;
        }
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

QWidget *TMainForm::buildListBar()
{
    auto *page = new QWidget(this);
    auto *bar = new QHBoxLayout();
    bar->setContentsMargins(4, 2, 4, 2);
    FilterEdit = new QLineEdit(page);
    FilterEdit->setObjectName(QStringLiteral("FilterEdit"));
    FilterEdit->setPlaceholderText(
        QStringLiteral("单位名称/代码/拼音首字母、注册代码、牌照、出厂编号、车架号、内部编号"));
    FilterEdit->setClearButtonEnabled(true);
    auto *filterLabel = new QLabel(QStringLiteral("筛选："), page);
    filterLabel->setBuddy(FilterEdit);
    DueChoice = new QComboBox(page);
    DueChoice->setObjectName(QStringLiteral("DueChoice"));
    // The position of each entry is cast to DeviceIndex::DueChoice in ApplyListView, so the order
    // here must stay that of the enum.
    DueChoice->addItems({QStringLiteral("全部"), QStringLiteral("已超期"), QStringLiteral("即将到期"),
                         QStringLiteral("正常"), QStringLiteral("停用/报废/注销"), QStringLiteral("今日未点检")});
    DueChoice->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    auto *dueLabel = new QLabel(QStringLiteral("检验状态："), page);
    dueLabel->setBuddy(DueChoice);
    DueSettings = new QPushButton(QStringLiteral("提醒设置"), page);
    DueSettings->setObjectName(QStringLiteral("DueSettings"));
    bar->addWidget(filterLabel);
    bar->addWidget(FilterEdit, 1);
    bar->addWidget(dueLabel);
    bar->addWidget(DueChoice);
    bar->addWidget(DueSettings);

    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addLayout(bar);
    column->addWidget(ListView1, 1);

    // The filter object belongs to the box it watches and is deleted with it.
    FilterEdit->installEventFilter(new EscapeClears(FilterEdit));
    connect(FilterEdit, &QLineEdit::textChanged, this, [this] { ApplyListView(); });
    // Connected only after the entries are in: adding them to the empty box selects the first one
    // and would start ApplyListView while the window is still being built.
    connect(DueChoice, &QComboBox::currentIndexChanged, this, [this] { ApplyListView(); });
    connect(DueSettings, &QPushButton::clicked, this, &TMainForm::DueSettingsClick);
    QHeaderView *header = ListView1->horizontalHeader();
    header->setSectionsClickable(true);
    header->setSectionsMovable(true);
    header->setSortIndicatorShown(true);
    connect(header, &QHeaderView::sectionClicked, this, &TMainForm::HeaderClick);
    return page;
}

// Called from the constructor, before any rows are loaded, so the view is set without a model
// reload. The sort comes from the program's settings, the warning window from the ledger.
void TMainForm::restoreListState()
{
    QHeaderView *header = ListView1->horizontalHeader();
    listSettings::restoreHeader(header, headerKey);
    const ProgramSettings settings;
    // A saved column may no longer exist. With 10 columns, 12 becomes 9 and -1 becomes 0.
    const int column = std::clamp(settings.sortColumn(), 0, listModel->columnCount() - 1);
    const bool descending = settings.sortDescending();
    DeviceQuery::View view = Query1.view();
    view.sortKey = DeviceListModel::sortKeyOf(column);
    view.descending = descending;
    view.warningDays = dueWarningDays(m_data);
    Query1.setView(view);
    // Set last, so that the arrow matches the order just given to Query1 whatever the restored
    // header state held.
    header->setSortIndicator(column, descending ? Qt::DescendingOrder : Qt::AscendingOrder);
}

void TMainForm::saveListState() const
{
    const QHeaderView *header = ListView1->horizontalHeader();
    listSettings::saveHeader(header, headerKey);
    // The section is the column's logical number, so the saved sort stays right when the user has
    // moved columns.
    ProgramSettings().setSort(header->sortIndicatorSection(), header->sortIndicatorOrder() == Qt::DescendingOrder);
}

void TMainForm::HeaderClick(int section)
{
    runAction(this, [this, section] {
        DeviceQuery::View view = Query1.view();
        const DeviceIndex::SortKey key = DeviceListModel::sortKeyOf(section);
        // Must precede the new key, since it compares with the old one. A second click on the
        // sorted column turns ascending into descending; a click on another column starts
        // ascending.
        view.descending = view.sortKey == key ? !view.descending : false;
        view.sortKey = key;
        {
            const BusyCursor busy;
            listModel->reload([&] { Query1.setView(view); });
        }
        ListView1->horizontalHeader()->setSortIndicator(section, view.descending ? Qt::DescendingOrder
                                                                                 : Qt::AscendingOrder);
        showCounts();
        // Saved at once and not only on closing, so the choice survives a program that ends
        // abruptly.
        saveListState();
    });
}

void TMainForm::ApplyListView()
{
    runAction(this, [this] {
        DeviceQuery::View view = Query1.view();
        view.filter = FilterEdit->text();
        // A box with no current entry reports -1, which becomes 0, the first choice.
        view.due = DeviceIndex::DueChoice(
            std::clamp(DueChoice->currentIndex(), 0, int(DeviceIndex::DueChoice::NotCheckedToday)));
        listModel->reload([&] { Query1.setView(view); });
        showCounts();
    });
}

void TMainForm::watchKeys()
{
    // Nothing to wait for when the keys came with the list; KeysLoaded is then not called from
    // here.
    if (!Query1.keysPending())
        return;
    if (!m_keysTimer) {
        m_keysTimer = new QTimer(this);
        m_keysTimer->setInterval(50);
        connect(m_keysTimer, &QTimer::timeout, this, [this] {
            // Polled from the window's own thread, so adopting the keys and touching the model
            // happen there too. KeysLoaded stops the timer, which watchKeys starts again for a
            // later list.
            if (Query1.keysReady())
                KeysLoaded();
        });
    }
    m_keysTimer->start();
}

void TMainForm::KeysLoaded()
{
    if (m_keysTimer)
        m_keysTimer->stop();
    runAction(this, [this] {
        // Rows that stay as they were keep their ticks and the selection;
        // rows the keys moved (a change elsewhere meanwhile) take theirs along.
        const MarkedDevices marked = markedDevices();
        // The marks are taken before this call because it can move rows; afterwards the old row
        // numbers would point to other devices.
        if (Query1.adoptKeys()) {
            // Query1 has already changed its rows, so the step is empty and the reload only makes
            // the view read them again.
            listModel->reload([] {});
            markAgain(marked);
        } else {
            // The same rows: their statuses may come with the keys (停用待修).
            ListView1->viewport()->update();
        }
        showCounts();
        listChanged(0);
    });
    if (m_dueNoticeWanted) {
        // Cleared before the call, since ShowDueNotice sets it again if keys are still pending;
        // clearing it afterwards would lose that wish.
        m_dueNoticeWanted = false;
        ShowDueNotice();
    }
}

void TMainForm::showCounts()
{
    StatusBar1->setText(QStringLiteral("设备总数：%1个").arg(Query1.recordCount()));
    // Until the counts are known a waiting text stands in, and the check count is emptied so that
    // no figure of an earlier list remains.
    if (!Query1.countsKnown()) {
        DueCountLabel->setText(QStringLiteral("正在统计检验状态…"));
        CheckCountLabel->clear();
        return;
    }
    const DeviceIndex::Counts counts = Query1.counts();
    // The arguments fill the places by number: 3 overdue, a window of 30 days and 5 due soon read
    // 已超期：3个  30天内到期：5个.
    DueCountLabel->setText(QStringLiteral("已超期：%1个  %2天内到期：%3个")
                               .arg(counts.overdue)
                               .arg(Query1.view().warningDays)
                               .arg(counts.dueSoon));
    CheckCountLabel->setText(QStringLiteral("今日未点检：%1台").arg(counts.notCheckedToday));
}

void TMainForm::ShowStoredDevice(qint64 id, bool isNew)
{
    if (m_seams.beforeShowingStored)
        m_seams.beforeShowingStored(id);
    listModel->reload([&] { Query1.deviceChanged(id); });
    // deviceChanged may have switched the query to another statement; taking it over keeps a later
    // refresh on the list now shown.
    m_listStatement = Query1.statement();
    showCounts();
    listChanged(id);
    if (!isNew)
        return;
    const int row = Query1.rowOf(id);
    // The new device may have no row, for instance when the filter leaves it out; it is then
    // stored but not selected.
    if (row < 0)
        return;
    const QModelIndex cell = listModel->index(row, 0);
    ListView1->selectionModel()->select(cell, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    ListView1->scrollTo(cell);
}

void TMainForm::ShowDeletedDevice(qint64 id)
{
    listModel->reload([&] { Query1.deviceChanged(id); });
    m_listStatement = Query1.statement();
    showCounts();
    listChanged(id);
}

void TMainForm::ShowDueNotice()
{
    // Without a ledger there is nothing to count; why has been shown already.
    if (!m_data.isLedgerConnected() || !ProgramSettings(m_data).dueStartupNotice())
        return;
    // Put off, not dropped: KeysLoaded calls this method again once the keys are in.
    if (Query1.keysPending()) {
        m_dueNoticeWanted = true;
        return;
    }
    const QDate today = dateText::todayDate();
    ProgramSettings settings;
    if (settings.lastDueNotice() == today)
        return;
    DeviceIndex::Counts counts;
    if (!runAction(this, [&] {
            // Counts all devices of the index, not the listed rows, so a filter does not change
            // the notice.
            counts = Query1.index().count(Query1.index().allIds(), dateText::todayDate(), Query1.view().warningDays,
                                          devicesOutOfUse(m_data));
        }))
        return;
    // Returns before the day is stored, so a later start on the same day can still give the notice
    // if a device has become due.
    if (counts.overdue == 0 && counts.dueSoon == 0)
        return;
    // Stored before the message opens, so a further call while it is showing finds today's date
    // and stays quiet.
    settings.setLastDueNotice(today);
    dialogs().message(this, QStringLiteral("台账中有 %1 台设备已超期、%2 台设备将在 %3 天内到期，请及时申请定期检验。\n"
                                           "（可在“提醒设置”中关闭本提示。）")
                                .arg(counts.overdue)
                                .arg(counts.dueSoon)
                                .arg(Query1.view().warningDays));
}

void TMainForm::DueSettingsClick()
{
    runAction(this, [this] {
        auto *form = new TDueSettingsForm(m_data, this);
        // The warning window is read from the ledger only when it was stored, not per keystroke.
        connect(form, &TDueSettingsForm::stored, this, [this] {
            DeviceQuery::View view = Query1.view();
            view.warningDays = dueWarningDays(m_data);
            listModel->reload([&] { Query1.setView(view); });
            // Takes the view just set, so the new window is kept, and brings the counts and their
            // day figure up to date.
            ApplyListView();
        });
        dialogs().showModal(form);
    });
}

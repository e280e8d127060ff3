/*
 * Builds the main window around one DeviceQuery, Query1, which the list model shows and the
 * commands share as a cursor. The constructor sets up tool bar, list, status bar and menus, then
 * lets the features add theirs; the first show sizes the window and loads the list. Commands turn
 * the selected row into an ID, move Query1 to it and run inside runAction or runDeviceAction,
 * which reads m_listStatement again when the device is gone. A load replaces the rows first, then
 * brings the counts, the key watch and the listChanged call up to date.
 */
#include "main_form.h"

#include "copy_form.h"
#include "data_module.h"
#include "device_list_model.h"
#include "dialogs.h"
#include "edit_form.h"
#include "feature_commands.h"
#include "ledger.h"
#include "ledger_changes.h"
#include "list_settings.h"
#include "pinyin.h"
#include "schema.h"
#include "search_form.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QStatusBar>
#include <QTableView>
#include <QToolBar>

#include <algorithm>

namespace {

// The bar is the button's parent and deletes it; callers keep only the pointer. The height of 31
// fits inside the bar's fixed 35.
QPushButton *addButton(QToolBar *bar, const QString &name, const QString &caption, int width)
{
    auto *button = new QPushButton(caption, bar);
    button->setObjectName(name);
    button->setFixedSize(width, 31);
    bar->addWidget(button);
    return button;
}

} // namespace

// The order of the steps matters: buildListBar puts ListView1 into its layout, so the view and its
// model come first, and the tab order at the end needs the filter box made there and the features'
// buttons. No rows are read here; that waits for FormShow.
TMainForm::TMainForm(TData &data, Seams seams, QWidget *parent)
    : QMainWindow(parent),
      Query1(data),
      m_data(data),
      m_seams(std::move(seams)),
      m_listStatement(ledger::listStatement())
{
    setObjectName(QStringLiteral("MainForm"));
    setWindowTitle(QStringLiteral("鹭汀v1.0"));
    resize(795, 563);

    ToolBar1 = new QToolBar(this);
    ToolBar1->setObjectName(QStringLiteral("ToolBar1"));
    ToolBar1->setMovable(false);
    ToolBar1->setFloatable(false);
    ToolBar1->setFixedHeight(35);
    // The main window's own context menu would offer to hide the bar. This policy and the hidden
    // toggle action keep the commands from being switched off by a stray click.
    ToolBar1->setContextMenuPolicy(Qt::PreventContextMenu);
    ToolBar1->toggleViewAction()->setVisible(false);
    addToolBar(Qt::TopToolBarArea, ToolBar1);
    Button2 = addButton(ToolBar1, QStringLiteral("Button2"), QStringLiteral("录入场(厂)内专用机动车辆"), 181);
    Button3 = addButton(ToolBar1, QStringLiteral("Button3"), QStringLiteral("设备修改"), 72);
    Button5 = addButton(ToolBar1, QStringLiteral("Button5"), QStringLiteral("设备删除"), 72);
    Button1 = addButton(ToolBar1, QStringLiteral("Button1"), QStringLiteral("设备查询"), 72);
    Button4 = addButton(ToolBar1, QStringLiteral("Button4"), QStringLiteral("设备打印"), 72);
    Button6 = addButton(ToolBar1, QStringLiteral("Button6"), QStringLiteral("设备导出"), 72);
    Button8 = addButton(ToolBar1, QStringLiteral("Button8"), QStringLiteral("设备复制"), 72);
    // The commands beyond the bar's buttons, so that the bar fits the window.
    addMoreButton();
    // Added after the More button so that exit stays last; addToolButton inserts before More and
    // so never lands behind it.
    Button7 = addButton(ToolBar1, QStringLiteral("Button7"), QStringLiteral("退出"), 72);

    listModel = new DeviceListModel(Query1, this);
    ListView1 = new QTableView(this);
    ListView1->setObjectName(QStringLiteral("ListView1"));
    ListView1->setModel(listModel);
    ListView1->setShowGrid(true);
    ListView1->setSelectionBehavior(QAbstractItemView::SelectRows);
    ListView1->setSelectionMode(QAbstractItemView::SingleSelection);
    ListView1->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Qt's own sorting stays off: a header click goes to HeaderClick, which has Query1 order the
    // rows, and the indicator only shows the result.
    ListView1->setSortingEnabled(false);
    ListView1->setWordWrap(false);
    ListView1->verticalHeader()->hide();
    // Fixed row heights keep a list of a hundred thousand rows quick.
    ListView1->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Derived from the font, so larger text gets taller rows: a font 16 pixels high gives rows of
    // 22.
    ListView1->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    ListView1->horizontalHeader()->setHighlightSections(false);
    ListView1->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // The selected row is highlighted only while the list has the focus.
    QPalette palette = ListView1->palette();
    palette.setColor(QPalette::Inactive, QPalette::Highlight, palette.color(QPalette::Active, QPalette::Base));
    palette.setColor(QPalette::Inactive, QPalette::HighlightedText, palette.color(QPalette::Active, QPalette::Text));
    ListView1->setPalette(palette);
    setCentralWidget(buildListBar());
    // Once the header shows its sort indicator, which takes room in every header.
    fitColumnWidths();
    // The saved header state follows the fitted widths, so that it has the last word. The sort
    // also reaches Query1 before the first load.
    restoreListState();

    StatusBar1 = new QLabel(this);
    StatusBar1->setObjectName(QStringLiteral("StatusBar1"));
    StatusBar1->setMinimumWidth(50);
    statusBar()->addWidget(StatusBar1);
    // The device counts together, the certificates after them.
    DueCountLabel = new QLabel(this);
    DueCountLabel->setObjectName(QStringLiteral("DueCountLabel"));
    statusBar()->addWidget(DueCountLabel);
    CheckCountLabel = new QLabel(this);
    CheckCountLabel->setObjectName(QStringLiteral("CheckCountLabel"));
    statusBar()->addWidget(CheckCountLabel);
    statusBar()->setSizeGripEnabled(true);

    connect(Button1, &QPushButton::clicked, this, &TMainForm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TMainForm::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TMainForm::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &TMainForm::Button4Click);
    connect(Button5, &QPushButton::clicked, this, &TMainForm::Button5Click);
    connect(Button6, &QPushButton::clicked, this, &TMainForm::Button6Click);
    connect(Button7, &QPushButton::clicked, this, &TMainForm::Button7Click);
    connect(Button8, &QPushButton::clicked, this, &TMainForm::Button8Click);
    connect(ListView1, &QTableView::doubleClicked, this, &TMainForm::ListView1DblClick);

    ListMenu = new QMenu(ListView1);
    ListMenu->setObjectName(QStringLiteral("ListMenu"));
    ListView1->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(ListView1, &QWidget::customContextMenuRequested, this,
            [this](const QPoint &at) {
                // The menu is for the row under the pointer.
                const QModelIndex index = ListView1->indexAt(at);
                // A click below the last row has no valid index and leaves the earlier selection
                // as it was.
                if (index.isValid())
                    ListView1->selectRow(index.row());
                // For a scrolling view the position arrives in viewport coordinates; mapping it
                // from the view itself would shift the menu by the header's height.
                ListMenu->popup(ListView1->viewport()->mapToGlobal(at));
            });
    LedgerMenu = menuBar()->addMenu(QStringLiteral("台账(&L)"));
    LedgerMenu->setObjectName(QStringLiteral("LedgerMenu"));
    // Features may add to any of the three menus, the tool bar or the status bar, so all of these
    // must exist by now. Their buttons must also be in m_featureButtons before the tab order below
    // is built.
    addFeatureCommands(*this, data);
    connect(&data.changes(), &LedgerChanges::changed, this, &TMainForm::ledgerChangedElsewhere);

    // Keyboard order follows the buttons' numbers, not their places on the
    // bar; the features' buttons come after them.
    std::vector<QWidget *> order = {Button1, Button2, Button3, Button4, Button5, Button6, Button7, Button8};
    order.insert(order.end(), m_featureButtons.begin(), m_featureButtons.end());
    order.insert(order.end(), {FilterEdit, DueChoice, DueSettings, ListView1});
    // Each pair links one widget to the next. Without feature buttons the order holds 12 widgets
    // and the loop makes 11 links; writing i + 1 on the left avoids subtracting from an unsigned
    // size.
    for (size_t i = 0; i + 1 < order.size(); ++i)
        setTabOrder(order[i], order[i + 1]);
}

TMainForm::~TMainForm()
{
    // Saved first, while the header still exists; the child widgets go later, in the base class
    // destructor.
    saveListState();
    // They hold this window; they have no parent, so that they open as the
    // program's own windows.
    delete m_editForm;
    delete m_searchForm;
    delete m_copyForm;
}

TSearchForm *TMainForm::searchForm() const
{
    return m_searchForm;
}

TCopysbForm *TMainForm::copyForm() const
{
    return m_copyForm;
}

void TMainForm::addMoreButton()
{
    MoreMenu = new QMenu(this);
    MoreMenu->setObjectName(QStringLiteral("MoreMenu"));
    // A push button like its neighbours on the bar, its menu opening on a click.
    MoreButton = new QPushButton(QStringLiteral("更多"), ToolBar1);
    MoreButton->setObjectName(QStringLiteral("MoreButton"));
    MoreButton->setFixedSize(72, 31);
    MoreButton->setMenu(MoreMenu);
    // Keeps the action the bar made for the button, because insertWidget takes an action, not a
    // widget, as the place to insert before.
    m_moreButtonAction = ToolBar1->addWidget(MoreButton);
}

// Must be called after addMoreButton, whose action marks the place, and before the constructor
// builds the tab order, or the button is left out of it.
QPushButton *TMainForm::addToolButton(const QString &name, const QString &caption, const std::function<void()> &click)
{
    auto *button = new QPushButton(caption, ToolBar1);
    button->setObjectName(name);
    button->setFixedSize(72, 31);
    // Inserting before the same action each time keeps the buttons in the order of the calls: A,
    // then B, gives A, B, More.
    ToolBar1->insertWidget(m_moreButtonAction, button);
    connect(button, &QPushButton::clicked, this, click);
    m_featureButtons.push_back(button);
    return button;
}

QAction *TMainForm::addCommand(Place place, const QString &name, const QString &caption,
                               const std::function<void()> &triggered)
{
    // Whatever is neither MoreMenu nor ListMenu goes to the ledger menu, here and in addSeparator;
    // a further Place would need its own branch in both.
    QMenu *menu = place == Place::MoreMenu ? MoreMenu : place == Place::ListMenu ? ListMenu : LedgerMenu;
    QAction *action = menu->addAction(caption, this, triggered);
    action->setObjectName(name);
    return action;
}

void TMainForm::addSeparator(Place place)
{
    (place == Place::MoreMenu ? MoreMenu : place == Place::ListMenu ? ListMenu : LedgerMenu)->addSeparator();
}

QLabel *TMainForm::addStatus(const QString &name)
{
    auto *label = new QLabel(this);
    label->setObjectName(name);
    statusBar()->addWidget(label);
    return label;
}

// Kept until FormShow runs the steps in the order they were added. A step added after that is not
// run, since FormShow is called from the first show only.
void TMainForm::whenShown(const std::function<void()> &step)
{
    m_whenShown.push_back(step);
}

void TMainForm::atStart(const std::function<void()> &step)
{
    m_atStart.push_back(step);
}

// The features' reminders come first, in the order they were added, and the device notice last.
// ShowDueNotice may put itself off until the keys have come.
void TMainForm::remindAtStart()
{
    for (const std::function<void()> &step : m_atStart)
        step();
    ShowDueNotice();
}

void TMainForm::LoadDeviceList()
{
    LoadDeviceList(ledger::listStatement());
}

void TMainForm::LoadDeviceList(const Statement &statement)
{
    // The query is opened inside reload, so that the model can announce the change of rows around
    // it.
    listModel->reload([&] { Query1.open(statement); });
    // Remembered only once the open has succeeded: if it throws, m_listStatement still names the
    // list on screen, and a later refresh reads that one again.
    m_listStatement = statement;
    showCounts();
    // A freshly opened list may still lack its keys; watchKeys then waits for them, and KeysLoaded
    // completes the counts.
    watchKeys();
    // Another list than the whole ledger's changes nothing in the ledger.
    listChanged(statement.sql == ledger::listStatement().sql ? 0 : -1);
}

void TMainForm::fitColumnWidths()
{
    // The status column has its own entry in the schema and must be tested first, as its number is
    // not meant as an index into listColumns.
    listSettings::fitColumns(
        ListView1,
        [](int column) {
            return QString::fromUtf8(column == DeviceListModel::statusColumn()
                                         ? schema::statusListColumn.widestText
                                         : schema::listColumns[size_t(column)].widestText);
        },
        0);
}

bool TMainForm::runDeviceAction(const std::function<void()> &action)
{
    bool gone = false;
    // The inner handler only notes that the device is gone and rethrows, so that runAction still
    // deals with the error as with any other. The list is not read here, inside the failing
    // action.
    const bool done = runAction(this, [&] {
        try {
            action();
        } catch (const DeviceGoneError &) {
            gone = true;
            throw;
        }
    });
    // After the message, so that the user sees why the row goes.
    if (gone)
        runAction(this, [this] { LoadDeviceList(m_listStatement); });
    // The result is that of the action itself; a successful refresh after a missing device does
    // not turn it into success.
    return done;
}

void TMainForm::SelectLastDevice()
{
    const int count = listModel->rowCount();
    // An empty list has no last row; the index would be -1. With 3 rows the one selected is row 2.
    if (count == 0)
        return;
    // Only the selection: no scrolling, no focus change.
    ListView1->selectionModel()->select(listModel->index(count - 1, 0),
                                        QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

int TMainForm::selectedRow() const
{
    const QModelIndexList rows = ListView1->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.constFirst().row();
}

bool TMainForm::selectedId(qint64 &id) const
{
    const int row = selectedRow();
    // The second test guards against a selection that outlasts the rows of the query. On false, id
    // is left untouched, so callers must look at the result first.
    if (row < 0 || row >= Query1.recordCount())
        return false;
    id = Query1.idAt(row);
    return true;
}

std::vector<int> TMainForm::tickedRows() const
{
    return listModel->tickedRows();
}

QString TMainForm::statusText() const
{
    return StatusBar1->text();
}

// Call this before currentRecord, which reads whatever device the cursor was last moved to, not
// the selection.
bool TMainForm::locateSelected()
{
    qint64 id = 0;
    if (!selectedId(id))
        return false;
    Query1.locate(id);
    return true;
}

const Record &TMainForm::currentRecord() const
{
    return Query1.current();
}

// Follows the rows as shown, so filter and sort decide which IDs come and in what order.
std::vector<qint64> TMainForm::listedIds() const
{
    std::vector<qint64> ids;
    ids.reserve(size_t(Query1.recordCount()));
    for (int row = 0; row < Query1.recordCount(); ++row)
        ids.push_back(Query1.idAt(row));
    return ids;
}

std::vector<qint64> TMainForm::tickedIds() const
{
    const std::vector<int> ticked = tickedRows();
    std::vector<qint64> ids;
    ids.reserve(ticked.size());
    for (const int row : ticked)
        ids.push_back(Query1.idAt(row));
    return ids;
}

int TMainForm::warningDays() const
{
    return Query1.view().warningDays;
}

void TMainForm::showEvent(QShowEvent *event)
{
    QMainWindow::showEvent(event);
    // Show events come again, for instance when the window is restored from its minimized state.
    // Size, place and first load are for the first one alone.
    if (m_shown)
        return;
    m_shown = true;
    // 795 × 563 is the outer size, frame included; wider as far as the tool
    // bar needs to show every button and the list every column (with room for
    // its scroll bar), within the screen.
    const QSize frame = frameGeometry().size() - size();
    // The header's length is the sum of the column widths. The scroll bar's width comes from its
    // size hint because the rows are not loaded yet and it may not be showing.
    const int list = ListView1->horizontalHeader()->length() + 2 * ListView1->frameWidth()
                     + ListView1->verticalScrollBar()->sizeHint().width();
    // With a frame 16 wide, a bar needing 900 and a list needing 850, the widths compared are 779,
    // 900 and 850, and 900 wins. On a screen 800 wide it is then cut to 784.
    int width = std::max({795 - frame.width(), ToolBar1->sizeHint().width(), list});
    const QScreen *screen = this->screen();
    if (screen)
        width = std::min(width, screen->availableGeometry().width() - frame.width());
    resize(QSize(width, 563 - frame.height()));
    // Moves the window by the distance between the two centres: screen centre at x 960 and frame
    // centre at x 500 shift it 460 to the right. It follows the resize, which moves the frame's
    // centre.
    if (screen)
        move(screen->availableGeometry().center() - frameGeometry().center() + pos());
    FormShow();
}

// The list is loaded before the added steps run, so they can count on its rows when the load
// succeeded.
void TMainForm::FormShow()
{
    runAction(this, [this] { LoadDeviceList(); });
    for (const std::function<void()> &step : m_whenShown)
        step();
    pinyin::warmUp();
}

void TMainForm::openEditForm(TEditForm::Mode mode)
{
    if (!m_editForm)
        m_editForm = new TEditForm(*this, m_data);
    // One form serves both modes and is kept between uses, so the mode must be set before every
    // showing or the last one would still hold.
    m_editForm->Tag = mode;
    dialogs().showModal(m_editForm);
}

void TMainForm::Button2Click()
{
    runAction(this, [this] { openEditForm(TEditForm::NewDevice); });
}

void TMainForm::Button3Click()
{
    runDeviceAction([this] {
        // The cursor has to stand on the selected device before the form opens for a change.
        // Without a selection nothing happens.
        if (!locateSelected())
            return;
        openEditForm(TEditForm::ModifyDevice);
    });
}

void TMainForm::ListView1DblClick()
{
    Button3Click();
}

void TMainForm::Button5Click()
{
    runDeviceAction([this] {
        qint64 id = 0;
        if (!selectedId(id))
            return;
        // The question names the device as the ledger holds it now.
        Query1.locate(id);
        const QString code = Query1.text(QStringLiteral("SBZCDB"));
        if (!dialogs().question(this, QStringLiteral("提示"),
                                QStringLiteral("你确定要删除设备注册代码为(") + code + QStringLiteral(")的数据吗？")))
            return;
        // The ID was taken before the question, so the answer applies to the device named in it
        // even if the selection has moved.
        const int deleted = ledger::deleteDevice(m_data, id);
        // The list is refreshed before the result is looked at: with 0 deleted the device was
        // already gone, and its row must leave the list just the same.
        ShowDeletedDevice(id);
        if (deleted == 0)
            dialogs().message(this, QStringLiteral("该设备已不在台账中，可能已被其他程序删除；列表已刷新。"));
    });
}

void TMainForm::Button7Click()
{
    close();
}

#pragma once

#include "device_query.h"
#include "edit_form.h"
#include "main_window.h"
#include "statement.h"

#include <QMainWindow>
#include <QPointer>
#include <QSet>
#include <functional>
#include <unordered_set>
#include <vector>

class DeviceListModel;
class TCopysbForm;
class TData;
class TSearchForm;
class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;
class QTimer;
class QToolBar;

// The main window: the device list, its tool bar and the status count. The
// features' commands are added by their rooms (main/feature_commands.cpp).
class TMainForm : public QMainWindow, public MainWindow
{
    Q_OBJECT

public:
    // Where a test steps in; empty in the program.
    struct Seams
    {
        // Between a window's store and the list's refresh: the refresh fails there.
        std::function<void(qint64 storedId)> beforeShowingStored;
        // Between the export's check of its target and its first write: the disk changes there.
        std::function<void()> beforeExportWrite;
    };

    explicit TMainForm(TData &data, Seams seams = {}, QWidget *parent = nullptr);
    ~TMainForm() override;

    // Refreshes the list from the ledger; raises an AppError on failure,
    // leaving the rows and the count as they were.
    void LoadDeviceList() override;
    void LoadDeviceList(const Statement &statement);
    void showDevices(const std::vector<qint64> &ids, const QString &caption) override;
    const DeviceIndex &deviceKeys() override;
    void whenListChanges(QObject *owner, const std::function<void(qint64 id)> &changed) override;
    void SelectLastDevice();
    // After this program stored or copied the device: its row and the counts
    // are brought up to date, the whole ledger listed; a new device is
    // selected and scrolled into view wherever the sort puts it.
    void ShowStoredDevice(qint64 id, bool isNew) override;
    // After this program deleted the device.
    void ShowDeletedDevice(qint64 id) override;
    // The filter box, the status choice or the sort changed: the rows of the
    // last statement are chosen and ordered anew.
    void ApplyListView();
    // Once a day at most, when switched on: how many devices are overdue or due soon.
    void ShowDueNotice();
    void DueSettingsClick();
    // The list's keys, read beside the program, have come: counts, filter
    // and sort are brought up to date.
    void KeysLoaded();

    // The start of a session, once the window is shown: the features'
    // reminders, then the due notice.
    void remindAtStart();

    // The selected row's index in the list, or -1.
    int selectedRow() const;
    bool selectedId(qint64 &id) const override;
    bool locateSelected() override;
    const Record &currentRecord() const override;
    std::vector<qint64> listedIds() const override;
    std::vector<qint64> tickedIds() const override;
    int warningDays() const override;
    std::vector<int> tickedRows() const;
    QString statusText() const;
    // The registration form while it is open, the search and copy windows
    // once made.
    TEditForm *editForm() const { return m_editForm; }
    TSearchForm *searchForm() const;
    TCopysbForm *copyForm() const;

    QWidget *host() override { return this; }
    QPushButton *addToolButton(const QString &name, const QString &caption,
                               const std::function<void()> &click) override;
    QAction *addCommand(Place place, const QString &name, const QString &caption,
                        const std::function<void()> &triggered) override;
    void addSeparator(Place place) override;
    QLabel *addStatus(const QString &name) override;
    void whenShown(const std::function<void()> &step) override;
    void atStart(const std::function<void()> &step) override;

    void FormShow();
    void Button1Click(); // combined search
    void Button2Click(); // enter a new device
    void Button3Click(); // modify the selected device
    void Button4Click(); // print the selected device's registration sheet
    void Button5Click(); // delete the selected device
    void Button6Click(); // export the ticked devices
    void Button7Click(); // exit
    void Button8Click(); // copy the selected device
    void ListView1DblClick();
    // A device changed on the ledger server by another computer (main_server_list.cpp).
    void ledgerChangedElsewhere(qint64 id);

    // runAction for a command on a listed device: when the device has left
    // the ledger meanwhile, the message is shown and the list read again, so
    // that the stale row goes and the count is right.
    bool runDeviceAction(const std::function<void()> &action) override;

    // The shared cursor: its current record is the located device.
    DeviceQuery Query1;

    QToolBar *ToolBar1 = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;
    QPushButton *Button3 = nullptr;
    QPushButton *Button4 = nullptr;
    QPushButton *Button5 = nullptr;
    QPushButton *Button6 = nullptr;
    QPushButton *Button7 = nullptr;
    QPushButton *Button8 = nullptr;
    // "更多": the commands beyond the eight buttons.
    QPushButton *MoreButton = nullptr;
    QMenu *MoreMenu = nullptr;
    QMenu *LedgerMenu = nullptr;
    QTableView *ListView1 = nullptr;
    // The list's context menu; each feature adds its commands.
    QMenu *ListMenu = nullptr;
    DeviceListModel *listModel = nullptr;
    QLabel *StatusBar1 = nullptr;
    QLineEdit *FilterEdit = nullptr;
    QComboBox *DueChoice = nullptr;
    QPushButton *DueSettings = nullptr;
    QLabel *DueCountLabel = nullptr;
    // The devices in use without a daily check today.
    QLabel *CheckCountLabel = nullptr;
    // What narrows the list to the devices another window chose (main_narrow.cpp).
    QLabel *NarrowLabel = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void openEditForm(TEditForm::Mode mode);
    // Opening widths from the list's font: each column holds its header and
    // its widest expected text whole.
    void fitColumnWidths();
    void addMoreButton();

    void refreshAfterChangeElsewhere();
    // The ticked and the selected devices, put back on their rows after the
    // list was shown anew (main_server_list.cpp).
    struct MarkedDevices
    {
        std::unordered_set<qint64> ticked;
        qint64 selected = 0;
        bool hasSelection = false;
    };
    MarkedDevices markedDevices() const;
    void markAgain(const MarkedDevices &marked);

    QWidget *buildListBar();
    void restoreListState();
    void saveListState() const;
    void HeaderClick(int section);
    void showCounts();

    void watchKeys();
    // Tells the windows that follow the list (main_narrow.cpp); -1: the list
    // shows other devices, the ledger is as it was.
    void listChanged(qint64 id);
    void endNarrowing();

    TData &m_data;
    Seams m_seams;
    QAction *m_moreButtonAction = nullptr; // the features' buttons go before it
    std::vector<QWidget *> m_featureButtons;
    std::vector<std::function<void()>> m_whenShown;
    std::vector<std::function<void()>> m_atStart;
    QPointer<TEditForm> m_editForm;
    QPointer<TSearchForm> m_searchForm;
    QPointer<TCopysbForm> m_copyForm;
    bool m_shown = false;
    bool m_dueNoticeWanted = false;
    class QTimer *m_keysTimer = nullptr;
    QTimer *m_changesTimer = nullptr;
    QSet<qint64> m_changedIds;
    std::vector<std::pair<QPointer<QObject>, std::function<void(qint64)>>> m_listFollowers;
    QString m_narrowedSql;
    // The statement of the list shown, read again after a stale row was met.
    Statement m_listStatement;
};

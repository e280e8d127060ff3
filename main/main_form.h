#pragma once

#include "device_query.h"
#include "edit_form.h"
#include "statement.h"

#include <QMainWindow>
#include <QSet>
#include <functional>
#include <unordered_set>
#include <vector>

class DeviceListModel;
class QAction;
class QComboBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPushButton;
class QTableView;
class QTimer;
class QToolBar;

// The main window: the device list, its tool bar and the status count.
class TMainForm : public QMainWindow
{
    Q_OBJECT

public:
    explicit TMainForm(QWidget *parent = nullptr);
    ~TMainForm() override;

    // Refreshes the list from the ledger; raises an AppError on failure,
    // leaving the rows and the count as they were.
    void LoadDeviceList();
    void LoadDeviceList(const Statement &statement);
    void SelectLastDevice();
    // After this program stored or copied the device: its row and the counts
    // are brought up to date, the whole ledger listed; a new device is
    // selected and scrolled into view wherever the sort puts it.
    void ShowStoredDevice(qint64 id, bool isNew);
    // After this program deleted the device.
    void ShowDeletedDevice(qint64 id);
    // The filter box, the status choice or the sort changed: the rows of the
    // last statement are chosen and ordered anew.
    void ApplyListView();
    // Once a day at most, when switched on: how many devices are overdue or due soon.
    void ShowDueNotice();
    void DueSettingsClick();
    // The list's keys, read beside the program, have come: counts, filter
    // and sort are brought up to date.
    void KeysLoaded();

    // The selected row's index in the list, or -1.
    int selectedRow() const;
    // The selected device's ID; false when no row is selected.
    bool selectedId(qint64 &id) const;
    std::vector<int> tickedRows() const;
    QString statusText() const;

    void FormShow();
    void Button1Click(); // combined search
    void Button2Click(); // enter a new device
    void Button3Click(); // modify the selected device
    void Button4Click(); // print the selected device's registration sheet
    void Button5Click(); // delete the selected device
    void Button6Click(); // export the ticked devices
    void Button7Click(); // exit
    void Button8Click(); // copy the selected device
    void ButtonSheetClick(); // export the list to a spreadsheet
    void Button9Click(); // open the selected device's file
    void ButtonImportClick(); // import devices from a spreadsheet or an old ledger
    void ButtonPlanClick();   // export the devices due for inspection in a period
    void ListView1DblClick();
    void OperatorsButtonClick();  // the roster of operators (main_operators.cpp)
    void VehicleOperatorsClick(); // who may drive the selected device
    // The certificates expired or expiring, in OperatorsStatus.
    void refreshOperatorCounts();
    // The start-up reminder of certificates, at most once a day.
    void remindOperatorCertificates();
    void HistoryClick();       // 修改记录 of the whole ledger
    void DeviceHistoryClick(); // 修改记录 of the selected device
    void RecycleBinClick();    // 回收站
    void RestoreClick();       // 从备份恢复
    void LedgerSettingsClick();   // 台账设置 (main_settings.cpp)
    void MigrateToServerClick();  // 迁移到服务器
    // A device changed on the ledger server by another computer (main_server_list.cpp).
    void ledgerChangedElsewhere(qint64 id);

    // runAction for a command on a listed device: when the device has left
    // the ledger meanwhile, the message is shown and the list read again, so
    // that the stale row goes and the count is right.
    bool runDeviceAction(const std::function<void()> &action);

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
    QAction *ButtonSheet = nullptr; // 导出表格, in the "更多" menu
    QPushButton *OperatorsButton = nullptr;
    QPushButton *Button9 = nullptr;
    // "更多": the commands beyond the eight buttons.
    QPushButton *MoreButton = nullptr;
    QMenu *MoreMenu = nullptr;
    QTableView *ListView1 = nullptr;
    // The list's context menu; each feature adds its commands.
    QMenu *ListMenu = nullptr;
    DeviceListModel *listModel = nullptr;
    QLabel *StatusBar1 = nullptr;
    QLabel *OperatorsStatus = nullptr;
    QLineEdit *FilterEdit = nullptr;
    QComboBox *DueChoice = nullptr;
    QPushButton *DueSettings = nullptr;
    QLabel *DueCountLabel = nullptr;

protected:
    void showEvent(QShowEvent *event) override;

private:
    // Moves the shared cursor to the selected device; false when none is selected.
    bool locateSelected();
    void openEditForm(TEditForm::Mode mode);
    // Opening widths from the list's font: each column holds its header and
    // its widest expected text whole.
    void fitColumnWidths();
    void addMoreButton();
    void addSafetyNetCommands();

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

    bool m_shown = false;
    bool m_dueNoticeWanted = false;
    class QTimer *m_keysTimer = nullptr;
    QTimer *m_changesTimer = nullptr;
    QSet<qint64> m_changedIds;
    // The statement of the list shown, read again after a stale row was met.
    Statement m_listStatement;
};

extern TMainForm *MainForm;

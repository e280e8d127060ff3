#pragma once

#include "device_query.h"
#include "edit_form.h"
#include "statement.h"

#include <QMainWindow>
#include <functional>
#include <vector>

class DeviceListModel;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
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
    void ListView1DblClick();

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
    QTableView *ListView1 = nullptr;
    DeviceListModel *listModel = nullptr;
    QLabel *StatusBar1 = nullptr;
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
    QWidget *buildListBar();
    void restoreListState();
    void saveListState() const;
    void HeaderClick(int section);
    void showCounts();

    void watchKeys();

    bool m_shown = false;
    bool m_dueNoticeWanted = false;
    class QTimer *m_keysTimer = nullptr;
    // The statement of the list shown, read again after a stale row was met.
    Statement m_listStatement;
};

extern TMainForm *MainForm;

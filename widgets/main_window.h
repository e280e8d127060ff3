#pragma once

#include <QtGlobal>

#include <functional>
#include <vector>

class DeviceIndex;
class QAction;
class QLabel;
class QObject;
class QPushButton;
class QString;
class QWidget;
class Record;

// What the windows of a feature know of the main window: the device list's
// selection and rows, what to tell it after a change, and the places where a
// feature puts its commands. The windows reach the main window and each
// other only through this.
class MainWindow
{
public:
    // Where a command goes besides the tool bar.
    enum class Place {
        MoreMenu,   // "更多", the commands beyond the bar's buttons
        ListMenu,   // the list's context menu, for the row under the pointer
        LedgerMenu, // "台账(&L)" in the menu bar
    };

    // The window that a feature's windows open over.
    virtual QWidget *host() = 0;

    // The selected device's ID; false when no row is selected.
    virtual bool selectedId(qint64 &id) const = 0;
    // Moves the shared cursor to the selected device, as the ledger holds it
    // now; false when none is selected.
    virtual bool locateSelected() = 0;
    // The device the shared cursor is on.
    virtual const Record &currentRecord() const = 0;
    // The devices listed, in the list's order, and those ticked.
    virtual std::vector<qint64> listedIds() const = 0;
    virtual std::vector<qint64> tickedIds() const = 0;
    // The days before a due date within which a device is due soon.
    virtual int warningDays() const = 0;

    // After this program stored, copied or deleted a device: its row and
    // the counts are brought up to date.
    virtual void ShowStoredDevice(qint64 id, bool isNew) = 0;
    virtual void ShowDeletedDevice(qint64 id) = 0;
    // The whole ledger listed anew; raises an AppError on failure.
    virtual void LoadDeviceList() = 0;
    // Lists exactly these devices, with `caption` above the list telling what
    // narrows it; Esc lists the whole ledger again. Raises an AppError.
    virtual void showDevices(const std::vector<qint64> &ids, const QString &caption) = 0;
    // The list's keys of every device, waited for while they are being read.
    virtual const DeviceIndex &deviceKeys() = 0;
    // Called, for as long as `owner` lives, after the list took in a change
    // of a device (its ID) or of the ledger as a whole (0).
    virtual void whenListChanges(QObject *owner, const std::function<void(qint64 id)> &changed) = 0;
    // runAction for a command on a listed device: a device that has left
    // the ledger meanwhile is told and the list read again.
    virtual bool runDeviceAction(const std::function<void()> &action) = 0;

    // The commands of a feature, each named after what it does, in the
    // order the features add them. Tool bar buttons go before "更多".
    virtual QPushButton *addToolButton(const QString &name, const QString &caption,
                                       const std::function<void()> &click) = 0;
    virtual QAction *addCommand(Place place, const QString &name, const QString &caption,
                                const std::function<void()> &triggered) = 0;
    virtual void addSeparator(Place place) = 0;
    // A label of its own in the status bar, after the device counts.
    virtual QLabel *addStatus(const QString &name) = 0;
    // Run when the window is first shown, after the list, and at the start
    // of a session once the window is up, in the order added.
    virtual void whenShown(const std::function<void()> &step) = 0;
    virtual void atStart(const std::function<void()> &step) = 0;

protected:
    ~MainWindow() = default;
};

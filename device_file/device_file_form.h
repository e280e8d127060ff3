#pragma once

#include "device_file.h"
#include "record.h"

#include <QDialog>
#include <functional>
#include <vector>

class DailyChecksPage;
class QLabel;
class TData;
class QPushButton;
class QTabWidget;
class QTableWidget;
class QUrl;

// The device's safety technical file: a header and one page per kind of
// record, then the attachments.
class TDeviceFileForm : public QDialog
{
    Q_OBJECT

public:
    // Raises DeviceGoneError when the device has left the ledger.
    TDeviceFileForm(TData &data, QWidget *parent, qint64 deviceId);

    // Opens an attachment's copy in the desktop's viewer; tests replace it.
    std::function<bool(const QUrl &)> openInViewer;

    qint64 deviceId() const { return m_deviceId; }
    // Reads the device and every page again.
    void reload();

    QLabel *header(const QString &name) const;
    QTableWidget *grid(deviceFile::Kind kind) const { return m_grids.at(size_t(kind)); }
    QTableWidget *AttachmentGrid = nullptr;
    QTabWidget *Pages = nullptr;
    QLabel *MissingMonths = nullptr;
    // Beside the use status: 停用待修 and the defects that stop the device.
    QLabel *StoppedForRepair = nullptr;
    DailyChecksPage *DailyChecks = nullptr;

    void AddClick(deviceFile::Kind kind);
    void ModifyClick(deviceFile::Kind kind);
    void DeleteClick(deviceFile::Kind kind);
    void AttachToRecordClick(deviceFile::Kind kind);
    void ChecklistClick();
    // Closes open defects of the drivers' checks by the chosen repair record.
    void CloseDefectClick();
    void PrintStatusClick();
    void PrintFileClick();
    // The device's change history, its file's records included.
    void HistoryClick();
    void AddAttachmentClick();
    void OpenAttachmentClick();
    void DeleteAttachmentClick();

signals:
    // A change of the device's file was stored: the device's row and the
    // counts of the list may show it (its inspection, its use status).
    void deviceChanged(qint64 id);

private:
    QWidget *recordPage(const deviceFile::KindInfo &kind);
    QWidget *attachmentPage();
    void fillGrid(deviceFile::Kind kind);
    void fillAttachments();
    void fillHeader();
    // The selected record of the page; false (with a message) when none is.
    bool selectedEntry(deviceFile::Kind kind, deviceFile::Entry &entry);
    void openRecord(deviceFile::Kind kind, const deviceFile::Entry &entry);
    void afterStatusSaved(const QString &before);
    void addAttachment(const QString &recordTable, qint64 recordId);

    // The list follows, then the window shows what is stored.
    void afterChange();

    TData &m_data;
    qint64 m_deviceId;
    Record m_device;
    std::vector<QTableWidget *> m_grids;
    std::vector<std::vector<deviceFile::Entry>> m_entries;
    std::vector<QLabel *> m_headers;
};

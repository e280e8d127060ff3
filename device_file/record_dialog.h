#pragma once

#include "device_file.h"

#include <QDialog>
#include <QHash>
#include <functional>

class QTableWidget;
class TData;

// Adds or modifies one record of the device's file. A failed save keeps the
// window open with everything typed; a stored record calls `saved`.
class TRecordDialog : public QDialog
{
    Q_OBJECT

public:
    TRecordDialog(TData &data, QWidget *parent, deviceFile::Kind kind, qint64 deviceId, const deviceFile::Entry &entry,
                  const std::vector<deviceFile::CheckItem> &items, std::function<void(qint64)> saved);

    // The control that edits a column, named after it.
    QWidget *control(const QString &column) const { return m_controls.value(column); }
    QTableWidget *ItemsGrid = nullptr;

    // The next inspection date proposed from the inspection date, `months`
    // after it, whenever that changes, until the user sets it himself.
    void proposeNextInspection(int months);

    deviceFile::Values values() const;
    std::vector<deviceFile::CheckItem> items() const;
    void SaveClick();

protected:
    // Escape closes nothing and keeps what was typed, as in the registration form.
    void keyPressEvent(QKeyEvent *event) override;

private:
    void setValue(const QString &column, const QString &value);

    TData &m_data;
    deviceFile::Kind m_kind;
    qint64 m_deviceId;
    qint64 m_recordId;
    QHash<QString, QWidget *> m_controls;
    std::function<void(qint64)> m_saved;
    bool m_nextSetByUser = false;
};

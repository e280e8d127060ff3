#pragma once

#include "daily_checks.h"

#include <QWidget>
#include <functional>
#include <vector>

class QLabel;
class QPushButton;
class QTableWidget;
class QUrl;
class TData;

// The page "日常检查" of the device's file: the drivers' checks by date,
// the items of the one chosen, its photos, and the defects still open.
class DailyChecksPage : public QWidget
{
    Q_OBJECT

public:
    DailyChecksPage(TData &data, qint64 deviceId, std::function<bool(const QUrl &)> &openInViewer, QWidget *parent);

    void reload();
    // The device's open defects as the last reload read them.
    const std::vector<dailyChecks::Defect> &openDefects() const { return m_open; }
    // Opens every photo of the chosen check in the desktop's viewer.
    void PhotosClick();

    QTableWidget *ChecksGrid = nullptr;
    QTableWidget *CheckItemsGrid = nullptr;
    QLabel *OpenDefects = nullptr;
    QPushButton *PhotosButton = nullptr;

private:
    void showItems();

    TData &m_data;
    qint64 m_deviceId;
    std::function<bool(const QUrl &)> &m_openInViewer;
    std::vector<dailyChecks::Check> m_checks;
    std::vector<dailyChecks::Defect> m_open;
};

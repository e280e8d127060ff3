#pragma once

#include <QDialog>
#include <optional>

class HistoryModel;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;
class TData;

// 修改记录: the change history of the whole ledger or of one device, with
// filters by date range, device, column and action, and its CSV export.
// It only reads: no entry can be changed or removed here.
class THistoryForm : public QDialog
{
    Q_OBJECT

public:
    explicit THistoryForm(TData &data, std::optional<qint64> deviceId = std::nullopt, QWidget *parent = nullptr);

    // Reads the filters and shows the first page; false (with a message)
    // when a filter cannot be read.
    bool Button1Click(); // 查询
    void Button2Click(); // 导出CSV

    QLineEdit *DateFrom = nullptr;
    QLineEdit *DateTo = nullptr;
    QLineEdit *DeviceId = nullptr;
    QComboBox *Column = nullptr;
    QComboBox *Action = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;
    QPushButton *Button3 = nullptr;
    QTableView *Grid = nullptr;
    HistoryModel *model = nullptr;
    QLabel *Count = nullptr;

private:
    TData &m_data;
};

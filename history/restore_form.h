#pragma once

#include <QDialog>

class MainWindow;
class QPushButton;
class QTableWidget;
class TData;

// 从备份恢复: the copies in Data/Backup with their time, size and device
// count; 恢复 puts the selected copy in place of the ledger after asking.
class TRestoreForm : public QDialog
{
    Q_OBJECT

public:
    TRestoreForm(TData &data, MainWindow &window, QWidget *parent = nullptr);

    void LoadCopies();
    void Button1Click(); // 恢复

    QTableWidget *Grid = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;

private:
    TData &m_data;
    MainWindow &m_window;
};

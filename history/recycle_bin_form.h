#pragma once

#include <QDialog>

class MainWindow;
class QPushButton;
class QTableWidget;
class TData;

// 回收站: the deleted devices with when and by whom; 恢复 puts the selected one
// back, 彻底删除 and 清空回收站 erase for good after asking.
class TRecycleBinForm : public QDialog
{
    Q_OBJECT

public:
    TRecycleBinForm(TData &data, MainWindow &window, QWidget *parent = nullptr);

    void LoadItems();
    void Button1Click(); // 恢复
    void Button2Click(); // 彻底删除
    void Button3Click(); // 清空回收站

    QTableWidget *Grid = nullptr;
    QPushButton *Button1 = nullptr;
    QPushButton *Button2 = nullptr;
    QPushButton *Button3 = nullptr;
    QPushButton *Button4 = nullptr;

private:
    // The selected item's bin key and registration code; false when none.
    bool selected(qint64 &binId, QString &code) const;
    void refreshMainList();

    TData &m_data;
    MainWindow &m_window;
};

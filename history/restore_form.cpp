/*
 * Lists the ledger's backups and replaces the current ledger with the one chosen. LoadCopies puts
 * one backup in each row and keeps its path in the cells; Button1Click reads that path back, asks,
 * and passes it to backup::restore. Afterwards the grid and the main window's device list are
 * loaded again, because both may show the state before the restore.
 */
#include "restore_form.h"

#include "backup.h"
#include "dialog_controls.h"
#include "dialogs.h"
#include "main_window.h"
#include "size_text.h"

#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

TRestoreForm::TRestoreForm(TData &data, MainWindow &window, QWidget *parent)
    : QDialog(parent), m_data(data), m_window(window)
{
    setObjectName(QStringLiteral("RestoreForm"));
    setWindowTitle(QStringLiteral("从备份恢复"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(560, 420);

    Grid = new QTableWidget(0, 4);
    dialogControls::setUpListGrid(
        Grid, {QStringLiteral("备份时间"), QStringLiteral("大小"), QStringLiteral("设备数"), QStringLiteral("说明")});
    Grid->setColumnWidth(0, 150);
    Grid->setColumnWidth(1, 90);
    Grid->setColumnWidth(2, 70);
    Grid->horizontalHeader()->setStretchLastSection(true);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    Button1 = dialogControls::addRowButton(buttons, QStringLiteral("Button1"), QStringLiteral("恢复"));
    Button2 = dialogControls::addRowButton(buttons, QStringLiteral("Button2"), QStringLiteral("关闭"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Grid);
    layout->addLayout(buttons);

    connect(Button1, &QPushButton::clicked, this, &TRestoreForm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &QDialog::close);
    LoadCopies();
}

// Fills each row in the order of the headers set in the constructor. Button1Click relies on that
// order: it takes the time from column 0 and the device count from column 2.
void TRestoreForm::LoadCopies()
{
    const std::vector<backup::Copy> copies = backup::list();
    Grid->setRowCount(0);
    Grid->setRowCount(int(copies.size()));
    for (int row = 0; row < int(copies.size()); ++row) {
        const backup::Copy &copy = copies[size_t(row)];
        // A negative device count marks a copy whose devices could not be counted. It gets a text
        // instead of a number, and the same text then appears in the question before a restore.
        const QString texts[] = {copy.time.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                                 sizeText(copy.size),
                                 copy.devices < 0 ? QStringLiteral("无法读取") : QString::number(copy.devices),
                                 backup::describe(copy.kind)};
        for (int column = 0; column < int(std::size(texts)); ++column) {
            auto *cell = new QTableWidgetItem(texts[column]);
            cell->setData(Qt::UserRole, copy.path);
            Grid->setItem(row, column, cell);
        }
    }
}

void TRestoreForm::Button1Click()
{
    runAction(this, [this] {
        const QModelIndexList rows = Grid->selectionModel()->selectedRows();
        if (rows.isEmpty())
            return;
        // Path, time and count are copied out before anything else happens, since LoadCopies
        // deletes these cells and the closing message still needs the time.
        const QString path = Grid->item(rows.first().row(), 0)->data(Qt::UserRole).toString();
        const QString time = Grid->item(rows.first().row(), 0)->text();
        const QString devices = Grid->item(rows.first().row(), 2)->text();
        // All three values go into one arg() call, so a folder name containing something like "%1"
        // is not filled in again.
        if (!dialogs().question(this, QStringLiteral("提示"),
                                QStringLiteral("你确定要用 %1 的备份（设备数：%2）替换当前的台账吗？当前的台账会先备份到“%3”。")
                                    .arg(time, devices, QDir::toNativeSeparators(backup::folder()))))
            return;
        QStringList notices;
        // The list is loaded again on failure too: the current ledger is to be backed up first, so
        // a new copy may exist even though the restore failed. The rethrow passes the error on to
        // runAction and skips the device list and the success message.
        try {
            notices = backup::restore(m_data, path);
        } catch (...) {
            LoadCopies();
            throw;
        }
        LoadCopies();
        m_window.LoadDeviceList();
        // Notices from the restore are shown one by one, before the message that it is done; an
        // empty list shows none.
        for (const QString &notice : notices)
            dialogs().message(this, notice);
        dialogs().message(this, QStringLiteral("台账已从 %1 的备份恢复。").arg(time));
    });
}

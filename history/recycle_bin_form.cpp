/*
 * Shows the deleted devices in a grid and restores or erases them. LoadItems fills the grid and
 * stores each item's bin key in its cells; the button handlers get that key back through
 * selected(), pass it to the recycleBin functions and then load the grid again. Restoring also
 * reloads the main window's device list, while the two erasing actions ask first and reload this
 * grid alone.
 */
#include "recycle_bin_form.h"

#include "dialog_controls.h"
#include "dialogs.h"
#include "history_labels.h"
#include "main_window.h"
#include "recycle_bin.h"
#include "schema.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

using dialogControls::addRowButton;

namespace {

// A deleted device's column under the list's header where the list shows
// it, else under its label; the bin's own columns under theirs.
QString header(const char *column)
{
    // The name is compared exactly, case included, and the first match wins. A name the list does
    // not show falls through to the label looked up for tz_deleted.
    for (const schema::ListColumn &shown : schema::listColumns) {
        if (qstrcmp(shown.name, column) == 0)
            return QString::fromUtf8(shown.header);
    }
    return history::columnCaption(QStringLiteral("tz_deleted"), QLatin1String(column));
}

} // namespace

TRecycleBinForm::TRecycleBinForm(TData &data, MainWindow &window, QWidget *parent)
    : QDialog(parent), m_data(data), m_window(window)
{
    setObjectName(QStringLiteral("RecycleBinForm"));
    setWindowTitle(QStringLiteral("回收站"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(800, 420);

    // The column order is fixed in three places: these headers, the texts in LoadItems and
    // selected(), which takes the registration code from column 1.
    Grid = new QTableWidget(0, 6);
    dialogControls::setUpListGrid(Grid, {header("ID"), header("SBZCDB"), header("SBSYDW"), header("CCBH"),
                                         header("deleted_at"), header("deleted_by")});
    const int widths[] = {60, 170, 200, 100, 140, 70};
    for (int i = 0; i < int(std::size(widths)); ++i)
        Grid->setColumnWidth(i, widths[i]);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch();
    Button1 = addRowButton(buttons, QStringLiteral("Button1"), QStringLiteral("恢复"));
    Button2 = addRowButton(buttons, QStringLiteral("Button2"), QStringLiteral("彻底删除"));
    Button3 = addRowButton(buttons, QStringLiteral("Button3"), QStringLiteral("清空回收站"));
    Button4 = addRowButton(buttons, QStringLiteral("Button4"), QStringLiteral("关闭"));
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(Grid);
    layout->addLayout(buttons);

    connect(Button1, &QPushButton::clicked, this, &TRecycleBinForm::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TRecycleBinForm::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TRecycleBinForm::Button3Click);
    connect(Button4, &QPushButton::clicked, this, &QDialog::close);
    runAction(this, [this] { LoadItems(); });
}

// Reads the items before touching the grid, so a failed read leaves the old rows in place. Going
// through zero rows drops the old cells, and the selection with them, so after each reload the
// user has to select again.
void TRecycleBinForm::LoadItems()
{
    const std::vector<recycleBin::Item> items = recycleBin::items(m_data);
    Grid->setRowCount(0);
    Grid->setRowCount(int(items.size()));
    for (int row = 0; row < int(items.size()); ++row) {
        const recycleBin::Item &item = items[size_t(row)];
        const QString texts[] = {QString::number(item.id), item.code, item.unit, item.plant, item.deletedAt, item.deletedBy};
        for (int column = 0; column < int(std::size(texts)); ++column) {
            auto *cell = new QTableWidgetItem(texts[column]);
            // The first column shows the device's id, which is not the key the bin works with, so
            // the key travels unseen in the cell.
            cell->setData(Qt::UserRole, item.binId);
            Grid->setItem(row, column, cell);
        }
    }
}

// Leaves both arguments unchanged when it returns false. selectedRows() reports a row only when
// all its columns are selected. The cells read here exist because LoadItems fills every column of
// every row.
bool TRecycleBinForm::selected(qint64 &binId, QString &code) const
{
    const QModelIndexList rows = Grid->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return false;
    binId = Grid->item(rows.first().row(), 0)->data(Qt::UserRole).toLongLong();
    code = Grid->item(rows.first().row(), 1)->text();
    return true;
}

void TRecycleBinForm::refreshMainList()
{
    m_window.LoadDeviceList();
}

void TRecycleBinForm::Button1Click()
{
    runAction(this, [this] {
        qint64 binId = 0;
        QString code;
        if (!selected(binId, code))
            return;
        // False means the item was no longer in the bin, for example because it was restored
        // elsewhere after this grid was loaded. Both lists are reloaded in either case, so the
        // stale row disappears. The code was copied out of the grid beforehand, as LoadItems
        // destroys the cell it came from.
        const bool restored = recycleBin::restore(m_data, binId);
        LoadItems();
        refreshMainList();
        dialogs().message(this, restored ? QStringLiteral("设备(") + code + QStringLiteral(")已恢复到台账。")
                                         : QStringLiteral("该设备已不在回收站中；列表已刷新。"));
    });
}

void TRecycleBinForm::Button2Click()
{
    runAction(this, [this] {
        qint64 binId = 0;
        QString code;
        if (!selected(binId, code))
            return;
        // The code is joined with + instead of arg(), so a percent sign in it cannot be taken for
        // a marker.
        if (!dialogs().question(this, QStringLiteral("提示"),
                                QStringLiteral("你确定要彻底删除设备注册代码为(") + code
                                    + QStringLiteral(")的数据吗？彻底删除后不能恢复。")))
            return;
        // Uses the key read before the question, so what is erased is the item the question named.
        recycleBin::purge(m_data, binId);
        LoadItems();
    });
}

void TRecycleBinForm::Button3Click()
{
    runAction(this, [this] {
        if (Grid->rowCount() == 0)
            return;
        // The number is that of the rows shown, as of the last LoadItems.
        if (!dialogs().question(this, QStringLiteral("提示"),
                                QStringLiteral("你确定要清空回收站，彻底删除其中的 %1 台设备吗？彻底删除后不能恢复。")
                                    .arg(Grid->rowCount())))
            return;
        recycleBin::empty(m_data);
        LoadItems();
    });
}

/*
 * Shows the daily checks of one device: its open defects on top, the checks below, and the items
 * of the selected check under those. reload() reads checks and defects into m_checks and m_open
 * and fills the upper part; the constructor leaves the grids empty until it is called. A row of
 * ChecksGrid is the index into m_checks, which showItems() and PhotosClick() rely on, so list and
 * grid must be filled in the same order.
 */
#include "daily_checks_page.h"

#include "app_error.h"
#include "attachments.h"
#include "dialog_controls.h"
#include "dialogs.h"

#include <QColor>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>
#include <algorithm>

namespace {

QTableWidget *makeGrid(QWidget *parent, const QString &name, const QStringList &headers)
{
    auto *grid = new QTableWidget(0, int(headers.size()), parent);
    dialogControls::setUpListGrid(grid, headers);
    grid->setObjectName(name);
    grid->horizontalHeader()->setStretchLastSection(true);
    return grid;
}

// Any result other than 正常 counts as abnormal, an empty one included: two such items give “2 项异常”.
QString resultText(const dailyChecks::Check &check)
{
    const auto abnormal = std::count_if(check.items.begin(), check.items.end(),
                                        [](const dailyChecks::CheckItem &item) { return item.result != QStringLiteral("正常"); });
    return abnormal == 0 ? QStringLiteral("全部正常") : QStringLiteral("%1 项异常").arg(abnormal);
}

} // namespace

DailyChecksPage::DailyChecksPage(TData &data, qint64 deviceId, std::function<bool(const QUrl &)> &openInViewer, QWidget *parent)
    : QWidget(parent), m_data(data), m_deviceId(deviceId), m_openInViewer(openInViewer)
{
    OpenDefects = new QLabel(this);
    OpenDefects->setObjectName(QStringLiteral("OpenDefects"));
    OpenDefects->setWordWrap(true);
    OpenDefects->setTextInteractionFlags(Qt::TextSelectableByMouse);
    ChecksGrid = makeGrid(this, QStringLiteral("ChecksGrid"),
                          {QStringLiteral("检查时间"), QStringLiteral("驾驶员"), QStringLiteral("结果"), QStringLiteral("照片"),
                           QStringLiteral("手机地址")});
    CheckItemsGrid = makeGrid(this, QStringLiteral("CheckItemsGrid"),
                              {QStringLiteral("检查项目"), QStringLiteral("停用项"), QStringLiteral("结果"), QStringLiteral("说明")});
    PhotosButton = new QPushButton(QStringLiteral("查看照片"), this);
    PhotosButton->setObjectName(QStringLiteral("PhotosButton"));
    // Keeps Enter in a surrounding dialog from pressing this button.
    PhotosButton->setAutoDefault(false);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(PhotosButton);
    buttons->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(OpenDefects);
    layout->addWidget(ChecksGrid, 3);
    layout->addWidget(CheckItemsGrid, 2);
    layout->addLayout(buttons);
    connect(ChecksGrid, &QTableWidget::itemSelectionChanged, this, &DailyChecksPage::showItems);
    connect(PhotosButton, &QPushButton::clicked, this, &DailyChecksPage::PhotosClick);
    // The first press of a double click has already selected the row, so the handler finds its
    // check through the selection, as it does for the button.
    connect(ChecksGrid, &QTableWidget::doubleClicked, this, &DailyChecksPage::PhotosClick);
}

void DailyChecksPage::reload()
{
    // Replaced before the grid is touched, because changing the rows can alter the selection and
    // so run showItems(), which reads m_checks.
    m_checks = dailyChecks::checks(m_data, m_deviceId);
    ChecksGrid->setRowCount(int(m_checks.size()));
    for (int row = 0; row < int(m_checks.size()); ++row) {
        const dailyChecks::Check &check = m_checks[size_t(row)];
        // 2025-03-04T08:15:30 is shown as “2025-03-04 08:15”. replace() edits in place, so it
        // works on a copy of the constant text.
        const QStringList texts = {QString(check.checkedAt).replace(QLatin1Char('T'), QLatin1Char(' ')).left(16), check.driver,
                                   resultText(check), check.photos.empty() ? QString() : QString::number(check.photos.size()),
                                   check.address};
        for (int column = 0; column < texts.size(); ++column)
            ChecksGrid->setItem(row, column, new QTableWidgetItem(texts.at(column)));
    }
    ChecksGrid->resizeColumnsToContents();
    QStringList open;
    m_open = dailyChecks::openDefects(m_data, m_deviceId);
    for (const dailyChecks::Defect &defect : m_open)
        open << QStringLiteral("%1%2（%3）").arg(defect.item, defect.stops ? QStringLiteral("〔停用项〕") : QString(),
                                                defect.opened.left(16).replace(QLatin1Char('T'), QLatin1Char(' ')));
    OpenDefects->setText(open.isEmpty() ? QStringLiteral("没有未关闭的缺陷。")
                                        : QStringLiteral("未关闭的缺陷：") + open.join(QStringLiteral("；")));
    OpenDefects->setStyleSheet(open.isEmpty() ? QString() : QStringLiteral("color: #c00000;"));
    // A selection that survived the reload is left alone; it holds a row number, which may now
    // stand for another check.
    if (!m_checks.empty() && ChecksGrid->selectionModel()->selectedRows().isEmpty())
        ChecksGrid->selectRow(0);
    // Needed when the selection did not move: no signal comes then, yet the items behind the row
    // may be new.
    showItems();
}

void DailyChecksPage::showItems()
{
    const QModelIndexList rows = ChecksGrid->selectionModel()->selectedRows();
    const int row = rows.isEmpty() ? -1 : rows.constFirst().row();
    // Without a selected check the items of the former one are cleared away.
    if (row < 0 || row >= int(m_checks.size())) {
        CheckItemsGrid->setRowCount(0);
        return;
    }
    const std::vector<dailyChecks::CheckItem> &items = m_checks[size_t(row)].items;
    CheckItemsGrid->setRowCount(int(items.size()));
    for (int line = 0; line < int(items.size()); ++line) {
        const dailyChecks::CheckItem &item = items[size_t(line)];
        // Line breaks in the note become spaces, so that it stays on one line of the grid.
        const QStringList texts = {item.item, item.stops ? QStringLiteral("是") : QString(), item.result,
                                   QString(item.note).replace(QLatin1Char('\n'), QLatin1Char(' '))};
        for (int column = 0; column < texts.size(); ++column) {
            auto *cell = new QTableWidgetItem(texts.at(column));
            // Tested for each cell, so the whole line of an abnormal item turns red.
            if (item.result != QStringLiteral("正常"))
                cell->setForeground(QColor(0xc0, 0, 0));
            CheckItemsGrid->setItem(line, column, cell);
        }
    }
}

void DailyChecksPage::PhotosClick()
{
    runAction(this, [this] {
        const QModelIndexList rows = ChecksGrid->selectionModel()->selectedRows();
        if (rows.isEmpty()) {
            dialogs().message(this, QStringLiteral("请先选择一次日常检查。"));
            return;
        }
        // The reference points into m_checks, so that list must not be reloaded while the photos
        // are being opened.
        const dailyChecks::Check &check = m_checks.at(size_t(rows.constFirst().row()));
        if (check.photos.empty()) {
            dialogs().message(this, QStringLiteral("这次检查没有照片。"));
            return;
        }
        // The photos are ids; each is written out as a file and that copy is opened. The first one
        // the viewer refuses ends the loop with an error naming its path, and the photos after it
        // are not written.
        for (const qint64 photo : check.photos) {
            const QString path = attachments::writeCopy(m_data, photo);
            if (!m_openInViewer(QUrl::fromLocalFile(path)))
                throw AppError(QStringLiteral("没有能打开照片“%1”的程序，请安装图片查看程序。").arg(path));
        }
    });
}

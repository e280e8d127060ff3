/*
 * Shows one device's technical file as a modal window and lets the user edit it. The constructor
 * builds the header labels and tabs once; reload then reads the device, its records, attachments
 * and defects from the data module into those widgets. The click handlers work on the selected
 * row, using the entries or ids kept by the last reload, and after a stored change go through
 * afterChange, which announces it and reloads. Entries and grids are indexed by the kind's enum
 * value, so that value must match the kind's position in deviceFile::kinds().
 */
#include "device_file_form.h"

#include "app_error.h"
#include "attachments.h"
#include "catalogue.h"
#include "clock.h"
#include "daily_checks.h"
#include "daily_checks_page.h"
#include "data_module.h"
#include "date_text.h"
#include "device_file_print.h"
#include "device_query.h"
#include "dialogs.h"
#include "history_labels.h"
#include "due_status.h"
#include "history_form.h"
#include "program_settings.h"
#include "paths.h"
#include "record_dialog.h"
#include "report_render.h"
#include "report_template.h"

#include <QDesktopServices>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPageLayout>
#include <QPrinter>
#include <QPushButton>
#include <QTabWidget>
#include <QTableWidget>
#include <QUrl>
#include <QVBoxLayout>

namespace {

// Pairs of device column and caption, in display order. The column becomes the value label's
// object name, and fillHeader uses that name to look the value up. SYZT must stay in the list:
// fillHeader dereferences header("SYZT") without a null check, and StoppedForRepair is created
// only beside that field.
const char *const headerFields[][2] = {{"ID", "序号"},         {"SBSYDW", "使用单位"}, {"SBZCDB", "设备注册代码"},
                                       {"CNCLEDZH", "车辆牌照"}, {"JYZT", "检验状态"},  {"SYZT", "使用状态"}};

// Shared by the tabs, the bottom row and the small dialogs. The object name identifies the button;
// the layout places it, while the parent widget owns it.
QPushButton *button(QWidget *parent, QLayout *layout, const QString &name, const QString &caption)
{
    auto *result = new QPushButton(caption, parent);
    result->setObjectName(name);
    // Push buttons in a QDialog are auto-default unless told otherwise, so Enter could press one
    // the user never aimed at. CloseDefectClick marks its own default button explicitly.
    result->setAutoDefault(false);
    layout->addWidget(result);
    return result;
}

// Cells are read-only and selection is a single whole row, which is what lets selectedRowOf answer
// with one row number. Sorting stays off, so a row number is also the position in the list the
// grid was filled from; turning sorting on would break selectedEntry.
QTableWidget *makeGrid(QWidget *parent, const QString &name, const QStringList &headers)
{
    auto *grid = new QTableWidget(0, int(headers.size()), parent);
    grid->setObjectName(name);
    grid->setHorizontalHeaderLabels(headers);
    grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    grid->setWordWrap(false);
    grid->verticalHeader()->hide();
    grid->horizontalHeader()->setStretchLastSection(true);
    return grid;
}

// Gives -1 when nothing is selected, so callers have to test the result before they index with it.
int selectedRowOf(const QTableWidget *grid)
{
    const QModelIndexList rows = grid->selectionModel()->selectedRows();
    return rows.isEmpty() ? -1 : rows.constFirst().row();
}

// Finds the caption of the record an attachment belongs to by comparing table names. Daily checks
// are not matched through kinds() but by their own table name, and whatever is left, such as the
// empty table name passed by AddAttachmentClick, counts as the device's own.
QString ownerText(const attachments::Attachment &attachment)
{
    for (const deviceFile::KindInfo &kind : deviceFile::kinds()) {
        if (kind.table == attachment.recordTable)
            return kind.caption;
    }
    if (attachment.recordTable == QLatin1String("daily_checks"))
        return QStringLiteral("日常检查");
    return QStringLiteral("设备");
}

} // namespace


// Widgets come first and data last: reload fills labels and grids through pointers set here, so it
// must stay the final step. openInViewer starts as the desktop's opener and can be replaced after
// construction.
TDeviceFileForm::TDeviceFileForm(TData &data, QWidget *parent, qint64 deviceId)
    : QDialog(parent), openInViewer([](const QUrl &url) { return QDesktopServices::openUrl(url); }), m_data(data),
      m_deviceId(deviceId)
{
    setObjectName(QStringLiteral("DeviceFileForm"));
    setWindowTitle(QStringLiteral("设备安全技术档案"));
    // The window deletes itself once closed, so it has to be created with new and not used after
    // closing.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(true);
    resize(900, 600);
    auto *layout = new QVBoxLayout(this);
    auto *headerGrid = new QGridLayout();
    layout->addLayout(headerGrid);
    int place = 0;
    // Three fields to a row, each taking a caption column and a value column. The fifth field,
    // JYZT, has place 4: row 4 / 3 = 1, caption in column (4 % 3) * 2 = 2, value in column 3.
    for (const auto &[name, caption] : headerFields) {
        auto *label = new QLabel(QString::fromUtf8(caption) + QStringLiteral("："), this);
        auto *value = new QLabel(this);
        value->setObjectName(QLatin1String(name));
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        headerGrid->addWidget(label, place / 3, (place % 3) * 2);
        // The use status shares its cell with the repair warning. The warning gets the stretch, so
        // it takes the spare width and the status stays next to its caption.
        if (qstrcmp(name, "SYZT") == 0) {
            StoppedForRepair = new QLabel(this);
            StoppedForRepair->setObjectName(QStringLiteral("StoppedForRepair"));
            StoppedForRepair->setTextInteractionFlags(Qt::TextSelectableByMouse);
            StoppedForRepair->setStyleSheet(QStringLiteral("color: #c00000; font-weight: bold;"));
            auto *cell = new QHBoxLayout();
            cell->addWidget(value);
            cell->addWidget(StoppedForRepair, 1);
            headerGrid->addLayout(cell, place / 3, (place % 3) * 2 + 1);
        } else {
            headerGrid->addWidget(value, place / 3, (place % 3) * 2 + 1);
        }
        m_headers.push_back(value);
        ++place;
    }
    Pages = new QTabWidget(this);
    Pages->setObjectName(QStringLiteral("Pages"));
    layout->addWidget(Pages);
    // Sized before the first fillGrid, which indexes this vector by kind without growing it.
    m_entries.resize(deviceFile::kinds().size());
    for (const deviceFile::KindInfo &kind : deviceFile::kinds())
        Pages->addTab(recordPage(kind), kind.caption);
    // The page takes openInViewer by reference, so a viewer replaced later on this form is the one
    // the page's photos use too. It must exist before reload, which calls it and then reads its
    // open defects.
    DailyChecks = new DailyChecksPage(m_data, m_deviceId, openInViewer, this);
    Pages->addTab(DailyChecks, QStringLiteral("日常检查"));
    Pages->addTab(attachmentPage(), QStringLiteral("附件"));
    auto *bottom = new QHBoxLayout();
    layout->addLayout(bottom);
    bottom->addStretch();
    connect(button(this, bottom, QStringLiteral("HistoryButton"), QStringLiteral("修改记录")), &QPushButton::clicked,
            this, &TDeviceFileForm::HistoryClick);
    connect(button(this, bottom, QStringLiteral("PrintFileButton"), QStringLiteral("打印档案")), &QPushButton::clicked,
            this, &TDeviceFileForm::PrintFileClick);
    connect(button(this, bottom, QStringLiteral("CloseButton"), QStringLiteral("关闭")), &QPushButton::clicked, this,
            &QDialog::close);
    reload();
}

// Called after a stored change. The signal goes out before the reload, so listeners have been told
// even if reload throws, for instance because the device has left the ledger. The reload replaces
// m_entries, so a reference into it must not be held across this call; selectedEntry hands out a
// copy for that reason.
void TDeviceFileForm::afterChange()
{
    emit deviceChanged(m_deviceId);
    reload();
}

// Builds the tab of one kind from its description: a column per field, the common buttons, and
// extra ones for three of the kinds. Button names start with the table name, which keeps them
// distinct between tabs.
QWidget *TDeviceFileForm::recordPage(const deviceFile::KindInfo &kind)
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    QStringList headers;
    for (const deviceFile::Field &field : kind.fields)
        headers << field.label;
    QTableWidget *grid = makeGrid(page, kind.table + QStringLiteral("Grid"), headers);
    // Appended in the order the constructor walks kinds(), and later fetched by enum value through
    // grid(kind). Calling this in another order would fill the wrong tabs.
    m_grids.push_back(grid);
    // MissingMonths exists only on this tab, yet fillHeader writes to it on each reload, so
    // kinds() has to contain SelfCheck.
    if (kind.kind == deviceFile::Kind::SelfCheck) {
        MissingMonths = new QLabel(page);
        MissingMonths->setObjectName(QStringLiteral("MissingMonths"));
        MissingMonths->setWordWrap(true);
        layout->addWidget(MissingMonths);
    }
    layout->addWidget(grid);
    auto *buttons = new QHBoxLayout();
    layout->addLayout(buttons);
    const QString prefix = kind.table;
    // The lambdas below keep this small copy of the kind, so they do not depend on the description
    // passed in.
    const deviceFile::Kind which = kind.kind;
    connect(button(page, buttons, prefix + QStringLiteral("Add"), QStringLiteral("添加")), &QPushButton::clicked, this,
            [this, which] { AddClick(which); });
    connect(button(page, buttons, prefix + QStringLiteral("Modify"), QStringLiteral("修改")), &QPushButton::clicked, this,
            [this, which] { ModifyClick(which); });
    connect(button(page, buttons, prefix + QStringLiteral("Delete"), QStringLiteral("删除")), &QPushButton::clicked, this,
            [this, which] { DeleteClick(which); });
    connect(button(page, buttons, prefix + QStringLiteral("Attach"), QStringLiteral("添加附件")), &QPushButton::clicked,
            this, [this, which] { AttachToRecordClick(which); });
    if (which == deviceFile::Kind::SelfCheck)
        connect(button(page, buttons, QStringLiteral("ChecklistButton"), QStringLiteral("检查项目…")),
                &QPushButton::clicked, this, &TDeviceFileForm::ChecklistClick);
    if (which == deviceFile::Kind::Maintenance)
        connect(button(page, buttons, QStringLiteral("CloseDefectButton"), QStringLiteral("关闭缺陷")), &QPushButton::clicked,
                this, &TDeviceFileForm::CloseDefectClick);
    if (which == deviceFile::Kind::Status)
        connect(button(page, buttons, QStringLiteral("PrintStatusButton"), QStringLiteral("打印登记表")),
                &QPushButton::clicked, this, &TDeviceFileForm::PrintStatusClick);
    buttons->addStretch();
    connect(grid, &QTableWidget::doubleClicked, this, [this, which] { ModifyClick(which); });
    return page;
}

QWidget *TDeviceFileForm::attachmentPage()
{
    auto *page = new QWidget(this);
    auto *layout = new QVBoxLayout(page);
    QStringList headers;
    // These columns must stay in the same order as the texts that fillAttachments builds: name,
    // type, size, owning record, date added.
    for (const char *column : {"mc", "lx", "dx", "jllx", "tjrq"})
        headers << history::columnCaption(QStringLiteral("fj"), QLatin1String(column));
    AttachmentGrid = makeGrid(page, QStringLiteral("AttachmentGrid"), headers);
    layout->addWidget(AttachmentGrid);
    auto *buttons = new QHBoxLayout();
    layout->addLayout(buttons);
    connect(button(page, buttons, QStringLiteral("AttachmentAdd"), QStringLiteral("添加附件")), &QPushButton::clicked,
            this, &TDeviceFileForm::AddAttachmentClick);
    connect(button(page, buttons, QStringLiteral("AttachmentOpen"), QStringLiteral("打开")), &QPushButton::clicked, this,
            &TDeviceFileForm::OpenAttachmentClick);
    connect(button(page, buttons, QStringLiteral("AttachmentDelete"), QStringLiteral("删除")), &QPushButton::clicked,
            this, &TDeviceFileForm::DeleteAttachmentClick);
    buttons->addStretch();
    connect(AttachmentGrid, &QTableWidget::doubleClicked, this, &TDeviceFileForm::OpenAttachmentClick);
    return page;
}

// Looks a value label up by its column name and gives null for a name that headerFields does not
// hold.
QLabel *TDeviceFileForm::header(const QString &name) const
{
    for (QLabel *label : m_headers) {
        if (label->objectName() == name)
            return label;
    }
    return nullptr;
}

// The device is located first, so if it is gone the exception leaves the grids and labels as they
// were. The header comes last because its repair warning reads the open defects that
// DailyChecks->reload() has just fetched; swapping the two would show the defects of the previous
// reload.
void TDeviceFileForm::reload()
{
    DeviceQuery query(m_data);
    query.locate(m_deviceId);
    m_device = query.current();
    for (const deviceFile::KindInfo &kind : deviceFile::kinds())
        fillGrid(kind.kind);
    fillAttachments();
    DailyChecks->reload();
    fillHeader();
}

// Most labels copy a device column. The inspection status is worked out from the next inspection
// date, today and the configured warning period, and the use status is asked from the device
// file's records.
void TDeviceFileForm::fillHeader()
{
    for (QLabel *label : m_headers) {
        const QString name = label->objectName();
        if (name == QLatin1String("JYZT")) {
            const InspectionStatus due = inspectionStatus(m_device.text(QStringLiteral("XCJYRQ")), dateText::todayDate(),
                                                          ProgramSettings(m_data).dueWarningDays());
            label->setText(due.text);
            // The same label is reused on each reload, so the empty style is needed to remove a
            // colour left from an earlier state.
            label->setStyleSheet(due.kind == InspectionStatus::Overdue   ? QStringLiteral("color: #c00000; font-weight: bold;")
                                 : due.kind == InspectionStatus::DueSoon ? QStringLiteral("color: #b06000; font-weight: bold;")
                                                                                : QString());
        }
        else if (name == QLatin1String("SYZT"))
            label->setText(deviceFile::currentStatus(m_data, m_deviceId));
        else
            label->setText(m_device.text(name));
    }
    // Anything other than the in-use status is shown in red, an empty status included.
    const QString status = header(QStringLiteral("SYZT"))->text();
    header(QStringLiteral("SYZT"))->setStyleSheet(status == deviceFile::inUse ? QString()
                                                                                 : QStringLiteral("color: #c00000; font-weight: bold;"));
    QStringList stops, details;
    // The label names an item once, while the tooltip keeps a line for each stopping defect. Two
    // stopping defects of one item therefore give one name and two lines. Defects that do not stop
    // the device are left to the daily checks tab.
    for (const dailyChecks::Defect &defect : DailyChecks->openDefects()) {
        if (!defect.stops)
            continue;
        if (!stops.contains(defect.item))
            stops << defect.item;
        // The opening time is copied because replace edits in place; a time such as
        // 2024-05-01T08:30:15 becomes 2024-05-01 08:30. The arg call with several arguments fills
        // the places in one pass, so a %1 typed in a note stays plain text.
        details << QStringLiteral("%1（%2）%3").arg(defect.item, QString(defect.opened).replace(QLatin1Char('T'), QLatin1Char(' ')).left(16),
                                                   defect.note.left(100));
    }
    StoppedForRepair->setText(stops.isEmpty() ? QString() : dailyChecks::stoppedForRepair + QStringLiteral("：") + stops.join(QStringLiteral("、")));
    StoppedForRepair->setToolTip(details.join(QLatin1Char('\n')));
    StoppedForRepair->setVisible(!stops.isEmpty());
    QStringList months;
    for (const QDate &month : deviceFile::monthsWithoutMonthlyCheck(m_data, m_deviceId, dateText::todayDate()))
        months << month.toString(QStringLiteral("yyyy年M月"));
    MissingMonths->setText(months.isEmpty() ? QStringLiteral("过去一年每月都有月度检查记录。")
                                            : QStringLiteral("过去一年缺少月度检查记录的月份：") + months.join(QStringLiteral("、")));
}

// The entries are kept in m_entries in the same order as the rows, so selectedEntry can turn a row
// number back into a record. Cells hold shortened, formatted text; editing starts from the kept
// entry, not from the cell.
void TDeviceFileForm::fillGrid(deviceFile::Kind kind)
{
    const deviceFile::KindInfo &info = deviceFile::info(kind);
    std::vector<deviceFile::Entry> &entries = m_entries[size_t(kind)];
    entries = deviceFile::records(m_data, kind, m_deviceId);
    QTableWidget *table = grid(kind);
    table->setRowCount(int(entries.size()));
    for (int row = 0; row < int(entries.size()); ++row) {
        for (int column = 0; column < int(info.fields.size()); ++column) {
            // One line per cell: a long text shows its start.
            const deviceFile::Field &field = info.fields[size_t(column)];
            QString text = entries[size_t(row)].values.value(field.column);
            if (field.type == deviceFile::FieldType::Money)
                text = deviceFile::moneyText(text);
            text.replace(QLatin1Char('\n'), QLatin1Char(' '));
            table->setItem(row, column, new QTableWidgetItem(text.left(200)));
        }
    }
}

void TDeviceFileForm::fillAttachments()
{
    const std::vector<attachments::Attachment> list = attachments::list(m_data, m_deviceId);
    AttachmentGrid->setRowCount(int(list.size()));
    for (int row = 0; row < int(list.size()); ++row) {
        const attachments::Attachment &attachment = list[size_t(row)];
        // The size is rounded up to whole KB: 1 byte gives (1 + 1023) / 1024 = 1, 1024 bytes still
        // give 1, and 1025 give 2. Only an empty file shows 0.
        const QStringList texts = {attachment.name, attachment.type, QStringLiteral("%1 KB").arg((attachment.size + 1023) / 1024),
                                   ownerText(attachment), attachment.added};
        for (int column = 0; column < texts.size(); ++column) {
            auto *item = new QTableWidgetItem(texts.at(column));
            // The id travels with the cells because the attachment list itself is not kept.
            // Opening and deleting read it back from column 0.
            item->setData(Qt::UserRole, attachment.id);
            AttachmentGrid->setItem(row, column, item);
        }
    }
}

// Copies the entry out, so the caller's record survives a reload. When it returns false the user
// has already been told, and the caller just returns.
bool TDeviceFileForm::selectedEntry(deviceFile::Kind kind, deviceFile::Entry &entry)
{
    const int row = selectedRowOf(grid(kind));
    if (row < 0 || row >= int(m_entries[size_t(kind)].size())) {
        dialogs().message(this, QStringLiteral("请先选择一条%1。").arg(deviceFile::info(kind).caption));
        return false;
    }
    entry = m_entries[size_t(kind)][size_t(row)];
    return true;
}

// Serves both adding and modifying: an entry id of 0 means a new record. Only self-checks carry
// items, read from the stored record when there is one and otherwise taken from the current
// checklist template with each item set to normal.
void TDeviceFileForm::openRecord(deviceFile::Kind kind, const deviceFile::Entry &entry)
{
    std::vector<deviceFile::CheckItem> items;
    if (kind == deviceFile::Kind::SelfCheck) {
        if (entry.id) {
            items = deviceFile::checkItems(m_data, entry.id);
        } else {
            for (const QString &item : deviceFile::checklistTemplate(m_data))
                items.push_back({item, deviceFile::itemNormal, QString()});
        }
    }
    // Read before the dialog can store anything; afterStatusSaved needs the old status to tell
    // whether the device has just returned to use.
    const QString before = deviceFile::currentStatus(m_data, m_deviceId);
    auto *dialog = new TRecordDialog(m_data, this, kind, m_deviceId, entry, items, [this, kind, before](qint64) {
        runAction(this, [this, kind, before] {
            // The reload has to precede the reminder, which takes the next inspection date from
            // m_device.
            afterChange();
            if (kind == deviceFile::Kind::Status)
                afterStatusSaved(before);
        });
    });
    // A new inspection's next date as the registration form proposes it, from the variety's period.
    if (kind == deviceFile::Kind::Inspection && entry.id == 0)
        dialog->proposeNextInspection(ProgramSettings(m_data).inspectionMonths(m_device.text(QStringLiteral("SBBZ"))));
    dialogs().showModal(dialog);
}

// Prefills a new entry with today's date and, for some kinds, with values from the device. Nothing
// is stored here; the id stays 0 and openRecord shows the entry in the dialog.
void TDeviceFileForm::AddClick(deviceFile::Kind kind)
{
    runAction(this, [this, kind] {
        deviceFile::Entry entry;
        const QString today = dateText::today();
        const deviceFile::KindInfo &info = deviceFile::info(kind);
        entry.values.insert(info.dateColumn, today);
        if (kind == deviceFile::Kind::Maintenance)
            entry.values.insert(QStringLiteral("DW"), m_device.text(QStringLiteral("WXBYDW")));
        if (kind == deviceFile::Kind::Inspection) {
            // The unit of the device's last inspection, or the first one offered, with its code.
            const std::vector<catalogue::InspectionBody> &bodies = catalogue::inspectionBodies();
            catalogue::InspectionBody body{m_device.text(QStringLiteral("JYDW")), {}};
            // The device keeps the unit's name, and the code is looked up from it. A name without
            // a code gives way to the first unit in the catalogue.
            body.code = catalogue::inspectionBodyCode(body.name);
            if (body.code.isEmpty() && !bodies.empty())
                body = bodies.front();
            // Name and code go in together or not at all. With an unknown name and an empty
            // catalogue both fields stay blank, so a name never appears with another unit's code.
            if (!body.code.isEmpty()) {
                entry.values.insert(QStringLiteral("JYDW"), body.name);
                entry.values.insert(QStringLiteral("JYDWDM"), body.code);
            }
        }
        openRecord(kind, entry);
    });
}

void TDeviceFileForm::ModifyClick(deviceFile::Kind kind)
{
    runAction(this, [this, kind] {
        deviceFile::Entry entry;
        if (selectedEntry(kind, entry))
            openRecord(kind, entry);
    });
}

// Asks first, naming the record's date and kind, since its attachments go with it.
void TDeviceFileForm::DeleteClick(deviceFile::Kind kind)
{
    runAction(this, [this, kind] {
        deviceFile::Entry entry;
        if (!selectedEntry(kind, entry))
            return;
        const deviceFile::KindInfo &info = deviceFile::info(kind);
        if (!dialogs().question(this, QStringLiteral("提示"),
                                QStringLiteral("你确定要删除%1日的这条%2吗？它的附件也一并删除。")
                                    .arg(entry.values.value(info.dateColumn), info.caption)))
            return;
        const bool deleted = deviceFile::deleteRecord(m_data, kind, m_deviceId, entry.id);
        // Refreshed even when nothing was deleted: the record was then already gone from the
        // ledger, and the row on screen is out of date. The message comes after the refresh it
        // mentions.
        afterChange();
        if (!deleted)
            dialogs().message(this, QStringLiteral("这条记录已不在台账中，可能已被删除；档案已刷新。"));
    });
}

// Reminds the user of the self-check due before a device goes back into use. Both statuses are the
// device's current one, not that of the edited record, so saving a record that leaves the current
// status unchanged brings no message.
void TDeviceFileForm::afterStatusSaved(const QString &before)
{
    const QString now = deviceFile::currentStatus(m_data, m_deviceId);
    // Only a change from another status to in use goes on. In use before, or not in use now, ends
    // here.
    if (before == deviceFile::inUse || now != deviceFile::inUse)
        return;
    QString text = QStringLiteral("设备重新投入使用前，应进行一次自行检查并做好记录。");
    const InspectionStatus inspection =
        inspectionStatus(m_device.text(QStringLiteral("XCJYRQ")), dateText::todayDate(), defaultWarningDays);
    if (inspection.kind == InspectionStatus::Overdue)
        text += QStringLiteral("\n该设备的定期检验已超期（下次检验日期：%1），须经定期检验合格后方可使用。")
                    .arg(m_device.text(QStringLiteral("XCJYRQ")));
    dialogs().message(this, text);
}

// Edits the checklist copied into new self-checks. The template is read and stored without a
// device id, so neither afterChange nor a reload follows; openRecord reads it again for the next
// new check. Existing checks keep the items stored with them.
void TDeviceFileForm::ChecklistClick()
{
    runAction(this, [this] {
        auto *dialog = new QDialog(this);
        dialog->setObjectName(QStringLiteral("ChecklistDialog"));
        dialog->setWindowTitle(QStringLiteral("自行检查项目"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        auto *layout = new QVBoxLayout(dialog);
        layout->addWidget(new QLabel(QStringLiteral("每行一个检查项目，按此顺序列入新的自行检查记录："), dialog));
        auto *items = new QTableWidget(0, 1, dialog);
        items->setObjectName(QStringLiteral("ChecklistItems"));
        items->horizontalHeader()->hide();
        items->horizontalHeader()->setStretchLastSection(true);
        const QStringList current = deviceFile::checklistTemplate(m_data);
        // Five blank rows are left for additions, so a list of 12 items shows 17 rows. To add more
        // than five, the user saves and opens the dialog again.
        items->setRowCount(int(current.size()) + 5);
        for (int row = 0; row < int(current.size()); ++row)
            items->setItem(row, 0, new QTableWidgetItem(current.at(row)));
        layout->addWidget(items);
        auto *buttons = new QHBoxLayout();
        layout->addLayout(buttons);
        buttons->addStretch();
        QPushButton *save = button(dialog, buttons, QStringLiteral("SaveButton"), QStringLiteral("保存"));
        connect(save, &QPushButton::clicked, dialog, [this, dialog, items] {
            runAction(dialog, [this, dialog, items] {
                QStringList kept;
                for (int row = 0; row < items->rowCount(); ++row)
                    kept << (items->item(row, 0) ? items->item(row, 0)->text() : QString());
                deviceFile::setChecklistTemplate(m_data, kept);
                // Closed only after the template is stored; if storing throws, the dialog stays
                // open with what was typed.
                dialog->close();
            });
        });
        dialogs().showModal(dialog);
    });
}

// Ties open defects to the maintenance record selected in the grid. That record must be chosen
// first, because its id is stored with the closing.
void TDeviceFileForm::CloseDefectClick()
{
    runAction(this, [this] {
        deviceFile::Entry repair;
        if (!selectedEntry(deviceFile::Kind::Maintenance, repair))
            return;
        // Read from the data again, not from the daily checks page, whose list dates from the last
        // reload.
        const std::vector<dailyChecks::Defect> open = dailyChecks::openDefects(m_data, m_deviceId);
        if (open.empty()) {
            dialogs().message(this, QStringLiteral("该设备没有未关闭的缺陷。"));
            return;
        }
        auto *dialog = new QDialog(this);
        dialog->setObjectName(QStringLiteral("CloseDefectDialog"));
        dialog->setWindowTitle(QStringLiteral("关闭缺陷"));
        dialog->setAttribute(Qt::WA_DeleteOnClose);
        auto *layout = new QVBoxLayout(dialog);
        layout->addWidget(new QLabel(QStringLiteral("勾选这条%1日的维护保养/维修记录修复的缺陷：").arg(repair.values.value(deviceFile::info(deviceFile::Kind::Maintenance).dateColumn)),
                                     dialog));
        auto *list = new QListWidget(dialog);
        list->setObjectName(QStringLiteral("DefectList"));
        for (const dailyChecks::Defect &defect : open) {
            auto *item = new QListWidgetItem(QStringLiteral("%1%2 — %3 %4").arg(defect.item, defect.stops ? QStringLiteral("〔停用项〕") : QString(),
                                                                           QString(defect.opened).replace(QLatin1Char('T'), QLatin1Char(' ')).left(16),
                                                                           defect.note.left(100)),
                                             list);
            item->setFlags(Qt::ItemIsUserCheckable | Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            // A single open defect is ticked in advance; with two or more the user has to pick.
            item->setCheckState(open.size() == 1 ? Qt::Checked : Qt::Unchecked);
            item->setData(Qt::UserRole, defect.id);
        }
        layout->addWidget(list);
        auto *buttons = new QHBoxLayout();
        layout->addLayout(buttons);
        buttons->addStretch();
        QPushButton *closeSelected = button(dialog, buttons, QStringLiteral("CloseSelectedButton"), QStringLiteral("关闭所选缺陷"));
        closeSelected->setDefault(true);
        connect(button(dialog, buttons, QStringLiteral("CancelButton"), QStringLiteral("取消")), &QPushButton::clicked, dialog,
                &QDialog::close);
        // The handler takes its own copy of the id, as the local record does not outlive this
        // function.
        const qint64 repairId = repair.id;
        connect(closeSelected, &QPushButton::clicked, dialog, [this, dialog, list, repairId] {
            runAction(dialog, [this, dialog, list, repairId] {
                std::vector<qint64> chosen;
                for (int row = 0; row < list->count(); ++row) {
                    if (list->item(row)->checkState() == Qt::Checked)
                        chosen.push_back(list->item(row)->data(Qt::UserRole).toLongLong());
                }
                // Leaves the dialog open so the user can tick something and try again.
                if (chosen.empty()) {
                    dialogs().message(dialog, QStringLiteral("请勾选要关闭的缺陷。"));
                    return;
                }
                // Returns how many defects were really closed. If three were ticked and one had
                // been closed meanwhile, closed is 2 and the message below says so, after the
                // refresh. It belongs to this window because the dialog has been closed by then.
                const int closed = dailyChecks::closeDefects(m_data, m_deviceId, chosen, repairId, appClock::now());
                dialog->close();
                afterChange();
                if (closed < int(chosen.size()))
                    dialogs().message(this, QStringLiteral("所选缺陷中有已被关闭的；档案已刷新。"));
            });
        });
        dialogs().showModal(dialog);
    });
}

// Prints the registration sheet for the selected status record, combining the device as last
// reloaded with that record and today's date.
void TDeviceFileForm::PrintStatusClick()
{
    runAction(this, [this] {
        deviceFile::Entry change;
        if (!selectedEntry(deviceFile::Kind::Status, change))
            return;
        const report::Sheet sheet =
            report::readTemplate(deviceFilePrint::statusSheetTemplate(), deviceFilePrint::statusSheetFields());
        const Record record = deviceFilePrint::statusSheetRecord(m_device, change, dateText::today());
        const QString title = QStringLiteral("特种设备停用报废注销登记表");
        // The drawing function refers to the local sheet and record, so it may only be called
        // while printPreview is still running.
        dialogs().printPreview(this, title, report::pdfFileName(m_device, title), report::pageLayout(),
                               [&sheet, &record](QPrinter &printer) {
                                   report::render(sheet, record, report::Target::printer(printer));
                               });
    });
}

void TDeviceFileForm::HistoryClick()
{
    runAction(this, [this] { dialogs().showModal(new THistoryForm(m_data, m_deviceId, this)); });
}

// Prints the whole file. The records are read from the data at this moment, while the device's own
// fields come from the last reload.
void TDeviceFileForm::PrintFileClick()
{
    runAction(this, [this] {
        const report::Sheet sheet = report::readTemplate(paths::reportTemplate());
        const deviceFilePrint::Contents contents = deviceFilePrint::readContents(m_data, m_deviceId);
        // A copy, so that a reload while the preview is open cannot change the device being
        // printed.
        const Record device = m_device;
        const QString title = QStringLiteral("设备安全技术档案");
        dialogs().printPreview(this, title, report::pdfFileName(device, title), report::pageLayout(),
                               [&sheet, &device, &contents](QPrinter &printer) {
                                   deviceFilePrint::printFile(report::Target::printer(printer), sheet, device, contents);
                               });
    });
}

// An empty table name with id 0 attaches the file to the device itself; otherwise the two name the
// owning record. An empty path means no file was chosen, and nothing is stored or refreshed.
void TDeviceFileForm::addAttachment(const QString &recordTable, qint64 recordId)
{
    const QString path = dialogs().openFileName(this, QStringLiteral("扫描件和照片 (*.pdf *.jpg *.jpeg *.png)"));
    if (path.isEmpty())
        return;
    attachments::add(m_data, m_deviceId, recordTable, recordId, path);
    afterChange();
}

void TDeviceFileForm::AddAttachmentClick()
{
    runAction(this, [this] { addAttachment(QString(), 0); });
}

void TDeviceFileForm::AttachToRecordClick(deviceFile::Kind kind)
{
    runAction(this, [this, kind] {
        deviceFile::Entry entry;
        // With no record selected, the message has been shown and the file dialog does not open.
        if (selectedEntry(kind, entry))
            addAttachment(deviceFile::info(kind).table, entry.id);
    });
}

// The stored attachment is written out as a file first, since the viewer needs a local path. A
// viewer that reports failure becomes an AppError that names the path, so the user can still find
// the copy.
void TDeviceFileForm::OpenAttachmentClick()
{
    runAction(this, [this] {
        const int row = selectedRowOf(AttachmentGrid);
        if (row < 0) {
            dialogs().message(this, QStringLiteral("请先选择一个附件。"));
            return;
        }
        const QString path = attachments::writeCopy(m_data, AttachmentGrid->item(row, 0)->data(Qt::UserRole).toLongLong());
        if (!openInViewer(QUrl::fromLocalFile(path)))
            throw AppError(QStringLiteral("没有能打开附件“%1”的程序，请安装 PDF 或图片查看程序。").arg(path));
    });
}

void TDeviceFileForm::DeleteAttachmentClick()
{
    runAction(this, [this] {
        const int row = selectedRowOf(AttachmentGrid);
        if (row < 0) {
            dialogs().message(this, QStringLiteral("请先选择一个附件。"));
            return;
        }
        if (!dialogs().question(this, QStringLiteral("提示"),
                                QStringLiteral("你确定要删除附件“%1”吗？").arg(AttachmentGrid->item(row, 0)->text())))
            return;
        // The row is still the one the question named, as the grid is refilled only by afterChange
        // below.
        attachments::remove(m_data, m_deviceId, AttachmentGrid->item(row, 0)->data(Qt::UserRole).toLongLong());
        afterChange();
    });
}

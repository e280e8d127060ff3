/*
 * Builds the history dialog and turns its filter fields into a history::Filter. Button1Click
 * checks the fields, hands the filter to the HistoryModel that fills the grid, then puts the
 * number of matches in the label. Button2Click exports with the filter the model holds, so changed
 * fields count only after a new query. The constructor runs the first query itself, once the
 * widgets exist.
 */
#include "history_form.h"

#include "data_module.h"
#include "date_text.h"
#include "dialog_controls.h"
#include "dialogs.h"
#include "history.h"
#include "history_labels.h"
#include "history_model.h"
#include "schema.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

using dialogControls::addRowButton;

namespace {

// Both widgets start without a parent; the dialog takes them over when the row joins its layout at
// the end of the constructor.
QLineEdit *addFilterEdit(QHBoxLayout *row, const QString &name, const QString &caption, int width)
{
    auto *label = new QLabel(caption);
    auto *edit = new QLineEdit;
    edit->setObjectName(name);
    edit->setFixedWidth(width);
    label->setBuddy(edit);
    row->addWidget(label);
    row->addWidget(edit);
    return edit;
}

} // namespace

THistoryForm::THistoryForm(TData &data, std::optional<qint64> deviceId, QWidget *parent)
    : QDialog(parent), m_data(data)
{
    setObjectName(QStringLiteral("HistoryForm"));
    setWindowTitle(deviceId ? QStringLiteral("修改记录 - 序号 %1").arg(*deviceId) : QStringLiteral("修改记录"));
    setAttribute(Qt::WA_DeleteOnClose);
    resize(900, 560);

    auto *filters = new QHBoxLayout;
    DateFrom = addFilterEdit(filters, QStringLiteral("DateFrom"), QStringLiteral("日期从："), 90);
    DateTo = addFilterEdit(filters, QStringLiteral("DateTo"), QStringLiteral("到："), 90);
    DeviceId = addFilterEdit(filters, QStringLiteral("DeviceId"), QStringLiteral("设备序号："), 70);
    // Set before the query that ends the constructor, so the first page is already limited to this
    // device. Clearing the field and querying again lifts the limit.
    if (deviceId)
        DeviceId->setText(QString::number(*deviceId));
    auto *columnLabel = new QLabel(QStringLiteral("字段："));
    Column = new QComboBox;
    Column->setObjectName(QStringLiteral("Column"));
    // The query uses the item data, not the caption: an empty string here, the column name for the
    // items below. Being added first, this item is the initial choice.
    Column->addItem(QStringLiteral("（全部）"), QString());
    for (const QString &name : schema::allColumnNames())
        Column->addItem(history::columnCaption(QStringLiteral("tz"), name), name);
    columnLabel->setBuddy(Column);
    filters->addWidget(columnLabel);
    filters->addWidget(Column);
    auto *actionLabel = new QLabel(QStringLiteral("操作："));
    Action = new QComboBox;
    Action->setObjectName(QStringLiteral("Action"));
    Action->addItem(QStringLiteral("（全部）"), QString());
    for (const history::Action action : history::allActions())
        Action->addItem(history::caption(action), history::code(action));
    actionLabel->setBuddy(Action);
    filters->addWidget(actionLabel);
    filters->addWidget(Action);
    filters->addStretch();

    model = new HistoryModel(data, this);
    Grid = new QTableView;
    Grid->setObjectName(QStringLiteral("Grid"));
    Grid->setModel(model);
    Grid->setEditTriggers(QAbstractItemView::NoEditTriggers);
    Grid->setSelectionBehavior(QAbstractItemView::SelectRows);
    Grid->setWordWrap(false);
    Grid->verticalHeader()->hide();
    Grid->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    Grid->verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    Grid->horizontalHeader()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // One width per model column, in the order of the model's field table; both have ten entries.
    // They must follow setModel, as the header has no sections to size before it.
    const int widths[] = {140, 60, 70, 80, 160, 160, 80, 100, 70, 70};
    for (int i = 0; i < int(std::size(widths)); ++i)
        Grid->setColumnWidth(i, widths[i]);

    auto *buttons = new QHBoxLayout;
    Count = new QLabel;
    Count->setObjectName(QStringLiteral("Count"));
    buttons->addWidget(Count);
    buttons->addStretch();
    Button1 = addRowButton(buttons, QStringLiteral("Button1"), QStringLiteral("查询"));
    Button2 = addRowButton(buttons, QStringLiteral("Button2"), QStringLiteral("导出CSV"));
    Button3 = addRowButton(buttons, QStringLiteral("Button3"), QStringLiteral("关闭"));

    auto *layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(Grid);
    layout->addLayout(buttons);

    connect(Button1, &QPushButton::clicked, this, [this] { Button1Click(); });
    connect(Button2, &QPushButton::clicked, this, &THistoryForm::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &QDialog::close);
    Button1Click();
}

bool THistoryForm::Button1Click()
{
    history::Filter filter;
    // Pairs each edit with the filter member it fills, so both bounds pass the same check. A blank
    // edit leaves its member as constructed. The first unreadable one ends the query with the old
    // rows still shown, since the filter is local and has not reached the model.
    const std::pair<QLineEdit *, QDate *> dates[] = {{DateFrom, &filter.from}, {DateTo, &filter.to}};
    for (const auto &[edit, date] : dates) {
        if (edit->text().trimmed().isEmpty())
            continue;
        const std::optional<QDate> read = dateText::parse(edit->text());
        if (!read) {
            // The two-argument arg() replaces both markers in one pass, so a "%2" typed into the
            // field is shown as typed.
            dialogs().message(this, QStringLiteral("“%1”不是日期，请按 %2 的样子输入。").arg(edit->text(), dateText::today()));
            edit->setFocus();
            return false;
        }
        *date = *read;
    }
    if (!DeviceId->text().trimmed().isEmpty()) {
        bool ok = false;
        // Blanks around the number are dropped, so " 12 " gives 12, while "12a", "1.5" or a number
        // beyond 64 bits clears ok.
        const qint64 id = DeviceId->text().trimmed().toLongLong(&ok);
        if (!ok) {
            dialogs().message(this, QStringLiteral("设备序号“%1”不是整数。").arg(DeviceId->text()));
            DeviceId->setFocus();
            return false;
        }
        filter.deviceId = id;
    }
    filter.column = Column->currentData().toString();
    filter.action = Action->currentData().toString();
    // The model goes first: if setFilter raises, the label keeps the count that belongs to the
    // rows still shown.
    return runAction(this, [this, &filter] {
        model->setFilter(filter);
        Count->setText(QStringLiteral("共 %1 条").arg(history::count(m_data, filter)));
    });
}

void THistoryForm::Button2Click()
{
    runAction(this, [this] {
        const QString path = saveFileNameAsking(this, QStringLiteral("修改记录.csv"), QStringLiteral("CSV 文件 (*.csv)"),
                                                QStringLiteral("csv"));
        if (path.isEmpty())
            return;
        // Passes the model's filter rather than its rows, which are just the pages scrolled to so
        // far.
        const qint64 written = history::exportCsv(m_data, model->filter(), path);
        dialogs().message(this, QStringLiteral("已导出 %1 条修改记录。").arg(written));
    });
}

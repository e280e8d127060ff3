/*
 * Turns a list of operators into table cells, with row colours that depend on the certificate's
 * expiry. The rows, today's date and the warning window are replaced together by reload, and data
 * works out the expiry from them on every call. Unselected rows get their colour from the model's
 * brushes; for selected rows the delegate asks for ExpiryRole and darkens the highlight.
 */
#include "roster_model.h"

#include "schema.h"
#include "date_text.h"

#include <QBrush>
#include <QColor>

namespace {

// Tells only expired from not expired, so callers have to deal with Valid beforehand; data and the
// delegate both do.
QColor markColour(operators::Expiry expiry)
{
    return expiry == operators::Expiry::Expired ? QColor(255, 199, 199) : QColor(255, 230, 170);
}

QColor selectedMarkColour(operators::Expiry expiry)
{
    return expiry == operators::Expiry::Expired ? QColor(224, 128, 128) : QColor(232, 184, 88);
}

QString dateOrEmpty(const QDate &date)
{
    return date.isValid() ? dateText::format(date) : QString();
}

} // namespace

QString RosterModel::widestText(int column)
{
    // The texts stand in the order of the Column enum. A column added there without a text here
    // gets a null pointer, and so an empty sample.
    static const char *const widest[ColumnCount] = {
        "欧阳某某", "44010619800101123X", "N1", "44010619800101123X", "广州市某某区市场监督管理局", "2024/12/31",
        "2024/12/31", "2024/12/31", "广州某某机械设备有限公司", "020-12345678", "离职", "90天内到期", "99", "未设置"};
    return column >= 0 && column < ColumnCount ? QString::fromUtf8(widest[column]) : QString();
}

void RosterModel::reload(std::vector<operators::Operator> rows, const QDate &today, int windowDays)
{
    // All three members change inside the reset, so a view never paints new rows against the old
    // date. The reset also clears the selection, which the form restores.
    beginResetModel();
    m_rows = std::move(rows);
    m_today = today;
    m_windowDays = windowDays;
    endResetModel();
}

int RosterModel::rowCount(const QModelIndex &parent) const
{
    // A valid parent is a cell, and cells of a flat table have no children.
    return parent.isValid() ? 0 : int(m_rows.size());
}

int RosterModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant RosterModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= rowCount())
        return {};
    const operators::Operator &person = m_rows[size_t(index.row())];
    // Only those in service are warned of.
    const operators::Expiry expiry = person.status == operators::employed
                                         ? operators::expiryOf(person.expires, m_today, m_windowDays)
                                         : operators::Expiry::Valid;
    if (role == ExpiryRole)
        return int(expiry);
    if (role == Qt::BackgroundRole)
        return expiry == operators::Expiry::Valid ? QVariant() : QVariant(QBrush(markColour(expiry)));
    // Black text goes with the pale marks, so they stay readable under a dark theme whose normal
    // text is light.
    if (role == Qt::ForegroundRole)
        return expiry == operators::Expiry::Valid ? QVariant() : QVariant(QBrush(Qt::black));
    // The tooltip repeats the cell's text, which lets a cut-off cell be read in full.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case Name:
        return person.name;
    case IdNumber:
        return person.idNumber;
    case Item:
        return person.item;
    case CertificateNumber:
        return person.certificateNumber;
    case Authority:
        return person.authority;
    case Issued:
        return dateOrEmpty(person.issued);
    case Expires:
        return dateOrEmpty(person.expires);
    case Renewed:
        return dateOrEmpty(person.renewed);
    case Employer:
        return person.employer;
    case Phone:
        return person.phone;
    case Status:
        return person.status;
    case ExpiryState:
        return person.status == operators::employed ? operators::expiryText(person.expires, m_today, m_windowDays)
                                                    : QString();
    case Attachments:
        return person.attachmentCount > 0 ? QString::number(person.attachmentCount) : QString();
    case PinState:
        return person.pinSet ? QStringLiteral("已设置") : QStringLiteral("未设置");
    default:
        return {};
    }
}

QVariant RosterModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // The stored columns after id come before the worked-out ones.
    Q_ASSERT(table::operators().size() == size_t(ExpiryState) + 1);
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return {};
    if (section == ExpiryState)
        return QStringLiteral("证书状态");
    if (section == Attachments)
        return QStringLiteral("附件");
    if (section == PinState)
        return QStringLiteral("点检密码");
    // The added 1 skips the id: section 3, the certificate number, takes its label from entry 4.
    // Reordering the enum up to Status therefore means reordering the table's columns too.
    return table::operators()[size_t(section) + 1].labelText();
}

void ExpiryMarkDelegate::initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const
{
    // The base class fills the option first; called later, it could overwrite the palette set
    // below.
    QStyledItemDelegate::initStyleOption(option, index);
    const auto expiry = operators::Expiry(index.data(RosterModel::ExpiryRole).toInt());
    if (expiry == operators::Expiry::Valid)
        return;
    for (const QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive}) {
        option->palette.setColor(group, QPalette::Highlight, selectedMarkColour(expiry));
        option->palette.setColor(group, QPalette::HighlightedText, Qt::black);
    }
}

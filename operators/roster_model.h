#pragma once

#include "operators.h"

#include <QAbstractTableModel>
#include <QStyledItemDelegate>
#include <vector>

// The roster as the window lists it, one operator a row, marked by the
// certificate's expiry against today and the warning window.
class RosterModel : public QAbstractTableModel
{
    Q_OBJECT

public:
    using QAbstractTableModel::QAbstractTableModel;

    enum Column { Name, IdNumber, Item, CertificateNumber, Authority, Issued, Expires, Renewed, Employer, Phone,
                  Status, ExpiryState, Attachments, PinState, ColumnCount };
    // The expiry of the row, for the marking.
    static constexpr int ExpiryRole = Qt::UserRole + 1;

    // The widest text a column is expected to hold, from which the window
    // sizes it.
    static QString widestText(int column);

    void reload(std::vector<operators::Operator> rows, const QDate &today, int windowDays);
    const operators::Operator &at(int row) const { return m_rows[size_t(row)]; }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<operators::Operator> m_rows;
    QDate m_today;
    int m_windowDays = operators::defaultWarningDays;
};

// Keeps a marked row's colour when it is selected, a shade darker with dark
// text, so that the marking and the text stay readable.
class ExpiryMarkDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem *option, const QModelIndex &index) const override;
};

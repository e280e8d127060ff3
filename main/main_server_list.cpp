#include "main_form.h"

#include "data_module.h"
#include "device_list_model.h"
#include "dialogs.h"
#include "ledger.h"

#include <QApplication>
#include <QHash>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTableView>
#include <QTimer>

#include <algorithm>

// The list of a server ledger: other computers' changes are announced, so a
// stored device is put into the list alone instead of reading every row.

void TMainForm::LoadStoredDevice(qint64 id)
{
    // On the file another program may have written without a word: the
    // whole list is read, as it is after any search.
    if (!Data->isOnServer() || !ledger::isWholeList(m_listStatement)) {
        LoadDeviceList();
        return;
    }
    mergeStoredDevices({id});
}

void TMainForm::mergeStoredDevices(const QList<qint64> &ids)
{
    std::vector<DeviceQuery::Row> rows = Query1.rows();
    for (const qint64 id : ids) {
        std::vector<DeviceQuery::Row> stored = Query1.fetch(ledger::deviceStatement(id));
        const auto place = std::lower_bound(rows.begin(), rows.end(), id,
                                            [](const DeviceQuery::Row &row, qint64 wanted) { return row.id < wanted; });
        const bool listed = place != rows.end() && place->id == id;
        if (stored.empty() && listed)
            rows.erase(place);
        else if (!stored.empty() && listed)
            *place = std::move(stored.front());
        else if (!stored.empty())
            rows.insert(place, std::move(stored.front()));
    }
    listModel->reload(std::move(rows));
    StatusBar1->setText(QStringLiteral("设备总数：%1个").arg(Query1.recordCount()));
}

void TMainForm::ledgerChangedElsewhere(qint64 id)
{
    m_changedIds.insert(id);
    // Several changes in a row bring one refresh.
    if (!m_changesTimer) {
        m_changesTimer = new QTimer(this);
        m_changesTimer->setSingleShot(true);
        connect(m_changesTimer, &QTimer::timeout, this, &TMainForm::refreshAfterChangeElsewhere);
    }
    m_changesTimer->start(300);
}

void TMainForm::refreshAfterChangeElsewhere()
{
    // A window open on the list's current device reads it no more once it
    // is open, but the refresh waits for it: the list then does not move
    // under the user.
    if (QApplication::activeModalWidget()) {
        m_changesTimer->start(1000);
        return;
    }
    qint64 selected = 0;
    const bool hasSelection = selectedId(selected);
    QList<qint64> ticked;
    for (const int row : tickedRows())
        ticked << Query1.rows()[size_t(row)].id;
    // A few devices are read alone into the whole list; many, or a change
    // that names none, or a narrowed list, read the list again.
    const QList<qint64> changed(m_changedIds.cbegin(), m_changedIds.cend());
    m_changedIds.clear();
    const bool alone = ledger::isWholeList(m_listStatement) && changed.size() <= 100 && !changed.contains(0);
    runAction(this, [&] {
        if (alone)
            mergeStoredDevices(changed);
        else
            LoadDeviceList(m_listStatement);
    });
    QHash<qint64, int> rowOf;
    for (size_t row = 0; row < Query1.rows().size(); ++row)
        rowOf.insert(Query1.rows()[row].id, int(row));
    for (const qint64 id : ticked) {
        if (rowOf.contains(id))
            listModel->setTicked(rowOf.value(id), true);
    }
    if (hasSelection && rowOf.contains(selected))
        ListView1->selectionModel()->select(listModel->index(rowOf.value(selected), 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

#include "main_form.h"

#include "data_module.h"
#include "device_list_model.h"
#include "dialogs.h"
#include "ledger.h"

#include <QApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QTableView>
#include <QTimer>

#include <algorithm>

// The list of a server ledger: other computers' changes are announced, and
// the devices they name are read into the list alone.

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
    const MarkedDevices marked = markedDevices();
    const std::vector<qint64> changed(m_changedIds.cbegin(), m_changedIds.cend());
    m_changedIds.clear();
    runAction(this, [&] {
        listModel->reload([&] { Query1.changedElsewhere(changed); });
        m_listStatement = Query1.statement();
        showCounts();
        for (const qint64 id : changed)
            listChanged(id);
    });
    // Keys read again whole come beside the list.
    watchKeys();
    markAgain(marked);
}

TMainForm::MarkedDevices TMainForm::markedDevices() const
{
    MarkedDevices marked;
    marked.hasSelection = selectedId(marked.selected);
    for (const int row : tickedRows())
        marked.ticked.insert(Query1.idAt(row));
    return marked;
}

void TMainForm::markAgain(const MarkedDevices &marked)
{
    // The reload forgets the selection and the ticks: they follow their devices.
    if (!marked.ticked.empty()) {
        const std::vector<qint64> &shown = Query1.ids();
        for (size_t row = 0; row < shown.size(); ++row) {
            if (marked.ticked.count(shown[row]))
                listModel->setTicked(int(row), true);
        }
    }
    const int row = marked.hasSelection ? Query1.rowOf(marked.selected) : -1;
    if (row >= 0)
        ListView1->selectionModel()->select(listModel->index(row, 0),
                                            QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

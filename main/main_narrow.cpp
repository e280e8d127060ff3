/*
 * Narrows the device list to given devices under a yellow label, and tells registered followers
 * when the list changes. showDevices loads the statement and keeps a key of it in m_narrowedSql;
 * listChanged compares that key with the statement now shown and ends the narrowing once they
 * differ. An empty key means that the list is not narrowed.
 */
#include "main_form.h"

#include "dashboard_figures.h"
#include "data_module.h"
#include "dialogs.h"

#include <QLabel>
#include <QLineEdit>
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>

void TMainForm::showDevices(const std::vector<qint64> &ids, const QString &caption)
{
    const Statement statement = dashboard::devicesStatement(m_data, ids);
    LoadDeviceList(statement);
    // SQL plus first bound value identifies the narrowing: two narrowings may share the SQL text
    // and differ only in the value. listChanged must build its key the same way.
    m_narrowedSql = statement.sql + statement.values.value(0).toString();
    if (!NarrowLabel) {
        NarrowLabel = new QLabel(ListView1->parentWidget());
        NarrowLabel->setObjectName(QStringLiteral("NarrowLabel"));
        NarrowLabel->setContentsMargins(6, 2, 6, 2);
        NarrowLabel->setStyleSheet(QStringLiteral("QLabel { background: #fff3c4; color: #3a2a00; }"));
        if (auto *column = qobject_cast<QVBoxLayout *>(ListView1->parentWidget()->layout()))
            column->insertWidget(1, NarrowLabel);
        // Esc empties the filter box first, then shows the whole ledger again.
        auto *escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
        connect(escape, &QShortcut::activated, this, [this] {
            if (!FilterEdit->text().isEmpty())
                FilterEdit->clear();
            else if (!m_narrowedSql.isEmpty())
                runAction(this, [this] { LoadDeviceList(); });
        });
    }
    NarrowLabel->setText(QStringLiteral("只列出：%1（%2台）　按 Esc 列出全部设备").arg(caption).arg(ids.size()));
    NarrowLabel->show();
    raise();
    activateWindow();
}

const DeviceIndex &TMainForm::deviceKeys()
{
    // Pending keys are loaded first, so the caller does not get an index that still lacks them.
    if (Query1.keysPending())
        KeysLoaded();
    return Query1.index();
}

void TMainForm::whenListChanges(QObject *owner, const std::function<void(qint64 id)> &changed)
{
    m_listFollowers.emplace_back(owner, changed);
}

void TMainForm::listChanged(qint64 id)
{
    const Statement &shown = Query1.statement();
    if (!m_narrowedSql.isEmpty() && shown.sql + shown.values.value(0).toString() != m_narrowedSql)
        endNarrowing();
    // A negative ID still ends a stale narrowing above, but no follower is told.
    if (id < 0)
        return;
    // A follower may add or go while it is told: the list is walked by place.
    for (size_t i = 0; i < m_listFollowers.size(); ++i) {
        if (m_listFollowers[i].first) {
            // Called through a copy, because a follower added during the call may reallocate the
            // vector and destroy the stored function.
            const auto tell = m_listFollowers[i].second;
            tell(id);
        }
    }
    // Followers whose owner is gone are dropped only after the walk, so places do not shift during
    // it.
    m_listFollowers.erase(std::remove_if(m_listFollowers.begin(), m_listFollowers.end(),
                                         [](const auto &follower) { return follower.first.isNull(); }),
                          m_listFollowers.end());
}

void TMainForm::endNarrowing()
{
    m_narrowedSql.clear();
    if (NarrowLabel)
        NarrowLabel->hide();
}

/*
 * Saves an edited list of numbered rows by comparing it with what the table holds. write reads the
 * stored rows in their order, align turns the two lists into steps, and one pass over the steps
 * picks the order numbers before another carries them out as deletes, inserts and updates, each
 * with its history entry. The numbers come first because a single row without room renumbers the
 * whole list. Steps hold indexes into the stored and wanted rows, so neither list may change until
 * the last step is done.
 */
#include "device_file_rows.h"

#include "data_module.h"
#include "history.h"

#include <algorithm>

namespace deviceFile::rows {

namespace {

struct ListRow
{
    qint64 id = 0;
    qint64 order = 0;
    QStringList values;
};

// One step from the stored rows to the wanted ones: a row kept or rewritten
// (both), removed (stored only) or added (wanted only).
struct Step
{
    int stored = -1;
    int wanted = -1;
};

// The rows matched by their names in order (the longest common run); the
// unmatched rows between two matched ones are rewritten in place as far
// as they pair, so that an edited name is one change, not two.
std::vector<Step> align(const std::vector<ListRow> &stored, const std::vector<QStringList> &wanted)
{
    const size_t n = stored.size();
    const size_t m = wanted.size();
    const auto same = [&](size_t i, size_t j) { return stored[i].values.value(0) == wanted[j].value(0); };
    // common[i][j] is the length of the longest run of names shared by the stored rows from i on
    // and the wanted rows from j on. The extra row and column of zeros stand for a list that is
    // used up.
    std::vector<std::vector<int>> common(n + 1, std::vector<int>(m + 1, 0));
    for (size_t i = n; i-- > 0;) {
        for (size_t j = m; j-- > 0;)
            common[i][j] = same(i, j) ? common[i + 1][j + 1] + 1 : std::max(common[i + 1][j], common[i][j + 1]);
    }
    std::vector<Step> steps;
    std::vector<int> removed;
    std::vector<int> added;
    const auto pairGap = [&] {
        size_t k = 0;
        // With two rows removed and one added, the first removed row is rewritten as the added one
        // and the second is deleted.
        for (; k < removed.size() && k < added.size(); ++k)
            steps.push_back({removed[k], added[k]});
        for (size_t r = k; r < removed.size(); ++r)
            steps.push_back({removed[r], -1});
        for (size_t a = k; a < added.size(); ++a)
            steps.push_back({-1, added[a]});
        removed.clear();
        added.clear();
    };
    size_t i = 0;
    size_t j = 0;
    while (i < n || j < m) {
        if (i < n && j < m && same(i, j)) {
            pairGap();
            steps.push_back({int(i++), int(j++)});
        } else if (j == m || (i < n && common[i + 1][j] >= common[i][j + 1])) {
            removed.push_back(int(i++));
        } else {
            added.push_back(int(j++));
        }
    }
    pairGap();
    return steps;
}

} // namespace

void write(TData &data, const List &list, const std::vector<QStringList> &wanted)
{
    const QString owned = list.ownerColumn.isEmpty() ? QString() : QStringLiteral(" where %1 = ?").arg(list.ownerColumn);
    const QVariantList ownerBound = list.ownerColumn.isEmpty() ? QVariantList() : QVariantList{bind::id(list.owner)};
    std::vector<ListRow> stored;
    for (const Record &row : select(data, Statement(QStringLiteral("select ID, XH, ") + list.columns.join(QStringLiteral(", "))
                                                        + QStringLiteral(" from ") + list.table + owned
                                                        + QStringLiteral(" order by XH, ID"),
                                                    ownerBound))) {
        ListRow kept{row.value(QStringLiteral("ID")).toLongLong(), row.value(QStringLiteral("XH")).toLongLong(), {}};
        for (const QString &column : list.columns)
            kept.values << row.text(column);
        stored.push_back(std::move(kept));
    }
    const std::vector<Step> steps = align(stored, wanted);

    // The numbers that order the rows: a kept row keeps its own while the
    // order allows, a new one takes the next free number; else all anew.
    std::vector<qint64> orders(wanted.size());
    bool room = true;
    qint64 previous = 0;
    for (size_t s = 0; s < steps.size(); ++s) {
        const Step &step = steps[s];
        if (step.wanted < 0)
            continue;
        // A new row between kept rows numbered 1 and 5 gets 2, and nothing else is touched.
        // Between 1 and 2 its number 2 is not below the next kept one, so room fails. Kept rows
        // with equal numbers, or one below 1, fail the check against previous.
        qint64 order = previous + 1;
        if (step.stored >= 0) {
            order = stored[size_t(step.stored)].order;
        } else {
            for (size_t t = s + 1; t < steps.size(); ++t) {
                if (steps[t].wanted >= 0 && steps[t].stored >= 0) {
                    room = room && order < stored[size_t(steps[t].stored)].order;
                    break;
                }
            }
        }
        room = room && order > previous;
        orders[size_t(step.wanted)] = order;
        previous = order;
    }
    if (!room) {
        for (size_t w = 0; w < orders.size(); ++w)
            orders[w] = qint64(w) + 1;
    }

    const auto subject = [&list](qint64 id) { return history::Subject{list.table, QStringLiteral("ID"), id, list.deviceId}; };
    for (const Step &step : steps) {
        if (step.wanted < 0) {
            const qint64 id = stored[size_t(step.stored)].id;
            history::recordDelete(data, subject(id));
            data.ExecLedgerSql(Statement(QStringLiteral("delete from ") + list.table + QStringLiteral(" where ID = ?"),
                                         {bind::id(id)}));
            continue;
        }
        const QStringList &values = wanted[size_t(step.wanted)];
        const qint64 order = orders[size_t(step.wanted)];
        // Bound in the order of the placeholders: XH, the columns, then the added columns for an
        // insert or the ID for an update.
        QVariantList bound{order};
        for (int c = 0; c < list.columns.size(); ++c)
            bound << bind::text(values.value(c));
        if (step.stored < 0) {
            QStringList columns{QStringLiteral("XH")};
            columns << list.columns;
            // The owner column is written here if it is among list.added; without it the select
            // above would not find the new row under its owner.
            for (auto it = list.added.constBegin(); it != list.added.constEnd(); ++it) {
                columns << it.key();
                bound << it.value();
            }
            const qint64 id = data.ExecLedgerInsert(Statement(
                QStringLiteral("insert into ") + list.table + QStringLiteral(" (") + columns.join(QStringLiteral(", "))
                    + QStringLiteral(") values (?") + QStringLiteral(", ?").repeated(columns.size() - 1) + QStringLiteral(")"),
                bound));
            history::recordInsert(data, subject(id));
            continue;
        }
        const ListRow &row = stored[size_t(step.stored)];
        // A wanted row with fewer values than there are columns differs in length here and is
        // rewritten each time.
        if (row.order == order && row.values == values)
            continue;
        // Taken before the update, since afterwards the old values could no longer be read from
        // the row.
        const Record before = history::snapshot(data, subject(row.id));
        bound << bind::id(row.id);
        data.ExecLedgerSql(Statement(QStringLiteral("update ") + list.table + QStringLiteral(" set XH = ?, ")
                                         + list.columns.join(QStringLiteral(" = ?, ")) + QStringLiteral(" = ? where ID = ?"),
                                     bound));
        history::recordUpdate(data, subject(row.id), before);
    }
}

} // namespace deviceFile::rows

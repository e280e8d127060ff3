/*
 * Removes an operator's PIN with an entry in the history, tells whether a variety has checklist
 * rows of its own, and lists the catalogue's varieties grouped by category.
 */
#include "daily_check_admin.h"

#include "data_module.h"
#include "history.h"
#include "ledger.h"
#include "ledger_rows.h"

namespace dailyCheckAdmin {

void removePinInTransaction(TData &data, qint64 operatorId)
{
    const history::Subject subject{QStringLiteral("operator_pins"), QStringLiteral("operator_id"), operatorId, 0};
    // An operator without a PIN gets neither a history entry nor a delete.
    if (history::snapshot(data, subject).isEmpty())
        return;
    // A fixed text stands in for the old value, which keeps the hash out of the history.
    history::recordEntry(data, subject, history::Action::Delete, QStringLiteral("pin_hash"), QStringLiteral("（已设置）"), QVariant());
    data.ExecLedgerSql(Statement(QStringLiteral("delete from operator_pins where operator_id = ?"), {bind::id(operatorId)}));
}

bool hasOwnChecklist(TData &data, const QString &varietyCode)
{
    data.OpenLookupQuery(Statement(QStringLiteral("select count(*) as n from daily_checklist where variety = ?"),
                                   {bind::text(varietyCode)}));
    const bool own = data.Query1.current().value(QStringLiteral("n")).toLongLong() > 0;
    data.Query1.close();
    return own;
}

std::vector<catalogue::Entry> varieties(TData &data)
{
    // Read once and filtered in memory for each category; a nine-character code whose first six
    // have no category entry is left out.
    const std::vector<catalogue::Entry> all = ledger::readCatalogue(data);
    std::vector<catalogue::Entry> found;
    for (const catalogue::Entry &category : catalogue::categories(all)) {
        for (const catalogue::Entry &variety : catalogue::varieties(all, category.sbm))
            found.push_back(variety);
    }
    return found;
}

} // namespace dailyCheckAdmin

/*
 * Works out which devices belong in an inspection plan. period() turns a span and its number into
 * a first day, a last day and a title; devicesDue() reads the ID and due date of the devices and
 * keeps the IDs that match such a period.
 */
#include "inspection_plan.h"

#include "date_text.h"
#include "device_file.h"
#include "ledger_rows.h"

#include <QHash>
#include <algorithm>
#include <optional>

namespace inspectionPlan {

Period period(Span span, int year, int index)
{
    switch (span) {
    case Span::Month: {
        const QDate first(year, index, 1);
        return {first, first.addMonths(1).addDays(-1), QStringLiteral("%1年%2月").arg(year).arg(index)};
    }
    case Span::Quarter: {
        // Quarter 2 starts in month (2 - 1) * 3 + 1 = 4 and so runs from 1 April to 30 June.
        const QDate first(year, (index - 1) * 3 + 1, 1);
        return {first, first.addMonths(3).addDays(-1), QStringLiteral("%1年第%2季度").arg(year).arg(index)};
    }
    case Span::Year:
        break;
    }
    return {QDate(year, 1, 1), QDate(year, 12, 31), QStringLiteral("%1年").arg(year)};
}

std::vector<qint64> devicesDue(TData &data, const Period &period, const QDate &today)
{
    const QHash<qint64, QString> outOfUse = deviceFile::statusesOutOfUse(data);
    // For July with today 10 June, a device due 5 June counts as overdue and one due 20 June does
    // not. Once the period has begun, everything due before its first day counts.
    const QDate overdueBefore = std::min(period.first, today);
    std::vector<std::pair<QDate, qint64>> due;
    QHash<QString, std::optional<QDate>> read;
    ledger::readColumns(data, {QStringLiteral("ID"), QStringLiteral("XCJYRQ")}, [&](const QStringList &values) {
        // Each distinct text is parsed once and remembered, an unreadable one as an empty
        // optional.
        auto known = read.constFind(values.at(1));
        if (known == read.constEnd())
            known = read.insert(values.at(1), dateText::parse(values.at(1).trimmed()));
        const qint64 id = values.at(0).toLongLong();
        if (*known && **known <= period.last && (**known >= period.first || **known < overdueBefore)
            && !outOfUse.contains(id))
            due.emplace_back(**known, id);
        return true;
    });
    std::sort(due.begin(), due.end());
    std::vector<qint64> ids;
    ids.reserve(due.size());
    for (const auto &entry : due)
        ids.push_back(entry.second);
    return ids;
}

QStringList columns()
{
    return {QStringLiteral("SBSYDW"), QStringLiteral("SBZCDB"), QStringLiteral("CNCLEDZH"), QStringLiteral("SBMC"),
            QStringLiteral("DWNBBH"),  QStringLiteral("SBSYDD"), QStringLiteral("JYRQ"),     QStringLiteral("XCJYRQ"),
            QStringLiteral("JYDW")};
}

} // namespace inspectionPlan

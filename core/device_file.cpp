/*
 * Keeps a device's dated records of five kinds in step with its row in tz, the history and the
 * dashboard counts. The table descriptions become the field lists of kinds(), and these drive the
 * checks, the select lists and the order of bound values. A record added or modified passes
 * check() and normalised() before its transaction opens; once committed, recordGeneration moves
 * on, which makes the kept statuses stale. copyNewestToDevice carries the newest inspection into
 * tz, while keepInspectionInTransaction goes the other way, from the form's values to the record.
 * Statuses other than 在用 are kept as one set, which a second thread can read while single devices
 * are looked up directly.
 */
#include "device_file.h"

#include "app_error.h"
#include "attachments.h"
#include "dashboard_counts.h"
#include "data_module.h"
#include "date_text.h"
#include "device_checks.h"
#include "device_file_rows.h"
#include "history.h"
#include "table_statements.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <algorithm>
#include <atomic>
#include <future>

namespace deviceFile {

// These texts are data as well as labels: itemAbnormal decides a self-check's conclusion, and
// monthlyCheck and inUse are bound into queries. With a changed text, rows already stored would no
// longer match.
const QString itemNormal = QStringLiteral("正常");
const QString itemAbnormal = QStringLiteral("异常");
const QString monthlyCheck = QStringLiteral("月度检查");
const QString accident = QStringLiteral("事故");
const QString inUse = QStringLiteral("在用");
const QString stopped = QStringLiteral("停用");
const QString scrapped = QStringLiteral("报废");
const QString cancelled = QStringLiteral("注销");

namespace {

// Counts the record changes this program made, so that what is read from
// the records can be kept until the next one.
qint64 recordGeneration = 0;


using rows::select;

// The answer in a fault's SB column that makes its SBRQ date mandatory in check().
const QString yes = QStringLiteral("是");

const QRegularExpression &amountPattern()
{
    // One to twelve digits, then optionally a point with one or two decimals: 0 and 1250.5 match,
    // while -5, 1,000 and 12. do not. moneyText relies on a matched point being followed by at
    // least one digit.
    static const QRegularExpression pattern(QStringLiteral("^\\d{1,12}(\\.\\d{1,2})?$"));
    return pattern;
}

// Each kind's table and the date that orders its records; the fields are
// the table's columns the record window enters.
std::vector<KindInfo> makeKinds()
{
    // The order must be that of the enum Kind, because info() uses the enum's value as an index
    // into the list built from this one.
    const std::pair<Kind, const char *> tables[] = {{Kind::Inspection, "jyjl"}, {Kind::SelfCheck, "zxjc"},
                                                    {Kind::Maintenance, "wbjl"}, {Kind::Fault, "gzsg"},
                                                    {Kind::Status, "syzt"}};
    // Indexed by the enum's value too, so a new kind needs its entry at the same place in both
    // arrays.
    const char *const dateColumns[] = {"JYRQ", "JCRQ", "RQ", "RQ", "RQ"};
    std::vector<KindInfo> kinds;
    for (const auto &[kind, name] : tables) {
        // The result of find is dereferenced at once: a name in the list above must have a table
        // description.
        const table::Table &description = *table::find(QLatin1String(name));
        KindInfo info{kind, description.tableName(), QString::fromUtf8(description.label),
                      QLatin1String(dateColumns[size_t(kind)]), {}};
        for (const table::Column &column : description) {
            // Columns not marked Entered stay out of the fields, and so out of the checks and the
            // values bound from them.
            if (!(column.uses & table::Entered))
                continue;
            info.fields.push_back({column.columnName(), column.labelText(), column.input,
                                   column.mustFill, column.choiceList()});
        }
        kinds.push_back(std::move(info));
    }
    return kinds;
}

// The registration form's rules over a device's inspection: a record of it
// entered anywhere else passes the same ones.
const deviceChecks::Rule *formRule(deviceChecks::Kind kind, const QString &column)
{
    // The first match wins. The pointer leads into the list that rules() returns by reference, so
    // nothing is copied; null means the form has no such rule for the column.
    for (const deviceChecks::Rule &rule : deviceChecks::rules()) {
        if (rule.kind == kind && column == QLatin1String(rule.column))
            return &rule;
    }
    return nullptr;
}

std::vector<KindInfo> withFormRules(std::vector<KindInfo> kinds)
{
    // A form rule can make a field required but cannot lift a requirement the table description
    // sets. The list is reached through the parameter, not through info(), because this runs while
    // the static in kinds() is still being initialised and would enter that initialisation again.
    for (Field &field : kinds.at(size_t(Kind::Inspection)).fields)
        field.required = field.required || formRule(deviceChecks::Kind::Required, field.column);
    return kinds;
}

// Two dates of a record in their order: `later` may not come before
// `earlier` (nor on the same day, unless allowed).
struct DateOrder
{
    Kind kind;
    const char *earlier;
    const char *later;
    bool sameDay;
    const char *column; // the one the message is about
    const char *message;
};

// Reads inspectionColumns(), and through it kinds(), so it may be called only once kinds() can be
// built; check() calls it on first use.
std::vector<DateOrder> dateOrders()
{
    std::vector<DateOrder> orders;
    // A form rule is taken over only when both of its dates are inspection columns, since a
    // record's values hold no others. Those pairs must differ by at least a day.
    for (const deviceChecks::Rule &rule : deviceChecks::rules()) {
        if (rule.kind == deviceChecks::Kind::Before
            && inspectionColumns().contains(QLatin1String(rule.earlier))
            && inspectionColumns().contains(QLatin1String(rule.later)))
            orders.push_back({Kind::Inspection, rule.earlier, rule.later, false, rule.column, rule.message});
    }
    // A fault may be reported on the day it happened, hence sameDay is true here.
    orders.push_back({Kind::Fault, "RQ", "SBRQ", true, "SBRQ", "上报日期不能早于发生日期！"});
    return orders;
}

// A record's columns after its key: SBID, RQPX, then the fields.
const table::Table &descriptionOf(const KindInfo &kind)
{
    return *table::find(kind.table);
}

// The order of this list is a contract: addRecord and modifyRecord bind their values in it, after
// the key columns, to statements made from the same table description.
QStringList columnsOf(const KindInfo &kind)
{
    QStringList columns;
    for (const Field &field : kind.fields)
        columns << field.column;
    return columns;
}

// What orders the record: its date, and for a fault its time.
QString orderOf(const KindInfo &kind, const Values &values)
{
    // Expects normalised values, as the time must have two-digit hours to order as text. A fault
    // on 2024-03-05 at 08:30 gets "2024-03-05 08:30"; without a time it gets "2024-03-05", which
    // sorts before the timed ones of that day. Without a readable date the key stays empty, even
    // when a time is given.
    QString key = sortKey(values.value(kind.dateColumn));
    if (kind.kind == Kind::Fault && !key.isEmpty() && !values.value(QStringLiteral("SJ")).isEmpty())
        key += QLatin1Char(' ') + values.value(QStringLiteral("SJ"));
    return key;
}

// The stored form: dates written as the form writes them; a self-check's
// conclusion from its items.
Values normalised(const KindInfo &kind, Values values, const std::vector<CheckItem> &items)
{
    // Only for values that passed check(): the parsed date below is dereferenced without a test. A
    // field missing from the values is inserted as empty text, so the result holds an entry for
    // each field.
    for (const Field &field : kind.fields) {
        QString &value = values[field.column];
        value = value.trimmed();
        if (field.type == FieldType::Date && !value.isEmpty())
            value = dateText::format(*dateText::parse(value));
        // Empty text does not match the amount pattern and therefore stays empty instead of
        // becoming 0.00.
        if (field.type == FieldType::Money)
            value = moneyText(value);
        // 8:30 as 08:30, so that the times of a day order as text.
        if (field.type == FieldType::Time && value.size() == 4)
            value.prepend(QLatin1Char('0'));
    }
    // Whatever the caller passed as JCJG is replaced. One abnormal item is enough for 发现异常; a
    // self-check without items counts as 未发现问题.
    if (kind.kind == Kind::SelfCheck) {
        const bool abnormal = std::any_of(items.begin(), items.end(),
                                          [](const CheckItem &item) { return item.state == itemAbnormal; });
        values[QStringLiteral("JCJG")] = abnormal ? QStringLiteral("发现异常") : QStringLiteral("未发现问题");
    }
    return values;
}

history::Subject subjectOf(const KindInfo &kind, qint64 deviceId, qint64 recordId)
{
    return {kind.table, QStringLiteral("ID"), recordId, deviceId};
}

// Turns the first problem into an exception, so that a caller storing a record stops before its
// transaction opens.
void checkOrRaise(const KindInfo &kind, const Values &values)
{
    if (const std::optional<Problem> problem = check(kind.kind, values))
        throw AppError(problem->message);
}

// Called inside addRecord's transaction, before the insert, so that no record is added for a
// device whose tz row is gone.
void requireDevice(TData &data, qint64 deviceId)
{
    if (select(data, Statement(QStringLiteral("select ID from tz where ID = ?"), {bind::id(deviceId)})).empty())
        throw AppError(QStringLiteral("序号为 %1 的设备已不在台账中，可能已被其他程序删除，没有保存。").arg(deviceId));
}

qint64 newestInspection(TData &data, qint64 deviceId)
{
    // Of two inspections with the same RQPX the one with the higher ID counts as newer. records()
    // uses the same order, and the two must agree on which one is newest. 0 stands for no record.
    const std::vector<Record> rows = select(
        data, Statement(QStringLiteral("select ID from jyjl where SBID = ? order by RQPX desc, ID desc limit 1"),
                        {bind::id(deviceId)}));
    return rows.empty() ? 0 : rows.front().value(QStringLiteral("ID")).toLongLong();
}

// The device's inspection columns from its newest record; emptied when it has none.
void copyNewestToDevice(TData &data, qint64 deviceId)
{
    // An empty value leaves a column that holds nothing as it is.
    QStringList assignments;
    // The inner select reads the record's value, and nullif makes an empty one null, so that
    // coalesce falls through to the case. A record value of B gives B; an empty one turns a column
    // holding A into empty text and leaves a null column null. With no record the select yields
    // null for each column, which empties them in the same way.
    for (const QString &column : inspectionColumns())
        assignments << QStringLiteral("%1 = coalesce(nullif((select %1 from jyjl where ID = ?), ''), "
                                      "case when %1 is null then null else '' end)")
                           .arg(column);
    QVariantList bound;
    const qint64 newest = newestInspection(data, deviceId);
    // Each assignment has a placeholder of its own for the record's ID, so the ID is bound once
    // per column, ahead of the device's ID for the where clause.
    for (int i = 0; i < assignments.size(); ++i)
        bound << bind::id(newest);
    bound << bind::id(deviceId);
    // Taken before the update, as the old values cannot be read afterwards.
    const Record before = history::snapshot(data, history::device(deviceId));
    data.ExecLedgerSql(Statement(
        QStringLiteral("update tz set ") + assignments.join(QStringLiteral(", ")) + QStringLiteral(" where ID = ?"),
        bound));
    history::recordUpdate(data, history::device(deviceId), before);
}

history::Subject itemSubject(qint64 deviceId, qint64 itemId)
{
    return {QStringLiteral("zxjcxm"), QStringLiteral("ID"), itemId, deviceId};
}

void deleteItems(TData &data, qint64 deviceId, qint64 checkId)
{
    // The history is told of each item while its row still exists; the delete below then removes
    // them in one statement.
    for (const Record &row :
         select(data, Statement(QStringLiteral("select ID from zxjcxm where JCID = ?"), {bind::id(checkId)})))
        history::recordDelete(data, itemSubject(deviceId, row.value(QStringLiteral("ID")).toLongLong()));
    data.ExecLedgerSql(Statement(QStringLiteral("delete from zxjcxm where JCID = ?"), {bind::id(checkId)}));
}

void writeItems(TData &data, qint64 deviceId, qint64 checkId, const std::vector<CheckItem> &items)
{
    std::vector<QStringList> wanted;
    // The texts must come in the order of the column names given to rows::write below: XM, ZT, SM.
    for (const CheckItem &item : items)
        wanted.push_back({item.item, item.state, item.note});
    rows::write(data,
                {QStringLiteral("zxjcxm"), {QStringLiteral("XM"), QStringLiteral("ZT"), QStringLiteral("SM")},
                 QStringLiteral("JCID"), checkId, deviceId,
                 {{QStringLiteral("JCID"), bind::id(checkId)}, {QStringLiteral("SBID"), bind::id(deviceId)}}},
                wanted);
}

} // namespace

const std::vector<KindInfo> &kinds()
{
    // Built once, on first use, so references handed out by info() stay valid for the rest of the
    // run.
    static const std::vector<KindInfo> all = withFormRules(makeKinds());
    return all;
}

const KindInfo &info(Kind kind)
{
    return kinds().at(size_t(kind));
}

QStringList inspectionColumns()
{
    return columnsOf(info(Kind::Inspection));
}

QString sortKey(const QString &dateText)
{
    // With the year first and fixed widths, comparing these texts compares the dates. Text that
    // cannot be read gives an empty key, which sorts last where the newest come first.
    const std::optional<QDate> date = dateText::parse(dateText);
    return date ? date->toString(QStringLiteral("yyyy-MM-dd")) : QString();
}

QString moneyText(const QString &amount)
{
    if (!amountPattern().match(amount).hasMatch())
        return amount;
    const qsizetype point = amount.indexOf(QLatin1Char('.'));
    if (point < 0)
        return amount + QStringLiteral(".00");
    // Fills up to two decimals: 12.5 has size 4 and its point at 2, so 4 - 2 - 1 = 1 decimal is
    // there and one zero is added. The pattern allows one or two decimals, so the count of zeros
    // is 1 or 0.
    return amount + QString(2 - (amount.size() - point - 1), QLatin1Char('0'));
}

std::optional<Problem> check(Kind kind, const Values &values)
{
    // Hours 0 to 23 with one or two digits, minutes with two: 8:30 and 08:30 pass, 24:00 does not.
    // normalised() relies on this when it takes a time of four characters for one with a one-digit
    // hour.
    static const QRegularExpression time(QStringLiteral("^([01]?\\d|2[0-3]):[0-5]\\d$"));
    const QRegularExpression &money = amountPattern();
    for (const Field &field : info(kind).fields) {
        const QString value = values.value(field.column).trimmed();
        if (value.isEmpty()) {
            // The report date of a fault is needed only when SB says it was reported, which a
            // fixed required flag cannot express.
            const bool reported = kind == Kind::Fault && field.column == QLatin1String("SBRQ")
                                  && values.value(QStringLiteral("SB")) == yes;
            // An empty optional field skips the format checks below, so a date, amount or time may
            // be left out.
            if (!field.required && !reported)
                continue;
            // An inspection shows the registration form's own wording where the form has a rule
            // for the column; otherwise the message is made from the field's label.
            const deviceChecks::Rule *rule =
                kind == Kind::Inspection ? formRule(deviceChecks::Kind::Required, field.column) : nullptr;
            return Problem{field.column,
                           rule ? QString::fromUtf8(rule->message) : field.label + QStringLiteral("不能为空！")};
        }
        switch (field.type) {
        case FieldType::Date:
            if (!dateText::parse(value))
                return Problem{field.column,
                               QStringLiteral("%1“%2”不是有效的日期，请按 %3 的样式填写！")
                                   .arg(field.label, value, dateText::pattern())};
            break;
        case FieldType::Choice:
            if (!field.choices.contains(value))
                return Problem{field.column, QStringLiteral("%1只能是%2之一！")
                                                 .arg(field.label, field.choices.join(QStringLiteral("、")))};
            break;
        case FieldType::Money:
            if (!money.match(value).hasMatch())
                return Problem{field.column, field.label + QStringLiteral("应是不小于零的金额，最多两位小数！")};
            break;
        case FieldType::Time:
            if (!time.match(value).hasMatch())
                return Problem{field.column, field.label + QStringLiteral("应写作“时:分”，如 08:30！")};
            break;
        case FieldType::Text:
        case FieldType::LongText:
            break;
        }
    }
    // Orders are compared after the loop over the fields, so a date that is present has already
    // been found readable and a field's own problem is reported first.
    static const std::vector<DateOrder> orders = dateOrders();
    for (const DateOrder &order : orders) {
        if (order.kind != kind)
            continue;
        const std::optional<QDate> earlier = dateText::parse(values.value(QLatin1String(order.earlier)).trimmed());
        const std::optional<QDate> later = dateText::parse(values.value(QLatin1String(order.later)).trimmed());
        // Skipped unless both dates are there. With 2024-05-01 as both dates, a fault passes and
        // an inspection fails, since only the fault's order allows the same day.
        if (earlier && later && (*later < *earlier || (!order.sameDay && *later == *earlier)))
            return Problem{QLatin1String(order.column), QString::fromUtf8(order.message)};
    }
    return std::nullopt;
}

std::vector<Entry> records(TData &data, Kind kind, qint64 deviceId)
{
    const KindInfo &kindInfo = info(kind);
    const QStringList columns = columnsOf(kindInfo);
    const std::vector<Record> rows =
        select(data, Statement(QStringLiteral("select ID, ") + columns.join(QStringLiteral(", ")) + QStringLiteral(" from ")
                                   + kindInfo.table + QStringLiteral(" where SBID = ? order by RQPX desc, ID desc"),
                               {bind::id(deviceId)}));
    std::vector<Entry> entries;
    entries.reserve(rows.size());
    for (const Record &row : rows) {
        Entry entry{row.value(QStringLiteral("ID")).toLongLong(), {}};
        for (const QString &column : columns)
            entry.values.insert(column, row.text(column));
        entries.push_back(std::move(entry));
    }
    return entries;
}

qint64 addRecord(TData &data, Kind kind, qint64 deviceId, const Values &values, const std::vector<CheckItem> &items)
{
    const KindInfo &kindInfo = info(kind);
    checkOrRaise(kindInfo, values);
    const Values stored = normalised(kindInfo, values, items);
    const QStringList columns = columnsOf(kindInfo);
    // Must follow the insert statement's columns: SBID, RQPX, then the fields in their order.
    QVariantList bound{bind::id(deviceId), bind::text(orderOf(kindInfo, stored))};
    for (const QString &column : columns)
        bound << bind::text(stored.value(column));
    ledger::Transaction transaction(data);
    requireDevice(data, deviceId);
    // The newest inspection is read before the insert, to tell afterwards whether the new record
    // took its place.
    const qint64 before = kind == Kind::Inspection ? newestInspection(data, deviceId) : 0;
    // Made before the statement and applied after it, both inside the transaction, so that the
    // counts are committed together with the record.
    dashboard::Recount recount(data, deviceId, kindInfo.table);
    const qint64 id = data.ExecLedgerInsert(Statement(table::insertStatement(descriptionOf(kindInfo)), bound));
    recount.apply();
    history::recordInsert(data, subjectOf(kindInfo, deviceId, id));
    if (kind == Kind::SelfCheck)
        writeItems(data, deviceId, id, items);
    // An inspection entered late with an older date leaves the newest one as it was, and the
    // device's columns are then not touched. A first inspection changes the result from 0 to its
    // ID and is copied.
    if (kind == Kind::Inspection && newestInspection(data, deviceId) != before)
        copyNewestToDevice(data, deviceId);
    transaction.commit();
    // Moved on only after the commit, so a change that failed does not discard the kept statuses.
    // It counts records of every kind, not just status records.
    ++recordGeneration;
    return id;
}

bool modifyRecord(TData &data, Kind kind, qint64 deviceId, qint64 recordId, const Values &values,
                  const std::vector<CheckItem> &items)
{
    const KindInfo &kindInfo = info(kind);
    checkOrRaise(kindInfo, values);
    const Values stored = normalised(kindInfo, values, items);
    QVariantList bound{bind::text(orderOf(kindInfo, stored))};
    for (const QString &column : columnsOf(kindInfo))
        bound << bind::text(stored.value(column));
    // Record and device are both bound for the where clause, after the new values.
    bound << bind::id(recordId) << bind::id(deviceId);
    ledger::Transaction transaction(data);
    const qint64 before = kind == Kind::Inspection ? newestInspection(data, deviceId) : 0;
    const history::Subject subject = subjectOf(kindInfo, deviceId, recordId);
    const Record row = history::snapshot(data, subject);
    dashboard::Recount recount(data, deviceId, kindInfo.table);
    const int changed =
        data.ExecLedgerSql(Statement(table::updateStatement(descriptionOf(kindInfo), true), bound));
    // No row matched, so the record is gone or belongs to another device. Leaving here skips the
    // history, the items and the commit.
    if (changed == 0)
        return false;
    recount.apply();
    history::recordUpdate(data, subject, row);
    if (kind == Kind::SelfCheck)
        writeItems(data, deviceId, recordId, items);
    if (kind == Kind::Inspection) {
        const qint64 after = newestInspection(data, deviceId);
        // Two cases need the copy: the edited record is the newest, or its new date changed which
        // one is. With A in January and B in May, moving B to the previous December makes A the
        // newest and A is copied; editing A's other fields while B stays newest copies nothing.
        if (after != before || after == recordId)
            copyNewestToDevice(data, deviceId);
    }
    transaction.commit();
    ++recordGeneration;
    return true;
}

bool deleteRecord(TData &data, Kind kind, qint64 deviceId, qint64 recordId)
{
    const KindInfo &kindInfo = info(kind);
    ledger::Transaction transaction(data);
    const qint64 before = kind == Kind::Inspection ? newestInspection(data, deviceId) : 0;
    const history::Subject subject = subjectOf(kindInfo, deviceId, recordId);
    const Record stored = history::snapshot(data, subject);
    // The delete below names the record by its ID alone, so this is where a record of another
    // device is kept from being deleted.
    if (stored.isEmpty() || stored.value(QStringLiteral("SBID")).toLongLong() != deviceId)
        return false;
    history::recordDelete(data, subject);
    dashboard::Recount recount(data, deviceId, kindInfo.table);
    data.ExecLedgerSql(Statement(QStringLiteral("delete from ") + kindInfo.table + QStringLiteral(" where ID = ?"),
                                 {bind::id(recordId)}));
    recount.apply();
    if (kind == Kind::SelfCheck)
        deleteItems(data, deviceId, recordId);
    // The list covers the whole device, so it is narrowed to the attachments of this record. Table
    // and ID are both compared, because records of different kinds can have the same ID. Their
    // removal is recorded before the rows leave fj.
    for (const attachments::Attachment &attachment : attachments::list(data, deviceId)) {
        if (attachment.recordTable == kindInfo.table && attachment.recordId == recordId)
            attachments::recordRemoval(data, deviceId, attachment);
    }
    data.ExecLedgerSql(Statement(QStringLiteral("delete from fj where JLLX = ? and JLID = ?"),
                                 {bind::text(kindInfo.table), bind::id(recordId)}));
    // Only the loss of the newest inspection changes the device's columns: the next newest is
    // copied, or the columns are emptied when none is left.
    if (kind == Kind::Inspection && recordId == before)
        copyNewestToDevice(data, deviceId);
    transaction.commit();
    ++recordGeneration;
    return true;
}

std::vector<CheckItem> checkItems(TData &data, qint64 selfCheckId)
{
    std::vector<CheckItem> items;
    for (const Record &row : select(data, Statement(QStringLiteral("select XM, ZT, SM from zxjcxm where JCID = ? order by XH"),
                                                    {bind::id(selfCheckId)})))
        items.push_back({row.text(QStringLiteral("XM")), row.text(QStringLiteral("ZT")), row.text(QStringLiteral("SM"))});
    return items;
}

QStringList checklistTemplate(TData &data)
{
    QStringList items;
    for (const Record &row : select(data, Statement(QStringLiteral("select XM from zxjcmb order by XH, ID"))))
        items << row.text(QStringLiteral("XM"));
    return items;
}

void setChecklistTemplate(TData &data, const QStringList &items)
{
    QStringList kept;
    // Blank entries are dropped and repeated ones keep their first place: " A", "B", "A" becomes
    // A, B.
    for (const QString &item : items) {
        if (!item.trimmed().isEmpty() && !kept.contains(item.trimmed()))
            kept << item.trimmed();
    }
    // Refused before the transaction opens, so the stored checklist stays as it was.
    if (kept.isEmpty())
        throw AppError(QStringLiteral("检查项目不能为空，至少要有一项！"));
    std::vector<QStringList> wanted;
    for (const QString &item : kept)
        wanted.push_back({item});
    ledger::Transaction transaction(data);
    // The template belongs to no device or record, hence the empty key column, the two zeros and
    // no fixed columns.
    rows::write(data, {QStringLiteral("zxjcmb"), {QStringLiteral("XM")}, QString(), 0, 0, {}}, wanted);
    transaction.commit();
}

std::vector<QDate> monthsWithoutMonthlyCheck(TData &data, qint64 deviceId, const QDate &today)
{
    // For 2024-05-17 this is 2024-05-01 and the first month 2023-05-01, so 2023-05 to 2024-04 are
    // looked at and the running month is left out.
    const QDate thisMonth(today.year(), today.month(), 1);
    const QDate first = thisMonth.addMonths(-12);
    // The bounds are yyyy-MM texts set against longer yyyy-MM-dd keys. A longer text sorts after
    // its own beginning, so 2023-05-01 is at or above "2023-05", 2024-04-30 is below "2024-05" and
    // 2024-05-01 is not. A record without a readable date has an empty key and falls below the
    // lower bound.
    const std::vector<Record> rows = select(
        data, Statement(QStringLiteral("select distinct substr(RQPX, 1, 7) as YM from zxjc "
                                       "where SBID = ? and JCLX = ? and RQPX >= ? and RQPX < ?"),
                        {bind::id(deviceId), bind::text(monthlyCheck), bind::text(first.toString(QStringLiteral("yyyy-MM"))),
                         bind::text(thisMonth.toString(QStringLiteral("yyyy-MM")))}));
    QStringList done;
    for (const Record &row : rows)
        done << row.text(QStringLiteral("YM"));
    std::vector<QDate> missing;
    for (QDate month = first; month < thisMonth; month = month.addMonths(1)) {
        if (!done.contains(month.toString(QStringLiteral("yyyy-MM"))))
            missing.push_back(month);
    }
    return missing;
}

QString currentStatus(TData &data, qint64 deviceId)
{
    const std::vector<Record> rows = select(
        data, Statement(QStringLiteral("select ZT from syzt where SBID = ? order by RQPX desc, ID desc limit 1"),
                        {bind::id(deviceId)}));
    return rows.empty() ? inUse : rows.front().text(QStringLiteral("ZT"));
}

namespace {

// The newest record of each device: the one no later record outranks.
Statement newestOutOfUse()
{
    // The filter on ZT applies to the outer record only; the inner select must see records of
    // every status. A device stopped in May and back in use in June then drops out: the May record
    // is outranked and the June one is filtered away. Equal RQPX is decided by the higher ID, as
    // in currentStatus.
    return Statement(QStringLiteral("select s.SBID, s.ZT from syzt s where s.ZT <> ? and not exists ("
                                    "select 1 from syzt t where t.SBID = s.SBID and "
                                    "(t.RQPX > s.RQPX or (t.RQPX = s.RQPX and t.ID > s.ID)))"),
                     {bind::text(inUse)});
}

// The statuses as read for one state of the records: read again only when
// this program changed a record or the ledger was opened anew since. Touched
// on the thread of the event loop only.
struct StatusesOf
{
    // recordGeneration starts at 0 and only grows, so the -1 of a fresh stamp equals no current
    // state and an unfilled cache is not mistaken for a valid one.
    qint64 generation = -1;
    int ledger = -1;
    QString connection; // unique to each data module

    static StatusesOf now(TData &data) { return {recordGeneration, data.ledgerGeneration(), data.ledgerConnectionName()}; }
    bool operator==(const StatusesOf &other) const
    {
        return generation == other.generation && ledger == other.ledger && connection == other.connection;
    }
};

struct StatusCache
{
    // Each of the three results carries its own stamp, as they are filled at different moments; a
    // result may be used only while its stamp equals StatusesOf::now().
    StatusesOf of;
    QHash<qint64, QString> statuses;
    // While the whole set is read beside: what the list painted asked for,
    // one device at a time.
    StatusesOf singleOf;
    QHash<qint64, QString> single;
    StatusesOf pendingOf;
    std::shared_future<QHash<qint64, QString>> pending;
    // Set on the ending program's side and watched by the reading thread, hence atomic.
    std::atomic<bool> stop{false};
};

StatusCache &statusCache()
{
    static StatusCache cache;
    return cache;
}

bool readyNow(const std::shared_future<QHash<qint64, QString>> &pending)
{
    // A wait of zero seconds only asks. The read is started with launch::async, so the answer is
    // ready or timeout, not deferred.
    return pending.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

// Takes the set read beside when it is of the records as they are; waits
// for it only when `wait`.
void adoptPending(TData &data, bool wait)
{
    StatusCache &cache = statusCache();
    if (!cache.pending.valid())
        return;
    // The records changed after this read began, so its result is not used. It is dropped only
    // when finished: letting go of the last hold on an unfinished std::async future would block
    // here until the thread ends.
    if (!(cache.pendingOf == StatusesOf::now(data))) {
        if (readyNow(cache.pending))
            cache.pending = {};
        return;
    }
    if (!wait && !readyNow(cache.pending))
        return;
    // Asked in the middle of the list's own changes (a reset of its model):
    // no event may run meanwhile. Before the keys it waits for are read, the
    // set seldom is.
    const std::shared_future<QHash<qint64, QString>> pending = cache.pending;
    // Waiting on a copy lets the cache's own future be cleared before the result is taken, so a
    // failed read leaves nothing pending and a later call can start anew.
    pending.wait();
    cache.pending = {};
    try {
        // The stamp follows the set, and get() may throw before either is assigned, in which case
        // the earlier set keeps its earlier stamp.
        cache.statuses = pending.get();
        cache.of = cache.pendingOf;
    } catch (const AppError &) {
        // Read on the window's own connection instead, where a failure is shown.
    }
}

void readBeside(TData &data)
{
    StatusCache &cache = statusCache();
    // One read at a time: while an outdated one is still running no new one starts, until
    // adoptPending has dropped it.
    if (cache.pending.valid() || !data.isLedgerConnected())
        return;
    // A static initialised by a lambda runs its body once, so the exit routine is registered a
    // single time however often a read is started.
    static const bool stopsAtExit = [] {
        // A read still under way when the program ends is stopped, not waited for.
        qAddPostRoutine([] {
            StatusCache &ending = statusCache();
            // The flag must be set before the wait, so that the wait lasts until the read reacts
            // to it and not for its full length. The reading thread uses this flag by reference
            // and has to end before the cache goes.
            ending.stop = true;
            if (ending.pending.valid())
                ending.pending.wait();
        });
        return true;
    }();
    (void)stopsAtExit;
    const TData::Beside beside = data.beside();
    // Stamped before the thread starts: a change this program commits while the read is running
    // makes the stamp differ, and the result, which may lack that change, is then not adopted.
    cache.pendingOf = StatusesOf::now(data);
    // The thread gets its own copy of `beside` and touches neither `data` nor the cache's sets. An
    // exception in it is kept in the future and comes out at get() in adoptPending.
    cache.pending = std::async(std::launch::async, [beside, &stop = cache.stop] {
                        backgroundWork::stopStatementsWhen(&stop);
                        QHash<qint64, QString> statuses;
                        const std::unique_ptr<dialect::Rows> rows =
                            beside.read(newestOutOfUse(), QStringLiteral("无法读取设备的使用状态。"));
                        // The columns are taken by position, so 0 and 1 must stay SBID and ZT in
                        // newestOutOfUse().
                        while (rows->next())
                            statuses.insert(rows->integer(0), rows->text(1));
                        return statuses;
                    }).share();
}

} // namespace

QHash<qint64, QString> statusesOutOfUse(TData &data)
{
    StatusCache &cache = statusCache();
    if (cache.of == StatusesOf::now(data))
        return cache.statuses;
    // Tries the cheapest source first: the kept set, then the one being read, which is waited for
    // here. The window's own connection is used when there was none, when it was outdated or when
    // it failed.
    adoptPending(data, true);
    if (cache.of == StatusesOf::now(data))
        return cache.statuses;
    QHash<qint64, QString> statuses;
    for (const Record &row : select(data, newestOutOfUse()))
        statuses.insert(row.value(QStringLiteral("SBID")).toLongLong(), row.text(QStringLiteral("ZT")));
    cache.statuses = statuses;
    cache.of = StatusesOf::now(data);
    return statuses;
}

QString statusOutOfUse(TData &data, qint64 deviceId)
{
    StatusCache &cache = statusCache();
    const StatusesOf now = StatusesOf::now(data);
    // Takes over a finished set without waiting for an unfinished one, as this is asked while rows
    // are painted.
    if (!(cache.of == now))
        adoptPending(data, false);
    // A device missing from the set is in use, and value() gives empty text for it, which is the
    // answer promised.
    if (cache.of == now)
        return cache.statuses.value(deviceId);
    readBeside(data);
    // Answers for single devices from an earlier state of the records are thrown away together.
    if (!(cache.singleOf == now)) {
        cache.single.clear();
        cache.singleOf = now;
    }
    // Looked up with constFind because empty text is a known answer too: a device in use is then
    // not queried again at each painting.
    const auto known = cache.single.constFind(deviceId);
    if (known != cache.single.constEnd())
        return *known;
    // currentStatus names 在用 both for a stored status and for a device without records; both
    // become empty here, to agree with the answer from the whole set.
    QString status = currentStatus(data, deviceId);
    if (status == inUse)
        status.clear();
    cache.single.insert(deviceId, status);
    return status;
}

bool statusesBeingRead(TData &data)
{
    const StatusCache &cache = statusCache();
    // False for a finished read, which can be adopted without waiting, and for an outdated one,
    // which statusesOutOfUse would not wait for.
    return cache.pending.valid() && cache.pendingOf == StatusesOf::now(data) && !readyNow(cache.pending);
}

// Opens no transaction, as the caller's must cover it. It does not move recordGeneration, whose
// kept statuses come from syzt, and does not copy back to tz, since here the form's values are the
// source.
void keepInspectionInTransaction(TData &data, qint64 deviceId, const ledger::DeviceValues &formValues)
{
    const QStringList columns = inspectionColumns();
    const qint64 newest = newestInspection(data, deviceId);
    Values values;
    bool anyFilled = false;
    for (const QString &column : columns) {
        values.insert(column, formValues.value(column));
        // Blanks alone do not count as filled, so a device saved with a blank inspection part gets
        // no record.
        anyFilled = anyFilled || !formValues.value(column).trimmed().isEmpty();
    }
    const QString order = sortKey(values.value(QStringLiteral("JYRQ")));
    if (newest == 0) {
        if (!anyFilled)
            return;
        QVariantList bound{bind::id(deviceId), bind::text(order)};
        for (const QString &column : columns)
            bound << bind::text(values.value(column));
        const qint64 id =
            data.ExecLedgerInsert(Statement(table::insertStatement(descriptionOf(info(Kind::Inspection))), bound));
        history::recordInsert(data, subjectOf(info(Kind::Inspection), deviceId, id));
        return;
    }
    // Read through records() so that the comparison below uses the same text form in which records
    // are shown.
    const Entry stored = [&] {
        for (const Entry &entry : records(data, Kind::Inspection, deviceId)) {
            if (entry.id == newest)
                return entry;
        }
        return Entry{};
    }();
    bool same = true;
    for (const QString &column : columns)
        same = same && stored.values.value(column) == values.value(column);
    // Saving the form without a change to the inspection leaves both the record and its history
    // untouched.
    if (same)
        return;
    // RQPX is written along with the fields, so a changed JYRQ also moves the record's place in
    // the order. Here the where clause takes the record's ID alone, unlike in modifyRecord.
    QVariantList bound{bind::text(order)};
    for (const QString &column : columns)
        bound << bind::text(values.value(column));
    bound << bind::id(newest);
    const history::Subject subject = subjectOf(info(Kind::Inspection), deviceId, newest);
    const Record before = history::snapshot(data, subject);
    data.ExecLedgerSql(Statement(table::updateStatement(descriptionOf(info(Kind::Inspection))), bound));
    history::recordUpdate(data, subject, before);
}

} // namespace deviceFile

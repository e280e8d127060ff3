/*
 * Reads and changes the roster, its attachments and its vehicle links in the ledger. Reads pass
 * through readRows, which walks the data module's one shared cursor and hands each row to a
 * callback that fills a plain struct. A change opens a transaction, writes the rows and their
 * history entries together and commits as its last step, so a refusal on the way leaves before the
 * commit. Old values must be read before the statement that overwrites or deletes them, which
 * fixes the order of steps in the update, delete and assignment functions.
 */
#include "operators.h"

#include "app_error.h"
#include "attachments.h"
#include "daily_check_admin.h"
#include "data_module.h"
#include "dialect.h"
#include "date_text.h"
#include "file_copy.h"
#include "history.h"
#include "table_statements.h"
#include "ledger.h"
#include "program_settings.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <algorithm>

namespace operators {

namespace {

const QString readFailed = QStringLiteral("读取作业人员台账失败。");
// Year, month and day at fixed widths make text order equal date order; dueOperators compares and
// sorts the stored text on that ground.
const QString isoDate = QStringLiteral("yyyy-MM-dd");

// An invalid date is stored as empty text, which readDate turns back into an invalid date and
// dueOperators filters out.
QString stored(const QDate &date)
{
    return date.isValid() ? date.toString(isoDate) : QString();
}

// Text that is not in the stored form gives an invalid date, not an error.
QDate readDate(const QString &text)
{
    return QDate::fromString(text, isoDate);
}

// Rows of a read, each as a Record; the data module's cursor is left closed.
template<typename Each>
void readRows(TData &data, const Statement &statement, Each each)
{
    // The callback runs while this cursor is open, so it must not call readRows on the same data
    // module. Functions that need a second read collect the rows first.
    data.OpenLookupQuery(statement);
    for (data.Query1.first(); !data.Query1.atEnd(); data.Query1.next())
        each(data.Query1.current());
    data.Query1.close();
}

// One list serves roster, find and dueOperators, so each of them selects the columns that
// operatorOf reads. It is built once, on first use.
const QString &operatorColumns()
{
    static const QString columns = table::columnList(table::operators());
    return columns;
}

// Values are taken by column name, so the order of the select does not matter here.
Operator operatorOf(const Record &row)
{
    Operator person;
    person.id = row.value(QStringLiteral("id")).toLongLong();
    person.name = row.text(QStringLiteral("name"));
    person.idNumber = row.text(QStringLiteral("id_number"));
    person.item = row.text(QStringLiteral("item"));
    person.certificateNumber = row.text(QStringLiteral("certificate_number"));
    person.authority = row.text(QStringLiteral("authority"));
    person.issued = readDate(row.text(QStringLiteral("issued")));
    person.expires = readDate(row.text(QStringLiteral("expires")));
    person.renewed = readDate(row.text(QStringLiteral("renewed")));
    person.employer = row.text(QStringLiteral("employer"));
    person.phone = row.text(QStringLiteral("phone"));
    person.status = row.text(QStringLiteral("status"));
    // Only roster selects the two counts. After find or dueOperators the fields keep 0 and false,
    // which then do not mean that the operator has no attachment or PIN.
    if (row.names().contains(QStringLiteral("attachments")))
        person.attachmentCount = row.value(QStringLiteral("attachments")).toInt();
    if (row.names().contains(QStringLiteral("pins")))
        person.pinSet = row.value(QStringLiteral("pins")).toInt() > 0;
    return person;
}

// In the order of the written columns of table::operators().
QVariantList fieldValues(const Operator &person)
{
    // Typed fields are trimmed, but the item is kept exactly as given. updateOperator appends the
    // ID after these eleven values, so a new column must take its place in this list and not at
    // its end by habit.
    return {bind::text(person.name.trimmed()),
            bind::text(person.idNumber.trimmed().toUpper()),
            bind::text(person.item),
            bind::text(person.certificateNumber.trimmed()),
            bind::text(person.authority.trimmed()),
            bind::text(stored(person.issued)),
            bind::text(stored(person.expires)),
            bind::text(stored(person.renewed)),
            bind::text(person.employer.trimmed()),
            bind::text(person.phone.trimmed()),
            bind::text(person.status.isEmpty() ? employed : person.status)};
}

// Called before a transaction is opened, so a refused operator costs no write lock and leaves no
// history entry.
void refuseFault(const Operator &person)
{
    const QString fault = operatorFault(person);
    if (!fault.isEmpty())
        throw AppError(fault + QStringLiteral("\n没有保存。"));
}

// The roster is no device's: its entries carry device 0.
history::Subject operatorSubject(qint64 id)
{
    return {QStringLiteral("operators"), QStringLiteral("id"), id, 0};
}

// An attachment is logged under its own ID, not its operator's, and also carries device 0.
history::Subject attachmentSubject(qint64 id)
{
    return {QStringLiteral("operator_attachments"), QStringLiteral("id"), id, 0};
}

// History entries name this column although their value is a description of the file, not its
// bytes.
const QString contentColumn = QStringLiteral("content");

// An attachment is logged by its name, kind and size, not its content.
void logAttachmentRemovals(TData &data, const Statement &picked)
{
    // Must run before the delete, since the descriptions come from the rows about to go. The
    // description is passed as the old value and the new one is left null.
    readRows(data, picked, [&](const Record &row) {
        history::recordEntry(data, attachmentSubject(row.value(QStringLiteral("id")).toLongLong()), history::Action::Delete,
                             contentColumn,
                             attachments::description(row.text(QStringLiteral("file_name")), row.text(QStringLiteral("kind")),
                                                      row.value(QStringLiteral("size")).toLongLong()),
                             QVariant());
    });
}

// The database works out the length, so a removal is logged without fetching up to 20 MB of
// content. The names must match those read in logAttachmentRemovals.
const QString attachmentDescriptionColumns = QStringLiteral("id, file_name, kind, length(content) as size");

struct Link
{
    qint64 deviceId = 0;
    qint64 operatorId = 0;
    QString role;
    QString name;
    // The name is left out: it is carried only for the history text, and two links are the same
    // when device, operator and role agree.
    bool operator==(const Link &other) const
    {
        return deviceId == other.deviceId && operatorId == other.operatorId && role == other.role;
    }
};

// The condition is pasted into the SQL as it stands, so it must be fixed text with exactly one
// placeholder, which takes the ID. The join supplies the name, and so a link whose operator row is
// gone is not returned.
std::vector<Link> links(TData &data, const QString &where, qint64 id)
{
    std::vector<Link> result;
    readRows(data,
             Statement(QStringLiteral("select v.device_id, v.operator_id, v.role, o.name from vehicle_operators v join "
                                      "operators o on o.id = v.operator_id where ")
                           + where,
                       {bind::id(id)}),
             [&](const Record &row) {
                 result.push_back({row.value(QStringLiteral("device_id")).toLongLong(),
                                   row.value(QStringLiteral("operator_id")).toLongLong(), row.text(QStringLiteral("role")),
                                   row.text(QStringLiteral("name"))});
             });
    return result;
}

// A link has no key of its own: it is logged on the device, under its role,
// naming the operator.
void logLink(TData &data, const Link &link, history::Action action)
{
    const QString person = QStringLiteral("%1（作业人员序号 %2）").arg(link.name).arg(link.operatorId);
    // An added link has the person as its new value and a null old value; a removed one has them
    // the other way round.
    const bool added = action == history::Action::Insert;
    history::recordEntry(data, {QStringLiteral("vehicle_operators"), QStringLiteral("device_id"), link.deviceId, link.deviceId},
                         action, link.role, added ? QVariant() : QVariant(person), added ? QVariant(person) : QVariant());
}

// Needs the caller's open transaction and an operator row that already has its ID. A refused file
// throws out of the caller too, before its commit, so the operator's own change is not committed
// either.
void insertAttachments(TData &data, qint64 operatorId, const std::vector<Attachment> &added)
{
    for (const Attachment &attachment : added) {
        // The kind is read again from the bytes, and the kind held in the struct is not used. The
        // limit is inclusive: 20 * 1024 * 1024 = 20971520 bytes pass, one more is refused.
        if (attachmentKind(attachment.content).isEmpty() || attachment.content.size() > maxAttachmentBytes)
            throw AppError(QStringLiteral("附件“%1”不是 20 MB 以内的 PDF、JPEG 或 PNG 文件，没有保存。").arg(attachment.fileName));
        const qint64 id = data.ExecLedgerInsert(Statement(
            QStringLiteral("insert into operator_attachments (operator_id, file_name, kind, content) values (?, ?, ?, ?)"),
            {bind::id(operatorId), bind::text(attachment.fileName), bind::text(attachmentKind(attachment.content)),
             QVariant(attachment.content)}));
        history::recordEntry(data, attachmentSubject(id), history::Action::Insert, contentColumn, QVariant(),
                             attachments::description(attachment.fileName, attachmentKind(attachment.content),
                                                      attachment.content.size()));
    }
}

} // namespace

std::vector<Item> items(TData &data)
{
    std::vector<Item> result;
    readRows(data, Statement(QStringLiteral("select code, name from operator_items order by code")),
             [&](const Record &row) { result.push_back({row.text(QStringLiteral("code")), row.text(QStringLiteral("name"))}); });
    return result;
}

void addItem(TData &data, const Item &item)
{
    // Codes are kept in upper case, so n1 is refused when N1 is there.
    const QString code = item.code.trimmed().toUpper();
    if (code.isEmpty() || item.name.trimmed().isEmpty())
        throw AppError(QStringLiteral("作业项目的代号和名称都不能为空，没有添加。"));
    ledger::Transaction transaction(data);
    // The look-up runs inside the transaction of the insert, and a code already there gets a
    // readable message instead of a database error.
    bool known = false;
    readRows(data, Statement(QStringLiteral("select 1 from operator_items where code = ?"), {bind::text(code)}),
             [&](const Record &) { known = true; });
    if (known)
        throw AppError(QStringLiteral("作业项目“%1”已经有了，没有添加。").arg(code));
    data.ExecLedgerSql(Statement(QStringLiteral("insert into operator_items (code, name) values (?, ?)"),
                                 {bind::text(code), bind::text(item.name.trimmed())}));
    // The item's key is its code: the entry names it as its column.
    history::recordEntry(data, {QStringLiteral("operator_items"), QStringLiteral("code"), 0, 0}, history::Action::Insert,
                         code, QVariant(), item.name.trimmed());
    transaction.commit();
}

// The counts are subqueries and not joins, so an operator with three attachments still gives one
// row, and one with none gives a row with 0.
std::vector<Operator> roster(TData &data, const QString &filter)
{
    std::vector<Operator> result;
    QString sql = QStringLiteral("select ") + operatorColumns()
                  + QStringLiteral(", (select count(*) from operator_attachments a where a.operator_id = operators.id)"
                                   " as attachments, (select count(*) from operator_pins p where p.operator_id = operators.id)"
                                   " as pins from operators");
    QVariantList values;
    const QString wanted = filter.trimmed();
    // A filter of blanks only counts as no filter and returns the whole roster.
    if (!wanted.isEmpty()) {
        // instr: a typed % or _ is a character like any other.
        const dialect::Driver &driver = data.driver();
        // The certificate number is upper-cased on both sides, so typing ab12 finds AB12. Each of
        // the two conditions has its own placeholder, hence the value bound twice.
        sql += QStringLiteral(" where ") + driver.contains(QStringLiteral("name")) + QStringLiteral(" or ")
               + driver.contains(QStringLiteral("upper(certificate_number)"), QStringLiteral("upper(?)"));
        values << bind::text(wanted) << bind::text(wanted);
    }
    // The ID settles the order of operators with the same name, so the list does not shift between
    // reads.
    sql += QStringLiteral(" order by name, id");
    readRows(data, Statement(sql, values), [&](const Record &row) { result.push_back(operatorOf(row)); });
    return result;
}

Operator find(TData &data, qint64 id)
{
    std::vector<Operator> found;
    readRows(data,
             Statement(QStringLiteral("select ") + operatorColumns() + QStringLiteral(" from operators where id = ?"),
                       {bind::id(id)}),
             [&](const Record &row) { found.push_back(operatorOf(row)); });
    // Tested after readRows has returned, so the cursor is already closed when this throws.
    if (found.empty())
        throw AppError(QStringLiteral("该作业人员已不在台账中，可能已被其他程序删除。"));
    return found.front();
}

Attachment readAttachmentFile(const QString &path)
{
    Attachment attachment;
    // The reader also fills in the kind. The ID stays 0, as the attachment is not stored yet.
    attachment.content = attachments::readFile(path, &attachment.kind);
    attachment.fileName = QFileInfo(path).fileName();
    attachment.size = attachment.content.size();
    return attachment;
}

void writeAttachmentFile(TData &data, qint64 attachmentId, const QString &path)
{
    QByteArray content;
    // A flag of its own tells a missing row from a row whose content is empty.
    bool found = false;
    readRows(data,
             Statement(QStringLiteral("select content from operator_attachments where id = ?"), {bind::id(attachmentId)}),
             [&](const Record &row) {
                 content = row.value(QStringLiteral("content")).toByteArray();
                 found = true;
             });
    // Thrown before the target is touched, so a file already at the path is kept when the
    // attachment has gone.
    if (!found)
        throw AppError(QStringLiteral("该附件已不在台账中。"));
    fileCopy::writeWhole(path, content);
}

// Lists without the content, which stays empty in each result; the size comes from the database.
// Use writeAttachmentFile to get the bytes.
std::vector<Attachment> attachments(TData &data, qint64 operatorId)
{
    std::vector<Attachment> result;
    readRows(data,
             Statement(QStringLiteral("select id, file_name, kind, length(content) as size from operator_attachments "
                                      "where operator_id = ? order by id"),
                       {bind::id(operatorId)}),
             [&](const Record &row) {
                 Attachment attachment;
                 attachment.id = row.value(QStringLiteral("id")).toLongLong();
                 attachment.fileName = row.text(QStringLiteral("file_name"));
                 attachment.kind = row.text(QStringLiteral("kind"));
                 attachment.size = row.value(QStringLiteral("size")).toLongLong();
                 result.push_back(attachment);
             });
    return result;
}

qint64 insertOperator(TData &data, const Operator &person, const std::vector<Attachment> &added)
{
    refuseFault(person);
    ledger::Transaction transaction(data);
    // The row comes first because both the history entry and the attachments need its new ID.
    const qint64 id = data.ExecLedgerInsert(
        Statement(table::insertStatement(table::operators()), fieldValues(person)));
    history::recordInsert(data, operatorSubject(id));
    insertAttachments(data, id, added);
    transaction.commit();
    return id;
}

int updateOperator(TData &data, const Operator &person, const std::vector<Attachment> &added,
                   const std::vector<qint64> &removedAttachments)
{
    refuseFault(person);
    QVariantList values = fieldValues(person);
    values << bind::id(person.id);
    ledger::Transaction transaction(data);
    // The old values must be taken before the update, as recordUpdate is given them to set against
    // the row after it.
    const Record before = history::snapshot(data, operatorSubject(person.id));
    const int changed = data.ExecLedgerSql(
        Statement(table::updateStatement(table::operators()), values));
    // The operator has gone: this leaves before the commit, with no history entry written and no
    // attachment added or removed.
    if (changed == 0)
        return 0;
    history::recordUpdate(data, operatorSubject(person.id), before);
    insertAttachments(data, person.id, added);
    for (const qint64 attachment : removedAttachments) {
        // The log and the delete share the same condition. It names the operator as well, so an
        // attachment ID belonging to someone else is neither logged nor removed.
        logAttachmentRemovals(data, Statement(QStringLiteral("select ") + attachmentDescriptionColumns
                                                  + QStringLiteral(" from operator_attachments where id = ? and operator_id = ?"),
                                              {bind::id(attachment), bind::id(person.id)}));
        data.ExecLedgerSql(Statement(QStringLiteral("delete from operator_attachments where id = ? and operator_id = ?"),
                                     {bind::id(attachment), bind::id(person.id)}));
    }
    transaction.commit();
    return changed;
}

int deleteOperator(TData &data, qint64 id)
{
    ledger::Transaction transaction(data);
    // The links are read and logged first, because their query joins the operator row for the name
    // and would find nothing once that row is deleted.
    for (const Link &link : links(data, QStringLiteral("v.operator_id = ?"), id))
        logLink(data, link, history::Action::Delete);
    data.ExecLedgerSql(Statement(QStringLiteral("delete from vehicle_operators where operator_id = ?"), {bind::id(id)}));
    logAttachmentRemovals(data, Statement(QStringLiteral("select ") + attachmentDescriptionColumns
                                              + QStringLiteral(" from operator_attachments where operator_id = ?"),
                                          {bind::id(id)}));
    data.ExecLedgerSql(Statement(QStringLiteral("delete from operator_attachments where operator_id = ?"), {bind::id(id)}));
    // The PIN is removed within this same transaction, so it goes together with the operator.
    dailyCheckAdmin::removePinInTransaction(data, id);
    // Recorded while the row still exists; the delete follows.
    history::recordDelete(data, operatorSubject(id));
    // Only this count is returned, so removed links and attachments do not add to it. It is 0 when
    // the operator was already gone.
    const int deleted = data.ExecLedgerSql(Statement(QStringLiteral("delete from operators where id = ?"), {bind::id(id)}));
    transaction.commit();
    return deleted;
}

// Each device counts once even if the operator is linked to it in two roles: links to device 7 in
// both roles and to device 9 in one give 2. The join drops links whose device has no row in tz.
int vehicleCount(TData &data, qint64 operatorId)
{
    int count = 0;
    readRows(data,
             Statement(QStringLiteral("select count(distinct v.device_id) as n from vehicle_operators v join tz on tz.ID = "
                                      "v.device_id where v.operator_id = ?"),
                       {bind::id(operatorId)}),
             [&](const Record &row) { count = row.value(QStringLiteral("n")).toInt(); });
    return count;
}

Assignment assignment(TData &data, qint64 deviceId)
{
    Assignment result;
    readRows(data,
             Statement(QStringLiteral("select v.operator_id, v.role from vehicle_operators v join operators o on o.id = "
                                      "v.operator_id where v.device_id = ? order by o.name, o.id"),
                       {bind::id(deviceId)}),
             [&](const Record &row) {
                 const qint64 id = row.value(QStringLiteral("operator_id")).toLongLong();
                 // Any role other than the safety officer's lands in the list of operators. Should
                 // two rows carry the safety officer's role, the later one in name order is kept.
                 if (row.text(QStringLiteral("role")) == safetyOfficerRole)
                     result.safetyOfficer = id;
                 else
                     result.operators.push_back(id);
             });
    return result;
}

// Deletes all links of the device, inserts the wanted ones and logs only the difference. With
// operators 3 and 5 before and 5 and 8 wanted, the history gets a removal of 3 and an addition of
// 8, and nothing for 5.
void setAssignment(TData &data, qint64 deviceId, const Assignment &assignment)
{
    ledger::Transaction transaction(data);
    bool deviceThere = false;
    readRows(data, Statement(QStringLiteral("select 1 from tz where ID = ?"), {bind::id(deviceId)}),
             [&](const Record &) { deviceThere = true; });
    if (!deviceThere)
        throw AppError(QStringLiteral("该设备已不在台账中，作业人员没有保存。"));
    // Must be read before the delete, or every link would be logged as new.
    const std::vector<Link> before = links(data, QStringLiteral("v.device_id = ?"), deviceId);
    data.ExecLedgerSql(Statement(QStringLiteral("delete from vehicle_operators where device_id = ?"), {bind::id(deviceId)}));
    // The bound values follow the order of the placeholders, device, role, operator, and not that
    // of the columns, since the operator's ID comes from the select. An ID listed twice meets the
    // conflict clause and does not fail the save.
    const auto link = [&](qint64 operatorId, const QString &role) {
        // An operator removed meanwhile is not linked.
        data.ExecLedgerSql(Statement(QStringLiteral("insert into vehicle_operators (device_id, operator_id, role) "
                                                    "select ?, id, ? from operators where id = ? on conflict do nothing"),
                                     {bind::id(deviceId), bind::text(role), bind::id(operatorId)}));
    };
    for (const qint64 id : assignment.operators)
        link(id, operatorRole);
    if (assignment.safetyOfficer != 0)
        link(assignment.safetyOfficer, safetyOfficerRole);
    // Read back from the ledger instead of taken from the request, because a link may have been
    // skipped above and must not be logged as added.
    const std::vector<Link> after = links(data, QStringLiteral("v.device_id = ?"), deviceId);
    for (const Link &old : before) {
        if (std::find(after.begin(), after.end(), old) == after.end())
            logLink(data, old, history::Action::Delete);
    }
    for (const Link &now : after) {
        if (std::find(before.begin(), before.end(), now) == before.end())
            logLink(data, now, history::Action::Insert);
    }
    transaction.commit();
}

// An item that fits both codes is listed once. An empty result makes assignmentWarnings skip its
// item test, so it does not warn about every operator.
QStringList fittingItems(TData &data, const QString &varietyCode, const QString &categoryCode)
{
    QStringList result;
    readRows(data,
             Statement(QStringLiteral("select distinct item from operator_item_fits where code in (?, ?) order by item"),
                       {bind::text(varietyCode.trimmed()), bind::text(categoryCode.trimmed())}),
             [&](const Record &row) { result << row.text(QStringLiteral("item")); });
    return result;
}

// There is no lower bound, so certificates long expired are included. The upper bound is
// inclusive, as in expiryOf: with a window of 90, a certificate ending in 90 days is listed and
// one ending in 91 is not.
std::vector<Operator> dueOperators(TData &data, const QDate &today, int windowDays)
{
    std::vector<Operator> result;
    readRows(data,
             Statement(QStringLiteral("select ") + operatorColumns()
                           + QStringLiteral(" from operators where status = ? and expires <> '' and expires <= ? "
                                            "order by expires, name, id"),
                       {bind::text(employed), bind::text(stored(today.addDays(windowDays)))}),
             [&](const Record &row) { result.push_back(operatorOf(row)); });
    return result;
}

ExpiryCounts expiryCounts(TData &data, const QDate &today, int windowDays)
{
    ExpiryCounts counts;
    // Counting the rows of dueOperators keeps these totals in step with that list. The window has
    // been applied there, so whatever is not expired counts as expiring.
    for (const Operator &person : dueOperators(data, today, windowDays)) {
        if (expiryOf(person.expires, today, windowDays) == Expiry::Expired)
            ++counts.expired;
        else
            ++counts.expiring;
    }
    return counts;
}

// Only reads the day of the last reminder and does not store today as told; until that day is
// stored, another call gives the same text again.
QString startupReminder(TData &data, const QDate &today)
{
    const ProgramSettings settings(data);
    if (!settings.operatorRemindAtStart() || settings.operatorLastReminded() == today)
        return {};
    const int warningDays = settings.operatorWarningDays();
    const std::vector<Operator> due = dueOperators(data, today, warningDays);
    if (due.empty())
        return {};
    QStringList lines;
    // The list comes soonest expiry first, so the 20 shown are the most urgent.
    for (size_t i = 0; i < due.size() && i < 20; ++i) {
        const Operator &person = due[i];
        // All five texts go into one arg call, which replaces them in a single pass, so a percent
        // sign and digit inside a name stay as typed.
        lines << QStringLiteral("%1（%2，证书 %3）：有效期至 %4，%5")
                     .arg(person.name, person.item, person.certificateNumber,
                          dateText::format(person.expires),
                          expiryText(person.expires, today, warningDays));
    }
    // The extra line gives the total, not the rest: with 25 due, 20 are listed and the line says
    // 25.
    if (due.size() > 20)
        lines << QStringLiteral("……共 %1 人").arg(due.size());
    return QStringLiteral("以下作业人员的证书已过期或将在 %1 天内到期，请及时复审：\n").arg(warningDays)
           + lines.join(QLatin1Char('\n'))
           + QStringLiteral("\n\n（此提醒每天最多一次，可在“作业人员台账”中关闭。）");
}

} // namespace operators

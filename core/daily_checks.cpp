/*
 * Keeps the daily pre-use checks of vehicles in the database. A label's token leads to a device,
 * signInRefusal says whether a driver may check it, and recordCheck stores the answers against the
 * checklist of the device's variety, opening a defect for each abnormal one. An open defect on a
 * stopping item then appears in devicePage's stop reasons and in the list's flags until
 * closeDefects ties it to a repair record. No state is held between calls: everything is in the
 * tables reached through TData. Each public function that writes opens a ledger transaction, so a
 * change and its history entry are committed together.
 */
#include "daily_checks.h"

#include "app_error.h"
#include "attachments.h"
#include "clock.h"
#include "data_module.h"
#include "device_file.h"
#include "history.h"
#include "ledger.h"
#include "ledger_rows.h"
#include "table_statements.h"

#include <QHash>
#include <QRandomGenerator>
#include <QSet>

namespace dailyChecks {

// Also the prefix of the stop reason that devicePage builds for a defect, where the item and the
// time it was opened follow it.
const QString stoppedForRepair = QStringLiteral("停用待修");

namespace {

// The statements that write the daily checks' tables, made from their descriptions.
QString insertInto(const char *name)
{
    // The name must be a described table, because the pointer from find is dereferenced at once.
    // Callers list their values in the order of that table's written columns.
    return table::insertStatement(*table::find(QLatin1String(name)));
}

const QString isoDate = QStringLiteral("yyyy-MM-dd");
// These two texts are stored in the result column of daily_check_items, so changing one would
// leave older rows with the former wording.
const QString abnormalText = QStringLiteral("异常");
const QString normalText = QStringLiteral("正常");

// The pre-use items every variety starts from, and whether each stops the vehicle.
const std::vector<ChecklistItem> &seedItems()
{
    // Positions are unique, and recordCheck relies on that when it matches answers to items. The
    // texts go unescaped into the SQL of checklistSeedSql, so they must not contain a single
    // quote.
    static const std::vector<ChecklistItem> items = {
        {1, QStringLiteral("制动"), true},        {2, QStringLiteral("转向"), true},
        {3, QStringLiteral("喇叭"), false},       {4, QStringLiteral("灯光"), false},
        {5, QStringLiteral("轮胎"), false},       {6, QStringLiteral("货叉和链条"), true},
        {7, QStringLiteral("护顶架"), true},      {8, QStringLiteral("安全带"), true},
        {9, QStringLiteral("渗漏"), false},       {10, QStringLiteral("仪表"), false},
        {11, QStringLiteral("蓄电池或燃料"), false},
    };
    return items;
}

QString newToken()
{
    // Five words give 20 bytes, of which 18 are used: 18 * 8 = 144 bits. As 18 divides by 3,
    // Base64 makes exactly 24 characters with no padding, and the URL alphabet lets the token
    // stand in an address as it is.
    quint32 words[5];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray bytes(reinterpret_cast<const char *>(words), 18);
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

history::Subject labelSubject(qint64 deviceId)
{
    // A label row is keyed by its device, so the same ID serves as the row's key and as the device
    // the history entry belongs to.
    return {QStringLiteral("device_labels"), QStringLiteral("device_id"), deviceId, deviceId};
}

// The first row of the statement; empty when there is none.
Record firstRow(TData &data, const Statement &statement)
{
    const std::vector<Record> rows = ledger::select(data, statement);
    return rows.empty() ? Record() : rows.front();
}

// A column of the first row; empty when there is none.
QString firstText(TData &data, const Statement &statement, const QString &column)
{
    const Record row = firstRow(data, statement);
    return row.isEmpty() ? QString() : row.text(column);
}

QString currentToken(TData &data, qint64 deviceId)
{
    // Gives an empty string for a device without a label row, which labelToken takes as the sign
    // to make one.
    return firstText(data, Statement(QStringLiteral("select token from device_labels where device_id = ?"), {bind::id(deviceId)}),
                     QStringLiteral("token"));
}

QString gone(qint64 deviceId)
{
    return QStringLiteral("序号为 %1 的设备已不在台账中，可能已被其他程序删除。").arg(deviceId);
}

void requireDevice(TData &data, qint64 deviceId)
{
    // Throws when the device has no row in tz, so that no label is written for a device that has
    // gone.
    if (firstRow(data, Statement(QStringLiteral("select ID from tz where ID = ?"), {bind::id(deviceId)})).isEmpty())
        throw AppError(gone(deviceId));
}

// Inside the caller's transaction.
QString renewTokenInTransaction(TData &data, qint64 deviceId)
{
    requireDevice(data, deviceId);
    const QString token = newToken();
    const history::Subject subject = labelSubject(deviceId);
    // The row as it was decides between insert and update, and is also what the history compares
    // with, so it must be read before the write.
    const Record before = history::snapshot(data, subject);
    // Both statements share these two values. The device ID goes in front of them for the insert,
    // where it is the first column, and behind them for the update, where it belongs to the
    // condition.
    const QVariantList values{bind::text(token), bind::text(appClock::now().toString(Qt::ISODate))};
    const table::Table &labels = *table::find(QStringLiteral("device_labels"));
    if (before.isEmpty()) {
        data.ExecLedgerSql(Statement(table::insertStatement(labels), QVariantList{bind::id(deviceId)} + values));
        history::recordInsert(data, subject);
    } else {
        data.ExecLedgerSql(Statement(table::updateStatement(labels), values + QVariantList{bind::id(deviceId)}));
        history::recordUpdate(data, subject, before);
    }
    return token;
}

} // namespace

QString checklistSeedSql()
{
    // The items are the program's own constants, written as literals for the migration.
    const QString columns = table::writtenColumns(*table::find(QStringLiteral("daily_checklist"))).join(QStringLiteral(", "));
    // Each item becomes one statement ending in a semicolon, all joined in one string. The first
    // item ends as values ('', 1, '制动', 1); where the empty variety marks the list that every
    // variety starts from.
    QString sql;
    for (const ChecklistItem &item : seedItems()) {
        sql += QStringLiteral("insert into daily_checklist (%1) values ('', %2, '%3', %4);")
                   .arg(columns)
                   .arg(item.position)
                   .arg(item.item)
                   .arg(item.stops ? 1 : 0);
    }
    return sql;
}

QString labelToken(TData &data, qint64 deviceId)
{
    // An existing token is returned without opening a transaction, so showing a label again does
    // not invalidate those already printed.
    const QString token = currentToken(data, deviceId);
    return token.isEmpty() ? renewLabelToken(data, deviceId) : token;
}

QString renewLabelToken(TData &data, qint64 deviceId)
{
    // The token is returned only after the commit, so a caller does not print one that was not
    // stored.
    ledger::Transaction transaction(data);
    const QString token = renewTokenInTransaction(data, deviceId);
    transaction.commit();
    return token;
}

std::vector<LabelRow> labelRows(TData &data, const std::vector<qint64> &deviceIds)
{
    std::vector<LabelRow> rows;
    // The tokens a sheet needs are made in one transaction, not one each.
    std::optional<ledger::Transaction> making;
    // An ID given twice yields two rows with one token: the second pass finds the token that the
    // first has just written in the same transaction.
    for (const qint64 id : deviceIds) {
        const Record device = firstRow(
            data, Statement(QStringLiteral("select d.CNCLEDZH, d.SBZCDB, d.DWNBBH, d.XCJYRQ, l.token from tz d"
                                           " left join device_labels l on l.device_id = d.ID where d.ID = ?"),
                            {bind::id(id)}));
        if (device.isEmpty())
            continue;
        QString token = device.text(QStringLiteral("token"));
        if (token.isEmpty()) {
            // The transaction starts at the first device that lacks a token. When every device has
            // one, nothing is written and there is nothing to commit at the end.
            if (!making)
                making.emplace(data);
            token = renewTokenInTransaction(data, id);
        }
        rows.push_back({id, token, device});
    }
    if (making)
        making->commit();
    return rows;
}

std::optional<qint64> deviceOfToken(TData &data, const QString &token)
{
    // Tokens made here have 24 characters, so an empty or very long text is turned away without a
    // query.
    if (token.isEmpty() || token.size() > 64)
        return std::nullopt;
    // The join with tz means that a token whose device has left the ledger finds nothing, even if
    // its label row is still there.
    const Record row = firstRow(
        data, Statement(QStringLiteral("select l.device_id from device_labels l join tz on tz.ID = l.device_id where l.token = ?"),
                        {bind::text(token)}));
    if (row.isEmpty())
        return std::nullopt;
    return row.value(QStringLiteral("device_id")).toLongLong();
}

void setPinHash(TData &data, qint64 operatorId, const QByteArray &hash)
{
    ledger::Transaction transaction(data);
    operators::find(data, operatorId);
    // The entries carry device 0, as a PIN belongs to an operator and not to a vehicle.
    const history::Subject subject{QStringLiteral("operator_pins"), QStringLiteral("operator_id"), operatorId, 0};
    // The history says that a PIN was set or removed, never its hash.
    const QString hidden = QStringLiteral("（已设置）");
    // The snapshot only tells whether a PIN exists. Replacing one therefore leaves two history
    // entries, a delete and an insert, while an empty hash stops after the delete. Entries are
    // written with recordEntry and a fixed text, so the hash itself is not handed to the history.
    if (!history::snapshot(data, subject).isEmpty()) {
        history::recordEntry(data, subject, history::Action::Delete, QStringLiteral("pin_hash"), hidden, QVariant());
        data.ExecLedgerSql(Statement(QStringLiteral("delete from operator_pins where operator_id = ?"), {bind::id(operatorId)}));
    }
    if (!hash.isEmpty()) {
        data.ExecLedgerSql(Statement(insertInto("operator_pins"), {bind::id(operatorId), bind::text(QString::fromLatin1(hash)),
                                                                   bind::text(appClock::now().toString(Qt::ISODate))}));
        history::recordEntry(data, subject, history::Action::Insert, QStringLiteral("pin_hash"), QVariant(), hidden);
    }
    transaction.commit();
}

QByteArray pinHash(TData &data, qint64 operatorId)
{
    // Empty when the operator has no PIN, so a caller must treat an empty hash as "not set" before
    // comparing anything with it.
    return firstText(data, Statement(QStringLiteral("select pin_hash from operator_pins where operator_id = ?"), {bind::id(operatorId)}),
                     QStringLiteral("pin_hash"))
        .toLatin1();
}

std::optional<operators::Operator> operatorByCertificate(TData &data, const QString &certificateNumber)
{
    if (certificateNumber.isEmpty() || certificateNumber.size() > 64)
        return std::nullopt;
    // Should two operators share a certificate number, the one with the lowest id is taken.
    const Record row = firstRow(data, Statement(QStringLiteral("select id from operators where certificate_number = ? order by id"),
                                                {bind::text(certificateNumber)}));
    if (row.isEmpty())
        return std::nullopt;
    return operators::find(data, row.value(QStringLiteral("id")).toLongLong());
}

std::vector<ChecklistItem> checklist(TData &data, const QString &varietyCode)
{
    std::vector<ChecklistItem> items;
    // The variety's own list is tried first, then the common one stored under ''. The first that
    // has rows is used whole: the two are not merged. With an empty code the first pass already
    // reads the common list and the loop ends there. The result is empty when neither has rows.
    for (const QString &variety : {varietyCode, QString()}) {
        for (const Record &row : ledger::select(
                 data, Statement(QStringLiteral("select position, item, stops from daily_checklist where variety = ? order by position"),
                                 {bind::text(variety)})))
            items.push_back({row.value(QStringLiteral("position")).toInt(), row.text(QStringLiteral("item")),
                             row.value(QStringLiteral("stops")).toInt() != 0});
        if (!items.empty() || variety.isEmpty())
            break;
    }
    return items;
}

void setChecklist(TData &data, const QString &varietyCode, const std::vector<ChecklistItem> &items)
{
    ledger::Transaction transaction(data);
    for (const Record &row :
         ledger::select(data, Statement(QStringLiteral("select id from daily_checklist where variety = ?"), {bind::text(varietyCode)}))) {
        // The history entry comes before the delete because recordDelete is given only the key,
        // not the values, while the row still exists.
        const qint64 id = row.value(QStringLiteral("id")).toLongLong();
        history::recordDelete(data, {QStringLiteral("daily_checklist"), QStringLiteral("id"), id, 0});
        data.ExecLedgerSql(Statement(QStringLiteral("delete from daily_checklist where id = ?"), {bind::id(id)}));
    }
    // Positions are numbered anew from 1 in the order of the list, and the position inside each
    // given item is ignored. Items passed with positions 5, 2 and 9 are stored as 1, 2 and 3.
    int position = 0;
    for (const ChecklistItem &item : items) {
        // A blank item throws before the commit, so the deletes made above are not committed and
        // the old list stays in force.
        if (item.item.trimmed().isEmpty())
            throw AppError(QStringLiteral("检查项目不能为空。"));
        const qint64 id = data.ExecLedgerInsert(
            Statement(insertInto("daily_checklist"), {bind::text(varietyCode), ++position, bind::text(item.item), item.stops ? 1 : 0}));
        history::recordInsert(data, {QStringLiteral("daily_checklist"), QStringLiteral("id"), id, 0});
    }
    transaction.commit();
}

DevicePage devicePage(TData &data, qint64 deviceId, const QDate &today, int warningDays)
{
    const Record row = firstRow(
        data, Statement(QStringLiteral("select CNCLEDZH, SBZCDB, SBSYDW, SBBZ, XCJYRQ from tz where ID = ?"), {bind::id(deviceId)}));
    if (row.isEmpty())
        throw AppError(gone(deviceId));
    DevicePage page;
    page.id = deviceId;
    page.plate = row.text(QStringLiteral("CNCLEDZH"));
    page.registrationCode = row.text(QStringLiteral("SBZCDB"));
    page.unit = row.text(QStringLiteral("SBSYDW"));
    page.variety = row.text(QStringLiteral("SBBZ"));
    // The status is worked out for the day passed in, not for the clock's day, so recordCheck can
    // ask about the day of the check.
    page.inspection = inspectionStatus(row.text(QStringLiteral("XCJYRQ")), today, warningDays);
    page.useStatus = deviceFile::currentStatus(data, deviceId);
    // The reasons are independent and add up: an overdue inspection, a use status other than in
    // use, and each open defect on a stopping item. Defects on other items are left out, so a
    // device may have open defects and still no stop reason.
    if (page.inspection.kind == InspectionStatus::Overdue)
        page.stopReasons << QStringLiteral("定期检验已超期");
    if (page.useStatus != deviceFile::inUse)
        page.stopReasons << QStringLiteral("使用状态为%1").arg(page.useStatus);
    for (const Defect &defect : openDefects(data, deviceId)) {
        // Of the ISO text, 16 characters are kept: 10 for the date, one for the T and 5 for hours
        // and minutes. The seconds are dropped.
        if (defect.stops)
            page.stopReasons << stoppedForRepair + QStringLiteral("：%1（%2）").arg(defect.item, defect.opened.left(16));
    }
    return page;
}

QString signInRefusal(TData &data, const operators::Operator &driver, qint64 deviceId, const QDate &today)
{
    // The tests run in a fixed order and the first that fails gives the reason, so a driver with
    // several problems is told of one at a time.
    if (driver.status != operators::employed)
        return QStringLiteral("您不在职，不能点检。");
    // The day of expiry itself still counts as valid. A certificate without a readable expiry date
    // is refused like an expired one.
    if (!driver.expires.isValid() || driver.expires < today)
        return QStringLiteral("您的作业人员证已过期，不能点检。");
    const operators::Assignment linked = operators::assignment(data, deviceId);
    if (std::find(linked.operators.begin(), linked.operators.end(), driver.id) == linked.operators.end())
        return QStringLiteral("您未被授权驾驶此车辆，不能点检。");
    const Statement device(QStringLiteral("select SBBZ, SMGZS from tz where ID = ?"), {bind::id(deviceId)});
    const QStringList fitting = operators::fittingItems(data, firstText(data, device, QStringLiteral("SBBZ")),
                                                        firstText(data, device, QStringLiteral("SMGZS")));
    // An empty list of fitting items means that no restriction is known for this variety, and then
    // any item of the driver passes.
    if (!fitting.isEmpty() && !fitting.contains(driver.item))
        return QStringLiteral("您的作业项目不适用于此车辆品种，不能点检。");
    return QString();
}

void logRefusal(TData &data, qint64 deviceId, const QString &certificateNumber, const QString &reason,
                const QString &address, const QDateTime &at)
{
    ledger::Transaction transaction(data);
    // The certificate number is stored as it was given, even if no operator has it, but cut to 64
    // characters, the same limit operatorByCertificate sets.
    const qint64 id = data.ExecLedgerInsert(
        Statement(insertInto("sign_in_refusals"),
                  {bind::id(deviceId), bind::text(at.toString(Qt::ISODate)), bind::text(certificateNumber.left(64)),
                   bind::text(reason), bind::text(address)}));
    history::recordInsert(data, {QStringLiteral("sign_in_refusals"), QStringLiteral("id"), id, deviceId});
    transaction.commit();
}

qint64 recordCheck(TData &data, qint64 deviceId, qint64 operatorId, const QString &address, const QDateTime &at,
                   const std::vector<Answer> &answers)
{
    ledger::Transaction transaction(data);
    // The page is needed for the variety, and reading it also throws when the device has gone. Its
    // stop reasons are not looked at: a stopped vehicle can still be checked. Whether the driver
    // may check it is for signInRefusal to say, and is not tested here.
    const DevicePage page = devicePage(data, deviceId, at.date(), 0);
    const std::vector<ChecklistItem> items = checklist(data, page.variety);
    QSet<int> answered;
    // All answers are validated before the first row is written. The photo's type is judged from
    // its first 16 bytes, not from anything the sender claims, and an answer without a photo skips
    // that test.
    for (const Answer &answer : answers) {
        if (answered.contains(answer.position))
            throw AppError(QStringLiteral("检查项目重复。"));
        answered.insert(answer.position);
        if (answer.photo.size() > maxPhotoBytes)
            throw AppError(QStringLiteral("照片超过 2 MB。"));
        if (!answer.photo.isEmpty() && attachments::typeOf(answer.photo.left(16)) != QLatin1String("JPEG")
            && attachments::typeOf(answer.photo.left(16)) != QLatin1String("PNG"))
            throw AppError(QStringLiteral("照片须为 JPEG 或 PNG。"));
    }
    // No position is answered twice, so equal counts plus every item being found below mean that
    // the answers match the checklist exactly. With 11 items, answers 1 to 10 and 12 pass the
    // count but fail at item 11. The loop that writes relies on this: its search always finds an
    // item.
    if (answered.size() != int(items.size()))
        throw AppError(QStringLiteral("请为每个检查项目选择正常或异常。"));
    for (const ChecklistItem &item : items) {
        if (!answered.contains(item.position))
            throw AppError(QStringLiteral("请为每个检查项目选择正常或异常。"));
    }

    const QString when = at.toString(Qt::ISODate);
    // The check comes first because its items and photos refer to its ID, and each defect in turn
    // refers to the ID of its item row.
    const qint64 checkId = data.ExecLedgerInsert(
        Statement(insertInto("daily_checks"),
                  {bind::id(deviceId), bind::id(operatorId), bind::text(when), bind::text(address)}));
    history::recordInsert(data, {QStringLiteral("daily_checks"), QStringLiteral("id"), checkId, deviceId});
    for (const Answer &answer : answers) {
        const auto item = std::find_if(items.begin(), items.end(), [&](const ChecklistItem &i) { return i.position == answer.position; });
        // The item's text and its stopping flag are copied into the row, not referred to, so a
        // later setChecklist does not change what past checks say. Notes are cut to 1000
        // characters here and in the defect.
        const qint64 itemId = data.ExecLedgerInsert(Statement(
            insertInto("daily_check_items"),
            {bind::id(checkId), bind::id(deviceId), answer.position, bind::text(item->item), item->stops ? 1 : 0,
             bind::text(answer.abnormal ? abnormalText : normalText), bind::text(answer.note.left(1000))}));
        history::recordInsert(data, {QStringLiteral("daily_check_items"), QStringLiteral("id"), itemId, deviceId});
        // The photo is attached to the check, not to the item. Only its file name tells the item:
        // the check's date and time, the item's text and an ending that follows the detected type.
        if (!answer.photo.isEmpty()) {
            attachments::addInTransaction(data, deviceId, QStringLiteral("daily_checks"), checkId,
                                          QStringLiteral("%1-%2.%3").arg(at.toString(QStringLiteral("yyyyMMdd-HHmmss")), item->item,
                                                                         attachments::typeOf(answer.photo.left(16)) == QLatin1String("PNG")
                                                                             ? QStringLiteral("png")
                                                                             : QStringLiteral("jpg")),
                                          answer.photo);
        }
        // A defect opens for every abnormal answer, whether or not the item stops the vehicle. The
        // copied flag decides that later, in devicePage and listFlagsStatement.
        if (answer.abnormal) {
            // Open: closed_at and closed_by are null until a repair closes it.
            const qint64 defectId = data.ExecLedgerInsert(Statement(
                insertInto("defects"),
                {bind::id(deviceId), bind::id(itemId), bind::text(item->item), item->stops ? 1 : 0,
                 bind::text(answer.note.left(1000)), bind::id(operatorId), bind::text(when), QVariant(),
                 QVariant()}));
            history::recordInsert(data, {QStringLiteral("defects"), QStringLiteral("id"), defectId, deviceId});
        }
    }
    ledger::notifyDeviceChanged(data, deviceId);
    transaction.commit();
    return checkId;
}

std::vector<Check> checks(TData &data, qint64 deviceId)
{
    std::vector<Check> found;
    // Maps a check's ID to its index in the result. An index stays right while the vector grows,
    // where a pointer could be left dangling.
    QHash<qint64, size_t> places;
    for (const Record &row : ledger::select(
             data, Statement(QStringLiteral("select c.id, c.checked_at, c.address, o.name from daily_checks c left join operators o"
                                            " on o.id = c.operator_id where c.device_id = ? order by c.checked_at desc, c.id desc"),
                             {bind::id(deviceId)}))) {
        // The size before push_back is the index the new check will have. The left join keeps a
        // check whose operator is gone, with an empty driver name.
        places.insert(row.value(QStringLiteral("id")).toLongLong(), found.size());
        found.push_back({row.value(QStringLiteral("id")).toLongLong(), row.text(QStringLiteral("checked_at")),
                         row.text(QStringLiteral("name")), row.text(QStringLiteral("address")), {}, {}});
    }
    // Each row of a check's items or photos goes to its check.
    const auto ofItsCheck = [&](const Record &row, const QString &checkColumn) -> Check * {
        // The pointer is used at once, after the last check has been added, so the vector no
        // longer moves. A row whose check was not found gives null and is skipped.
        const auto place = places.constFind(row.value(checkColumn).toLongLong());
        return place == places.constEnd() ? nullptr : &found[*place];
    };
    // One query brings the items of all the device's checks, and one more the photos, instead of
    // two queries for each check.
    for (const Record &row : ledger::select(
             data, Statement(QStringLiteral("select check_id, item, stops, result, note from daily_check_items where device_id = ?"
                                            " order by check_id, position"),
                             {bind::id(deviceId)}))) {
        if (Check *check = ofItsCheck(row, QStringLiteral("check_id")))
            check->items.push_back({row.text(QStringLiteral("item")), row.value(QStringLiteral("stops")).toInt() != 0,
                                    row.text(QStringLiteral("result")), row.text(QStringLiteral("note"))});
    }
    for (const Record &row : ledger::select(
             data, Statement(QStringLiteral("select ID, JLID from fj where SBID = ? and JLLX = 'daily_checks' order by ID"), {bind::id(deviceId)}))) {
        if (Check *check = ofItsCheck(row, QStringLiteral("JLID")))
            check->photos.push_back(row.value(QStringLiteral("ID")).toLongLong());
    }
    return found;
}

std::vector<Defect> openDefects(TData &data, qint64 deviceId)
{
    std::vector<Defect> defects;
    for (const Record &row : ledger::select(
             data, Statement(QStringLiteral("select id, item, stops, note, opened_at from defects where device_id = ? and closed_at is null"
                                            " order by id"),
                             {bind::id(deviceId)})))
        defects.push_back({row.value(QStringLiteral("id")).toLongLong(), row.text(QStringLiteral("item")),
                           row.value(QStringLiteral("stops")).toInt() != 0, row.text(QStringLiteral("note")),
                           row.text(QStringLiteral("opened_at"))});
    return defects;
}

int closeDefects(TData &data, qint64 deviceId, const std::vector<qint64> &defectIds, qint64 repairRecordId, const QDateTime &at)
{
    // One commit for the repair's defects: the list then takes the device's
    // row alone, not the whole ledger again.
    ledger::Transaction transaction(data);
    // Each defect is tried by itself, and one that cannot be closed does not hold back the rest.
    int closed = 0;
    for (const qint64 defectId : defectIds) {
        const history::Subject subject{QStringLiteral("defects"), QStringLiteral("id"), defectId, deviceId};
        const Record before = history::snapshot(data, subject);
        // The condition does the checking: the defect must be the device's and still open, and the
        // repair record must belong to the same device. Given IDs 7, 7 and 9, where 9 is another
        // device's, the first 7 is closed, the second finds closed_at already set, 9 does not
        // match, and the count is 1.
        const int changed = data.ExecLedgerSql(Statement(
            QStringLiteral("update defects set closed_at = ?, closed_by = ? where id = ? and device_id = ? and closed_at is null"
                           " and exists (select 1 from wbjl where wbjl.ID = ? and wbjl.SBID = ?)"),
            {bind::text(at.toString(Qt::ISODate)), bind::id(repairRecordId), bind::id(defectId), bind::id(deviceId),
             bind::id(repairRecordId), bind::id(deviceId)}));
        if (changed == 0)
            continue;
        // Only a defect that really changed gets a history entry, compared with the row read
        // before the update.
        history::recordUpdate(data, subject, before);
        ++closed;
    }
    // No row changed, so there is nothing to commit and nobody to notify.
    if (closed == 0)
        return 0;
    ledger::notifyDeviceChanged(data, deviceId);
    transaction.commit();
    return closed;
}

QSet<qint64> devicesStoppedForRepair(TData &data)
{
    QSet<qint64> devices;
    // The null date leaves out the part about checks, so each row read is a stopping defect. A
    // device with several such defects comes several times, and the set keeps it once.
    const auto rows = data.read(listFlagsStatement(QDate()), QStringLiteral("读取缺陷失败。"));
    while (rows->next())
        devices.insert(rows->integer(0));
    return devices;
}

Statement listFlagsStatement(const QDate &checksOn, qint64 deviceId)
{
    // The same condition ends both halves of the union, so the device's ID is bound once in each.
    const QString oneDevice = deviceId != 0 ? QStringLiteral(" and device_id = ?") : QString();
    Statement statement(QStringLiteral("select device_id, %1 from defects where closed_at is null and stops <> 0").arg(stoppedFlag)
                        + oneDevice);
    // Values must be added in the order of the question marks. For device 7 and a valid day they
    // are 7, the day, the next day and 7 again.
    if (deviceId != 0)
        statement.values << bind::id(deviceId);
    if (!checksOn.isValid())
        return statement;
    // A check's time is ISO text: the day's checks sort between it and the next day.
    statement.sql += QStringLiteral(" union all select device_id, %1 from daily_checks where checked_at >= ? and checked_at < ?")
                         .arg(checkedFlag)
                     + oneDevice;
    statement.values << bind::text(checksOn.toString(isoDate)) << bind::text(checksOn.addDays(1).toString(isoDate));
    if (deviceId != 0)
        statement.values << bind::id(deviceId);
    return statement;
}

} // namespace dailyChecks

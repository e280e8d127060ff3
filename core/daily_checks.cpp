#include "daily_checks.h"

#include "app_error.h"
#include "attachments.h"
#include "data_module.h"
#include "device_file.h"
#include "history.h"
#include "ledger.h"

#include <QHash>
#include <QRandomGenerator>
#include <QSet>

namespace dailyChecks {

namespace {

template<typename Each>
void readRows(TData &data, const Statement &statement, Each each)
{
    data.OpenLookupQuery(statement);
    for (data.Query1.first(); !data.Query1.atEnd(); data.Query1.next())
        each(data.Query1.current());
    data.Query1.close();
}

const QString isoDate = QStringLiteral("yyyy-MM-dd");
const QString abnormalText = QStringLiteral("异常");
const QString normalText = QStringLiteral("正常");

// The pre-use items every variety starts from, and whether each stops the vehicle.
const std::vector<ChecklistItem> &seedItems()
{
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
    quint32 words[5];
    QRandomGenerator::system()->fillRange(words);
    const QByteArray bytes(reinterpret_cast<const char *>(words), 18);
    return QString::fromLatin1(bytes.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

history::Subject labelSubject(qint64 deviceId)
{
    return {QStringLiteral("device_labels"), QStringLiteral("device_id"), deviceId, deviceId};
}

QString currentToken(TData &data, qint64 deviceId)
{
    QString token;
    readRows(data, Statement(QStringLiteral("select token from device_labels where device_id = ?"), {bind::id(deviceId)}),
             [&](const Record &row) { token = row.text(QStringLiteral("token")); });
    return token;
}

void requireDevice(TData &data, qint64 deviceId)
{
    bool found = false;
    readRows(data, Statement(QStringLiteral("select ID from tz where ID = ?"), {bind::id(deviceId)}),
             [&](const Record &) { found = true; });
    if (!found)
        throw AppError(QStringLiteral("序号为 %1 的设备已不在台账中，可能已被其他程序删除。").arg(deviceId));
}

} // namespace

QString checklistSeedSql()
{
    QString sql;
    for (const ChecklistItem &item : seedItems()) {
        sql += QStringLiteral("insert into daily_checklist (variety, position, item, stops) values ('', %1, '%2', %3);")
                   .arg(item.position)
                   .arg(item.item)
                   .arg(item.stops ? 1 : 0);
    }
    return sql;
}

QString labelToken(TData &data, qint64 deviceId)
{
    const QString token = currentToken(data, deviceId);
    return token.isEmpty() ? renewLabelToken(data, deviceId) : token;
}

QString renewLabelToken(TData &data, qint64 deviceId)
{
    ledger::Transaction transaction(data);
    requireDevice(data, deviceId);
    const QString token = newToken();
    const history::Subject subject = labelSubject(deviceId);
    const Record before = history::snapshot(data, subject);
    const QString made = QDateTime::currentDateTime().toString(Qt::ISODate);
    if (before.isEmpty()) {
        data.ExecLedgerSql(Statement(QStringLiteral("insert into device_labels (device_id, token, made) values (?, ?, ?)"),
                                     {bind::id(deviceId), bind::text(token), bind::text(made)}));
        history::recordInsert(data, subject);
    } else {
        data.ExecLedgerSql(Statement(QStringLiteral("update device_labels set token = ?, made = ? where device_id = ?"),
                                     {bind::text(token), bind::text(made), bind::id(deviceId)}));
        history::recordUpdate(data, subject, before);
    }
    transaction.commit();
    return token;
}

std::vector<LabelRow> labelRows(TData &data, const std::vector<qint64> &deviceIds)
{
    std::vector<LabelRow> rows;
    for (const qint64 id : deviceIds) {
        Record device;
        readRows(data, Statement(QStringLiteral("select CNCLEDZH, SBZCDB, DWNBBH, XCJYRQ from tz where ID = ?"), {bind::id(id)}),
                 [&](const Record &row) { device = row; });
        if (!device.isEmpty())
            rows.push_back({id, labelToken(data, id), device});
    }
    return rows;
}

std::optional<qint64> deviceOfToken(TData &data, const QString &token)
{
    std::optional<qint64> device;
    if (token.isEmpty() || token.size() > 64)
        return device;
    readRows(data,
             Statement(QStringLiteral("select l.device_id from device_labels l join tz on tz.ID = l.device_id where l.token = ?"),
                       {bind::text(token)}),
             [&](const Record &row) { device = row.value(QStringLiteral("device_id")).toLongLong(); });
    return device;
}

void setPinHash(TData &data, qint64 operatorId, const QByteArray &hash)
{
    ledger::Transaction transaction(data);
    operators::find(data, operatorId);
    const history::Subject subject{QStringLiteral("operator_pins"), QStringLiteral("operator_id"), operatorId, 0};
    // The history says that a PIN was set or removed, never its hash.
    const QString hidden = QStringLiteral("（已设置）");
    if (!history::snapshot(data, subject).isEmpty()) {
        history::recordEntry(data, subject, history::Action::Delete, QStringLiteral("pin_hash"), hidden, QVariant());
        data.ExecLedgerSql(Statement(QStringLiteral("delete from operator_pins where operator_id = ?"), {bind::id(operatorId)}));
    }
    if (!hash.isEmpty()) {
        data.ExecLedgerSql(Statement(QStringLiteral("insert into operator_pins (operator_id, pin_hash, set_at) values (?, ?, ?)"),
                                     {bind::id(operatorId), bind::text(QString::fromLatin1(hash)),
                                      bind::text(QDateTime::currentDateTime().toString(Qt::ISODate))}));
        history::recordEntry(data, subject, history::Action::Insert, QStringLiteral("pin_hash"), QVariant(), hidden);
    }
    transaction.commit();
}

QByteArray pinHash(TData &data, qint64 operatorId)
{
    QByteArray hash;
    readRows(data, Statement(QStringLiteral("select pin_hash from operator_pins where operator_id = ?"), {bind::id(operatorId)}),
             [&](const Record &row) { hash = row.text(QStringLiteral("pin_hash")).toLatin1(); });
    return hash;
}

std::optional<operators::Operator> operatorByCertificate(TData &data, const QString &certificateNumber)
{
    std::optional<qint64> id;
    if (certificateNumber.isEmpty() || certificateNumber.size() > 64)
        return std::nullopt;
    readRows(data, Statement(QStringLiteral("select id from operators where certificate_number = ? order by id"),
                             {bind::text(certificateNumber)}),
             [&](const Record &row) {
                 if (!id)
                     id = row.value(QStringLiteral("id")).toLongLong();
             });
    if (!id)
        return std::nullopt;
    return operators::find(data, *id);
}

std::vector<ChecklistItem> checklist(TData &data, const QString &varietyCode)
{
    std::vector<ChecklistItem> items;
    for (const QString &variety : {varietyCode, QString()}) {
        readRows(data,
                 Statement(QStringLiteral("select position, item, stops from daily_checklist where variety = ? order by position"),
                           {bind::text(variety)}),
                 [&](const Record &row) {
                     items.push_back({row.value(QStringLiteral("position")).toInt(), row.text(QStringLiteral("item")),
                                      row.value(QStringLiteral("stops")).toInt() != 0});
                 });
        if (!items.empty() || variety.isEmpty())
            break;
    }
    return items;
}

void setChecklist(TData &data, const QString &varietyCode, const std::vector<ChecklistItem> &items)
{
    ledger::Transaction transaction(data);
    std::vector<qint64> old;
    readRows(data, Statement(QStringLiteral("select id from daily_checklist where variety = ?"), {bind::text(varietyCode)}),
             [&](const Record &row) { old.push_back(row.value(QStringLiteral("id")).toLongLong()); });
    for (const qint64 id : old) {
        history::recordDelete(data, {QStringLiteral("daily_checklist"), QStringLiteral("id"), id, 0});
        data.ExecLedgerSql(Statement(QStringLiteral("delete from daily_checklist where id = ?"), {bind::id(id)}));
    }
    int position = 0;
    for (const ChecklistItem &item : items) {
        if (item.item.trimmed().isEmpty())
            throw AppError(QStringLiteral("检查项目不能为空。"));
        const qint64 id = data.ExecLedgerInsert(
            Statement(QStringLiteral("insert into daily_checklist (variety, position, item, stops) values (?, ?, ?, ?)"),
                      {bind::text(varietyCode), ++position, bind::text(item.item), item.stops ? 1 : 0}));
        history::recordInsert(data, {QStringLiteral("daily_checklist"), QStringLiteral("id"), id, 0});
    }
    transaction.commit();
}

DevicePage devicePage(TData &data, qint64 deviceId, const QDate &today, int warningDays)
{
    DevicePage page;
    readRows(data,
             Statement(QStringLiteral("select ID, CNCLEDZH, SBZCDB, SBSYDW, SBBZ, XCJYRQ from tz where ID = ?"), {bind::id(deviceId)}),
             [&](const Record &row) {
                 page.id = deviceId;
                 page.plate = row.text(QStringLiteral("CNCLEDZH"));
                 page.registrationCode = row.text(QStringLiteral("SBZCDB"));
                 page.unit = row.text(QStringLiteral("SBSYDW"));
                 page.variety = row.text(QStringLiteral("SBBZ"));
                 page.inspection = inspectionStatus(row.text(QStringLiteral("XCJYRQ")), today, warningDays);
             });
    if (page.id == 0)
        throw AppError(QStringLiteral("序号为 %1 的设备已不在台账中，可能已被其他程序删除。").arg(deviceId));
    page.useStatus = deviceFile::currentStatus(data, deviceId);
    if (page.inspection.kind == InspectionStatus::Overdue)
        page.stopReasons << QStringLiteral("定期检验已超期");
    if (page.useStatus != deviceFile::inUse)
        page.stopReasons << QStringLiteral("使用状态为%1").arg(page.useStatus);
    for (const Defect &defect : openDefects(data, deviceId)) {
        if (defect.stops)
            page.stopReasons << QStringLiteral("停用待修：%1（%2）").arg(defect.item, defect.opened.left(16));
    }
    return page;
}

QString signInRefusal(TData &data, const operators::Operator &driver, qint64 deviceId, const QDate &today)
{
    if (driver.status != operators::employed)
        return QStringLiteral("您不在职，不能点检。");
    if (!driver.expires.isValid() || driver.expires < today)
        return QStringLiteral("您的作业人员证已过期，不能点检。");
    const operators::Assignment linked = operators::assignment(data, deviceId);
    if (std::find(linked.operators.begin(), linked.operators.end(), driver.id) == linked.operators.end())
        return QStringLiteral("您未被授权驾驶此车辆，不能点检。");
    QString variety;
    QString category;
    readRows(data, Statement(QStringLiteral("select SBBZ, SMGZS from tz where ID = ?"), {bind::id(deviceId)}),
             [&](const Record &row) {
                 variety = row.text(QStringLiteral("SBBZ"));
                 category = row.text(QStringLiteral("SMGZS"));
             });
    const QStringList fitting = operators::fittingItems(data, variety, category);
    if (!fitting.isEmpty() && !fitting.contains(driver.item))
        return QStringLiteral("您的作业项目不适用于此车辆品种，不能点检。");
    return QString();
}

void logRefusal(TData &data, qint64 deviceId, const QString &certificateNumber, const QString &reason,
                const QString &address, const QDateTime &at)
{
    ledger::Transaction transaction(data);
    const qint64 id = data.ExecLedgerInsert(
        Statement(QStringLiteral("insert into sign_in_refusals (device_id, at, certificate_number, reason, address) values (?, ?, ?, ?, ?)"),
                  {bind::id(deviceId), bind::text(at.toString(Qt::ISODate)), bind::text(certificateNumber.left(64)),
                   bind::text(reason), bind::text(address)}));
    history::recordInsert(data, {QStringLiteral("sign_in_refusals"), QStringLiteral("id"), id, deviceId});
    transaction.commit();
}

qint64 recordCheck(TData &data, qint64 deviceId, qint64 operatorId, const QString &address, const QDateTime &at,
                   const std::vector<Answer> &answers)
{
    ledger::Transaction transaction(data);
    const DevicePage page = devicePage(data, deviceId, at.date(), 0);
    const std::vector<ChecklistItem> items = checklist(data, page.variety);
    QSet<int> answered;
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
    if (answered.size() != int(items.size()))
        throw AppError(QStringLiteral("请为每个检查项目选择正常或异常。"));
    for (const ChecklistItem &item : items) {
        if (!answered.contains(item.position))
            throw AppError(QStringLiteral("请为每个检查项目选择正常或异常。"));
    }

    const QString when = at.toString(Qt::ISODate);
    const qint64 checkId = data.ExecLedgerInsert(
        Statement(QStringLiteral("insert into daily_checks (device_id, operator_id, checked_at, address) values (?, ?, ?, ?)"),
                  {bind::id(deviceId), bind::id(operatorId), bind::text(when), bind::text(address)}));
    history::recordInsert(data, {QStringLiteral("daily_checks"), QStringLiteral("id"), checkId, deviceId});
    for (const Answer &answer : answers) {
        const auto item = std::find_if(items.begin(), items.end(), [&](const ChecklistItem &i) { return i.position == answer.position; });
        const qint64 itemId = data.ExecLedgerInsert(Statement(
            QStringLiteral("insert into daily_check_items (check_id, device_id, position, item, stops, result, note) values (?, ?, ?, ?, ?, ?, ?)"),
            {bind::id(checkId), bind::id(deviceId), answer.position, bind::text(item->item), item->stops ? 1 : 0,
             bind::text(answer.abnormal ? abnormalText : normalText), bind::text(answer.note.left(1000))}));
        history::recordInsert(data, {QStringLiteral("daily_check_items"), QStringLiteral("id"), itemId, deviceId});
        if (!answer.photo.isEmpty()) {
            attachments::addInTransaction(data, deviceId, QStringLiteral("daily_checks"), checkId,
                                          QStringLiteral("%1-%2.%3").arg(at.toString(QStringLiteral("yyyyMMdd-HHmmss")), item->item,
                                                                         attachments::typeOf(answer.photo.left(16)) == QLatin1String("PNG")
                                                                             ? QStringLiteral("png")
                                                                             : QStringLiteral("jpg")),
                                          answer.photo);
        }
        if (answer.abnormal) {
            const qint64 defectId = data.ExecLedgerInsert(Statement(
                QStringLiteral("insert into defects (device_id, check_item_id, item, stops, note, operator_id, opened_at) values (?, ?, ?, ?, ?, ?, ?)"),
                {bind::id(deviceId), bind::id(itemId), bind::text(item->item), item->stops ? 1 : 0,
                 bind::text(answer.note.left(1000)), bind::id(operatorId), bind::text(when)}));
            history::recordInsert(data, {QStringLiteral("defects"), QStringLiteral("id"), defectId, deviceId});
        }
    }
    transaction.commit();
    return checkId;
}

std::vector<Check> checks(TData &data, qint64 deviceId)
{
    std::vector<Check> found;
    QHash<qint64, size_t> places;
    readRows(data,
             Statement(QStringLiteral("select c.id, c.checked_at, c.address, o.name from daily_checks c"
                                      " left join operators o on o.id = c.operator_id where c.device_id = ? order by c.checked_at desc, c.id desc"),
                       {bind::id(deviceId)}),
             [&](const Record &row) {
                 places.insert(row.value(QStringLiteral("id")).toLongLong(), found.size());
                 found.push_back({row.value(QStringLiteral("id")).toLongLong(), row.text(QStringLiteral("checked_at")),
                                  row.text(QStringLiteral("name")), row.text(QStringLiteral("address")), {}, {}});
             });
    readRows(data,
             Statement(QStringLiteral("select check_id, item, stops, result, note from daily_check_items where device_id = ? order by check_id, position"),
                       {bind::id(deviceId)}),
             [&](const Record &row) {
                 const auto place = places.constFind(row.value(QStringLiteral("check_id")).toLongLong());
                 if (place != places.constEnd())
                     found[*place].items.push_back({row.text(QStringLiteral("item")), row.value(QStringLiteral("stops")).toInt() != 0,
                                                    row.text(QStringLiteral("result")), row.text(QStringLiteral("note"))});
             });
    readRows(data, Statement(QStringLiteral("select ID, JLID from fj where SBID = ? and JLLX = 'daily_checks' order by ID"), {bind::id(deviceId)}),
             [&](const Record &row) {
                 const auto place = places.constFind(row.value(QStringLiteral("JLID")).toLongLong());
                 if (place != places.constEnd())
                     found[*place].photos.push_back(row.value(QStringLiteral("ID")).toLongLong());
             });
    return found;
}

std::vector<Defect> openDefects(TData &data, qint64 deviceId)
{
    std::vector<Defect> defects;
    readRows(data,
             Statement(QStringLiteral("select id, item, stops, note, opened_at from defects where device_id = ? and closed_at is null order by id"),
                       {bind::id(deviceId)}),
             [&](const Record &row) {
                 defects.push_back({row.value(QStringLiteral("id")).toLongLong(), row.text(QStringLiteral("item")),
                                    row.value(QStringLiteral("stops")).toInt() != 0, row.text(QStringLiteral("note")),
                                    row.text(QStringLiteral("opened_at"))});
             });
    return defects;
}

} // namespace dailyChecks

namespace dailyChecks {

bool closeDefect(TData &data, qint64 deviceId, qint64 defectId, qint64 repairRecordId, const QDateTime &at)
{
    ledger::Transaction transaction(data);
    const history::Subject subject{QStringLiteral("defects"), QStringLiteral("id"), defectId, deviceId};
    const Record before = history::snapshot(data, subject);
    const int changed = data.ExecLedgerSql(Statement(
        QStringLiteral("update defects set closed_at = ?, closed_by = ? where id = ? and device_id = ? and closed_at is null"
                       " and exists (select 1 from wbjl where wbjl.ID = ? and wbjl.SBID = ?)"),
        {bind::text(at.toString(Qt::ISODate)), bind::id(repairRecordId), bind::id(defectId), bind::id(deviceId), bind::id(repairRecordId),
         bind::id(deviceId)}));
    if (changed == 0)
        return false;
    history::recordUpdate(data, subject, before);
    transaction.commit();
    return true;
}

QSet<qint64> devicesStoppedForRepair(TData &data)
{
    QSet<qint64> devices;
    readRows(data, Statement(QStringLiteral("select distinct device_id from defects where closed_at is null and stops <> 0")),
             [&](const Record &row) { devices.insert(row.value(QStringLiteral("device_id")).toLongLong()); });
    return devices;
}

QSet<qint64> devicesNotCheckedOn(TData &data, const QDate &day)
{
    QSet<qint64> devices;
    // A check's time is ISO text: the day is its first ten characters.
    readRows(data,
             Statement(QStringLiteral("select ID from tz where not exists (select 1 from daily_checks c where c.device_id = tz.ID"
                                      " and c.checked_at >= ? and c.checked_at < ?)"),
                       {bind::text(day.toString(isoDate)), bind::text(day.addDays(1).toString(isoDate))}),
             [&](const Record &row) { devices.insert(row.value(QStringLiteral("ID")).toLongLong()); });
    const QHash<qint64, QString> outOfUse = deviceFile::statusesOutOfUse(data);
    for (auto it = outOfUse.cbegin(); it != outOfUse.cend(); ++it)
        devices.remove(it.key());
    return devices;
}

} // namespace dailyChecks

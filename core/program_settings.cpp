/*
 * Keeps settings in two stores: an INI file for what belongs to this user, and the table
 * ledger_settings for what belongs to the ledger. The constructor opens the user file and, once,
 * takes over values from earlier files; those meant for the ledger wait in the "carried" group
 * until moveEarlierValuesIntoLedger() hands them over. Ledger settings are read through a cache
 * filled at first use and written through storeInLedger(), which records history and drops the
 * cache. They need the constructor that takes a TData, and throw AppError without one.
 */
#include "program_settings.h"

#include "app_error.h"
#include "data_module.h"
#include "history.h"
#include "ledger.h"
#include "operators.h"
#include "paths.h"
#include "statement.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUrl>
#include <algorithm>

namespace {

// Kept in the ledger, table ledger_settings.
const QString dueWarningDaysKey = QStringLiteral("due_warning_days");
const QString dueStartupNoticeKey = QStringLiteral("due_startup_notice");
// The variety's own text follows the slash, so each variety has an entry to itself.
const QString inspectionMonthsPrefix = QStringLiteral("inspection_months/");
const QString operatorWarningDaysKey = QStringLiteral("operator_warning_days");
const QString operatorRemindKey = QStringLiteral("operator_remind_at_start");
const QString operatorLastRemindedKey = QStringLiteral("operator_last_reminded");
const QString checkBaseAddressKey = QStringLiteral("check_base_address");

// Kept in the user file.
const QString listHeaderPrefix = QStringLiteral("header/");
const QString sortColumnKey = QStringLiteral("list/sortColumn");
const QString descendingKey = QStringLiteral("list/descending");
const QString lastNoticeKey = QStringLiteral("due/lastNotice");
const QString folderPrefix = QStringLiteral("folders/");
const QString ledgerGroup = QStringLiteral("ledger");
const QString dailyBackupsKey = QStringLiteral("backup/daily");
const QString monthlyBackupsKey = QStringLiteral("backup/monthly");
const QString checkServiceGroup = QStringLiteral("checkService");
const QString labelsGroup = QStringLiteral("labels");
// The ledger's own settings this computer had before they moved into the
// ledger, until a ledger takes them.
const QString carriedGroup = QStringLiteral("carried");
// Once this key is in the user file, the earlier files are not looked at again.
const QString movedKey = QStringLiteral("moved/fromEarlierFiles");

constexpr int defaultDailyBackups = 30;
constexpr int defaultMonthlyBackups = 12;
// A settings file is a few kilobytes; a larger one is not ours.
constexpr qint64 largestSettingsFile = 1024 * 1024;

const QString isoDate = QStringLiteral("yyyy-MM-dd");

QString configFolder(const QString &relative)
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation)).filePath(relative);
}

// True once setProgramFolder() has named a folder other than the executable's. The user file and
// the earlier list file are then sought in that folder, which keeps a test away from the real
// user's settings.
bool aTestsProgramFolder()
{
    return QCoreApplication::applicationDirPath() != paths::programFolder();
}

// A file that is missing, or a plain file of a settings file's size.
bool fitToRead(const QString &path)
{
    const QFileInfo info(path);
    // exists() follows links, so a link that leads nowhere looks like a missing file. isSymLink()
    // tells the two apart: such a link goes on to fail isFile() and is refused.
    if (!info.exists() && !info.isSymLink())
        return true;
    return info.isFile() && info.size() <= largestSettingsFile;
}

// A user file that is no settings file is set aside, never overwritten,
// and a new one begun: what it holds stays for whoever looks.
void setAside(const QString &path)
{
    // QFile::rename() does not replace an existing file, and the UTC time in the name keeps files
    // set aside at different seconds apart.
    QFile::rename(path, path + QStringLiteral(".damaged-")
                            + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMddHHmmss")));
}

std::unique_ptr<QSettings> openUserFile(const QString &path)
{
    // Size and kind are checked before QSettings gets to parse the file.
    if (!fitToRead(path))
        setAside(path);
    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    if (settings->status() == QSettings::NoError)
        return settings;
    // The object goes before the rename, because its destructor syncs with this path. The object
    // made afterwards starts without the old content.
    settings.reset();
    setAside(path);
    return std::make_unique<QSettings>(path, QSettings::IniFormat);
}

// Gives null for a file that is missing, too large or unreadable as INI. Unlike openUserFile() it
// leaves such a file where it is. The isFile() test is needed besides fitToRead(), which accepts a
// missing file.
std::unique_ptr<QSettings> openEarlierFile(const QString &path)
{
    if (!QFileInfo(path).isFile() || !fitToRead(path))
        return nullptr;
    auto settings = std::make_unique<QSettings>(path, QSettings::IniFormat);
    if (settings->status() != QSettings::NoError)
        return nullptr;
    return settings;
}

// Goes by way of text, so a number and its INI string are read alike. A value out of range is
// dropped, not clamped: with limits 0 and 3650, "30" gives 30, while "4000", "abc" and a missing
// value give nothing and leave the caller to its default.
std::optional<int> intIn(const QVariant &value, int lowest, int highest)
{
    bool ok = false;
    const int number = value.toString().toInt(&ok);
    if (!ok || number < lowest || number > highest)
        return std::nullopt;
    return number;
}

// Text as the ledger keeps it: "1" and "0" for a switch.
QString switchText(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// Takes words or digits in either case and gives the ledger's "1" or "0". Other text gives an
// empty string, which the caller takes as nothing to carry.
QString earlierSwitchText(const QVariant &value)
{
    const QString text = value.toString().trimmed().toLower();
    if (text == QLatin1String("true") || text == QLatin1String("1"))
        return switchText(true);
    if (text == QLatin1String("false") || text == QLatin1String("0"))
        return switchText(false);
    return QString();
}

// The settings of the earlier files, each under its key here.
void moveFromEarlierFiles(QSettings &user)
{
    if (const auto list = openEarlierFile(ProgramSettings::earlierListFile())) {
        for (const QString &name : {QStringLiteral("list"), QStringLiteral("roster")}) {
            const QVariant state = list->value(name + QStringLiteral("/header"));
            // What the user file already holds wins over the earlier file; the same test guards
            // the other values bound for the user file.
            if (state.isValid() && !user.contains(listHeaderPrefix + name))
                user.setValue(listHeaderPrefix + name, state.toByteArray());
        }
        for (const QString &key : {sortColumnKey, descendingKey, lastNoticeKey}) {
            if (list->contains(key) && !user.contains(key))
                user.setValue(key, list->value(key).toString());
        }
        // The limits are those of setDue(), so a carried number is one the settings window could
        // have stored as well.
        if (const auto days = intIn(list->value(QStringLiteral("due/warningDays")), 0, 3650))
            user.setValue(carriedGroup + QLatin1Char('/') + dueWarningDaysKey, *days);
        if (const QString on = earlierSwitchText(list->value(QStringLiteral("due/startupNotice"))); !on.isEmpty())
            user.setValue(carriedGroup + QLatin1Char('/') + dueStartupNoticeKey, on);
        // The group is opened on the earlier file alone, so childKeys() gives bare varieties while
        // the user file still takes full keys.
        list->beginGroup(QStringLiteral("due/months"));
        for (const QString &variety : list->childKeys()) {
            if (const auto months = intIn(list->value(variety), 0, 120))
                user.setValue(carriedGroup + QLatin1Char('/') + inspectionMonthsPrefix + variety, *months);
        }
        list->endGroup();
    }
    if (const auto choice = openEarlierFile(ProgramSettings::earlierChoiceFile())) {
        // The connection is taken from one file as a whole. Once the user file names an engine,
        // nothing is filled in from the earlier one, which could otherwise mix the host of one
        // choice with the database of another.
        if (!user.contains(ledgerGroup + QStringLiteral("/engine"))) {
            choice->beginGroup(ledgerGroup);
            for (const QString &key : {QStringLiteral("engine"), QStringLiteral("host"), QStringLiteral("port"),
                                       QStringLiteral("dbname"), QStringLiteral("user"), QStringLiteral("sslmode"),
                                       QStringLiteral("service")}) {
                if (choice->contains(key))
                    user.setValue(ledgerGroup + QLatin1Char('/') + key, choice->value(key).toString());
            }
            choice->endGroup();
        }
        for (const QString &purpose : {QStringLiteral("export"), QStringLiteral("attachments")}) {
            const QString folder = choice->value(purpose + QStringLiteral("/folder")).toString();
            if (!folder.isEmpty() && !user.contains(folderPrefix + purpose))
                user.setValue(folderPrefix + purpose, folder);
        }
    }
    if (const auto backups = openEarlierFile(ProgramSettings::earlierBackupFile())) {
        for (const QString &key : {dailyBackupsKey, monthlyBackupsKey}) {
            if (const auto count = intIn(backups->value(key), 0, 100000); count && !user.contains(key))
                user.setValue(key, *count);
        }
    }
}

} // namespace

ProgramSettings::ProgramSettings(const QString &userFile)
    : m_user(openUserFile(userFile))
{
    // The mark is set even if no earlier file was found, so one that turns up later is ignored.
    // sync() writes the moved values and the mark together, without waiting for the object's end.
    if (!m_user->contains(movedKey)) {
        moveFromEarlierFiles(*m_user);
        m_user->setValue(movedKey, true);
        m_user->sync();
    }
}

// The earlier files are moved before the ledger is known, since that step writes to the user file
// alone. Just a pointer to data is kept, so data must outlive this object. Handing the carried
// values to the ledger is a separate call.
ProgramSettings::ProgramSettings(TData &data, const QString &userFile)
    : ProgramSettings(userFile)
{
    m_data = &data;
}

ProgramSettings::~ProgramSettings() = default;

QString ProgramSettings::standardUserFile()
{
    if (aTestsProgramFolder())
        return QDir(paths::programFolder()).filePath(QStringLiteral("luting-user.ini"));
    return configFolder(QStringLiteral("luting/user.ini"));
}

QString ProgramSettings::earlierListFile()
{
    if (aTestsProgramFolder())
        return QDir(paths::programFolder()).filePath(QStringLiteral("luting-settings.ini"));
    return configFolder(QStringLiteral("luting/luting.ini"));
}

QString ProgramSettings::earlierChoiceFile()
{
    return configFolder(QStringLiteral("luting/luting.conf"));
}

QString ProgramSettings::earlierBackupFile()
{
    // Written without an organisation's name, which Qt then calls so.
    return configFolder(QStringLiteral("Unknown Organization/") + QCoreApplication::applicationName()
                        + QStringLiteral(".conf"));
}

QString ProgramSettings::label(const QString &key)
{
    static const QHash<QString, QString> labels = {
        // As the windows "提醒设置" and "作业人员台账" call them.
        {dueWarningDaysKey, QStringLiteral("到期提前提醒")},
        {dueStartupNoticeKey, QStringLiteral("启动时提示已超期和即将到期的设备")},
        {operatorWarningDaysKey, QStringLiteral("证书到期前提醒")},
        {operatorRemindKey, QStringLiteral("启动时提醒")},
        {operatorLastRemindedKey, QStringLiteral("上次提醒日期")},
        {checkBaseAddressKey, QStringLiteral("标签的基础地址")},
    };
    // These keys are open-ended, so they cannot stand in the table: the prefix is cut off and the
    // variety put into the text. A key found in neither place gives an empty label.
    if (key.startsWith(inspectionMonthsPrefix))
        return QStringLiteral("品种 %1 的检验周期（月）").arg(key.mid(inspectionMonthsPrefix.size()));
    return labels.value(key);
}

TData &ProgramSettings::ledger() const
{
    if (!m_data)
        throw AppError(QStringLiteral("没有打开台账，无法读写台账的设置。"));
    return *m_data;
}

// Reads the whole table at the first call and answers from memory afterwards. The reference is
// good until storeInLedger() resets the cache, so do not hold it across a store.
const QHash<QString, QString> &ProgramSettings::ledgerValues() const
{
    if (!m_ledgerValues) {
        QHash<QString, QString> values;
        // Fetched outside the try block, so the error for having no ledger reaches the caller and
        // is not mistaken for a ledger without settings.
        TData &data = ledger();
        // moveEarlierValuesIntoLedger() reads this flag to tell values of the ledger from the
        // carried ones that stand in for them.
        m_ledgerHasSettings = true;
        try {
            // A cursor of its own: a window may be reading the data module's
            // while it asks for a setting.
            DataQuery query(data.ledgerConnectionName());
            query.open(Statement(QStringLiteral("select key, value from ledger_settings")),
                       QStringLiteral("读取台账的提醒设置失败。"));
            for (query.first(); !query.atEnd(); query.next())
                values.insert(query.text(QStringLiteral("key")), query.text(QStringLiteral("value")));
        } catch (const AppError &) {
            m_ledgerHasSettings = false;
            // A ledger of an earlier version opened read-only has no settings
            // of its own: it warns as this computer did before.
            m_user->beginGroup(carriedGroup);
            // Inside the group, allKeys() gives names without "carried/" and goes down into
            // subgroups, so keys such as those under "inspection_months/" come out exactly as the
            // ledger spells them.
            for (const QString &key : m_user->allKeys())
                values.insert(key, m_user->value(key).toString());
            m_user->endGroup();
        }
        m_ledgerValues = values;
    }
    return *m_ledgerValues;
}

QVariant ProgramSettings::ledgerValue(const QString &key) const
{
    const auto found = ledgerValues().constFind(key);
    // An absent key gives an invalid QVariant. Its text is empty, which intIn() refuses, so the
    // getters arrive at their defaults without a test of their own.
    return found == ledgerValues().cend() ? QVariant() : QVariant(*found);
}

// Writes the entries that differ, each with its history record, inside one transaction that is
// committed after the last of them. If nothing differs it returns before a transaction is begun,
// so pressing save on an unchanged window leaves no trace.
void ProgramSettings::storeInLedger(const std::map<QString, QString> &values, const QHash<QString, QString> &defaults)
{
    // A value the ledger holds already, or a default it need not hold, is no change.
    const auto unchanged = [&defaults](const QHash<QString, QString> &held, const QString &key, const QString &value) {
        const auto old = held.constFind(key);
        // A held key is compared with its stored text, so going back to the default still
        // overwrites it. A key not held passes as unchanged only if its default is listed and
        // equal. contains() matters for empty values: value() gives an empty string for an
        // unlisted key too, which would make an empty new value look unchanged.
        return old == held.cend() ? defaults.value(key) == value && defaults.contains(key) : *old == value;
    };
    if (std::all_of(values.begin(), values.end(),
                    [&](const auto &entry) { return unchanged(ledgerValues(), entry.first, entry.second); }))
        return;
    TData &data = ledger();
    ledger::Transaction transaction(data);
    // The old values as the transaction sees them, for the history.
    m_ledgerValues.reset();
    const QHash<QString, QString> before = ledgerValues();
    for (const auto &[key, value] : values) {
        // Asked a second time because the fresh reading may show that someone else has stored the
        // same value meanwhile.
        if (unchanged(before, key, value))
            continue;
        const auto old = before.constFind(key);
        const bool known = old != before.cend();
        history::recordEntry(data, {QStringLiteral("ledger_settings"), QStringLiteral("key"), 0, 0},
                             known ? history::Action::Update : history::Action::Insert, key,
                             known ? QVariant(*old) : QVariant(), value);
        // One statement serves new and existing keys; whether the key was known matters to the
        // history record alone.
        data.ExecLedgerSql(Statement(QStringLiteral("insert into ledger_settings (key, value) values (?, ?) "
                                                    "on conflict (key) do update set value = excluded.value"),
                                     {bind::text(key), bind::text(value)}));
    }
    transaction.commit();
    // The cache still holds the values from before the writes; the next getter reads the table
    // again.
    m_ledgerValues.reset();
}

int ProgramSettings::dueWarningDays() const
{
    return intIn(ledgerValue(dueWarningDaysKey), 0, 3650).value_or(defaultWarningDays);
}

bool ProgramSettings::dueStartupNotice() const
{
    // On unless the ledger says "0": a missing entry or unknown text counts as on, in line with
    // the default that setDue() lists.
    return ledgerValue(dueStartupNoticeKey).toString() != switchText(false);
}

int ProgramSettings::inspectionMonths(const QString &variety) const
{
    // A stored 0 is kept as 0; the default serves for an entry that is missing, not a number or
    // outside 0 to 120.
    return intIn(ledgerValue(inspectionMonthsPrefix + variety), 0, 120).value_or(defaultInspectionMonths);
}

int ProgramSettings::operatorWarningDays() const
{
    return intIn(ledgerValue(operatorWarningDaysKey), 0, 3650).value_or(operators::defaultWarningDays);
}

bool ProgramSettings::operatorRemindAtStart() const
{
    return ledgerValue(operatorRemindKey).toString() != switchText(false);
}

QDate ProgramSettings::operatorLastReminded() const
{
    // Missing, empty or malformed text gives an invalid date. The setter writes an empty string
    // for an invalid date, so "not reminded yet" survives the round trip.
    return QDate::fromString(ledgerValue(operatorLastRemindedKey).toString(), isoDate);
}

void ProgramSettings::setDue(const Due &due)
{
    if (due.warningDays < 0 || due.warningDays > 3650)
        throw AppError(QStringLiteral("到期提前提醒天数应在 0 至 3650 之间，没有保存。"));
    std::map<QString, QString> values = {{dueWarningDaysKey, QString::number(due.warningDays)},
                                         {dueStartupNoticeKey, switchText(due.startupNotice)}};
    // The window stores every setting it shows; those left at the default
    // stay out of the ledger (and its history) until someone changes them.
    QHash<QString, QString> defaults = {{dueWarningDaysKey, QString::number(defaultWarningDays)},
                                        {dueStartupNoticeKey, switchText(true)}};
    for (const auto &[variety, months] : due.inspectionMonths) {
        // Every period is checked before anything is stored, so one bad value refuses the whole
        // set.
        if (months < 0 || months > 120)
            throw AppError(QStringLiteral("检验周期应在 0 至 120 个月之间，没有保存。"));
        values.emplace(inspectionMonthsPrefix + variety, QString::number(months));
        defaults.insert(inspectionMonthsPrefix + variety, QString::number(defaultInspectionMonths));
    }
    // The defaults are keyed like the values, one for each variety, so each entry is judged by
    // itself.
    storeInLedger(values, defaults);
}

void ProgramSettings::setOperatorWarningDays(int days)
{
    if (days < 0 || days > 3650)
        throw AppError(QStringLiteral("到期提醒天数应在 0 至 3650 之间，没有保存。"));
    storeInLedger({{operatorWarningDaysKey, QString::number(days)}});
}

void ProgramSettings::setOperatorRemindAtStart(bool remind)
{
    storeInLedger({{operatorRemindKey, switchText(remind)}});
}

void ProgramSettings::setOperatorLastReminded(const QDate &date)
{
    storeInLedger({{operatorLastRemindedKey, date.isValid() ? date.toString(isoDate) : QString()}});
}

QString ProgramSettings::checkBaseAddress() const
{
    return ledgerValue(checkBaseAddressKey).toString();
}

void ProgramSettings::setCheckBaseAddress(const QString &address)
{
    const QString trimmed = address.trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    // An empty address passes and means none. Otherwise it must be http or https with a host, at
    // most 200 characters long, and without login, query or fragment. Text without a scheme is
    // refused, as QUrl finds no host in it.
    if (!trimmed.isEmpty()
        && (trimmed.size() > 200 || !url.isValid() || url.host().isEmpty() || url.hasQuery() || url.hasFragment()
            || !url.userInfo().isEmpty() || (url.scheme() != QLatin1String("http") && url.scheme() != QLatin1String("https"))))
        throw AppError(QStringLiteral("标签的基础地址“%1”不是 http:// 或 https:// 开头的网址，没有保存。").arg(trimmed.left(200)));
    // With the empty string as default, clearing an address that was not set writes nothing, while
    // clearing a stored one replaces it with empty text.
    storeInLedger({{checkBaseAddressKey, trimmed}}, {{checkBaseAddressKey, QString()}});
}

QByteArray ProgramSettings::headerState(const QString &list) const
{
    return m_user->value(listHeaderPrefix + list).toByteArray();
}

void ProgramSettings::setHeaderState(const QString &list, const QByteArray &state)
{
    m_user->setValue(listHeaderPrefix + list, state);
}

int ProgramSettings::sortColumn() const
{
    // The upper limit is not the list's number of columns, which is not known here. A missing or
    // unusable entry gives column 0.
    return intIn(m_user->value(sortColumnKey), 0, 1000).value_or(0);
}

bool ProgramSettings::sortDescending() const
{
    // Compared as text because an INI file gives switches back as strings; a bool set during this
    // run also converts to "true".
    return m_user->value(descendingKey).toString() == QLatin1String("true");
}

void ProgramSettings::setSort(int column, bool descending)
{
    m_user->setValue(sortColumnKey, column);
    m_user->setValue(descendingKey, descending);
}

QDate ProgramSettings::lastDueNotice() const
{
    return QDate::fromString(m_user->value(lastNoticeKey).toString(), Qt::ISODate);
}

void ProgramSettings::setLastDueNotice(const QDate &date)
{
    m_user->setValue(lastNoticeKey, date.toString(Qt::ISODate));
}

QString ProgramSettings::folder(const QString &purpose) const
{
    return m_user->value(folderPrefix + purpose).toString();
}

void ProgramSettings::setFolder(const QString &purpose, const QString &folder)
{
    m_user->setValue(folderPrefix + purpose, folder);
}

std::optional<ledgerSettings::Choice> ProgramSettings::ledgerChoice() const
{
    // No engine means that no choice was made yet, which differs from choosing a file. An engine
    // other than "server" gives a Choice as constructed, with the server fields left unread.
    const QString engine = m_user->value(ledgerGroup + QStringLiteral("/engine")).toString();
    if (engine.isEmpty())
        return std::nullopt;
    ledgerSettings::Choice choice;
    if (engine != QLatin1String("server"))
        return choice;
    choice.engine = ledgerSettings::Engine::Server;
    ledgerSettings::Server &server = choice.server;
    // The same m_user serves all settings, so each beginGroup() needs its endGroup(); otherwise
    // later keys would be sought under this group.
    m_user->beginGroup(ledgerGroup);
    server.host = m_user->value(QStringLiteral("host")).toString();
    // 5432 is PostgreSQL's usual port, taken when the entry is missing or is no port number.
    server.port = intIn(m_user->value(QStringLiteral("port")), 1, 65535).value_or(5432);
    server.database = m_user->value(QStringLiteral("dbname")).toString();
    server.user = m_user->value(QStringLiteral("user")).toString();
    server.sslMode = m_user->value(QStringLiteral("sslmode"), QStringLiteral("prefer")).toString();
    server.service = m_user->value(QStringLiteral("service")).toString();
    m_user->endGroup();
    // A mode that is not in the list is treated like a missing one.
    if (!ledgerSettings::sslModes().contains(server.sslMode))
        server.sslMode = QStringLiteral("prefer");
    return choice;
}

void ProgramSettings::setLedgerChoice(const ledgerSettings::Choice &choice)
{
    // Clearing the group first keeps the host and user of a former server from staying behind when
    // a file is chosen. It has to precede beginGroup(), since inside the group the name would mean
    // "ledger/ledger".
    m_user->remove(ledgerGroup);
    const bool onServer = choice.engine == ledgerSettings::Engine::Server;
    m_user->beginGroup(ledgerGroup);
    m_user->setValue(QStringLiteral("engine"), onServer ? QStringLiteral("server") : QStringLiteral("file"));
    if (onServer) {
        const ledgerSettings::Server &server = choice.server;
        m_user->setValue(QStringLiteral("host"), server.host);
        m_user->setValue(QStringLiteral("port"), server.port);
        m_user->setValue(QStringLiteral("dbname"), server.database);
        m_user->setValue(QStringLiteral("user"), server.user);
        m_user->setValue(QStringLiteral("sslmode"), server.sslMode);
        m_user->setValue(QStringLiteral("service"), server.service);
    }
    m_user->endGroup();
}

int ProgramSettings::dailyBackups() const
{
    // A stored 0 becomes 1, whereas monthlyBackups() lets 0 stand. A missing entry gives 30.
    return std::max(1, intIn(m_user->value(dailyBackupsKey), 0, 100000).value_or(defaultDailyBackups));
}

int ProgramSettings::monthlyBackups() const
{
    return intIn(m_user->value(monthlyBackupsKey), 0, 100000).value_or(defaultMonthlyBackups);
}

ProgramSettings::CheckService ProgramSettings::checkService() const
{
    CheckService service;
    m_user->beginGroup(checkServiceGroup);
    // The value the struct starts with doubles as the fallback when no address is stored.
    service.listen = m_user->value(QStringLiteral("listen"), service.listen).toString();
    service.certificate = m_user->value(QStringLiteral("certificate")).toString();
    service.key = m_user->value(QStringLiteral("key")).toString();
    m_user->endGroup();
    return service;
}

void ProgramSettings::requireUsable(const CheckService &service)
{
    // IPv4 or a bracketed IPv6 address, and a port: the service takes no host names.
    static const QRegularExpression listen(
        QStringLiteral("^(?:((?:25[0-5]|2[0-4]\\d|1?\\d?\\d)(?:\\.(?:25[0-5]|2[0-4]\\d|1?\\d?\\d)){3})|\\[[0-9A-Fa-f:.]{2,45}\\]):(\\d{1,5})$"));
    const QString address = service.listen.trimmed();
    const QRegularExpressionMatch match = listen.match(address);
    if (!match.hasMatch() || match.captured(2).toInt() > 65535)
        throw AppError(QStringLiteral("监听地址“%1”不是“地址:端口”（如 127.0.0.1:8088），没有保存。").arg(address.left(100)));
    // Both empty means no TLS and both filled means TLS; exactly one of them is refused. Blanks
    // count as empty, as they are trimmed before storing.
    if (service.certificate.trimmed().isEmpty() != service.key.trimmed().isEmpty())
        throw AppError(QStringLiteral("TLS 需要证书和私钥两者，没有保存。"));
}

void ProgramSettings::setCheckService(const CheckService &service)
{
    // Stands before beginGroup(), so an exception cannot leave the group open.
    requireUsable(service);
    m_user->beginGroup(checkServiceGroup);
    m_user->setValue(QStringLiteral("listen"), service.listen.trimmed());
    m_user->setValue(QStringLiteral("certificate"), service.certificate.trimmed());
    m_user->setValue(QStringLiteral("key"), service.key.trimmed());
    m_user->endGroup();
}

ProgramSettings::LabelLayout ProgramSettings::labelLayout() const
{
    LabelLayout layout;
    m_user->beginGroup(labelsGroup);
    layout.onePerPage = m_user->value(QStringLiteral("onePerPage")).toString() == QLatin1String("true");
    // Each number falls back on its own: a width of 500 gives the default width and leaves the
    // other measures as stored.
    layout.columns = intIn(m_user->value(QStringLiteral("columns")), 1, 20).value_or(layout.columns);
    layout.rows = intIn(m_user->value(QStringLiteral("rows")), 1, 40).value_or(layout.rows);
    layout.widthMm = intIn(m_user->value(QStringLiteral("width")), 20, 300).value_or(layout.widthMm);
    layout.heightMm = intIn(m_user->value(QStringLiteral("height")), 20, 300).value_or(layout.heightMm);
    m_user->endGroup();
    return layout;
}

// Stores the values as given; the limits are applied on reading, in labelLayout().
void ProgramSettings::setLabelLayout(const LabelLayout &layout)
{
    m_user->beginGroup(labelsGroup);
    m_user->setValue(QStringLiteral("onePerPage"), layout.onePerPage);
    m_user->setValue(QStringLiteral("columns"), layout.columns);
    m_user->setValue(QStringLiteral("rows"), layout.rows);
    m_user->setValue(QStringLiteral("width"), layout.widthMm);
    m_user->setValue(QStringLiteral("height"), layout.heightMm);
    m_user->endGroup();
}

void ProgramSettings::moveEarlierValuesIntoLedger()
{
    m_user->beginGroup(carriedGroup);
    const QStringList keys = m_user->allKeys();
    std::map<QString, QString> carried;
    for (const QString &key : keys)
        carried.emplace(key, m_user->value(key).toString());
    // Closed before ledgerValues() is called, because that may open the same group itself, and
    // nested groups would lead to "carried/carried".
    m_user->endGroup();
    if (carried.empty())
        return;
    const QHash<QString, QString> &held = ledgerValues();
    // The ledger's table could not be read, so held contains the carried values themselves. They
    // stay in the user file until a ledger can take them.
    if (!m_ledgerHasSettings)
        return;
    std::map<QString, QString> missing;
    for (const auto &[key, value] : carried) {
        // A setting the ledger already has wins over the one this computer brings.
        if (!held.contains(key))
            missing.emplace(key, value);
    }
    // The store resets the cache that held refers to, so held must not be used after this.
    if (!missing.empty())
        storeInLedger(missing);
    // Reached once the ledger has an entry for each carried key. If storing throws, the group is
    // still there for the next attempt.
    m_user->remove(carriedGroup);
}

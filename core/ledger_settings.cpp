/*
 * Turns a connection string, an ini section or the user's own choice into one Choice, and keeps
 * server passwords apart from it. resolve picks the source; fromConnInfo and fromIni both collect
 * plain key and value texts and hand them to serverChoice, so a server is checked by the same
 * rules either way. Passwords live in a JSON file that is read and rewritten whole, where an entry
 * is found by the fields of keyOf. Nothing but constant lists stays in memory between calls, so
 * each lookup reads the disk again. Refused input is thrown as an AppError.
 */
#include "ledger_settings.h"

#include "app_error.h"
#include "paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ledgerSettings {

namespace {

// A ledger.ini names a server or two in a few hundred bytes.
constexpr qint64 iniLimit = 64 * 1024;

// Fields that are not given keep the defaults of Server, such as port 5432 and sslmode "prefer".
// `source` only tells the user in the message which setting to correct.
Choice serverChoice(const QHash<QString, QString> &fields, const QString &source)
{
    const auto bad = [&source](const QString &reason) {
        return AppError(QStringLiteral("台账服务器的设置（%1）不能使用：%2").arg(source, reason));
    };
    static const QStringList known = {QStringLiteral("host"),    QStringLiteral("port"),    QStringLiteral("dbname"),
                                      QStringLiteral("user"),    QStringLiteral("sslmode"), QStringLiteral("service")};
    // Unknown names are refused rather than skipped, so a misspelt "sslmod" cannot quietly leave
    // the default mode in force. The password has its own test first to get a message that says
    // where it belongs.
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it) {
        if (it.key() == QLatin1String("password"))
            throw bad(QStringLiteral("其中不能写密码（别人可以看到命令行和设置文件）；请在“台账设置”中输入密码，"
                                     "或使用 PGPASSFILE 密码文件。"));
        if (!known.contains(it.key()))
            throw bad(QStringLiteral("不认识的设置项“%1”。").arg(it.key()));
    }
    Choice choice;
    choice.engine = Engine::Server;
    Server &server = choice.server;
    server.host = fields.value(QStringLiteral("host"));
    server.database = fields.value(QStringLiteral("dbname"));
    server.user = fields.value(QStringLiteral("user"));
    server.service = fields.value(QStringLiteral("service"));
    // Asks whether the key is present, not whether it has a value: without "port" the default
    // stays, while "port=" with nothing after it fails in toInt and is refused.
    if (fields.contains(QStringLiteral("port"))) {
        bool ok = false;
        server.port = fields.value(QStringLiteral("port")).toInt(&ok);
        if (!ok || server.port < 1 || server.port > 65535)
            throw bad(QStringLiteral("端口“%1”不是 1 到 65535 之间的数。").arg(fields.value(QStringLiteral("port"))));
    }
    if (fields.contains(QStringLiteral("sslmode"))) {
        server.sslMode = fields.value(QStringLiteral("sslmode"));
        if (!sslModes().contains(server.sslMode))
            throw bad(QStringLiteral("加密方式“%1”应为 %2 之一。").arg(server.sslMode, sslModes().join(QStringLiteral("、"))));
    }
    // Letters and digits of any script pass, as QChar judges by Unicode. An empty name passes too,
    // and is dealt with by the next check.
    for (QChar c : server.service) {
        if (!c.isLetterOrNumber() && c != QLatin1Char('_') && c != QLatin1Char('-') && c != QLatin1Char('.'))
            throw bad(QStringLiteral("服务名“%1”只能由字母、数字、“_”“-”“.”组成。").arg(server.service));
    }
    // Either one is enough, because a service section can supply the database itself. Host and
    // user may both stay empty.
    if (server.service.isEmpty() && server.database.isEmpty())
        throw bad(QStringLiteral("没有给出数据库名（dbname）或服务名（service）。"));
    return choice;
}

// The bytes of a settings file of at most iniLimit bytes. Opened without
// waiting, so that a pipe in its place cannot stop the start-up.
QByteArray iniBytes(const QString &path)
{
    const QString shown = QDir::toNativeSeparators(path);
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw AppError(QStringLiteral("无法读取台账设置文件“%1”：%2").arg(shown, QString::fromLocal8Bit(std::strerror(errno))));
    QFile file;
    // Once this succeeds the QFile owns the descriptor and closes it on every later throw; only
    // when it fails must the descriptor be closed by hand.
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        throw AppError(QStringLiteral("无法读取台账设置文件“%1”。").arg(shown));
    }
    struct stat info = {};
    // Asks the open descriptor, not the path, so the file examined is the very one read even if
    // the path is replaced meanwhile.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode))
        throw AppError(QStringLiteral("台账设置文件“%1”不是普通文件，本程序没有读取它。").arg(shown));
    // One byte more than the limit is asked for, so that a file that grew after its size was taken
    // is still noticed: 65536 bytes pass, 65537 are refused.
    const QByteArray bytes = info.st_size <= iniLimit ? file.read(iniLimit + 1) : QByteArray();
    if (info.st_size > iniLimit || bytes.size() > iniLimit)
        throw AppError(QStringLiteral("台账设置文件“%1”大于 %2 KB，不是本程序的设置文件，本程序没有读取它。")
                           .arg(shown)
                           .arg(iniLimit / 1024));
    return bytes;
}

} // namespace

// The order carries meaning: storedPassword compares positions in this list, so a mode must stay
// ahead of those that check more.
const QStringList &sslModes()
{
    static const QStringList modes = {QStringLiteral("disable"), QStringLiteral("allow"), QStringLiteral("prefer"),
                                      QStringLiteral("require"), QStringLiteral("verify-ca"), QStringLiteral("verify-full")};
    return modes;
}

// One pass with the index i, each round taking a name, "=" and a value, with spaces allowed around
// the "=". For example, host=db port = 5433 dbname='a b' gives "db", "5433" and "a b". A name
// given twice keeps its last value.
Choice fromConnInfo(const QString &conninfo)
{
    QHash<QString, QString> fields;
    const auto bad = [&conninfo](const QString &reason) {
        return AppError(QStringLiteral("台账服务器的连接串不能使用：%1").arg(reason));
    };
    int i = 0;
    const int n = int(conninfo.size());
    while (true) {
        while (i < n && conninfo.at(i).isSpace())
            ++i;
        if (i >= n)
            break;
        const int keyStart = i;
        while (i < n && conninfo.at(i) != QLatin1Char('=') && !conninfo.at(i).isSpace())
            ++i;
        const QString key = conninfo.mid(keyStart, i - keyStart);
        while (i < n && conninfo.at(i).isSpace())
            ++i;
        if (i >= n || conninfo.at(i) != QLatin1Char('='))
            throw bad(QStringLiteral("“%1”后缺少“=”。").arg(key));
        ++i;
        // Because spaces are skipped here, an empty value ahead of another pair has to be written
        // as ''. In "host= port=5433" the host becomes "port=5433".
        while (i < n && conninfo.at(i).isSpace())
            ++i;
        QString value;
        if (i < n && conninfo.at(i) == QLatin1Char('\'')) {
            ++i;
            bool closed = false;
            while (i < n) {
                const QChar c = conninfo.at(i++);
                // The character after a backslash is taken as it is, so \' does not end the value
                // and 'it\'s' reads as it's.
                if (c == QLatin1Char('\\') && i < n) {
                    value += conninfo.at(i++);
                } else if (c == QLatin1Char('\'')) {
                    closed = true;
                    break;
                } else {
                    value += c;
                }
            }
            if (!closed)
                throw bad(QStringLiteral("“%1”的值缺少结束的引号。").arg(key));
        } else {
            while (i < n && !conninfo.at(i).isSpace()) {
                const QChar c = conninfo.at(i++);
                value += (c == QLatin1Char('\\') && i < n) ? conninfo.at(i++) : c;
            }
        }
        if (key.isEmpty())
            throw bad(QStringLiteral("缺少设置项的名称。"));
        fields.insert(key, value);
    }
    return serverChoice(fields, QStringLiteral("连接串"));
}

Choice fromIni(const QString &path, const QString &section)
{
    // Tested before the section is looked at, so without the file even a named section means the
    // file ledger, which is what an empty Choice stands for.
    if (!QFileInfo::exists(path))
        return {};
    // The file is read once, within the limit, and parsed from a private copy:
    // what the engine parses is what was measured.
    QTemporaryFile copy;
    // The flush matters: QSettings opens the copy by its name and would not see bytes still in
    // this object's buffer.
    if (!copy.open() || copy.write(iniBytes(path)) < 0 || !copy.flush())
        throw AppError(QStringLiteral("无法读取台账设置文件“%1”。").arg(QDir::toNativeSeparators(path)));
    const QSettings ini(copy.fileName(), QSettings::IniFormat);
    if (ini.status() != QSettings::NoError)
        throw AppError(QStringLiteral("无法读取台账设置文件“%1”。").arg(QDir::toNativeSeparators(path)));
    const QString name = section.isEmpty() ? QStringLiteral("server") : section;
    const QStringList keys = ini.allKeys();
    QHash<QString, QString> fields;
    QString engine;
    for (const QString &key : keys) {
        // The slash belongs to the comparison: without it, section "server" would also take the
        // keys of "server2".
        if (!key.startsWith(name + QLatin1Char('/')))
            continue;
        const QString field = key.mid(name.size() + 1);
        if (field == QLatin1String("engine"))
            engine = ini.value(key).toString();
        else
            fields.insert(field, ini.value(key).toString());
    }
    const QString source = QStringLiteral("“%1”的 [%2] 节").arg(QDir::toNativeSeparators(path), name);
    // A section without keys looks the same as none. That is normal for the default section, but a
    // section asked for by name must exist.
    if (engine.isEmpty() && fields.isEmpty()) {
        if (!section.isEmpty())
            throw AppError(QStringLiteral("台账设置文件“%1”中没有 [%2] 节。").arg(QDir::toNativeSeparators(path), name));
        return {};
    }
    // The other keys are not checked here, so a section can be switched to the file ledger with
    // its server fields left in place.
    if (engine == QLatin1String("file"))
        return {};
    // An omitted engine counts as "server" once any other key is present.
    if (!engine.isEmpty() && engine != QLatin1String("server"))
        throw AppError(QStringLiteral("台账服务器的设置（%1）不能使用：engine 应为 file 或 server。").arg(source));
    return serverChoice(fields, source);
}

// The tests run from the narrowest form to the widest, so an ini section called "file" cannot be
// reached from the command line, nor one with "=" in its name.
Choice fromCommandLine(const QString &value, const QString &iniPath)
{
    if (value == QLatin1String("file"))
        return {};
    if (value.contains(QLatin1Char('=')))
        return fromConnInfo(value);
    return fromIni(iniPath, value);
}

// The first source present decides alone: fields are not merged, and an error in it is raised
// instead of trying the next. A user's choice of the file ledger therefore also overrides a server
// in the ini file.
Choice resolve(const QString &commandLineValue, const std::optional<Choice> &userChoice, const QString &iniPath)
{
    if (!commandLineValue.isEmpty())
        return fromCommandLine(commandLineValue, iniPath);
    if (userChoice)
        return *userChoice;
    return fromIni(iniPath);
}

QString administratorIni()
{
    return QDir(paths::programFolder()).filePath(QStringLiteral("Data/ledger.ini"));
}

// The folder depends on the application's names as set in Qt, so these must be set before the
// first call.
QString passwordFile()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)).filePath(QStringLiteral("ledger-passwords.json"));
}

QString legacyPasswordFile()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation)).filePath(QStringLiteral("ledger-password"));
}

namespace {

// The bytes of a file only the user may read; empty when there is none.
QByteArray privateBytes(const QString &path)
{
    QFile file(path);
    if (!file.exists())
        return {};
    const QFileDevice::Permissions others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                                            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    // A single bit for group or others is enough to refuse: mode 0640 fails, 0600 and 0400 pass.
    if (file.permissions() & others)
        throw AppError(QStringLiteral("保存台账服务器密码的文件“%1”可被其他用户读写，本程序不使用它。"
                                      "请删除该文件后在“台账设置”中重新输入密码。")
                           .arg(QDir::toNativeSeparators(path)));
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(QStringLiteral("无法读取保存台账服务器密码的文件“%1”：%2").arg(QDir::toNativeSeparators(path), file.errorString()));
    // A few servers' passwords; a larger file is not the program's.
    constexpr qint64 limit = 1024 * 1024;
    const QByteArray bytes = file.read(limit + 1);
    if (bytes.size() > limit)
        throw AppError(QStringLiteral("保存台账服务器密码的文件“%1”太大，不是本程序写的，本程序不使用它。")
                           .arg(QDir::toNativeSeparators(path)));
    return bytes;
}

// What makes two servers the same for a password. sslmode is left out, so a changed mode still
// finds the entry and storedPassword can weigh it. Texts are compared as given: an empty host and
// "localhost" are two servers.
QJsonObject keyOf(const Server &server)
{
    return {{QStringLiteral("host"), server.host},
            {QStringLiteral("port"), server.port},
            {QStringLiteral("dbname"), server.database},
            {QStringLiteral("user"), server.user},
            {QStringLiteral("service"), server.service}};
}

// Looks only at the fields of `key`; the entry's password and sslmode do not count, and a field
// missing from the entry is a mismatch.
bool sameServer(const QJsonObject &entry, const QJsonObject &key)
{
    for (auto it = key.constBegin(); it != key.constEnd(); ++it) {
        if (entry.value(it.key()) != it.value())
            return false;
    }
    return true;
}

// A missing or empty file means no entries, but content that is not a JSON object is an error, so
// that storePassword does not overwrite it.
QJsonArray storedEntries()
{
    const QByteArray bytes = privateBytes(passwordFile());
    if (bytes.isEmpty())
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(bytes);
    if (!document.isObject())
        throw AppError(QStringLiteral("保存台账服务器密码的文件“%1”已损坏；请删除它后在“台账设置”中重新输入密码。")
                           .arg(QDir::toNativeSeparators(passwordFile())));
    return document.object().value(QStringLiteral("servers")).toArray();
}

// QSaveFile writes beside the target and replaces it only at commit, so a failure on the way
// leaves the earlier passwords intact.
void writeEntries(const QJsonArray &entries)
{
    const QString path = passwordFile();
    const QString failed = QStringLiteral("无法保存台账服务器的密码（“%1”）。").arg(QDir::toNativeSeparators(path));
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        throw AppError(failed);
    QSaveFile file(path);
    // Only the user: the permissions are set before a byte is written.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)
        || file.write(QJsonDocument(QJsonObject{{QStringLiteral("servers"), entries}}).toJson()) < 0 || !file.commit())
        throw AppError(failed + QLatin1Char('\n') + file.errorString());
}

} // namespace

// Copies every other server's entry and appends the new one, which leaves one entry per server.
// The mode is stored along with it for the check in storedPassword.
void storePassword(const Server &server, const QString &password)
{
    const QJsonObject key = keyOf(server);
    QJsonArray entries;
    for (const QJsonValue &entry : storedEntries()) {
        if (!sameServer(entry.toObject(), key))
            entries.append(entry);
    }
    QJsonObject entry = key;
    entry.insert(QStringLiteral("sslmode"), server.sslMode);
    entry.insert(QStringLiteral("password"), password);
    entries.append(entry);
    writeEntries(entries);
}

QString storedPassword(const Server &server)
{
    const QJsonObject key = keyOf(server);
    for (const QJsonValue &entry : storedEntries()) {
        if (!sameServer(entry.toObject(), key))
            continue;
        // Typed where the server's certificate was checked, it goes only
        // where it is checked as well: a server of the same name unchecked
        // may be another.
        const qsizetype typedUnder = sslModes().indexOf(entry.toObject().value(QStringLiteral("sslmode")).toString());
        const qsizetype verifyCa = sslModes().indexOf(QStringLiteral("verify-ca"));
        // With verify-ca at 4 and verify-full at 5, a password typed under verify-full is withheld
        // under verify-ca, while one typed under require (3) is given under every mode. An entry
        // without a known mode has index -1 and counts as unchecked.
        if (typedUnder >= verifyCa && sslModes().indexOf(server.sslMode) < typedUnder)
            return {};
        return entry.toObject().value(QStringLiteral("password")).toString();
    }
    return {};
}

// A password withheld because of the mode, or stored as empty text, counts as none.
bool hasStoredPassword(const Server &server)
{
    return !storedPassword(server).isEmpty();
}

// Drops the passwords of all servers, not just the current one. The older file goes too, or
// adoptLegacyPassword would bring its password back. Neither file is read, so one refused for its
// permissions can still be removed.
void forgetPassword()
{
    QFile::remove(passwordFile());
    QFile::remove(legacyPasswordFile());
}

void adoptLegacyPassword(const Server &server)
{
    const QString legacy = legacyPasswordFile();
    const QByteArray bytes = privateBytes(legacy);
    if (bytes.isEmpty())
        return;
    // A password already usable for this server wins over the older one. The old file is removed
    // only after storing, so if that throws the password is not lost.
    if (!hasStoredPassword(server))
        storePassword(server, QString::fromUtf8(bytes));
    QFile::remove(legacy);
}

QString describe(const Choice &choice)
{
    if (choice.engine == Engine::File)
        return QStringLiteral("台账文件“%1”").arg(QDir::toNativeSeparators(paths::ledger()));
    const Server &server = choice.server;
    // A named service is shown alone, since the host and database may then come from the service
    // file and be empty here.
    if (!server.service.isEmpty())
        return QStringLiteral("台账服务器（服务 %1）").arg(server.service);
    return QStringLiteral("台账服务器 %1:%2 上的数据库 %3（用户 %4）")
        .arg(server.host.isEmpty() ? QStringLiteral("localhost") : server.host)
        .arg(server.port)
        .arg(server.database, server.user);
}

} // namespace ledgerSettings

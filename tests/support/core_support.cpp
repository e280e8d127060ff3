/*
 * Gives tests a temporary program folder to work in and independent ways to look at what the
 * program wrote there. ProgramFolder and LedgerFolder point the global program path at their own
 * folder and reset it when destroyed, so just one of them should be alive at a time. Databases are
 * read through a separate connection or the sqlite3 client, and PDF files and workbooks through
 * outside tools, so results are not judged by the code that produced them. Failed fixture copies
 * and queries abort the run, while the outside tools report failure by a return value or an
 * exception.
 */
#include "core_support.h"

#include "app_error.h"
#include "data_module.h"
#include "migrations.h"
#include "paths.h"

#include <QDir>
#include <QStandardPaths>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QUuid>

#include <stdexcept>

void initialiseCoreTestApplication(QCoreApplication &)
{
    // A locked ledger is reported after a short wait in tests.
    TData::setBusyTimeout(200);
    // Settings such as the last export folder stay out of the user's own.
    QStandardPaths::setTestModeEnabled(true);
}

// Copies the fixtures so that tests can change them freely, then makes the copy the current
// program folder.
ProgramFolder::ProgramFolder()
{
    const QDir source(QStringLiteral(LUTING_FIXTURE_DIR));
    for (const QString &relative : {QStringLiteral("Data/Data.mdb"), QStringLiteral("Data/Temp.mdb"),
                                    QStringLiteral("Reports/Report_TZ.fr3"), QStringLiteral("Reports/Report_TYBF.fr3")}) {
        const QString target = QDir(m_dir.path()).filePath(relative);
        // QFile::copy does not create missing folders, so Data and Reports have to exist first.
        QDir().mkpath(QFileInfo(target).path());
        if (!QFile::copy(source.filePath(relative), target))
            qFatal("cannot copy fixture %s", qPrintable(relative));
        // The copy takes over the permissions of its source, which may be read-only. The owner
        // must be able to write to the ledger.
        QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther);
    }
    paths::setProgramFolder(m_dir.path());
}

ProgramFolder::~ProgramFolder()
{
    // The destructor body runs before m_dir is destroyed, so the global path is reset while the
    // folder still exists.
    paths::setProgramFolder(QString());
}

OpenLedger::OpenLedger()
{
    data.DataModuleCreate();
}

QString ProgramFolder::ledger() const
{
    return QDir(path()).filePath(QStringLiteral("Data/Data.mdb"));
}

QString ProgramFolder::exportTemplate() const
{
    return QDir(path()).filePath(QStringLiteral("Data/Temp.mdb"));
}

QString ProgramFolder::reportTemplate() const
{
    return QDir(path()).filePath(QStringLiteral("Reports/Report_TZ.fr3"));
}

// Qt keeps connections in one global list by name, and adding a name twice replaces the first. A
// fresh UUID lets several readers exist side by side.
DatabaseReader::DatabaseReader(const QString &path)
    : m_name(QUuid::createUuid().toString())
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
    db.setDatabaseName(path);
    // Waits up to 2000 ms for a lock held by the program, longer than the 200 ms the program
    // itself waits in tests.
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=2000"));
    if (!db.open())
        qFatal("cannot open %s", qPrintable(path));
}

DatabaseReader::~DatabaseReader()
{
    // The false keeps Qt from reopening the connection just to close it. The handle is a temporary
    // that is gone by the next line, as removeDatabase requires that none is in use.
    QSqlDatabase::database(m_name, false).close();
    QSqlDatabase::removeDatabase(m_name);
}

// Returns one map per row with column names in upper case, so lookups do not depend on how the
// query spells them. Two columns that differ only in case would share a key and the later one
// would win. No rows give an empty list.
QList<QVariantMap> DatabaseReader::rows(const QString &sql, const QVariantList &values) const
{
    DataQuery query(m_name);
    try {
        query.open(Statement(sql, values), QStringLiteral("query failed: %1").arg(sql));
    } catch (const AppError &error) {
        qFatal("%s", qPrintable(error.text()));
    }
    QList<QVariantMap> result;
    for (query.first(); !query.atEnd(); query.next()) {
        QVariantMap row;
        for (const QString &name : query.current().names())
            row.insert(name.toUpper(), query.current().value(name));
        result << row;
    }
    return result;
}

QVariant DatabaseReader::scalar(const QString &sql, const QVariantList &values) const
{
    const QList<QVariantMap> result = rows(sql, values);
    // The map is sorted by name, so with several columns this is the alphabetically first: select
    // b, a gives the value of A. Queries should therefore ask for one column. No row gives an
    // invalid QVariant.
    return result.isEmpty() ? QVariant() : result.constFirst().constBegin().value();
}

void DatabaseReader::exec(const QString &sql, const QVariantList &values) const
{
    try {
        DataQuery(m_name).execute(Statement(sql, values), QStringLiteral("statement failed: %1").arg(sql));
    } catch (const AppError &error) {
        qFatal("%s", qPrintable(error.text()));
    }
}

// Removes all white space, since line breaks and gaps depend on the page layout. Expected texts
// must be written without spaces too: "a b" is found as "ab".
QString pdfText(const QString &pdf)
{
    QProcess process;
    process.start(QStringLiteral("pdftotext"), {QStringLiteral("-enc"), QStringLiteral("UTF-8"), pdf, QStringLiteral("-")});
    if (!process.waitForFinished(30000) || process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
        throw std::runtime_error("pdftotext could not read " + pdf.toStdString());
    return QString::fromUtf8(process.readAllStandardOutput()).remove(QRegularExpression(QStringLiteral("\\s")));
}

namespace {

// Prints the workbook as JSON. Each cell becomes its type and value, such as ["int", 5], and dates
// also carry their number format. Layout and rows come from the first sheet and fields from the
// second, so a workbook with one sheet makes the script fail.
const char *const openpyxlDump = R"(
import json, sys, datetime, openpyxl
from openpyxl.utils.escape import unescape
book = openpyxl.load_workbook(sys.argv[1])
def cell(c):
    v = c.value
    if isinstance(v, datetime.datetime): return ['date', v.strftime('%Y-%m-%d'), c.number_format]
    if v is None: return ['none', '']
    if isinstance(v, str): return ['str', unescape(v)]
    return [type(v).__name__, v]
out = {'sheets': book.sheetnames, 'freeze': book.worksheets[0].freeze_panes,
       'filter': book.worksheets[0].auto_filter.ref,
       'widths': [book.worksheets[0].column_dimensions[openpyxl.utils.get_column_letter(i + 1)].width
                  for i in range(book.worksheets[0].max_column)],
       'rows': [[cell(c) for c in row] for row in book.worksheets[0].iter_rows()],
       'fields': [[c.value for c in row] for row in book.worksheets[1].iter_rows()]}
print(json.dumps(out, ensure_ascii=False))
)";

} // namespace

QJsonObject readWithOpenpyxl(const QString &path)
{
    QProcess python;
    python.start(debianPython(), {QStringLiteral("-c"), QString::fromUtf8(openpyxlDump), path});
    // A timeout or a script error gives an empty object and a warning with Python's own message,
    // so callers see missing keys.
    if (!python.waitForFinished(60000) || python.exitCode() != 0) {
        qWarning("%s", python.readAllStandardError().constData());
        return {};
    }
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

QString debianPython()
{
    const QString system = QStringLiteral("/usr/bin/python3");
    return QFile::exists(system) ? system : QStringLiteral("python3");
}

// The folder reaches the script as sys.argv[1], because with -c the first argument is "-c" itself.
// The script has five minutes to finish.
bool runPython(const QByteArray &script, const QString &folder)
{
    QProcess python;
    python.start(debianPython(), {QStringLiteral("-c"), QString::fromUtf8(script), folder});
    if (!python.waitForFinished(300000) || python.exitCode() != 0) {
        qWarning("%s", python.readAllStandardError().constData());
        return false;
    }
    return true;
}

// Replaces an existing file, but its folder must exist. A failed check marks the test as failed
// and leaves only this function, so the caller carries on.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), qint64(bytes.size()));
}

// For use in a _data function. The columns are declared here, so the calling function can add rows
// of its own but must keep this order of values.
void addBadWorkbookRows()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<QString>("message");
    QTest::newRow("text named xlsx") << "a.xlsx" << QByteArray("代码,名称\n") << QByteArray() << "不是 .xlsx 工作簿";
    QTest::newRow("encrypted workbook") << "a.xlsx" << QByteArray("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8) + QByteArray(600, '\0')
                                        << QByteArray() << "加密";
    QTest::newRow("damaged workbook") << "a.xlsx" << QByteArray("PK\x03\x04") + QByteArray(300, 'x') << QByteArray() << "已损坏";
}

// execute gives a negative number when the tool cannot start or crashes, so 0 alone counts as
// success.
bool makeFixtureLedger(const QString &path, int version)
{
    return QProcess::execute(QStringLiteral(LUTING_MKDB),
                             {QStringLiteral("--version"), QString::number(version), path,
                              QStringLiteral(LUTING_SOURCE_DIR "/Data/ledger.sql"),
                              QStringLiteral(LUTING_SOURCE_DIR "/tests/fixtures/devices.sql")})
           == 0;
}

LedgerFolder::LedgerFolder(int version)
{
    QDir(m_dir.path()).mkpath(QStringLiteral("Data"));
    // A failure is kept in m_made and does not abort as in ProgramFolder. The folder becomes
    // current either way.
    m_made = makeFixtureLedger(ledger(), version);
    paths::setProgramFolder(m_dir.path());
}

LedgerFolder::LedgerFolder() : LedgerFolder(migrations::latestVersion()) {}

LedgerFolder::~LedgerFolder()
{
    paths::setProgramFolder(QString());
}

// A file that is missing or cannot be opened looks the same as an empty one.
QByteArray contents(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList entries(const QString &folder)
{
    // Hidden entries are included so that leftover files show up in a comparison.
    return QDir(folder).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
}

// Reads from another process, which sees only committed data and meets the program's locks. Error
// output is joined to the answer, so a locked ledger shows as text.
QString clientReads(const QString &path, const QString &sql)
{
    QProcess client;
    client.start(QStringLiteral("sqlite3"), {path, sql});
    if (!client.waitForFinished(10000))
        return QStringLiteral("(no answer)");
    return QString::fromUtf8(client.readAllStandardOutput() + client.readAllStandardError()).trimmed();
}

// An exclusive transaction cannot begin while another connection holds a lock, and the rollback
// leaves the ledger unchanged. False is also the answer when sqlite3 is not installed.
bool ledgerIsFree(const QString &ledger)
{
    QProcess client;
    client.start(QStringLiteral("sqlite3"), {ledger, QStringLiteral("begin exclusive; rollback;")});
    return client.waitForFinished(10000) && client.exitStatus() == QProcess::NormalExit && client.exitCode() == 0;
}

QList<qint64> exportedIds(const QString &path)
{
    QList<qint64> ids;
    DatabaseReader reader(path);
    // Without the order clause SQLite promises no order, and the lists could not be compared.
    for (const QVariantMap &row : reader.rows(QStringLiteral("select ID from tz order by rowid")))
        ids << row.value(QStringLiteral("ID")).toLongLong();
    return ids;
}

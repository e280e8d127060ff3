#pragma once

#include "core_support.h"
#include "data_module.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QProcess>
#include <QString>
#include <memory>
#include <utility>

// Signs in as the driver and records a check of device 1 with every item
// 正常 but the first; the status of the answer.
int recordCheckOverHttp(const QString &deviceAddress);

// A copy of the fixture ledger with what a check needs: device 1 labelled
// and driven by a driver with a PIN, a driver whose certificate has expired
// and one not linked to the vehicle.
struct CheckLedger
{
    CheckLedger();
    ProgramFolder folder;
    std::unique_ptr<TData> data;
    QString token;           // device 1's label
    QString otherToken;      // device 2's label
    static constexpr qint64 device = 1;
    static QString driver() { return QStringLiteral("N1-0001"); }
    static QString expiredDriver() { return QStringLiteral("N1-0002"); }
    static QString unlinkedDriver() { return QStringLiteral("N1-0003"); }
    static QString pin() { return QStringLiteral("246810"); }
    // "Today" of the tests: every certificate but the expired one is valid then.
    static QDateTime now();
};

// One answer of a real HTTP client (curl).
struct Reply
{
    int status = 0;
    QHash<QString, QString> headers; // lower-case names; Set-Cookie as sent
    QByteArray body;
};
// `form` as URL-encoded fields; `files` as multipart (field → path) with the fields.
Reply fetch(const QString &url, const QList<std::pair<QString, QString>> &form = {}, const QString &cookie = {},
            const QList<std::pair<QString, QString>> &files = {}, const QStringList &extra = {});
// The hidden CSRF token in a page's form.
QString csrfOf(const QByteArray &page);
// The value of the session cookie a Set-Cookie header sets.
QString sessionOf(const Reply &reply);

// luting-serve started on 127.0.0.1 with a free port, stopped (SIGTERM,
// then kill) when it goes out of scope, also when a test fails.
class ServiceProcess
{
public:
    explicit ServiceProcess(const QStringList &arguments, const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment());
    ~ServiceProcess();
    bool started() const { return !m_address.isEmpty(); }
    QString address() const { return m_address; } // http://127.0.0.1:PORT/
    // Stops it by SIGTERM; its exit code, -1 when it had to be killed.
    int terminate();
    // Kills it as a power cut would.
    void kill();
    QString output() const;

private:
    QProcess m_process;
    QString m_address;
    QByteArray m_stderr;
};

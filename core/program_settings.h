#pragma once

#include "due_status.h"
#include "ledger_settings.h"

#include <QByteArray>
#include <QDate>
#include <QHash>
#include <QString>
#include <QVariant>
#include <map>
#include <memory>
#include <optional>

class QSettings;
class TData;

// Every setting of the program: its key, its default and where it is kept.
// What decides how a ledger warns (the due warning window, the start-up
// notice, the inspection period of each variety, the operators' reminder)
// is kept in the ledger, table `ledger_settings`, so that every computer of a
// shared ledger warns alike. What belongs to one person at one computer (the
// columns and sort of a list, the last folders, which ledger to open, how
// many backups to keep) is kept in the user file.
class ProgramSettings
{
public:
    // This computer's settings only, as before a ledger is open.
    explicit ProgramSettings(const QString &userFile = standardUserFile());
    // This computer's and those of the ledger `data` has open.
    explicit ProgramSettings(TData &data, const QString &userFile = standardUserFile());
    ~ProgramSettings();
    ProgramSettings(const ProgramSettings &) = delete;
    ProgramSettings &operator=(const ProgramSettings &) = delete;

    // In the user's config folder; beside the program folder a test sets.
    static QString standardUserFile();
    // The files earlier versions kept these settings in, read once by the
    // first start and left as they are, so that an earlier version still
    // finds its own.
    static QString earlierListFile();
    static QString earlierChoiceFile();
    static QString earlierBackupFile();

    // In the ledger, read once per object. A value missing or out of range
    // reads as the default: the warning windows of due_status.h and
    // operators.h, and a yearly inspection (periodic inspection of in-plant
    // vehicles is yearly unless a variety's rule says otherwise).
    static constexpr int defaultInspectionMonths = 12;
    int dueWarningDays() const;
    bool dueStartupNotice() const;
    // Of a variety (SBBZ code), in months; 0 when none applies.
    int inspectionMonths(const QString &variety) const;
    int operatorWarningDays() const;
    bool operatorRemindAtStart() const;
    QDate operatorLastReminded() const;

    // What the windows call a setting of the ledger (its key); empty for a key
    // the program does not know.
    static QString label(const QString &key);

    // Each of these is one transaction of the ledger with its history
    // entries; a value out of range is refused with an AppError.
    struct Due
    {
        int warningDays = defaultWarningDays;
        bool startupNotice = true;
        std::map<QString, int> inspectionMonths; // variety → months
    };
    void setDue(const Due &due);
    void setOperatorWarningDays(int days);
    void setOperatorRemindAtStart(bool remind);
    void setOperatorLastReminded(const QDate &date);

    // The address the drivers' phones reach this ledger's check service at
    // (http or https, host, optional port and path), the base of every
    // label's address; empty until the officer sets it.
    QString checkBaseAddress() const;
    void setCheckBaseAddress(const QString &address);

    // This computer's.
    QByteArray headerState(const QString &list) const;
    void setHeaderState(const QString &list, const QByteArray &state);
    int sortColumn() const;
    bool sortDescending() const;
    void setSort(int column, bool descending);
    QDate lastDueNotice() const;
    void setLastDueNotice(const QDate &date);
    // The folder last chosen for a purpose ("export", "attachments"); empty when none.
    QString folder(const QString &purpose) const;
    void setFolder(const QString &purpose, const QString &folder);
    // The ledger this user chose in 台账设置; none when never chosen.
    std::optional<ledgerSettings::Choice> ledgerChoice() const;
    void setLedgerChoice(const ledgerSettings::Choice &choice);
    int dailyBackups() const;
    int monthlyBackups() const;

    // How this computer runs the check service, and how it prints labels.
    struct CheckService
    {
        QString listen = QStringLiteral("127.0.0.1:8088"); // ADDRESS:PORT
        QString certificate;                              // TLS, PEM; both or neither
        QString key;
    };
    CheckService checkService() const;
    // Raises an AppError for a listen address that is not ADDRESS:PORT or a
    // certificate without its key.
    static void requireUsable(const CheckService &service);
    void setCheckService(const CheckService &service);
    struct LabelLayout
    {
        bool onePerPage = false;
        int columns = 3;
        int rows = 8;
        int widthMm = 60;
        int heightMm = 40;
    };
    LabelLayout labelLayout() const;
    void setLabelLayout(const LabelLayout &layout);

    // The values of the ledger's own settings this computer kept before they
    // moved into the ledger are written into the first ledger opened that
    // has none of its own for them; a ledger's own value wins. A ledger that
    // cannot be written (read-only) takes them at a later start.
    void moveEarlierValuesIntoLedger();

private:
    QVariant ledgerValue(const QString &key) const;
    void storeInLedger(const std::map<QString, QString> &values, const QHash<QString, QString> &defaults = {});
    const QHash<QString, QString> &ledgerValues() const;
    TData &ledger() const;

    TData *m_data = nullptr;
    std::unique_ptr<QSettings> m_user;
    mutable std::optional<QHash<QString, QString>> m_ledgerValues;
    mutable bool m_ledgerHasSettings = false;
};

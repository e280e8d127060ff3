#pragma once

#include <QByteArray>
#include <QDate>
#include <QString>
#include <QStringList>
#include <vector>

class TData;

// The roster of operators and their certificates, their attachments, the
// vehicles each may drive and the expiry warnings. Every change is one
// transaction of its own.
namespace operators {

extern const QString employed; // "在职"
extern const QString left;     // "离职"

// A certificate item: N1 叉车司机, N2 观光车和观光列车司机, and any added.
struct Item
{
    QString code;
    QString name;
};

struct Operator
{
    qint64 id = 0;
    QString name;
    QString idNumber;
    QString item;
    QString certificateNumber;
    QString authority;
    QDate issued;
    QDate expires;
    QDate renewed; // null when not renewed yet
    QString employer;
    QString phone;
    QString status;
    int attachmentCount = 0; // read with the roster only
    bool pinSet = false;     // a check PIN is kept; read with the roster only
};

// A certificate is valid for four years from its issue.
QDate suggestedExpiry(const QDate &issued);

// The GB 11643 check character of the first 17 characters, or a null QChar
// when they are not 17 digits.
QChar idCheckCharacter(const QString &first17);
// Empty when the ID card number is whole and right; otherwise what is wrong,
// for a message.
QString idNumberFault(const QString &number);

// What is wrong with an operator's fields before they are stored; empty
// when nothing.
QString operatorFault(const Operator &person);

std::vector<Item> items(TData &data);
// Adds a certificate item; a code already there is refused with a message.
void addItem(TData &data, const Item &item);

// The roster in name order; `filter`, when not empty, keeps the operators
// whose name or certificate number contains it.
std::vector<Operator> roster(TData &data, const QString &filter = {});
// The stored operator; an AppError when it has gone.
Operator find(TData &data, qint64 id);

// Attachments: a scan of the certificate as PDF, JPEG or PNG, up to 20 MB.
constexpr qint64 maxAttachmentBytes = 20 * 1024 * 1024;
struct Attachment
{
    qint64 id = 0; // 0 for one not stored yet
    QString fileName;
    QString kind; // "PDF", "JPEG", "PNG"
    qint64 size = 0;
    QByteArray content; // only for one not stored yet
};
// The kind read from the content itself; empty when it is none of the three.
QString attachmentKind(const QByteArray &content);
// Reads a file to attach; an AppError when it cannot be read, is too large or
// is not a PDF, JPEG or PNG by its content.
Attachment readAttachmentFile(const QString &path);
// Writes a stored attachment's content to a file, replacing it whole.
void writeAttachmentFile(TData &data, qint64 attachmentId, const QString &path);
std::vector<Attachment> attachments(TData &data, qint64 operatorId);

// A new operator with its new attachments; returns its ID.
qint64 insertOperator(TData &data, const Operator &person, const std::vector<Attachment> &added);
// Rewrites the operator, adds the new attachments and removes those named;
// returns the rows changed (0 when the operator has gone, and nothing is stored).
int updateOperator(TData &data, const Operator &person, const std::vector<Attachment> &added,
                   const std::vector<qint64> &removedAttachments);
// Removes the operator, its attachments and its links to vehicles.
int deleteOperator(TData &data, qint64 id);
// How many vehicles the operator is linked to.
int vehicleCount(TData &data, qint64 operatorId);

// Who may drive a vehicle, and its safety officer (0 for none).
struct Assignment
{
    std::vector<qint64> operators;
    qint64 safetyOfficer = 0;
};
extern const QString operatorRole;      // "操作人员"
extern const QString safetyOfficerRole; // "安全员"
Assignment assignment(TData &data, qint64 deviceId);
// Replaces the vehicle's links; an AppError when the device has gone.
void setAssignment(TData &data, qint64 deviceId, const Assignment &assignment);

// The items that fit a vehicle of this variety and category, by the
// catalogue codes stored in SBBZ and SMGZS; empty when none is known.
QStringList fittingItems(TData &data, const QString &varietyCode, const QString &categoryCode);
// One line for each assigned operator whose item does not fit the vehicle
// or whose certificate has expired.
QStringList assignmentWarnings(const std::vector<Operator> &assigned, const QStringList &fitting,
                               const QDate &today);

// Expiry against today and the warning window.
enum class Expiry { Valid, Expiring, Expired };
Expiry expiryOf(const QDate &expires, const QDate &today, int windowDays);
// The days from today to the expiry (negative once expired).
int daysLeft(const QDate &expires, const QDate &today);
// "已过期", "N天内到期", "今天到期" or empty.
QString expiryText(const QDate &expires, const QDate &today, int windowDays);

struct ExpiryCounts
{
    int expired = 0;
    int expiring = 0;
};
// Of the operators in service (在职).
ExpiryCounts expiryCounts(TData &data, const QDate &today, int windowDays);
// The operators in service whose certificate has expired or expires within
// the window, soonest first.
std::vector<Operator> dueOperators(TData &data, const QDate &today, int windowDays);

// The certificates' warning window when the ledger's settings name none.
constexpr int defaultWarningDays = 90;

// The start-up reminder for today, or empty when there is nothing to tell
// or it was told today or is turned off (the ledger's settings).
QString startupReminder(TData &data, const QDate &today);

} // namespace operators

#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

class TData;

// Scanned reports, certificates and photos kept inside the ledger, each to
// the device or to one of its records.
namespace attachments {

constexpr qint64 maximumSize = 20 * 1024 * 1024;

struct Attachment
{
    qint64 id = 0;
    QString name;
    QString type; // PDF, JPEG or PNG
    qint64 size = 0;
    QString recordTable; // empty for the device itself
    qint64 recordId = 0;
    QString added;
};

// The type its content shows, or empty when it is none of PDF, JPEG, PNG.
QString typeOf(const QByteArray &head);

// Reads and checks a file to attach; raises an AppError, naming the file,
// for one too large, unreadable or of another type.
QByteArray readFile(const QString &path, QString *type);

// Attaches the file in one transaction; returns the attachment's ID.
qint64 add(TData &data, qint64 deviceId, const QString &recordTable, qint64 recordId, const QString &path);
// The device's attachments, newest first, without their contents.
std::vector<Attachment> list(TData &data, qint64 deviceId);
bool remove(TData &data, qint64 deviceId, qint64 attachmentId);
// What the change history keeps of an attachment: its name, type and size,
// never its content, which would copy megabytes into the history.
QString description(const QString &name, const QString &type, qint64 size);
// Logs the attachment's removal, inside the open transaction of the change.
void recordRemoval(TData &data, qint64 deviceId, const Attachment &attachment);

// Writes the attachment to a file of its own in the temporary folder for a
// viewer; returns its path.
QString writeCopy(TData &data, qint64 attachmentId);

} // namespace attachments

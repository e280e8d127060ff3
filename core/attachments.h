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
// for one that is not a regular file (a pipe, a device, a folder), too
// large, unreadable or of another type. Every window attaches through here.
QByteArray readFile(const QString &path, QString *type);

// The file-name part of a stored name, safe as one part of a path: no
// folder, no leading dots, no character a file name cannot hold.
QString fileNamePart(const QString &storedName);
// Where saving a stored attachment proposes to write it: its file-name part
// in the folder last chosen for one (the documents folder at first).
QString proposedSavePath(const QString &storedName);
void rememberSaveFolder(const QString &chosen);

// Attaches the file in one transaction; returns the attachment's ID.
qint64 add(TData &data, qint64 deviceId, const QString &recordTable, qint64 recordId, const QString &path);
// The same for content at hand (a photo sent by a phone), inside the
// caller's open transaction; its type is read from the content.
qint64 addInTransaction(TData &data, qint64 deviceId, const QString &recordTable, qint64 recordId, const QString &name,
                        const QByteArray &bytes);
// The device's attachments, newest first, without their contents.
std::vector<Attachment> list(TData &data, qint64 deviceId);
bool remove(TData &data, qint64 deviceId, qint64 attachmentId);
// What the change history keeps of an attachment: its name, type and size,
// never its content, which would copy megabytes into the history.
QString description(const QString &name, const QString &type, qint64 size);
// Logs the attachment's removal, inside the open transaction of the change.
void recordRemoval(TData &data, qint64 deviceId, const Attachment &attachment);

// Writes the attachment to a file of its own for a viewer; returns its path.
// The copies of a session live in a folder only this user can enter (0700,
// files 0600) under the user's runtime folder, or cache folder when that
// cannot be used, and go when the program ends.
QString writeCopy(TData &data, qint64 attachmentId);
// Removes this session's copies.
void removeCopiesOfThisSession();
// Removes the copies sessions that ended without it left behind; called at
// start-up.
void removeStaleCopies();

} // namespace attachments

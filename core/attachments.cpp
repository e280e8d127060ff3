#include "attachments.h"

#include "app_error.h"
#include "data_module.h"
#include "date_text.h"
#include "history.h"
#include "ledger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QUuid>

namespace attachments {

namespace {

QString named(const QString &path)
{
    return QStringLiteral("文件“%1”").arg(QDir::toNativeSeparators(path));
}

// A name safe as one part of a path in the temporary folder.
QString safeName(const QString &name)
{
    static const QRegularExpression unsafe(QStringLiteral("[\\\\/:*?\"<>|\\x00-\\x1f]"));
    QString cleaned = QFileInfo(name).fileName();
    cleaned.replace(unsafe, QStringLiteral("_"));
    while (cleaned.startsWith(QLatin1Char('.')))
        cleaned.remove(0, 1);
    return cleaned.left(100);
}

QString suffixOf(const QString &type)
{
    return type == QLatin1String("PDF") ? QStringLiteral(".pdf")
           : type == QLatin1String("PNG") ? QStringLiteral(".png")
                                          : QStringLiteral(".jpg");
}

const QString contentColumn = QStringLiteral("NR");

history::Subject subjectOf(qint64 deviceId, qint64 attachmentId)
{
    return {QStringLiteral("fj"), QStringLiteral("ID"), attachmentId, deviceId};
}

} // namespace

QString description(const QString &name, const QString &type, qint64 size)
{
    return QStringLiteral("%1（%2，%3 字节）").arg(name, type).arg(size);
}

void recordRemoval(TData &data, qint64 deviceId, const Attachment &attachment)
{
    history::recordEntry(data, subjectOf(deviceId, attachment.id), history::Action::Delete, contentColumn,
                         description(attachment.name, attachment.type, attachment.size), QVariant());
}

QString typeOf(const QByteArray &head)
{
    if (head.startsWith("%PDF-"))
        return QStringLiteral("PDF");
    if (head.startsWith("\xFF\xD8\xFF"))
        return QStringLiteral("JPEG");
    if (head.startsWith("\x89PNG\r\n\x1A\n"))
        return QStringLiteral("PNG");
    return {};
}

QByteArray readFile(const QString &path, QString *type)
{
    const QFileInfo info(path);
    if (!info.isFile())
        throw AppError(named(path) + QStringLiteral("不存在或不是文件，没有添加附件。"));
    const auto tooLarge = [&](qint64 size) {
        return AppError(named(path) + QStringLiteral("有 %1 MB，超过了附件最大 20 MB 的限制，没有添加。")
                                          .arg(double(size) / (1024 * 1024), 0, 'f', 1));
    };
    if (info.size() > maximumSize)
        throw tooLarge(info.size());
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw AppError(named(path) + QStringLiteral("无法读取（%1），没有添加附件。").arg(file.errorString()));
    // The file may have grown since its size was read.
    const QByteArray bytes = file.read(maximumSize + 1);
    if (bytes.size() > maximumSize)
        throw tooLarge(bytes.size());
    if (file.error() != QFileDevice::NoError)
        throw AppError(named(path) + QStringLiteral("无法读取（%1），没有添加附件。").arg(file.errorString()));
    const QString found = typeOf(bytes.left(16));
    if (found.isEmpty())
        throw AppError(named(path) + QStringLiteral("不是 PDF、JPEG 或 PNG 文件（按文件内容判断），没有添加附件。"));
    *type = found;
    return bytes;
}

qint64 add(TData &data, qint64 deviceId, const QString &recordTable, qint64 recordId, const QString &path)
{
    QString type;
    const QByteArray bytes = readFile(path, &type);
    ledger::Transaction transaction(data);
    const qint64 id = data.ExecLedgerInsert(
        Statement(QStringLiteral("insert into fj (SBID, JLLX, JLID, MC, LX, DX, TJRQ, NR) "
                                 "select ID, ?, ?, ?, ?, ?, ?, ? from tz where ID = ?"),
                  {bind::text(recordTable), bind::id(recordId), bind::text(QFileInfo(path).fileName()), bind::text(type),
                   qint64(bytes.size()), bind::text(dateText::today()), QVariant(bytes), bind::id(deviceId)}));
    if (id == 0)
        throw AppError(QStringLiteral("序号为 %1 的设备已不在台账中，可能已被其他程序删除，附件没有添加。").arg(deviceId));
    history::recordEntry(data, subjectOf(deviceId, id), history::Action::Insert, contentColumn, QVariant(),
                         description(QFileInfo(path).fileName(), type, bytes.size()));
    transaction.commit();
    return id;
}

std::vector<Attachment> list(TData &data, qint64 deviceId)
{
    data.OpenLookupQuery(Statement(QStringLiteral("select ID, MC, LX, DX, JLLX, JLID, TJRQ from fj where SBID = ? order by ID desc"),
                                   {bind::id(deviceId)}));
    std::vector<Attachment> result;
    for (data.Query1.first(); !data.Query1.atEnd(); data.Query1.next()) {
        const Record &row = data.Query1.current();
        result.push_back({row.value(QStringLiteral("ID")).toLongLong(), row.text(QStringLiteral("MC")),
                          row.text(QStringLiteral("LX")), row.value(QStringLiteral("DX")).toLongLong(),
                          row.text(QStringLiteral("JLLX")), row.value(QStringLiteral("JLID")).toLongLong(),
                          row.text(QStringLiteral("TJRQ"))});
    }
    data.Query1.close();
    return result;
}

bool remove(TData &data, qint64 deviceId, qint64 attachmentId)
{
    ledger::Transaction transaction(data);
    for (const Attachment &attachment : list(data, deviceId)) {
        if (attachment.id == attachmentId)
            recordRemoval(data, deviceId, attachment);
    }
    const int removed = data.ExecLedgerSql(
        Statement(QStringLiteral("delete from fj where ID = ? and SBID = ?"), {bind::id(attachmentId), bind::id(deviceId)}));
    transaction.commit();
    return removed > 0;
}

QString writeCopy(TData &data, qint64 attachmentId)
{
    data.OpenLookupQuery(Statement(QStringLiteral("select MC, LX, NR from fj where ID = ?"), {bind::id(attachmentId)}));
    if (data.Query1.recordCount() == 0)
        throw AppError(QStringLiteral("该附件已不在台账中，可能已被删除。"));
    const QString type = data.Query1.text(QStringLiteral("LX"));
    const QString name = safeName(data.Query1.text(QStringLiteral("MC")));
    const QByteArray bytes = data.Query1.current().value(QStringLiteral("NR")).toByteArray();
    data.Query1.close();
    const QString folder = QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation))
                               .filePath(QStringLiteral("luting-attachments/%1-%2")
                                             .arg(attachmentId)
                                             .arg(QUuid::createUuid().toString(QUuid::Id128)));
    if (!QDir().mkpath(folder))
        throw AppError(QStringLiteral("无法在临时文件夹中建立“%1”，附件没有打开。").arg(QDir::toNativeSeparators(folder)));
    QString fileName = name.isEmpty() ? QStringLiteral("附件") : name;
    if (!fileName.endsWith(suffixOf(type), Qt::CaseInsensitive))
        fileName += suffixOf(type);
    const QString path = QDir(folder).filePath(fileName);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size() || !file.flush())
        throw AppError(named(path) + QStringLiteral("无法写入（%1），附件没有打开。").arg(file.errorString()));
    return path;
}

} // namespace attachments

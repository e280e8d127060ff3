/*
 * Builds a one-box template, overwrites a file with given bytes on demand, and reads one tz row
 * back as a Record.
 */
#include "sheet_support.h"

#include "core_support.h"

#include <QRegularExpression>

const QString sheetTitle = QStringLiteral("场(厂)内专用机动车辆使用登记表");

QString compact(QString text)
{
    return text.remove(QRegularExpression(QStringLiteral("\\s")));
}

QByteArray sheetWith(const QByteArray &boxText)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<sheet version=\"1\">\n"
           "  <box x=\"15\" y=\"15\" w=\"180\" h=\"10\">"
        + boxText + "</box>\n</sheet>\n";
}

TemplateFault writes(const QByteArray &content)
{
    // The bytes are captured by value, so the fault can still run after the caller's array is
    // gone.
    return [content](const QString &path) { writeFile(path, content); };
}

Record storedRecord(const ProgramFolder &folder, qint64 id)
{
    // constFirst() needs a row, so the id must exist in the ledger.
    const QVariantMap row =
        DatabaseReader(folder.ledger()).rows(QStringLiteral("select * from tz where ID = ?"), {id}).constFirst();
    return Record(row.keys(), row.values());
}

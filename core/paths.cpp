/*
 * Works out where the program's data files lie by joining fixed relative paths to one base folder.
 * Two overrides, shared by the whole process, can replace the executable's folder and the ledger
 * file. An empty override counts as not set, and both are looked up anew at each call.
 */
#include "paths.h"

#include <QCoreApplication>
#include <QDir>

namespace paths {

namespace {
// Built at first use, so callers need not care about the order of static initialisation.
QString &overrideFolder()
{
    static QString folder;
    return folder;
}
QString &overrideLedger()
{
    static QString file;
    return file;
}
} // namespace

QString programFolder()
{
    if (!overrideFolder().isEmpty())
        return overrideFolder();
    return QCoreApplication::applicationDirPath();
}

void setProgramFolder(const QString &folder)
{
    overrideFolder() = folder;
}

void setLedgerFile(const QString &path)
{
    overrideLedger() = path;
}

QString ledger()
{
    if (!overrideLedger().isEmpty())
        return overrideLedger();
    return QDir(programFolder()).filePath(QStringLiteral("Data/Data.mdb"));
}

QString exportTemplate()
{
    return QDir(programFolder()).filePath(QStringLiteral("Data/Temp.mdb"));
}

QString reportTemplate()
{
    return QDir(programFolder()).filePath(QStringLiteral("Reports/Report_TZ.fr3"));
}

bool unsafeInFileName(QChar c)
{
    const QChar::Category category = c.category();
    return QStringLiteral("/\\:*?\"<>|").contains(c) || category == QChar::Other_Control
           || category == QChar::Other_Format || category == QChar::Separator_Line
           || category == QChar::Separator_Paragraph;
}

} // namespace paths

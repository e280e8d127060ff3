#pragma once

#include <QChar>
#include <QString>

// The three data files live in folders beside the executable, whatever the
// working directory is.
namespace paths {

QString programFolder();
// Tests point the program at a temporary copy of a program folder.
void setProgramFolder(const QString &folder);

QString ledger();         // Data/Data.mdb, or the file set below
// A service pointed at a ledger file by its path opens that file instead.
void setLedgerFile(const QString &path);
QString exportTemplate(); // Data/Temp.mdb
QString reportTemplate(); // Reports/Report_TZ.fr3

// A character that has no place in a file name the program proposes: a path
// separator, one Windows forbids, a control, direction or line separator.
bool unsafeInFileName(QChar c);

} // namespace paths

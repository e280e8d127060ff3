/*
 * Keeps the reminder settings in an ini file. Each function opens the store anew for a single read
 * or write, and the readers replace a number out of range with the default.
 */
#include "list_settings.h"

#include "due_status.h"
#include "paths.h"

#include <QCoreApplication>
#include <QDir>

namespace listSettings {

namespace {
// Periodic inspection of in-plant vehicles is yearly unless a variety's rule says otherwise.
constexpr int defaultInspectionMonths = 12;
} // namespace

std::unique_ptr<QSettings> open()
{
    const QString folder = paths::programFolder();
    // With the executable outside the program folder, the file in that folder is used; otherwise
    // the settings go to the user's own.
    if (QCoreApplication::applicationDirPath() != folder)
        return std::make_unique<QSettings>(QDir(folder).filePath(QStringLiteral("luting-settings.ini")),
                                           QSettings::IniFormat);
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("luting"),
                                       QStringLiteral("luting"));
}

int warningDays()
{
    const int days = open()->value(QStringLiteral("due/warningDays"), defaultWarningDays).toInt();
    // Both ends are allowed: 0 and 3650 are kept, while -1 or 4000 gives the default.
    return days >= 0 && days <= 3650 ? days : defaultWarningDays;
}

void setWarningDays(int days)
{
    open()->setValue(QStringLiteral("due/warningDays"), days);
}

bool startupNoticeOn()
{
    return open()->value(QStringLiteral("due/startupNotice"), true).toBool();
}

void setStartupNoticeOn(bool on)
{
    open()->setValue(QStringLiteral("due/startupNotice"), on);
}

int inspectionMonths(const QString &variety)
{
    const int months =
        open()->value(QStringLiteral("due/months/") + variety, defaultInspectionMonths).toInt();
    // Zero is a valid answer and is not replaced by 12; -1 or 121 is.
    return months >= 0 && months <= 120 ? months : defaultInspectionMonths;
}

void setInspectionMonths(const QString &variety, int months)
{
    open()->setValue(QStringLiteral("due/months/") + variety, months);
}

} // namespace listSettings

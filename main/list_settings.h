#pragma once

#include <QSettings>
#include <QString>
#include <memory>

// The user's settings of the device list and the due reminder. Beside the
// program folder a test sets, else in the user's own settings.
namespace listSettings {

std::unique_ptr<QSettings> open();

int warningDays();
void setWarningDays(int days);
bool startupNoticeOn();
void setStartupNoticeOn(bool on);
// Inspection period per variety (SBBZ code) in months; 0 when none applies.
int inspectionMonths(const QString &variety);
void setInspectionMonths(const QString &variety, int months);

} // namespace listSettings

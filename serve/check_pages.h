#pragma once

#include "daily_checks.h"

#include <QByteArray>
#include <QString>
#include <vector>

// The pages of the check service: small, Chinese, made for a phone, with
// nothing from outside. Every value shown is escaped here.
namespace checkPages {

// The one answer to any address that is not a device's current label.
QByteArray invalidLabel();
QByteArray message(const QString &title, const QString &text);
QByteArray signIn(const dailyChecks::DevicePage &device, const QString &formAction, const QString &csrf,
                  const QString &certificate, const QString &notice);
// The checklist's script, the same for every page (/check.js).
QByteArray script();
QByteArray checklist(const dailyChecks::DevicePage &device, const QString &driverName, const QString &formAction,
                     const QString &csrf, const std::vector<dailyChecks::ChecklistItem> &items, const QString &notice);
QByteArray stored(const dailyChecks::DevicePage &device, const QString &driverName, const QString &time, int abnormal);

} // namespace checkPages

#pragma once

#include "ledger_settings.h"

#include <QStringList>
#include <functional>
#include <optional>

class QWidget;
class TData;

// Connecting to the ledger chosen, at start-up or after the settings
// changed: a server that cannot be reached is not the end of the session.
namespace ledgerConnect {

// Shows the ledger settings; the new choice, or nullopt when cancelled.
using ChangeSettings = std::function<std::optional<ledgerSettings::Choice>(QWidget *)>;

// Connects `data` to `choice` (the password from the user's password file
// or libpq's own sources). When the server cannot be reached the user is
// told why and chooses: try again, change the settings, or open the ledger
// file. Returns the notices of the connection made; raises the AppError of
// a connection given up (the box closed) or of the ledger file itself.
QStringList connect(TData &data, QWidget *parent, ledgerSettings::Choice choice, const ChangeSettings &changeSettings);

} // namespace ledgerConnect

/*
 * Calls each feature's own function once with the same window and data. The order of the calls is
 * the order of the commands, so moving a line moves that feature's buttons and menu entries.
 */
#include "feature_commands.h"

#include "checks_commands.h"
#include "dashboard_commands.h"
#include "device_file_commands.h"
#include "history_commands.h"
#include "import_commands.h"
#include "operators_commands.h"
#include "plan_commands.h"
#include "settings_commands.h"
#include "spreadsheet_commands.h"

void addFeatureCommands(MainWindow &window, TData &data)
{
    addDeviceFileCommands(window, data);
    addOperatorsCommands(window, data);
    addSpreadsheetCommands(window, data);
    addImportCommands(window, data);
    addPlanCommands(window, data);
    addChecksCommands(window, data);
    addDashboardCommands(window, data);
    addHistoryCommands(window, data);
    addSettingsCommands(window, data);
}

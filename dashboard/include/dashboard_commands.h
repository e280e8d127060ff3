#pragma once

class MainWindow;
class TData;

// "统计" on the tool bar and in "更多": the officer's overview.
void addDashboardCommands(MainWindow &window, TData &data);

#pragma once

class MainWindow;
class TData;

// "检验计划" in "更多": the devices due for inspection in a period, exported.
void addPlanCommands(MainWindow &window, TData &data);

#pragma once

class MainWindow;
class TData;

// "设备档案" on the tool bar and in the list's context menu: the selected
// device's safety technical file.
void addDeviceFileCommands(MainWindow &window, TData &data);

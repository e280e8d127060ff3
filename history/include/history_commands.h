#pragma once

class MainWindow;
class TData;

// The safety net in "更多" (修改记录, 回收站, 从备份恢复, after the other
// features' commands) and "修改记录" of the selected device in the list's
// context menu.
void addHistoryCommands(MainWindow &window, TData &data);

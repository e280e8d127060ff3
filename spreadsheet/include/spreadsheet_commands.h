#pragma once

class MainWindow;
class TData;

// "导出表格" in "更多": the list as shown, or its ticked rows, in a spreadsheet.
void addSpreadsheetCommands(MainWindow &window, TData &data);

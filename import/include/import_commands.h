#pragma once

class MainWindow;
class TData;

// "导入" in "更多": devices read from a spreadsheet, a CSV file or an old ledger.
void addImportCommands(MainWindow &window, TData &data);

#pragma once

class MainWindow;
class TData;

// The drivers' daily checks in the program: "打印标签" and "重新生成标签"
// for the listed devices, "日常检查项目" in "更多", and "扫码点检服务..." in
// "台账(&L)", which starts and stops the check service for the ledger file.
void addChecksCommands(MainWindow &window, TData &data);

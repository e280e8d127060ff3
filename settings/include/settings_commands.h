#pragma once

class MainWindow;
class TData;

// "台账设置..." and "迁移到服务器..." in the menu "台账(&L)".
void addSettingsCommands(MainWindow &window, TData &data);

#pragma once

class MainWindow;
class TData;

// Every feature room adds its commands to the main window, in the order they
// appear on the tool bar and in the menus.
void addFeatureCommands(MainWindow &window, TData &data);

#pragma once

class MainWindow;
class QLabel;
class QWidget;
class TData;

// "作业人员" on the tool bar (the roster), "作业人员和安全员…" in the list's
// context menu (who may drive the selected vehicle), the certificates'
// counts in the status bar and their reminder at the start.
void addOperatorsCommands(MainWindow &window, TData &data);

// The certificates expired or expiring, in `status`; hidden when none are.
void refreshOperatorCounts(QLabel *status, TData &data);
// The start-up reminder of certificates, at most once a day.
void remindOperatorCertificates(QWidget *parent, TData &data);

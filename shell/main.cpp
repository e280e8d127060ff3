#include "backup.h"
#include "data_module.h"
#include "dialogs.h"
#include "ledger.h"
#include "ledger_startup.h"
#include "main_form.h"
#include "startup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    initialiseApplication(application);

    TData data;
    Data = &data;
    // A ledger that cannot be opened is reported; the window still opens.
    QStringList notices;
    runAction(nullptr, [&] { notices = connectLedgerAtStartup(data); });

    int result = 0;
    {
        TMainForm mainForm;
        backup::AutoBackup autoBackup(data, [&mainForm](const QString &failure) { dialogs().message(&mainForm, failure); });
        ledger::setCommitObserver([&autoBackup] { autoBackup.noteChange(); });
        mainForm.show();
        for (const QString &notice : notices)
            dialogs().message(&mainForm, notice);
        mainForm.remindOperatorCertificates();
        result = application.exec();
        ledger::setCommitObserver({});
        autoBackup.finishSession();
    }
    Data = nullptr;
    return result;
}

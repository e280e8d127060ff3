#include "data_module.h"
#include "dialogs.h"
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
    runAction(nullptr, [&] { notices = data.DataModuleCreate(); });

    int result = 0;
    {
        TMainForm mainForm;
        mainForm.show();
        for (const QString &notice : notices)
            dialogs().message(&mainForm, notice);
        mainForm.ShowDueNotice();
        result = application.exec();
    }
    Data = nullptr;
    return result;
}

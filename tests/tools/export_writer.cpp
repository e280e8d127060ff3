// Exports every device of the ledger again and again through the main
// window until it is killed: the fault tests kill it part-way.
//   export_writer FOLDER TARGET
#include "device_list_model.h"
#include "startup.h"
#include "test_support.h"

#include "paths.h"

#include <cstdio>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    // The settings of a test run stay out of the user's own.
    initialiseTestApplication(application);
    if (argc < 3)
        return 2;
    paths::setProgramFolder(QString::fromLocal8Bit(argv[1]));
    const QString target = QString::fromLocal8Bit(argv[2]);

    ScriptedDialogs dialogs;
    TData data;
    data.DataModuleCreate();
    TMainForm window(data);
    window.show();
    for (int row = 0; row < window.listModel->rowCount(); ++row)
        window.listModel->setTicked(row, true);
    for (int round = 1;; ++round) {
        dialogs.saveAnswers = {target};
        // Each round replaces the file the round before wrote.
        dialogs.questionAnswers = {true};
        window.Button6Click();
        if (!dialogs.texts(QStringLiteral("error")).isEmpty())
            return 1;
        if (round == 1) {
            std::puts("ready");
            std::fflush(stdout);
        }
    }
}

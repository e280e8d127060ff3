#include "attachments.h"
#include "backup.h"
#include "session.h"
#include "startup.h"

#include <QApplication>
#include <QCoreApplication>
#include <cstring>

int main(int argc, char *argv[])
{
    // Started by an earlier session to finish its backups after its window
    // went: it needs no display, and there may be none by then.
    if (argc > 2 && std::strcmp(argv[1], "--write-backup") == 0) {
        QCoreApplication application(argc, argv);
        QCoreApplication::setApplicationName(applicationName());
        return backup::runFinisher(QCoreApplication::arguments().mid(2));
    }
    QApplication application(argc, argv);
    initialiseApplication(application);
    attachments::removeStaleCopies();
    return runSession(QApplication::arguments());
}

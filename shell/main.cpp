#include "attachments.h"
#include "session.h"
#include "startup.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication application(argc, argv);
    initialiseApplication(application);
    attachments::removeStaleCopies();
    return runSession(QApplication::arguments());
}

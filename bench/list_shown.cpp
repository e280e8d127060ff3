#include "list_shown.h"

#include "main_form.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTableView>

#include <stdexcept>

namespace bench {

namespace {

class PaintWatch : public QObject
{
public:
    bool painted = false;

protected:
    bool eventFilter(QObject *, QEvent *event) override
    {
        if (event->type() == QEvent::Paint)
            painted = true;
        return false;
    }
};

} // namespace

void waitUntilListPainted(TMainForm &window)
{
    PaintWatch watch;
    QWidget *viewport = window.ListView1->viewport();
    viewport->installEventFilter(&watch);
    QElapsedTimer timer;
    timer.start();
    // The filter sees the paint event before the list draws; the draw is
    // done once the event loop returns from delivering it.
    while (!watch.painted && timer.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    viewport->removeEventFilter(&watch);
    if (!watch.painted)
        throw std::runtime_error("the device list did not paint within 30 s");
}

} // namespace bench

#include "list_shown.h"

#include "main_form.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QTableView>

#include <stdexcept>
#include <string>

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

void waitUntilPainted(QWidget *widget, const char *what)
{
    PaintWatch watch;
    widget->installEventFilter(&watch);
    QElapsedTimer timer;
    timer.start();
    // The filter sees the paint event before the widget draws; the draw is
    // done once the event loop returns from delivering it.
    while (!watch.painted && timer.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    widget->removeEventFilter(&watch);
    if (!watch.painted)
        throw std::runtime_error(std::string(what) + " did not paint within 30 s");
}

void waitUntilListPainted(TMainForm &window)
{
    waitUntilPainted(window.ListView1->viewport(), "the device list");
}

} // namespace bench

#pragma once

class QWidget;
class TMainForm;

namespace bench {

// Runs the event loop until `widget` has painted itself on screen since the
// call: a window is shown when the user sees it, not when its contents are in
// memory. Throws std::runtime_error naming `what` when it does not paint in time.
void waitUntilPainted(QWidget *widget, const char *what);

// The same for the device list's viewport.
void waitUntilListPainted(TMainForm &window);

} // namespace bench

#pragma once

class TMainForm;

namespace bench {

// Runs the event loop until the device list has painted itself on screen
// since the call: a list is shown when the user sees it, not when its rows
// are in memory. Throws std::runtime_error when it does not paint in time.
void waitUntilListPainted(TMainForm &window);

} // namespace bench

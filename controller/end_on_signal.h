// SIGTERM, SIGINT and SIGHUP (a logout, systemctl stop, Ctrl+C in a
// terminal) end the program as closing its windows does: an open message
// box is closed as by its OK button, then the main window, so the program
// ends by its ordinary path with its ordinary exit status, and nothing is
// written to the port on the way.
#pragma once

#include <functional>

#include "held_signals.h"

namespace morvane {

// Call once, after the QApplication exists. `ending` learns which signal
// it was, on the UI thread, before any window is closed. With `hold`,
// SIGUSR1 and SIGUSR2 call it on the UI thread too, with true and false
// (the control operator's hold, systemctl kill -s SIGUSR1 morvane). A
// signal held back since hold_back_signals() (held_signals.h) is taken here, and handled
// once the event loop runs.
void end_on_termination_signals(std::function<void(int signal)> ending = {},
                                std::function<void(bool on)> hold = {});

}  // namespace morvane

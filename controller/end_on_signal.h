// SIGTERM, SIGINT and SIGHUP (a logout, systemctl stop, Ctrl+C in a
// terminal) end the program as closing its windows does: an open message
// box is closed as by its OK button, then the main window, so the program
// ends by its ordinary path with its ordinary exit status, and nothing is
// written to the port on the way.
#pragma once

#include <functional>

namespace morvane {

// Call first thing in main: the signals below are held back (blocked), so
// that one that comes before end_on_termination_signals() is kept pending
// for it instead of killing the program (SIGUSR1's default action).
void hold_back_signals();
// For a program that takes none of them after all (morvane --release):
// their default actions again, a pending one at once.
void let_signals_through();

// Call once, after the QApplication exists. `ending` learns which signal
// it was, on the UI thread, before any window is closed. With `hold`,
// SIGUSR1 and SIGUSR2 call it on the UI thread too, with true and false
// (the control operator's hold, systemctl kill -s SIGUSR1 morvane). A
// signal held back since hold_back_signals() is taken here, and handled
// once the event loop runs.
void end_on_termination_signals(std::function<void(int signal)> ending = {},
                                std::function<void(bool on)> hold = {});

}  // namespace morvane

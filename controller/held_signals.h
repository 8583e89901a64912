// The signals that end the link (SIGTERM, SIGINT, SIGHUP) and that hold
// and resume it (SIGUSR1, SIGUSR2), held back from main's first line until
// the program is ready to take them: one that comes before is kept pending
// instead of killing the program (SIGUSR1's default action).
#pragma once

#include <csignal>

namespace morvane {

// Every signal that the programs of the link handle.
sigset_t link_signals();

// Call first thing in main.
void hold_back_signals();
// For a program that takes none of them after all (morvane --release), or
// once their handlers stand: a pending one is delivered at once.
void let_signals_through();

}  // namespace morvane

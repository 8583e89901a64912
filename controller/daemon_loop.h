// morvaned's own event loop, in place of Qt's: a timerfd for the 100 ms
// control cycle and a signalfd for the signals that end, hold and resume
// the link (held back since main's first line, held_signals.h).
#pragma once

#include <chrono>

#include "link_unit.h"

namespace morvane {

// Runs `link`, started, until a termination signal (then the end, with
// `release` the release) or a failed cycle. Returns the exit status.
int run_link(LinkUnit& link, bool release);

// A try that found no port waits `wait` before it ends, unless a
// termination signal ends it first: true then. Holds and resumes still
// reach `link`, to be kept for the next try.
bool stopped_while_waiting(LinkUnit& link, std::chrono::seconds wait);

}  // namespace morvane

// What both programs of the link (morvane, the window; morvaned, the
// service's) do first in main, before anything else of theirs runs.
#pragma once

#include "options.h"

namespace morvane {

// Call as main's first line. Holds back the link's signals (held_signals.h),
// opens closed standard streams, refuses rights, reads the options and, for
// the link, has the kernel driver's port held for it alone (unless
// TOVEL_PARPORT_EXCLUSIVE says otherwise). Returns the options for the
// link; the program ends here instead with rights, after --help,
// --version or a bad option, and after --release (which shares the port).
Options start_program(int& argc, char** argv, LinkProgram program);

}  // namespace morvane

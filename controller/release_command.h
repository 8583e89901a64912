// morvane --release: 0 written once to the data register of LPT1, or of
// the adapter that --lpt names, with no
// window, by a process that is not a Morvane's control loop. The service
// runs it after any end of its main process (stop, crash, SIGKILL, the
// watchdog), so the transmitters are released however that one ended.
#pragma once

#include "options.h"

namespace morvane {

// Finds the port as Morvane does, writes 0 to its data register once and logs
// one line. Returns the exit status: 0 released; 1 no port or no library,
// with the likeliest cause; release_refused, writing nothing, while another
// Morvane runs, since that one owns the port.
int release_transmitters(const Options& options);

}  // namespace morvane

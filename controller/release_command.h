// morvane --release and morvane-release: 0 written once to the data
// register of the port that the last Morvane of this runtime directory
// recorded that it drove (port_record.h), with no window, by a process that
// is not a Morvane's control loop. The service runs it after any end of its
// main process (stop, crash, SIGKILL, the watchdog), so the transmitters are
// released however that one ended. Without a record (no Morvane got to its
// first cycle) the adapter of the options; where they could not be read,
// every parallel adapter there is.
#pragma once

#include <optional>
#include <string>

#include "options.h"

namespace morvane {

// Finds the port, writes 0 to its data register once and logs one line.
// Returns the exit status: ended, released; no_port when there is no port
// (with the likeliest cause) or no library, or another program held the
// port for a second; release_refused, writing nothing, while another
// Morvane drives the port or where its runtime directory or the port's lock
// is not trusted. `options_adapter`: the options' adapter, or none when
// they could not be read, `unread` saying why.
int release_transmitters(bool log, std::optional<int> options_adapter, const std::string& unread = {});

// morvane --release: a device node of --lpt names no adapter until the
// kernel's record is read, so without Morvane's record every adapter is
// freed.
inline int release_transmitters(const Options& options)
{
    if (options.lpt_node)
        return release_transmitters(options.log, std::nullopt, "--lpt names a device node");
    return release_transmitters(options.log, adapter(options));
}

}  // namespace morvane

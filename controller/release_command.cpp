/*
 * Performs --release: claims the single instance, finds the adapter's base, writes 0 to it and
 * turns the outcome into an exit status and a log line.
 */
#include "release_command.h"

#include <cstdint>

#include "event_log.h"
#include "no_port_cause.h"
#include "port_library.h"
#include "single_instance.h"

namespace morvane {

int release_transmitters(const Options& options)
{
    EventLog log(options.log);
    // Held until the function returns, so the claim covers the write as well.
    const SingleInstance instance;
    if (!instance.first()) {
        log.release_refused();
        return exit_status::release_refused;
    }
    PortLibrary library;
    try {
        const std::uint16_t base = library.GetLptBaseAddr(adapter(options));
        if (base == 0) {
            log.no_port(no_port_cause("/", library.file_path(), adapter(options), this_process_groups()));
            return exit_status::no_port;
        }
        // The base is the data register; a neighbour gets about one second to let go.
        if (!library.out_when_free(base, 0, std::chrono::seconds(1))) {
            log.release_busy();
            return exit_status::no_port;
        }
        log.released_by_command(base_readout(base));
    } catch (const PortLibraryMissing& missing) {
        log.library_missing(missing.one_line());
        return exit_status::no_port;
    }
    return exit_status::ended;
}

}  // namespace morvane

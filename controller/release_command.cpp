#include "release_command.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "end_bounds.h"
#include "event_log.h"
#include "port_choice.h"
#include "port_library.h"
#include "port_lock.h"
#include "port_record.h"
#include "single_instance.h"

namespace morvane {
namespace {

// Whether the service's main process, just ended, was a Morvane that found
// no port (or no port library) and so wrote nothing: status 1, as systemd
// tells its ExecStopPost= command.
bool main_process_found_no_port()
{
    const char* code = std::getenv("EXIT_CODE");
    const char* status = std::getenv("EXIT_STATUS");
    return code && status && std::string_view(code) == "exited" &&
           std::string_view(status) == std::to_string(exit_status::no_port);
}

// The ports to free: the recorded one, else the options', else every
// adapter the library finds (the first without a port names the cause).
std::vector<ChosenPort> ports_to_free(EventLog& log, const PortRecord& record, std::optional<int> options_adapter,
                                      const std::string& unread, PortLibrary& library)
{
    if (record.state == PortRecord::State::present)
        return {{record.port.base, record.port.adapter, std::nullopt, {}}};
    if (record.state == PortRecord::State::corrupt)
        log.release_choice(record.problem + "; the port of the options instead");
    if (options_adapter)
        return {adapter_port(library, *options_adapter)};
    log.release_choice(unread + "; every parallel adapter instead");
    std::vector<ChosenPort> ports;
    for (int n = first_adapter; n <= last_adapter; ++n)
        if (const std::uint16_t base = library.GetLptBaseAddr(n))
            ports.push_back({base, n, std::nullopt, {}});
    // Only where none is found is a cause looked for: the first adapter's.
    if (ports.empty())
        ports.push_back(adapter_port(library, first_adapter));
    return ports;
}

}  // namespace

int release_transmitters(bool on, std::optional<int> options_adapter, const std::string& unread)
{
    EventLog log(on);
    const SingleInstance instance;
    if (!instance.unsafe().empty()) {
        log.release_refused("the runtime directory is not trusted: " + instance.unsafe());
        return exit_status::release_refused;
    }
    if (!instance.first()) {
        log.release_refused();
        return exit_status::release_refused;
    }
    const PortRecord record = read_port_record(instance.directory());
    PortLibrary library;
    int status = exit_status::ended;
    try {
        for (const ChosenPort& port : ports_to_free(log, record, options_adapter, unread, library)) {
            if (port.base == 0) {
                const std::string& cause = port.no_port;
                if (record.state != PortRecord::State::present && main_process_found_no_port())
                    log.release_needless(cause);
                else
                    log.no_port(cause);
                return exit_status::no_port;
            }
            const PortLock lock(port.base);
            if (!lock.taken()) {
                log.release_refused(lock.refusal());
                status = exit_status::release_refused;
            } else if (!library.out_when_free(port.base, 0, release_wait)) {
                log.release_busy();
                status = status == exit_status::ended ? exit_status::no_port : status;
            } else {
                log.released_by_command(base_readout(port.base));
            }
        }
    } catch (const PortLibraryMissing& missing) {
        log.library_missing(missing.one_line());
        return exit_status::no_port;
    }
    return status;
}

}  // namespace morvane

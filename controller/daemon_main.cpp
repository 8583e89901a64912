// morvaned: Morvane's link without its window, for the link PC's service.
// It links no Qt and no library of a display: the same link unit, options
// and log as morvane, with an event loop of its own.
#include <cstdio>
#include <cstdlib>

#include "daemon_loop.h"
#include "link_unit.h"
#include "no_port_tries.h"
#include "no_rights.h"
#include "options.h"
#include "release_command.h"
#include "held_signals.h"
#include "standard_streams.h"
#include "tovel.h"

int main(int argc, char** argv)
{
    // From the first instruction on, a hold or an end that comes before the
    // loop waits for it rather than killing the program.
    morvane::hold_back_signals();
    // Before anything opens a file, which would else become standard error.
    morvane::open_closed_standard_streams();
    // With rights the process runs nothing more, not even the exit handlers
    // of the libraries it links.
    if (morvane::started_with_rights()) {
        std::fputs(morvane::rights_refusal("morvaned", morvane::link_holds_no_right).c_str(), stderr);
        std::_Exit(morvane::exit_status::with_rights);
    }
    morvane::Options options = morvane::read_options(argc, argv, morvane::LinkProgram::daemon);
    if (options.release) {
        morvane::let_signals_through();
        return morvane::release_transmitters(options);
    }
    // The kernel driver's port held for the link alone, unless the
    // environment says otherwise (TOVEL_PARPORT_EXCLUSIVE=0).
    setenv(TOVEL_PARPORT_EXCLUSIVE, "1", 0);
    // Nobody answers a box here: a failure is logged and the program ends.
    options.box_answerable = false;
    morvane::LinkUnit link(options);
    if (const auto stop = link.start()) {
        link.stop(*stop);
        // A service's try that found no port waits before it ends, unless
        // a stop ends it first, which ends the tries in a row.
        if (link.no_port_wait().count() > 0 && morvane::stopped_while_waiting(link, link.no_port_wait())) {
            morvane::forget_no_port_tries(morvane::service_runtime_directory());
            return morvane::exit_status::ended;
        }
        return stop->status;
    }
    return morvane::run_link(link, options.release_on_exit);
}

// morvaned: Morvane's link without its window, for the link PC's service.
// It links no Qt and no library of a display: the same link unit, options
// and log as morvane, with an event loop of its own.
#include "daemon_loop.h"
#include "link_unit.h"
#include "no_port_tries.h"
#include "program_start.h"

int main(int argc, char** argv)
{
    morvane::Options options = morvane::start_program(argc, argv, morvane::LinkProgram::daemon);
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

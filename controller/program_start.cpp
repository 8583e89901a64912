#include "program_start.h"

#include <cstdio>
#include <cstdlib>

#include "held_signals.h"
#include "no_rights.h"
#include "release_command.h"
#include "standard_streams.h"
#include "tovel.h"

namespace morvane {

Options start_program(int& argc, char** argv, LinkProgram program)
{
    // From the first instruction on, a hold or an end that comes before the
    // handlers waits for them rather than killing the program.
    hold_back_signals();
    // Before anything opens a file, which would else become standard error.
    open_closed_standard_streams();
    // Before anything of Qt runs; with rights the process runs nothing more,
    // not even the exit handlers of the libraries it links.
    if (started_with_rights()) {
        const bool window = program == LinkProgram::window;
        std::fputs(rights_refusal(window ? "morvane" : "morvaned", window ? qt_never_holds_a_right : link_holds_no_right)
                       .c_str(),
                   stderr);
        std::_Exit(exit_status::with_rights);
    }
    Options options = read_options(argc, argv, program);
    if (options.release) {
        let_signals_through();
        std::exit(release_transmitters(options));
    }
    setenv(TOVEL_PARPORT_EXCLUSIVE, "1", 0);
    return options;
}

}  // namespace morvane

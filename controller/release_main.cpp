// morvane-release: what morvane --release does, in a program without Qt,
// which starts at once even on a slow PC. morvane.service runs it after any
// end of Morvane (a stop, a crash, SIGKILL, the watchdog), so that no
// transmitter stays keyed. It takes no option; its exit statuses are those
// of morvane --release.
#include <cstdio>

#include "options.h"
#include "release_command.h"

int main(int argc, char**)
{
    if (argc != 1) {
        std::fputs("morvane-release: takes no option (it is morvane --release, for morvane.service)\n", stderr);
        return morvane::exit_status::bad_option;
    }
    return morvane::release_transmitters(morvane::Options{});
}

// morvane-release: what morvane --release does, in a program without Qt,
// which starts at once even on a slow PC. morvane.service runs it after any
// end of Morvane (a stop, a crash, SIGKILL, the watchdog), so that no
// transmitter stays keyed. It is given Morvane's own options, as the
// service's options file sets them, so that it releases the port that
// Morvane drove: of them it takes --lpt N alone, and leaves the rest for
// Morvane to check. Its exit statuses are those of morvane --release.
#include <cstdio>
#include <string_view>

#include "options.h"
#include "release_command.h"
#include "whole_number.h"

namespace {

// The adapter of `--lpt N` or `--lpt=N` among Morvane's options, LPT1
// without one; false for a value that is no adapter.
bool read_adapter(int argc, char** argv, morvane::Options& options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::string_view value;
        if (arg == "--lpt")
            value = i + 1 < argc ? argv[++i] : "";
        else if (arg.starts_with("--lpt="))
            value = arg.substr(6);
        else
            continue;
        options.lpt = tovel::whole_number_in(value, morvane::first_adapter, morvane::last_adapter);
        if (!options.lpt)
            return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    morvane::Options options;
    if (!read_adapter(argc, argv, options)) {
        std::fputs("morvane-release: --lpt takes a parallel adapter from 1 to 3; nothing released\n", stderr);
        return morvane::exit_status::bad_option;
    }
    return morvane::release_transmitters(options);
}

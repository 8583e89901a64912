// morvane-release: what morvane --release does, in a program without Qt,
// which starts at once even on a slow PC. morvane.service runs it after any
// end of Morvane (a stop, a crash, SIGKILL, the watchdog), so that no
// transmitter stays keyed. It is given Morvane's own options, as the
// service's options file sets them, so that it releases the port that
// Morvane drove: of them it takes --lpt N alone, and leaves the rest for
// Morvane to check. Its exit statuses are those of morvane --release.
#include <charconv>
#include <cstdio>
#include <string_view>

#include "options.h"
#include "release_command.h"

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
        int n = 0;
        const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), n);
        if (value.empty() || error != std::errc() || end != value.data() + value.size() ||
            n < morvane::first_adapter || n > morvane::last_adapter)
            return false;
        options.lpt = n;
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

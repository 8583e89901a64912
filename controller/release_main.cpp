// morvane-release: what morvane --release does, in a program without Qt,
// which starts at once even on a slow PC. morvane.service runs it after any
// end of Morvane (a stop, a crash, SIGKILL, the watchdog), so that no
// transmitter stays keyed. It frees the port that Morvane recorded that it
// drove; without a record, the adapter of --lpt or of the service's options
// file. Its exit statuses are those of morvane --release.
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "event_log.h"
#include "options.h"
#include "options_file.h"
#include "printable.h"
#include "release_command.h"
#include "version.h"
#include "whole_number.h"

namespace {

constexpr const char* usage = R"(Usage: morvane-release [--options-file FILE] [--lpt N]
Writes 0 once to the data register of the parallel port that the last
Morvane of this runtime directory recorded that it drove (the service's
/run/morvane), whatever the options say by now: both transmitters
released. Without a record, the adapter of --lpt N (1 to 3), else of the
MORVANE_OPTIONS of FILE (read as morvane --options-file reads it), else
LPT1; where FILE cannot be read, every parallel adapter there is. Nothing
is written while a Morvane, of any user, drives that port.

      --options-file FILE  the options of the service's file
      --lpt N              the adapter when there is no record
      --help               show this help and exit
      --version            show the version and exit

Exit status: 0 released; 1 no port, or the port library is missing; 2 an
argument it does not know, nothing written; 5 refused, nothing written:
a Morvane drives the port, or its runtime directory is not trusted.
)";

[[noreturn]] void bad_argument(const std::string& problem)
{
    // At error priority in the journal, as a failed release.
    morvane::EventLog(true).bad_option(tovel::printable(problem) + "; nothing released (see morvane-release --help)",
                                       "morvane-release");
    std::exit(morvane::exit_status::bad_option);
}

// The value of `--name VALUE` or `--name=VALUE` at argv[i], or none when
// argv[i] is another argument.
std::optional<std::string> value_of(std::string_view name, const std::vector<std::string>& args, std::size_t& i)
{
    const std::string& arg = args[i];
    if (arg == name) {
        if (i + 1 >= args.size())
            bad_argument("option '" + arg + "' needs a value");
        return args[++i];
    }
    if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=')
        return arg.substr(name.size() + 1);
    return std::nullopt;
}

// The adapter of the --lpt among the words of an options file, LPT1
// without one; none for a value that is no adapter.
std::optional<int> adapter_in(const std::vector<std::string>& words)
{
    int adapter = morvane::first_adapter;
    for (std::size_t i = 0; i < words.size(); ++i) {
        std::optional<std::string> value;
        if (words[i] == "--lpt")
            value = i + 1 < words.size() ? words[++i] : "";
        else if (words[i].starts_with("--lpt="))
            value = words[i].substr(6);
        else
            continue;
        const std::optional<int> n = tovel::whole_number_in(*value, morvane::first_adapter, morvane::last_adapter);
        if (!n)
            return std::nullopt;
        adapter = *n;
    }
    return adapter;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::vector<std::string> args(argv + 1, argv + argc);
    std::optional<std::string> options_file;
    std::optional<int> lpt;
    for (std::size_t i = 0; i < args.size(); ++i) {
        if (args[i] == "--help") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (args[i] == "--version") {
            std::printf("morvane-release %s\n", TOVEL_VERSION);
            return 0;
        }
        if (const std::optional<std::string> value = value_of("--options-file", args, i)) {
            options_file = value;
        } else if (const std::optional<std::string> value = value_of("--lpt", args, i)) {
            lpt = tovel::whole_number_in(*value, morvane::first_adapter, morvane::last_adapter);
            if (!lpt) {
                morvane::EventLog(true).bad_option("--lpt takes a parallel adapter from 1 to 3; nothing released",
                                                   "morvane-release");
                return morvane::exit_status::bad_option;
            }
        } else {
            bad_argument("unknown argument '" + args[i] + "'");
        }
    }
    if (lpt || !options_file)
        return morvane::release_transmitters(true, lpt.value_or(morvane::first_adapter));
    const morvane::OptionsFile file = morvane::read_options_file(*options_file, std::getenv("MORVANE_OPTIONS"));
    if (!file.problem.empty())
        return morvane::release_transmitters(true, std::nullopt, file.problem);
    const std::optional<int> adapter = adapter_in(file.words);
    return morvane::release_transmitters(true, adapter, *options_file + ": --lpt names no parallel adapter");
}

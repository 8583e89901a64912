// morvane-wiring: a rig's wiring checked by hand, without Qt, for a member
// of group lp at the link PC's terminal (the service stopped).
#include <set>
#include <string>

#include "command_line.h"
#include "option_values.h"
#include "wiring_check.h"

namespace {

// The range 1 to 60 and the default of 5 seconds are written out by hand here, while read_options
// takes its limits from wiring_check.h; a change there must be made in this text too.
constexpr const char* usage = R"(Usage: morvane-wiring [OPTION]...
Checks the link's wiring on the parallel port (LPT1, or the one --lpt names)
by hand: shows both rigs' carrier lines live, as Morvane counts them, and
with --key keys one rig for some seconds, then releases it. Refused while a
Morvane runs.

Options:
      --key A|B            key that rig's transmitter (PTT) for --seconds,
                           then release it (also on Ctrl-C, SIGTERM, SIGHUP)
      --seconds S          how long to key, 1 to 60 (default 5); without
                           --key, how long to watch (default: until Ctrl-C)
      --lpt N              the parallel adapter, 1 to 3 (default: LPT1), or
                           N=/dev/parportN, the port of that device node, as
                           Morvane takes it
      --invert-carrier A|B that rig's carrier counts the other way, as
                           Morvane's option (given once for each rig)
      --heartbeat-bit N    toggle data bit N (2 to 7) while keying, so that a
                           heartbeat relay lets the key through
      --help               show this help and exit
      --version            show the version and exit

Exit status:
  0  done: the time was up, or a signal ended it; a keyed rig released
  1  no port, the port library missing, or the release kept from the port
     by another program
  2  bad option
  5  refused: a Morvane runs and drives the port
)";

// The options that take a value, each with the placeholder the usage text shows for it. A new
// option needs a line here, one in the usage and a branch in read_options: listed here without a
// branch, it would pass without effect.
const gui_main::Program wiring{"morvane-wiring",
                               usage,
                               {{"--key", "A|B"},
                                {"--seconds", "S"},
                                {"--lpt", "N"},
                                {"--invert-carrier", "A|B"},
                                {"--heartbeat-bit", "N"}}};

// Fills the options from the command line. The key and the seconds stay empty when not given, so
// that check_wiring can tell an absent option from a given one.
morvane::WiringOptions read_options(int argc, char** argv)
{
    morvane::WiringOptions options;
    std::set<std::string> given;
    for (const gui_main::GivenOption& option : gui_main::read_command_line(argc, argv, wiring)) {
        // Only --invert-carrier may come twice, once for each rig, so its value is part of what
        // the set remembers: "--invert-carrier A" and "--invert-carrier B" are two entries, while
        // "--key A" and "--key B" are both "--key" and the second is reported.
        const std::string what = option.name == "--invert-carrier" ? option.name + ' ' + option.value : option.name;
        if (!given.insert(what).second)
            gui_main::bad_usage(wiring, "option '" + what + "' given twice");
        // Inversions are ORed together, so that the second rig's bit joins the first.
        if (option.name == "--key")
            options.key = morvane::rig(wiring, option);
        else if (option.name == "--seconds")
            options.seconds = morvane::whole_number(wiring, option, "a whole number of seconds",
                                                    morvane::shortest_wiring_check_s, morvane::longest_wiring_check_s);
        else if (option.name == "--lpt")
            morvane::lpt(wiring, option, options.link);
        else if (option.name == "--invert-carrier")
            options.link.timing.inverted |= rig_wiring::carrier(morvane::rig(wiring, option));
        else if (option.name == "--heartbeat-bit")
            options.link.heartbeat_bit = morvane::whole_number(
                wiring, option, morvane::data_bit, morvane::lowest_heartbeat_bit, morvane::highest_heartbeat_bit);
    }
    // What is left is one of Qt's options, which this program has no use for.
    if (argc > 1)
        gui_main::bad_usage(wiring, std::string("unknown option '") + argv[1] + "'");
    return options;
}

}  // namespace

int main(int argc, char** argv)
{
    // The whole command line is read before check_wiring is entered, and what that returns is the
    // exit status.
    return morvane::check_wiring(read_options(argc, argv));
}

// Prints the numbers that the programs' --help and manual pages state, as
// the constants give them, one fact a line: "PROGRAM KEY range LOWEST
// HIGHEST", "PROGRAM KEY default VALUE", "PROGRAM KEY count VALUE" (a
// capacity: "the latest N", "first N", "at most N"), "PROGRAM KEY every
// MS" (a period kept: "at least every N s") or "PROGRAM KEY base VALUE" (an
// adapter's base by default: "LPT1 is 0x378"). KEY is the option, the
// command, or "keeps" for the paragraph of what a program keeps.
#include <cstdio>
#include <initializer_list>

#include "idle_exit.h"
#include "options.h"
#include "pc_layout.h"
#include "status_file.h"
#include "tovelsim/machine.h"
#include "wiring_check.h"

namespace {

void range(const char* program, const char* key, long lowest, long highest)
{
    std::printf("%s %s range %ld %ld\n", program, key, lowest, highest);
}

void fact(const char* program, const char* key, const char* kind, long value)
{
    std::printf("%s %s %s %ld\n", program, key, kind, value);
}

}  // namespace

int main()
{
    // The window's program and the service's take the same options.
    for (const char* link : {"morvane", "morvaned"}) {
        for (const morvane::NumberedOption& option : morvane::numbered_options) {
            range(link, option.name, option.lowest, option.highest);
            if (option.default_value)
                fact(link, option.name, "default", *option.default_value);
        }
        fact(link, "--status-file", "every",
             std::chrono::duration_cast<std::chrono::milliseconds>(morvane::status_file_refresh).count());
    }

    range("morvane-wiring", "--seconds", morvane::shortest_wiring_check_s, morvane::longest_wiring_check_s);
    fact("morvane-wiring", "--seconds", "default", morvane::default_key_s);
    range("morvane-wiring", "--lpt", morvane::first_adapter, morvane::last_adapter);
    fact("morvane-wiring", "--lpt", "default", morvane::first_adapter);
    range("morvane-wiring", "--heartbeat-bit", morvane::lowest_heartbeat_bit, morvane::highest_heartbeat_bit);

    range("morvane-dashboard", "--idle-exit", dashboard::shortest_idle_exit_s, dashboard::longest_idle_exit_s);
    fact("morvane-dashboard", "--idle-exit", "default", dashboard::default_idle_exit_s);

    range("tovel-run", "--lpt", 1, TOVEL_LPT_ADAPTERS);
    range("tovel-run", "--com", 1, TOVEL_COM_ADAPTERS);

    using tovel::sim::Machine;
    range("tovel-sim", "reset", 1, TOVEL_LPT_ADAPTERS);
    range("tovel-sim", "reset", 1, TOVEL_COM_ADAPTERS);
    fact("tovel-sim", "reset", "base", tovel::sim::BiosAddresses{}.lpt[0]);
    fact("tovel-sim", "reset", "base", tovel::sim::BiosAddresses{}.com[0]);
    fact("tovel-sim", "trace", "count", Machine::records_kept);
    fact("tovel-sim", "keeps", "count", Machine::trace_capacity);
    fact("tovel-sim", "keeps", "count", Machine::timer_trace_capacity);
    fact("tovel-sim", "keeps", "count", Machine::run_cycles_kept);
    range("tovel-sim", "keeps", 1, Machine::longest_loop_group);
    return 0;
}

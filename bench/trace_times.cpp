// trace_times: the simulated PC's trace with its timestamps, one cycle a
// line: "time_ns pid in|out|inw|outw|bda where value" (where and value in
// hex). The machine is $TOVEL_SIM_MACHINE's, or the user's default one.
// Used by morvane_figures to time the control cycle.
#include <cstdio>
#include <exception>

#include "tovelsim/machine.h"

int main()
{
    try {
        const auto machine = tovel::sim::Machine::open(tovel::sim::Machine::default_path());
        static const char* const kinds[] = {"?", "in", "out", "inw", "outw", "bda"};
        for (const auto& c : machine.trace()) {
            const auto kind = static_cast<unsigned>(c.kind);
            std::printf("%llu %u %s %x %x\n", static_cast<unsigned long long>(c.time_ns), c.pid,
                        kinds[kind < 6 ? kind : 0], c.where, c.value);
        }
        return 0;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "trace_times: %s\n", e.what());
        return 1;
    }
}

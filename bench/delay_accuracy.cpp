// How closely Delay waits its count on the simulated PC: for each count,
// 100 calls, each measured against the ideal of count + 1.5 ticks (one tick
// to load, the count down to zero, one more to 0xFFFF; the load falls on
// average half a tick after the call programs the timer).
//
// Every simulated port cycle takes the machine lock and writes a trace
// record, some tens of nanoseconds, which bounds the resolution: the loop
// notices the wrap up to one pass late, and the cycles before the count is
// written count too.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "monotonic_clock.h"
#include "pc_layout.h"
#include "private_machine.h"
#include "tovel_library.h"
#include "tovelsim/machine.h"

namespace {

// The simulated PC's own clock rather than std::chrono's wrapper: the
// machine reads it at every port cycle, so it is still warm when the wait
// ends.
double now_us()
{
    return static_cast<double>(tovel::monotonic_ns()) / 1e3;
}

constexpr double tick_us = 1e6 / TOVEL_TIMER_CLOCK_HZ;
constexpr int runs = 100;

}  // namespace

int main()
{
    // A private machine, so that nothing else disturbs the timer meanwhile.
    const tovel::test::PrivateMachine machine_file;
    {
        tovel::sim::Machine machine = tovel::sim::Machine::open(machine_file.path());
        tovel::test::TovelLibrary lib(TOVEL_SIM_LIBRARY);
        const auto delay = TOVEL_EXPORT(lib, Delay);
        delay(1);  // maps the machine file

        std::printf("Delay on the simulated PC: measured wait minus (n + 1.5) ticks, %d calls each\n", runs);
        std::printf("%8s %12s %14s %14s %14s\n", "n", "ideal (us)", "median (us)", "min (us)", "max (us)");
        for (int n : {1, 100, 1193, 11930, 32767}) {
            std::vector<double> errors;
            for (int i = 0; i < runs; ++i) {
                const double start = now_us();
                delay(n);
                const double waited = now_us() - start;
                errors.push_back(waited - (n + 1.5) * tick_us);
            }
            std::sort(errors.begin(), errors.end());
            std::printf("%8d %12.2f %14.3f %14.3f %14.3f\n", n, (n + 1.5) * tick_us, errors[runs / 2], errors.front(),
                        errors.back());
        }
    }
    return 0;
}

// One simulated port cycle: through the exported names as a caller binds
// them, beside the primitive operation called directly.
#include <benchmark/benchmark.h>

#include "layout.h"
#include "primitives.h"
#include "tovel_library.h"

namespace {

tovel::test::TovelLibrary& library()
{
    static tovel::test::TovelLibrary simulated(TOVEL_SIM_LIBRARY);
    return simulated;
}

void ExportInp(benchmark::State& state)
{
    const auto inp = TOVEL_EXPORT(library(), Inp);
    for (auto _ : state)
        benchmark::DoNotOptimize(inp(0x379));
}

void ExportOut(benchmark::State& state)
{
    const auto out = TOVEL_EXPORT(library(), Out);
    for (auto _ : state)
        out(0x378, 0x02);
}

// Port 0x61, behind the machine lock.
void ExportInpTimerPort(benchmark::State& state)
{
    const auto inp = TOVEL_EXPORT(library(), Inp);
    for (auto _ : state)
        benchmark::DoNotOptimize(inp(0x61));
}

// The same after a waiter was killed asleep: the count it left behind, of
// the turn it slept on, planted in the machine's lock word.
void ExportInpTimerPortAfterAWaiterDiedAsleep(benchmark::State& state)
{
    char why[4096];
    tovel::sim::Layout* m = tovel::sim::attach_machine(why, sizeof why);
    if (!m) {
        state.SkipWithError(why);
        return;
    }
    const auto inp = TOVEL_EXPORT(library(), Inp);
    inp(0x61);
    m->lock.sleepers.store(std::uint64_t{m->lock.serving.load()} << 32 | 1);
    for (auto _ : state)
        benchmark::DoNotOptimize(inp(0x61));
    tovel::sim::detach_machine(m);
}

void PrimitiveReadByte(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(tovel::hw::port_read_byte(0x379));
}

void PrimitiveWriteByte(benchmark::State& state)
{
    for (auto _ : state)
        tovel::hw::port_write_byte(0x378, 0x02);
}

}  // namespace

BENCHMARK(ExportInp);
BENCHMARK(ExportOut);
BENCHMARK(ExportInpTimerPort);
BENCHMARK(ExportInpTimerPortAfterAWaiterDiedAsleep);
BENCHMARK(PrimitiveReadByte);
BENCHMARK(PrimitiveWriteByte);
BENCHMARK(ExportInp)->Threads(4);

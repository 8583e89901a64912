// One simulated port cycle: through the exported names as a caller binds
// them, beside the primitive operation called directly.
#include <benchmark/benchmark.h>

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
BENCHMARK(PrimitiveReadByte);
BENCHMARK(PrimitiveWriteByte);
BENCHMARK(ExportInp)->Threads(4);

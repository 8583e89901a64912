// Guarded memory access: each export's success path beside a plain volatile
// access of the same width, the fault path, and the two parts of the guard's
// cost - the fix-up access alone (all a guard installed once would cost), and
// the two syscalls of every call: the query that keeps the fault handler first
// in line, and unblocking the fault signals in the calling thread.
#include <benchmark/benchmark.h>

#include <csignal>
#include <cstdint>

#include "guarded_access.h"
#include "tovel_library.h"

namespace {

tovel::test::TovelLibrary& library()
{
    static tovel::test::TovelLibrary simulated(TOVEL_SIM_LIBRARY);
    return simulated;
}

alignas(8) volatile std::uint8_t cell[8];

intptr_t cell_address()
{
    return reinterpret_cast<intptr_t>(&cell[1]);  // unaligned for the words
}

void PlainReadByte(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(cell[1]);
}

void PlainReadWord(benchmark::State& state)
{
    auto* word = reinterpret_cast<volatile std::uint16_t*>(cell_address());
    for (auto _ : state)
        benchmark::DoNotOptimize(*word);
}

void PlainWriteByte(benchmark::State& state)
{
    for (auto _ : state)
        cell[1] = 0x5A;
}

void PlainWriteWord(benchmark::State& state)
{
    auto* word = reinterpret_cast<volatile std::uint16_t*>(cell_address());
    for (auto _ : state)
        *word = 0x1234;
}

void Peek(benchmark::State& state)
{
    const auto peek = TOVEL_EXPORT(library(), Peek);
    const intptr_t address = state.range(0) ? 0 : cell_address();
    for (auto _ : state)
        benchmark::DoNotOptimize(peek(address));
}

void Peekw(benchmark::State& state)
{
    const auto peekw = TOVEL_EXPORT(library(), Peekw);
    const intptr_t address = state.range(0) ? 0 : cell_address();
    for (auto _ : state)
        benchmark::DoNotOptimize(peekw(address));
}

void Poke(benchmark::State& state)
{
    const auto poke = TOVEL_EXPORT(library(), Poke);
    const intptr_t address = state.range(0) ? 0 : cell_address();
    for (auto _ : state)
        benchmark::DoNotOptimize(poke(address, 0x5A));
}

void Pokew(benchmark::State& state)
{
    const auto pokew = TOVEL_EXPORT(library(), Pokew);
    const intptr_t address = state.range(0) ? 0 : cell_address();
    for (auto _ : state)
        benchmark::DoNotOptimize(pokew(address, 0x1234));
}

// The fix-up access with the handler claimed once, outside the loop.
void FixupReadByteAlone(benchmark::State& state)
{
    tovel::guard::claim_fault_signals();
    const auto address = static_cast<std::uintptr_t>(state.range(0) ? 0 : cell_address());
    std::uint8_t value;
    for (auto _ : state)
        benchmark::DoNotOptimize(tovel::guard::read_byte(address, value));
}

// What the guard spends on every call: staying first in line, and the
// thread's mask (both syscalls).
void ClaimFaultSignals(benchmark::State& state)
{
    for (auto _ : state)
        tovel::guard::claim_fault_signals();
}

void GuardedRegion(benchmark::State& state)
{
    for (auto _ : state)
        const tovel::guard::GuardedRegion region;
}

// One query of a signal's disposition, as a check of SIGBUS would add.
void SigactionQuery(benchmark::State& state)
{
    struct sigaction action;
    for (auto _ : state)
        benchmark::DoNotOptimize(sigaction(SIGBUS, nullptr, &action));
}

}  // namespace

BENCHMARK(PlainReadByte);
BENCHMARK(PlainReadWord);
BENCHMARK(PlainWriteByte);
BENCHMARK(PlainWriteWord);
// Argument 0: a readable, writable address; 1: null, the fault path.
BENCHMARK(Peek)->Arg(0)->Arg(1);
BENCHMARK(Peekw)->Arg(0)->Arg(1);
BENCHMARK(Poke)->Arg(0)->Arg(1);
BENCHMARK(Pokew)->Arg(0)->Arg(1);
BENCHMARK(Peekw)->Arg(1)->Threads(4);
BENCHMARK(FixupReadByteAlone)->Arg(0)->Arg(1);
BENCHMARK(ClaimFaultSignals);
BENCHMARK(GuardedRegion);
BENCHMARK(SigactionQuery);

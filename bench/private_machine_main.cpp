// main() of the benchmarks: a machine of their own, so a benchmark neither
// disturbs nor is disturbed by the user's simulated PC.
#include <benchmark/benchmark.h>

#include "private_machine.h"

int main(int argc, char** argv)
{
    const tovel::test::PrivateMachine machine;
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

// main() of the benchmarks: a machine file of their own, so a benchmark
// neither disturbs nor is disturbed by the user's simulated PC.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

int main(int argc, char** argv)
{
    char dir[] = "/tmp/tovel-bench-XXXXXX";
    if (!mkdtemp(dir))
        return 1;
    setenv("TOVEL_SIM_MACHINE", (std::string(dir) + "/machine").c_str(), 1);

    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::filesystem::remove_all(dir);
    return 0;
}

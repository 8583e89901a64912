/*
 * Supplies the tests' shared library handle and renders recorded cycles as text.
 */
#include "simulated_pc.h"

namespace tovel::test {

TovelLibrary& simulated_library()
{
    // Loaded on the first call; if loading throws, the next call tries again.
    static TovelLibrary simulated(TOVEL_SIM_LIBRARY);
    return simulated;
}

std::vector<std::string> trace_lines(const tovel::sim::Machine& machine)
{
    std::vector<std::string> lines;
    for (const auto& cycle : machine.trace())
        lines.push_back(tovel::sim::to_string(cycle));
    return lines;
}

}  // namespace tovel::test

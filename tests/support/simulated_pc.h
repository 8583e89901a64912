// A fresh simulated PC for every test. The test program's main() points
// TOVEL_SIM_MACHINE at a private machine file before anything maps one; the
// fixture resets that machine and loads the simulated library, so a test
// drives the library through its exports and watches the far side.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tovel_library.h"
#include "tovelsim/machine.h"

namespace tovel::test {

// The private machine file of this test process.
const std::string& machine_path();

// The latest cycles as "in 0x379 0x90" lines, oldest first.
std::vector<std::string> trace_lines(const tovel::sim::Machine& machine);

// The simulated build of the port library, loaded once per test process.
TovelLibrary& simulated_library();

class SimulatedPc : public ::testing::Test {
protected:
    void SetUp() override { machine.reset(tovel::sim::BiosAddresses{}); }

    // Starts the trace afresh and returns the cycles recorded since then.
    void clear_trace() { machine.clear_trace(); }
    std::vector<std::string> trace() const { return trace_lines(machine); }

    tovel::sim::Machine machine = tovel::sim::Machine::open(machine_path());
    TovelLibrary& lib = simulated_library();
};

}  // namespace tovel::test

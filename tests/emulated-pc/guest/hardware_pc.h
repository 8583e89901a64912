// The hardware build of the port library, loaded inside the emulated PC from
// the path given on the test program's command line. A test that needs it
// derives from HardwarePc and calls the exports through `lib`.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "tovel_library.h"

namespace tovel::test {

// Called once by main() before any test runs.
void set_hardware_library_path(std::string path);

// The library at that path, loaded at the first use.
TovelLibrary& hardware_library();

class HardwarePc : public ::testing::Test {
protected:
    TovelLibrary& lib = hardware_library();
};

// The emulated PC's adapters, as QEMU builds them and SeaBIOS records them.
constexpr int32_t lpt1_base = 0x378;
constexpr int32_t com1_base = 0x3F8;

}  // namespace tovel::test

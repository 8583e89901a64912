// main() of the tests that run inside the emulated PC:
//   tovel_guest_test [gtest flags] <path of the hardware libtovel.so.1>
#include <gtest/gtest.h>

#include <cstdio>
#include <unistd.h>

#include "emulated_pc.h"
#include "hardware_pc.h"

// Read by AddressSanitizer's run-time, where the build uses it. Its leak
// check stops the world by tracing the process's own threads, which a
// set-group-id process may not do (its real and effective groups differ);
// there it is left out, every other run keeps it.
extern "C" const char* __asan_default_options()
{
    return getegid() != getgid() ? "detect_leaks=0" : "";
}

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s [gtest flags] <hardware libtovel.so.1>\n", argv[0]);
        return 2;
    }
    if (!tovel::test::inside_the_emulated_pc()) {
        std::fprintf(stderr, "%s: runs only inside the emulated PC (kernel command line without %s)\n",
                     argv[0], tovel::test::guest_mark);
        return 2;
    }
    tovel::test::set_hardware_library_path(argv[1]);
    return RUN_ALL_TESTS();
}

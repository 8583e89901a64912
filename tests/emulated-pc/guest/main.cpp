// main() of the tests that run inside the emulated PC:
//   tovel_guest_test [gtest flags] <path of the hardware libtovel.so.1>
#include <gtest/gtest.h>

#include <cstdio>

#include "emulated_pc.h"
#include "hardware_pc.h"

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

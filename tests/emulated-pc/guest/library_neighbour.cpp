// A second process of the port library on LPT1, reading its status
// register through the kernel's driver:
//   library_neighbour <hardware libtovel.so.1> SECONDS [PAUSE_MS]
// as fast as it can, or with a pause of PAUSE_MS between two reads (as a
// control cycle does). Prints how many reads it made and how many of them
// found the port busy, and exits 0.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "emulated_pc.h"
#include "tovel_library.h"

int main(int argc, char** argv)
{
    if (argc < 3 || argc > 4 || !tovel::test::inside_the_emulated_pc()) {
        std::fprintf(stderr, "usage (inside the emulated PC): %s <hardware libtovel.so.1> SECONDS [PAUSE_MS]\n",
                     argv[0]);
        return 2;
    }
    const tovel::test::TovelLibrary lib(argv[1]);
    auto inp = TOVEL_EXPORT(lib, Inp);
    const std::chrono::duration<double> seconds(std::atof(argv[2]));
    const std::chrono::milliseconds pause(argc == 4 ? std::atoi(argv[3]) : 0);
    const auto start = std::chrono::steady_clock::now();
    long reads = 0, busy = 0;
    while (std::chrono::steady_clock::now() - start < seconds) {
        errno = 0;
        inp(0x379);
        busy += errno == EBUSY;
        ++reads;
        if (pause.count())
            std::this_thread::sleep_for(pause);
    }
    std::printf("library_neighbour: %ld status reads, %ld found the port busy, in %.1f s\n", reads, busy,
                seconds.count());
    return 0;
}

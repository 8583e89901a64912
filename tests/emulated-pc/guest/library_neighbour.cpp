// Processes of the port library on LPT1, through the kernel's driver:
//   library_neighbour <hardware libtovel.so.1> SECONDS [PAUSE_MS]
//     reads the status register as fast as it can, or with a pause of
//     PAUSE_MS between two reads (as a control cycle does); says "reading"
//     once its first read is made (a step may wait for it), then how many
//     reads it made and how many of them found the port busy; exits 0.
//   library_neighbour <hardware libtovel.so.1> readers THREADS READS VALUE
//     THREADS threads at once, each reading the data register READS times
//     and counting each read that is not VALUE (which the data register
//     holds throughout); prints the counts, exits 0 when none was wrong.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "emulated_pc.h"
#include "tovel_library.h"

namespace {

int status_reads(const tovel::test::TovelLibrary& lib, double seconds_given, int pause_ms)
{
    auto inp = TOVEL_EXPORT(lib, Inp);
    const std::chrono::duration<double> seconds(seconds_given);
    const std::chrono::milliseconds pause(pause_ms);
    const auto start = std::chrono::steady_clock::now();
    long reads = 0, busy = 0;
    while (std::chrono::steady_clock::now() - start < seconds) {
        errno = 0;
        inp(0x379);
        busy += errno == EBUSY;
        if (++reads == 1) {
            std::printf("library_neighbour: reading\n");
            std::fflush(stdout);
        }
        if (pause.count())
            std::this_thread::sleep_for(pause);
    }
    std::printf("library_neighbour: %ld status reads, %ld found the port busy, in %.1f s\n", reads, busy,
                seconds.count());
    return 0;
}

int readers(const tovel::test::TovelLibrary& lib, int threads, long reads, int value)
{
    auto inp = TOVEL_EXPORT(lib, Inp);
    std::atomic<long> wrong{0}, busy{0};
    std::atomic<int> ready{0};
    std::vector<std::thread> running;
    const auto start = std::chrono::steady_clock::now();
    for (int t = 0; t < threads; ++t)
        running.emplace_back([&] {
            ++ready;
            while (ready.load() < threads)
                std::this_thread::yield();
            for (long i = 0; i < reads; ++i) {
                errno = 0;
                if (inp(0x378) != value) {
                    ++wrong;
                    busy += errno == EBUSY;
                }
            }
        });
    for (std::thread& t : running)
        t.join();
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("library_neighbour: %d threads, %ld reads, %ld wrong (%ld with EBUSY), in %.2f s\n", threads,
                threads * reads, wrong.load(), busy.load(), took.count());
    return wrong.load() == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const bool reading = argc == 6 && std::strcmp(argv[2], "readers") == 0;
    if (!(reading || argc == 3 || argc == 4) || !tovel::test::inside_the_emulated_pc()) {
        std::fprintf(stderr,
                     "usage (inside the emulated PC): %s <hardware libtovel.so.1> SECONDS [PAUSE_MS]\n"
                     "       %s <hardware libtovel.so.1> readers THREADS READS VALUE\n",
                     argv[0], argv[0]);
        return 2;
    }
    const tovel::test::TovelLibrary lib(argv[1]);
    if (reading)
        return readers(lib, std::atoi(argv[3]), std::atol(argv[4]), static_cast<int>(std::strtol(argv[5], nullptr, 0)));
    return status_reads(lib, std::atof(argv[2]), argc == 4 ? std::atoi(argv[3]) : 0);
}

// Another program on LPT1 through the kernel's driver, as hams' tools use
// it (its own claims, no port library):
//   ppdev_neighbour hold SECONDS   claims the port, keeps it SECONDS, releases
//   ppdev_neighbour loop SECONDS   claims, reads the status and releases, in a
//                                  tight loop, for SECONDS
//   ppdev_neighbour turn SECONDS   holds the port library's turn (its shared
//                                  turn, else an flock of the device) for
//                                  SECONDS, as a process of the library
//                                  stopped in its cycle would
//   ppdev_neighbour turn-holder    prints the process that holds the shared
//                                  turn (0: none), or "flock" without one
// Prints what it did and exits 0 once it has released the port; 1 when the
// driver refused it.
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <linux/ppdev.h>
#include <string>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <thread>
#include <unistd.h>

#include "emulated_pc.h"
#include "process_turn.h"

namespace {

bool request(int fd, unsigned long what, const char* name, void* argument = nullptr)
{
    if (ioctl(fd, what, argument) == 0)
        return true;
    std::fprintf(stderr, "ppdev_neighbour: %s: %s\n", name, std::strerror(errno));
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc == 3 || argc == 2 ? argv[1] : "";
    if (((mode != "hold" && mode != "loop" && mode != "turn") || argc != 3) && (mode != "turn-holder" || argc != 2)) {
        std::fprintf(stderr, "usage: %s hold|loop|turn SECONDS | turn-holder\n", argv[0]);
        return 2;
    }
    if (!tovel::test::inside_the_emulated_pc()) {
        std::fprintf(stderr, "%s: only inside the emulated PC\n", argv[0]);
        return 2;
    }
    // The library's shared turn, looked at only where the mode is about it:
    // holding the port or looping on it, this is a program of another kind.
    tovel::hw::ProcessTurn shared;
    const bool shared_turn =
        mode.starts_with("turn") && shared.open(tovel::hw::ProcessTurn::system_directory(), 0);
    if (mode == "turn-holder") {
        if (shared_turn)
            std::printf("%u\n", shared.holder());
        else
            std::printf("flock\n");
        return 0;
    }
    const std::chrono::duration<double> seconds(std::atof(argv[2]));
    const int fd = open("/dev/parport0", O_RDWR | O_CLOEXEC);
    if (fd < 0) {
        std::perror("ppdev_neighbour: /dev/parport0");
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    if (mode == "turn") {
        if (shared_turn)
            while (!shared.take(500'000'000)) {
            }
        else if (flock(fd, LOCK_EX) != 0)
            return 1;
        std::printf("ppdev_neighbour: holding the turn for %.1f s\n", seconds.count());
        std::fflush(stdout);
        std::this_thread::sleep_for(seconds);
        return 0;
    }
    if (mode == "hold") {
        if (!request(fd, PPCLAIM, "PPCLAIM"))
            return 1;
        std::printf("ppdev_neighbour: holding the port for %.1f s\n", seconds.count());
        std::fflush(stdout);
        std::this_thread::sleep_for(seconds);
        if (!request(fd, PPRELEASE, "PPRELEASE"))
            return 1;
        std::printf("ppdev_neighbour: released\n");
        return 0;
    }
    long rounds = 0;
    while (std::chrono::steady_clock::now() - start < seconds) {
        unsigned char status = 0;
        if (!request(fd, PPCLAIM, "PPCLAIM") || !request(fd, PPRSTATUS, "PPRSTATUS", &status) ||
            !request(fd, PPRELEASE, "PPRELEASE"))
            return 1;
        ++rounds;
    }
    std::printf("ppdev_neighbour: %ld claims in %.1f s\n", rounds, seconds.count());
    return 0;
}

// Another program on LPT1 through Debian's libieee1284, as its tools use
// it: the first port it finds, claimed around each status read.
//   ieee1284_neighbour SECONDS
// Prints how many reads it made and exits 0; 1 when the library found or
// opened no port.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ieee1284.h>

#include "emulated_pc.h"

int main(int argc, char** argv)
{
    if (argc != 2 || !tovel::test::inside_the_emulated_pc()) {
        std::fprintf(stderr, "usage (inside the emulated PC): %s SECONDS\n", argv[0]);
        return 2;
    }
    const std::chrono::duration<double> seconds(std::atof(argv[1]));
    parport_list ports{};
    if (ieee1284_find_ports(&ports, 0) != E1284_OK || ports.portc < 1) {
        std::fprintf(stderr, "ieee1284_neighbour: no port found\n");
        return 1;
    }
    parport* port = ports.portv[0];
    int capabilities = 0;
    if (ieee1284_open(port, 0, &capabilities) != E1284_OK) {
        std::fprintf(stderr, "ieee1284_neighbour: %s would not open\n", port->name);
        return 1;
    }
    const auto start = std::chrono::steady_clock::now();
    long reads = 0;
    while (std::chrono::steady_clock::now() - start < seconds) {
        if (ieee1284_claim(port) != E1284_OK) {
            std::fprintf(stderr, "ieee1284_neighbour: ieee1284_claim failed\n");
            return 1;
        }
        if (ieee1284_read_status(port) >= 0)
            ++reads;
        ieee1284_release(port);
    }
    std::printf("ieee1284_neighbour: %ld status reads on %s in %.1f s\n", reads, port->name, seconds.count());
    ieee1284_close(port);
    ieee1284_free_ports(&ports);
    return 0;
}

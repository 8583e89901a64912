// A program that loads the port library and reads: prints Inp(PORT) and
// GetLptBaseAddr(1), "255 0" where no machine is attached. With COUNT it
// reads the port that many times, and prints the last reading.
//   port_reader LIBRARY PORT [COUNT]
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>

#include "tovel.h"

int main(int argc, char** argv)
{
    if (argc != 3 && argc != 4)
        return 2;
    void* lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
        std::fprintf(stderr, "port_reader: %s\n", dlerror());
        return 3;
    }
    const auto inp = reinterpret_cast<decltype(&::Inp)>(dlsym(lib, "Inp"));
    const auto lpt = reinterpret_cast<decltype(&::GetLptBaseAddr)>(dlsym(lib, "GetLptBaseAddr"));
    if (!inp || !lpt)
        return 3;
    const int port = static_cast<int>(std::strtol(argv[2], nullptr, 0));
    const long count = argc == 4 ? std::strtol(argv[3], nullptr, 0) : 1;
    int value = 0;
    for (long i = 0; i < count; ++i)
        value = inp(port);
    std::printf("%d %d\n", value, lpt(1));
    return 0;
}

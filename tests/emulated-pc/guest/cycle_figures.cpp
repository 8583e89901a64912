// What one port cycle costs on the way the calling process has to LPT1:
//   cycle_figures <hardware libtovel.so.1> LABEL
// prints "LABEL: N ns per Inp(0x379)" (the mean of many status reads).
// Figures inside the emulated PC compare only with each other: the guest
// runs under software emulation.
#include <cstdint>
#include <cstdio>

#include "emulated_pc.h"
#include "monotonic_clock.h"
#include "tovel_library.h"

int main(int argc, char** argv)
{
    if (argc != 3 || !tovel::test::inside_the_emulated_pc()) {
        std::fprintf(stderr, "usage (inside the emulated PC): %s <hardware libtovel.so.1> LABEL\n", argv[0]);
        return 2;
    }
    const tovel::test::TovelLibrary lib(argv[1]);
    auto inp = TOVEL_EXPORT(lib, Inp);
    inp(0x379);  // the first cycle finds the way
    constexpr int cycles = 20000;
    const std::uint64_t start = tovel::monotonic_ns();
    for (int i = 0; i < cycles; ++i)
        inp(0x379);
    std::printf("%s: %.0f ns per Inp(0x379)\n", argv[2], static_cast<double>(tovel::monotonic_ns() - start) / cycles);
    return 0;
}

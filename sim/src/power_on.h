#pragma once

#include <cstdint>

#include "layout.h"

namespace tovel::sim {

// The BIOS words given, every latch at 0, the rigs quiet, interrupts
// enabled.
void power_on_ports(Layout& m, const BiosAddresses& bios) noexcept;

// Interval timer channel 2 as the BIOS leaves it, port 0x61 at 0.
ChipState power_on_chips(std::uint64_t now_ns) noexcept;

// A whole machine at power-on state in a new, zero-filled file: the above,
// an empty trace, the header last.
void power_on(Layout& m, const BiosAddresses& bios) noexcept;

}  // namespace tovel::sim

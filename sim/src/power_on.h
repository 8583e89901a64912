#pragma once

#include "layout.h"

namespace tovel::sim {

// Writes a machine at power-on state into `m`: the given BIOS words, every
// latch at 0, interval timer channel 2 as the BIOS leaves it, interrupts
// enabled, an empty trace, the header last.
void power_on(Layout& m, const BiosAddresses& bios) noexcept;

}  // namespace tovel::sim

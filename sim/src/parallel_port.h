// A standard PC parallel port as seen from both sides: three registers at
// base (data latch), base + 1 (status, read only) and base + 2 (control
// latch). The status register shows five input pins; BUSY (pin 11, bit 7)
// is inverted by the port, so bit 7 reads 1 while the pin is low.
#pragma once

#include <cstdint>

namespace tovel::sim {

inline constexpr std::uint8_t status_pin_bits = 0x78;  // ACK, PAPER OUT, SELECT, ERROR
inline constexpr std::uint8_t status_busy_bit = 0x80;
inline constexpr std::uint8_t status_unused_bits = 0x07;

// The status register for the pin levels and unused bits in `inputs`
// (ParallelPort::inputs).
inline std::uint8_t status_of(std::uint8_t inputs) noexcept
{
    return static_cast<std::uint8_t>((inputs & status_pin_bits) | (~inputs & status_busy_bit) |
                                     (inputs & status_unused_bits));
}

// The pin levels and unused bits that make the status register read `status`.
inline std::uint8_t inputs_for(std::uint8_t status) noexcept
{
    return static_cast<std::uint8_t>((status & status_pin_bits) | (~status & status_busy_bit) |
                                     (status & status_unused_bits));
}

}  // namespace tovel::sim

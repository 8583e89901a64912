// The primitive hardware operations that every exported function is built
// on. Each backend (hardware.cpp, simulated.cpp) implements all of them; the
// build links exactly one backend into each library file.
//
// Every operation reaches the machine at once and in call order: no caching,
// batching or reordering. None of them throws or reports a failure: when the
// process has no right to the hardware, reads give all ones (as from an empty
// bus), writes go nowhere and BIOS data words read 0. All are safe to call
// from any thread at any time.
#pragma once

#include <cstdint>

namespace tovel::hw {

// One 8-bit input cycle at `port`.
std::uint8_t port_read_byte(std::uint16_t port) noexcept;
// One 8-bit output cycle, finished before the call returns.
void port_write_byte(std::uint16_t port, std::uint8_t value) noexcept;
// One 16-bit input cycle at `port`.
std::uint16_t port_read_word(std::uint16_t port) noexcept;
// One 16-bit output cycle, finished before the call returns.
void port_write_word(std::uint16_t port, std::uint16_t value) noexcept;

// The little-endian word at physical 0x400 + `offset` (the BIOS data area),
// read fresh at the moment of the call.
std::uint16_t bios_data_word(std::uint16_t offset) noexcept;

// Maskable interrupts off / on for the processor that runs the caller.
void interrupts_off() noexcept;
void interrupts_on() noexcept;

}  // namespace tovel::hw

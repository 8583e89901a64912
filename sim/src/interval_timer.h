// Channel 2 of the PC's 8254 programmable interval timer, as a program sees
// it through port 0x42 (its counter) and port 0x43 (the control word), with
// its GATE input and OUT line on system control port B (0x61).
//
// Time is counted in ticks of the timer's 1.193182 MHz input clock. Every
// function is given the tick of the moment it happens, first brings the
// channel forward to that tick and otherwise depends on nothing but the
// channel, so tests can drive it with made-up ticks. An access between ticks
// n and n + 1 takes effect from tick n + 1, "the next clock pulse".
//
// The chip's documented behaviour, all six modes, binary and BCD counting:
//   - a control word sets mode and access mode, resets both byte flip-flops,
//     drops any latched count or status and stops the counter until a count
//     is written; OUT goes low in mode 0, high in the other modes;
//   - a count (one byte or two, as the access mode says) is loaded into the
//     counting element at the next tick: at once in modes 0 and 4 (also with
//     GATE low), at the next tick with GATE high in modes 2 and 3, after a
//     rising GATE edge in modes 1 and 5. The loading tick does not count.
//     Until then the chip leaves a read undefined; here it gives the count
//     about to load. On a PC one I/O cycle lasts about a microsecond, more
//     than a tick, so a program never reads between the write and the load;
//     simulated port cycles are ten times faster, and without this a read
//     right after a write would see the old count;
//   - modes 0, 1, 4, 5 count down once, pass zero and go on from 0xFFFF
//     (9999 in BCD) without reloading; modes 2 and 3 reload at the end of
//     each period (mode 3: each half), and a count written meanwhile is
//     taken up there;
//   - GATE low holds the count in modes 0 and 4; in modes 2 and 3 it also
//     forces OUT high, and its rising edge reloads the count;
//   - the counter-latch command (and the read-back command) holds the count
//     of that moment until all of its bytes have been read; a second latch
//     before then is ignored. Without a latch a read gives the live count.
// Channels 0 and 1 are not part of this machine: commands for them are
// ignored.
#pragma once

#include <cstdint>

#include "layout.h"
#include "pc_layout.h"

namespace tovel::sim::pit {

inline constexpr std::uint64_t input_clock_hz = TOVEL_TIMER_CLOCK_HZ;

enum class Phase : std::uint8_t {
    waiting,   // no count to work with yet (after a control word)
    armed,     // modes 1 and 5: a count is written, GATE has not triggered
    loading,   // the count register goes to the counting element at the next tick
    counting,
};

// The input clock's tick at a CLOCK_MONOTONIC time.
std::uint64_t tick_at(std::uint64_t monotonic_ns) noexcept;

// Channel 2 as the BIOS leaves it after its beep: mode 3, count 0x0533,
// GATE low.
void power_on(TimerChannel& t, std::uint64_t tick) noexcept;

// A byte written to port 0x43.
void write_control(TimerChannel& t, std::uint64_t tick, std::uint8_t word) noexcept;
// A byte written to / read from port 0x42.
void write_counter(TimerChannel& t, std::uint64_t tick, std::uint8_t byte) noexcept;
std::uint8_t read_counter(TimerChannel& t, std::uint64_t tick) noexcept;

void set_gate(TimerChannel& t, std::uint64_t tick, bool high) noexcept;
bool output(TimerChannel& t, std::uint64_t tick) noexcept;
// The counting element, as a latch command would take it.
std::uint16_t count(TimerChannel& t, std::uint64_t tick) noexcept;

// Port 0x61 bit 4: toggled by every DRAM refresh request, which channel 1
// makes every 18 ticks (about 15 us) on a PC/AT.
bool refresh_toggle(std::uint64_t tick) noexcept;

}  // namespace tovel::sim::pit

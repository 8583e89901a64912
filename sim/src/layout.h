// The machine file: one fixed-size record, the same bytes for 32-bit and
// 64-bit processes (fixed-width fields, explicit alignment, checked below),
// so a 32-bit program and a 64-bit tool can share one machine.
//
// Bump layout_version whenever a field changes size, place or meaning: a
// file of another version is refused rather than misread.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "tovelsim/machine.h"

namespace tovel::sim {

inline constexpr char layout_magic[8] = {'T', 'O', 'V', 'E', 'L', 'S', 'I', 'M'};
inline constexpr std::uint32_t layout_version = 2;

// One parallel adapter. `pins` holds the levels of the five input pins at
// the bit positions of the status register (bit 7: BUSY pin level, which the
// port inverts); `unused_bits` are what status bits 0-2 read.
struct ParallelPort {
    std::uint8_t data;
    std::uint8_t control;
    std::uint8_t pins;
    std::uint8_t unused_bits;
};

// Channel 2 of the 8254 interval timer, as of the input-clock tick
// `settled_tick`; interval_timer.h brings it forward to any later tick. The
// counting element is not stored while counting: it follows from `loaded`
// and the ticks `counted` since the load.
struct alignas(8) TimerChannel {
    std::uint64_t settled_tick;
    std::uint64_t counted;          // ticks counted since the last load
    std::uint16_t count_register;   // CR: the count last written
    std::uint16_t loaded;           // the count the counting element was loaded with
    std::uint16_t held;             // the counting element while it does not count
    std::uint16_t output_latch;     // OL: the count that a latch command held
    std::uint8_t mode;              // 0-5
    std::uint8_t access;            // 1: low byte only, 2: high byte only, 3: low then high
    std::uint8_t bcd;               // 1: four-decade BCD counting
    std::uint8_t phase;             // pit::Phase (interval_timer.h)
    std::uint8_t gate;              // the GATE input (port 0x61 bit 0)
    std::uint8_t null_count;        // 1: a count was written but is not yet loaded
    std::uint8_t count_pending;     // modes 2, 3: a new count waits for the period's end
    std::uint8_t low_half_first;    // mode 3: the cycle since the load began with OUT low
    std::uint8_t write_high_next;   // write flip-flop: the next count byte is the high one
    std::uint8_t read_high_next;    // read flip-flop: the next read gives the high byte
    std::uint8_t latched_bytes;     // bytes of `output_latch` still to be read (0: none latched)
    std::uint8_t status_latched;    // 1: the next read gives `status`
    std::uint8_t status;            // status byte held by a read-back command
    std::uint8_t pad[27];
};

struct alignas(8) TraceRecord {
    std::uint64_t time_ns;
    std::uint32_t pid;
    std::uint8_t kind;
    std::uint8_t pad;
    std::uint16_t where;
    std::uint16_t value;
    std::uint16_t pad2[3];
};

struct alignas(8) Layout {
    char magic[8];
    std::uint32_t version;
    std::uint32_t size;
    // Thread id of the holder, 0 when free (see machine_lock.h).
    std::atomic<std::uint32_t> lock;
    std::uint32_t pad0;

    // BIOS data area words at offsets 0x00-0x0F: COM1-4, LPT1-3, and the
    // word after them, which the PC uses for the EBDA segment.
    std::uint16_t bios_words[8];
    ParallelPort lpt[3];
    std::uint8_t port61;         // system control port B: bits 0-3 as last written
    std::uint8_t interrupt_flag; // 1: maskable interrupts enabled
    std::uint8_t pad1[2];
    TimerChannel timer;

    std::uint64_t trace_written;  // records written since reset or clear
    TraceRecord trace[Machine::trace_capacity];
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(sizeof(TimerChannel) == 64);
static_assert(offsetof(TimerChannel, counted) == 8 && offsetof(TimerChannel, mode) == 24);
static_assert(sizeof(TraceRecord) == 24);
static_assert(offsetof(Layout, timer) == 56);
static_assert(offsetof(Layout, bios_words) == 24);
static_assert(offsetof(Layout, trace_written) == 120);
static_assert(sizeof(Layout) == 128 + 24 * Machine::trace_capacity);

}  // namespace tovel::sim

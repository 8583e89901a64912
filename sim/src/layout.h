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
inline constexpr std::uint32_t layout_version = 1;

// One parallel adapter. `pins` holds the levels of the five input pins at
// the bit positions of the status register (bit 7: BUSY pin level, which the
// port inverts); `unused_bits` are what status bits 0-2 read.
struct ParallelPort {
    std::uint8_t data;
    std::uint8_t control;
    std::uint8_t pins;
    std::uint8_t unused_bits;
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
    std::uint8_t port61;         // system control port B
    std::uint8_t interrupt_flag; // 1: maskable interrupts enabled
    std::uint8_t pad1[2];
    // Room for the interval timer's channel 2.
    std::uint8_t timer[64];

    std::uint64_t trace_written;  // records written since reset or clear
    TraceRecord trace[Machine::trace_capacity];
};

static_assert(std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(sizeof(TraceRecord) == 24);
static_assert(offsetof(Layout, bios_words) == 24);
static_assert(offsetof(Layout, trace_written) == 120);
static_assert(sizeof(Layout) == 128 + 24 * Machine::trace_capacity);

}  // namespace tovel::sim

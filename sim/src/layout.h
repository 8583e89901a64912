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

#include "machine_lock.h"
#include "tovelsim/machine.h"

namespace tovel::sim {

inline constexpr char layout_magic[8] = {'T', 'O', 'V', 'E', 'L', 'S', 'I', 'M'};
inline constexpr std::uint32_t layout_version = 4;

// One parallel adapter, each register a byte of its own that needs no lock.
// `inputs` holds the levels of the five input pins at the bit positions of
// the status register (bit 7: BUSY pin level, which the port inverts) and,
// in bits 0-2, what the three unused status bits read.
struct ParallelPort {
    std::atomic<std::uint8_t> data;
    std::atomic<std::uint8_t> control;
    std::atomic<std::uint8_t> inputs;
    std::uint8_t pad;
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
    std::uint8_t pad[3];
};

// The devices behind the machine lock, as one value: an access changes a
// copy and publishes it whole (chips.h), so that one interrupted by a
// signal handler's, or by its holder's death, leaves nothing half done.
// One cache line.
struct alignas(64) ChipState {
    TimerChannel timer;
    std::uint64_t last_ns;  // the latest access: the timer trace's times never go back
    std::uint8_t port61;    // system control port B: bits 0-3 as last written
    std::uint8_t pad[15];
};

// Depths of signal handlers inside each other's timer accesses that get
// slots of their own; a deeper one is not performed.
inline constexpr unsigned chip_depths = 8;

struct alignas(64) Chips {
    std::atomic<std::uint32_t> current;  // generation << 4 | the slot that holds the state
    ChipState slots[2 * chip_depths];    // depth d writes slots 2d - 2 and 2d - 1 in turn
};

// A cycle of the parallel ports, the BIOS words and the other ports.
// Written in place, then stamped; a reader trusts a record only while its
// stamp says it is the one it looks for.
struct alignas(8) TraceRecord {
    std::uint64_t time_ns;
    std::atomic<std::uint32_t> stamp;  // its index << 1 | 1, low 32 bits (stamp_of); 0 while written
    std::uint32_t pid;
    std::uint8_t kind;
    std::uint8_t pad;
    std::uint16_t where;
    std::uint16_t value;
    std::uint16_t pad2;
};

// A cycle of the timer's ports, or several passes of a run (timer_trace.h).
struct alignas(8) TimerRecord {
    std::uint64_t time_ns;
    std::uint64_t last_time_ns;          // of the last pass it stands for
    std::atomic<std::uint32_t> stamp;    // its index << 1 | 1, low 32 bits (stamp_of); 0 while written
    std::atomic<std::uint32_t> version;  // odd while a run's later pass updates it in place
    std::uint32_t pid;
    std::uint32_t passes;                // 1: one cycle
    std::uint32_t run;                   // stamp_of(the run's first index); 0: none
    std::uint16_t where;
    std::uint16_t value;
    std::uint16_t last_value;
    std::uint8_t kind;
    std::uint8_t place;                  // bits 0-3: place in the group; 4-7: its length
};

// One thread's latest timer cycles (TimerTrace::tracked names the thread),
// and the run they make.
struct RunTracker {
    struct Seen {
        std::uint64_t index;  // of its record
        std::uint8_t kind;
        std::uint8_t pad;
        std::uint16_t where;
        std::uint16_t value;
        std::uint16_t pad2;
    };
    static constexpr unsigned longest_group = Machine::longest_loop_group;
    static constexpr unsigned remembered = 2 * longest_group;

    std::uint64_t last_cycle;  // the timer trace's records written at its latest cycle
    Seen seen[remembered];     // a ring: the oldest at seen_first
    std::uint64_t run_first;   // index of the run's first record
    std::uint64_t run_cycles;  // cycles of the run so far
    // Past the cycles kept one by one, each place of the group has a
    // record that takes the further passes (while `folded` has its bit).
    std::uint64_t fold_index[longest_group];
    std::uint32_t fold_seal;   // the seal those records were made under
    std::uint8_t seen_first;
    std::uint8_t seen_count;
    std::uint8_t group_length; // 0: no run
    std::uint8_t folding;      // 1: past the cycles kept one by one
    std::uint8_t folded;       // bit p: fold_index[p] takes passes
    std::uint8_t pad[7];
};

inline constexpr unsigned run_trackers = 4;

// The timer trace's writing side, changed only under the machine lock: one
// cache line of counts, then the trackers.
struct alignas(64) TimerTrace {
    std::atomic<std::uint64_t> written;       // records claimed
    std::atomic<std::uint64_t> extra_passes;  // passes added to records in place
    // A reader that will clear what it reads raises the seal (under the
    // lock): records made before it take no more passes.
    std::atomic<std::uint32_t> seal;
    // Nonzero while the holder keeps its books; a signal handler's cycle
    // then is only appended.
    std::atomic<std::uint32_t> keeping;
    std::uint32_t recoveries_seen;  // lock recoveries: the books start afresh after one
    std::uint32_t pad;
    ThreadIdentity tracked[run_trackers];  // whose each tracker is; 0: free
    RunTracker trackers[run_trackers];
};

// What the far side has cleared. Each only ever grows, to the counts that
// a read saw, so that clears need no lock.
struct alignas(8) TraceCleared {
    std::atomic<std::uint64_t> main;          // main ring index
    std::atomic<std::uint64_t> timer;         // timer ring index
    std::atomic<std::uint64_t> timer_extra;   // of TimerTrace::extra_passes
};

struct alignas(64) Layout {
    char magic[8];
    std::uint32_t version;
    std::uint32_t size;
    std::uint8_t pad0[48];

    LockWord lock;  // the devices behind it (Chips) and the timer trace's books

    // BIOS data area bytes at offsets 0x00-0x0F: COM1-4, LPT1-3
    // (pc_layout.h), and the word after them, which the PC uses for the
    // EBDA segment.
    std::atomic<std::uint8_t> bios[16];
    ParallelPort lpt[TOVEL_LPT_ADAPTERS];
    std::atomic<std::uint8_t> interrupt_flag;  // 1: maskable interrupts enabled
    std::uint8_t pad1[3];
    TraceCleared cleared;

    Chips chips;
    alignas(64) std::atomic<std::uint64_t> main_written;  // a line of its own: every cycle claims here
    TimerTrace timer_trace;
    TraceRecord main_trace[Machine::trace_capacity];
    TimerRecord timer_records[Machine::timer_trace_capacity];
};

// The little-endian BIOS data word at `offset` (not past the last byte but one).
inline std::uint16_t bios_word_at(const Layout& m, unsigned offset) noexcept
{
    return static_cast<std::uint16_t>(m.bios[offset].load(std::memory_order_relaxed) |
                                      m.bios[offset + 1].load(std::memory_order_relaxed) << 8);
}

static_assert(std::atomic<std::uint8_t>::is_always_lock_free && std::atomic<std::uint32_t>::is_always_lock_free);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
static_assert(sizeof(ParallelPort) == 4);
static_assert(sizeof(TimerChannel) == 40);
static_assert(offsetof(TimerChannel, counted) == 8 && offsetof(TimerChannel, mode) == 24);
static_assert(sizeof(ChipState) == 64);
static_assert(sizeof(Chips) == 64 + 64 * 2 * chip_depths);
static_assert(sizeof(TraceRecord) == 24);
static_assert(sizeof(TimerRecord) == 48 && offsetof(TimerRecord, stamp) == 16 && offsetof(TimerRecord, pid) == 24);
static_assert(sizeof(RunTracker) == 200);
static_assert(offsetof(RunTracker, run_first) == 136);
static_assert(offsetof(TimerTrace, tracked) == 32 && offsetof(TimerTrace, trackers) == 64);
static_assert(offsetof(Layout, lock) == 64);
static_assert(offsetof(Layout, bios) == 64 + sizeof(LockWord));
static_assert(offsetof(Layout, cleared) == offsetof(Layout, bios) + 32);
static_assert(offsetof(Layout, chips) % 64 == 0 && offsetof(Layout, main_written) % 64 == 0);
static_assert(sizeof(Layout) == offsetof(Layout, timer_records) + 48 * Machine::timer_trace_capacity);

}  // namespace tovel::sim

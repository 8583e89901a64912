// A simulated IBM PC compatible, kept in a shared-memory file so that every
// process that maps the same file sees one machine, as processes share real
// hardware. Two sides use it:
//   - the CPU side (Bus: in8 ... bios_word, set_interrupt_flag): what the
//     simulated build of the port library performs for its callers;
//   - the far side (reset, pins, latches, trace): what the world outside the
//     PC does and sees - a rig driving a carrier line, a probe on the data
//     lines, a logic analyser. Used by tovel-sim, the rig bench and tests.
//
// Every operation is atomic with respect to every other process and thread
// that uses the same machine file. The parallel ports, the BIOS words and
// the interrupt flag are single bytes and words that need no lock; the
// interval timer and port 0x61 are behind the machine lock, which survives
// a holder that dies or stops. Every CPU-side operation is async-signal-safe
// and may interrupt another one in the same thread.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "pc_layout.h"
#include "rig_wiring.h"

namespace tovel::sim {

struct Layout;

// The adapter base addresses that the BIOS recorded (0: no adapter).
struct BiosAddresses {
    std::array<std::uint16_t, TOVEL_COM_ADAPTERS> com{0x3F8, 0, 0, 0};
    std::array<std::uint16_t, TOVEL_LPT_ADAPTERS> lpt{TOVEL_LPT1_BASE, 0, 0};
};

enum class CycleKind : std::uint8_t { in = 1, out, inw, outw, bda };

// One recorded access of the CPU side: a port cycle (`where` is the port)
// or a BIOS data word read (`where` is the offset in segment 0x40).
//
// A polling loop on the timer's ports (0x42, 0x43, 0x61) repeats a group
// of cycles, such as Delay's latch and two reads; the trace keeps it as a
// run. The run's cycles carry its number and their place in the group; its
// first passes are kept cycle by cycle, and beyond that a record stands for
// many passes (`passes`), with the value and time of the first and of the
// last of them.
struct Cycle {
    std::uint64_t time_ns;  // CLOCK_MONOTONIC
    std::uint32_t pid;
    CycleKind kind;
    std::uint16_t where;
    std::uint16_t value;
    std::uint32_t run = 0;  // 0: not part of a run
    std::uint8_t place = 0;         // in the run's group, from 0
    std::uint8_t group_length = 0;  // cycles in the run's group
    std::uint32_t passes = 1;
    std::uint16_t last_value = 0;   // of the last pass (passes > 1)
    std::uint64_t last_time_ns = 0;
};

// "in 0x379 0x90", "outw 0x1234 0x2345", "bda 0x08 0x0378"; a record of
// many passes adds the last value and the count: "in 0x42 0x12..0xff x5000".
std::string to_string(const Cycle& cycle);

// Where a read of the trace ended, for clearing exactly what it returned.
struct TraceMark {
    std::uint64_t main = 0;
    std::uint64_t timer = 0;
    std::uint64_t timer_extra = 0;
};

struct TraceRead {
    std::vector<Cycle> cycles;  // oldest first
    std::uint64_t dropped = 0;  // recorded since the last clear, but no longer kept
    TraceMark end;
};

// A place in the trace: each ring's count of records made when a query
// began. The records made after it are new to whoever holds it.
struct TracePosition {
    std::uint64_t main = 0;
    std::uint64_t timer = 0;
};

// What a query of part of the trace returned.
struct TraceSlice {
    std::vector<Cycle> cycles;  // oldest first
    // Records made after the query's mark (and the last clear) that were no
    // longer kept when it looked for them: written over as the rings
    // wrapped, or never finished by a writer that died. Counted whether or
    // not the query's count would have left them out.
    std::uint64_t lost = 0;
    TracePosition end;  // the mark for the next query
};

// The trace as tovel-sim prints it, one line each: "dropped N" first when
// cycles were dropped, then every cycle as to_string() gives it, except
// that a run is one line where it began, the group's cycles with their
// first and last values: "repeat 5000: out 0x43 0x80, in 0x42 0xa9..0xff,
// in 0x42 0x04..0xff" (a cycle that the last pass did not reach gets its
// own count: "in 0x42 0x04..0x03 x4999").
std::vector<std::string> trace_lines(const TraceRead& trace);

// The input pins of a parallel port, by the status bit that shows them.
enum class Pin : std::uint8_t { error = 3, select = 4, paper_out = 5, ack = 6, busy = 7 };

// The two rigs of a repeater link, wired as rig_wiring.h says: rig A's
// carrier on BUSY (status bit 7, read 1 while the pin is low), rig B's on
// SELECT (bit 4); their transmit keys on data bits 0 (A) and 1 (B).
using Rig = rig_wiring::Rig;

// Channel 2 of the interval timer as a probe on the chip would see it.
struct TimerState {
    std::uint8_t mode;    // 0-5, as the last control word set it
    std::uint8_t access;  // 1: low byte only, 2: high byte only, 3: low then high
    bool bcd;
    bool gate;            // port 0x61 bit 0
    bool output;          // OUT, which port 0x61 bit 5 shows
    bool counting;        // false while no count is loaded (or, modes 1 and 5, triggered)
    std::uint16_t count_register;  // the count last written
    std::uint16_t count;           // the counting element now
};

class MachineError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The CPU side of a mapped machine, recorded in the trace. Copyable, owns
// nothing; no call allocates, throws or takes a lock other than the
// machine's own.
class Bus {
public:
    explicit Bus(Layout* machine) noexcept : m_(machine) {}

    std::uint8_t in8(std::uint16_t port) noexcept;
    void out8(std::uint16_t port, std::uint8_t value) noexcept;
    // A 16-bit cycle reaches an 8-bit device as two byte cycles, at `port`
    // (low byte) and `port` + 1 (high byte), as on the ISA bus.
    std::uint16_t in16(std::uint16_t port) noexcept;
    void out16(std::uint16_t port, std::uint16_t value) noexcept;
    // Word at physical 0x400 + offset; 0 beyond the recorded adapter table.
    std::uint16_t bios_word(std::uint16_t offset) noexcept;
    void set_interrupt_flag(bool enabled) noexcept;

private:
    Layout* m_;
};

// Maps the machine of Machine::default_path() for the CPU side, without
// the heap or exceptions, so that a program's first port cycle may come
// from a signal handler. On failure returns nullptr and puts the reason,
// one printable line, into `why`. A machine mapped here stays mapped.
Layout* attach_machine(char* why, std::size_t why_size) noexcept;
// Unmaps a machine that attach_machine() mapped.
void detach_machine(Layout* machine) noexcept;
// The length of a machine's mapping.
std::size_t machine_size() noexcept;
// Fills zeroed private memory put in place of a machine whose file lost
// its pages, so that operations under way on it finish at once (on it).
void fill_lost_machine(void* memory, std::size_t length) noexcept;

class Machine {
public:
    // The machine file: $TOVEL_SIM_MACHINE if set, else tovel-sim.machine in
    // $XDG_RUNTIME_DIR, else ${TMPDIR:-/tmp}/tovel-<uid>/machine in a private directory
    // that is checked (owned by the user, mode 0700, not a symlink). Throws
    // MachineError when that directory is unsafe.
    static std::string default_path();

    // Maps the machine file at `path`, creating a fresh machine (LPT1 at
    // 0x378, COM1 at 0x3F8) when there is no file: built whole in a
    // temporary file and then linked into place, never over another file.
    // Throws MachineError for a file that is not the user's own (another
    // owner, or writable by group or others), not a machine of this layout
    // version, or whose blocks cannot all be allocated.
    static Machine open(const std::string& path);

    Machine(Machine&& other) noexcept;
    Machine& operator=(Machine&&) = delete;
    Machine(const Machine&) = delete;
    ~Machine();

    const std::string& path() const { return path_; }

    // --- CPU side: recorded in the trace ---
    Bus bus() const noexcept { return Bus(m_); }
    std::uint8_t in8(std::uint16_t port) noexcept { return bus().in8(port); }
    void out8(std::uint16_t port, std::uint8_t value) noexcept { bus().out8(port, value); }

    // --- far side: not recorded ---
    // A fresh machine in place: devices at power-on state, empty trace, the
    // given BIOS words. Processes that have the machine mapped see it at once.
    void reset(const BiosAddresses& bios);
    BiosAddresses bios() const;
    // lpt is the adapter index, 0 for LPT1.
    std::uint8_t data_latch(int lpt = 0) const;
    std::uint8_t control_latch(int lpt = 0) const;
    std::uint8_t status(int lpt = 0) const;
    // Sets the pins (and the three unused low bits) so that the status
    // register reads `status`.
    void set_status(std::uint8_t status, int lpt = 0);
    void set_pin(Pin pin, bool high, int lpt = 0);
    void set_carrier(Rig rig, bool receiving);
    bool carrier(Rig rig) const;
    bool keyed(Rig rig) const;
    bool interrupts_enabled() const;
    // System control port B's latch as last written: bit 0 gates timer
    // channel 2, bit 1 drives the speaker (bits 2-3: check disables).
    std::uint8_t port61() const;
    TimerState timer() const;
    // Whether the speaker sounds a tone now: port 0x61 bit 1 set and channel
    // 2 repeating its output (mode 3, or the pulses of mode 2), gate open.
    bool speaker_tone() const;

    // The cycles recorded since the last reset or clear, oldest first: the
    // latest trace_capacity of the parallel ports, BIOS words and other
    // ports, and beside them the latest timer_trace_capacity records of
    // the timer's ports, so that a polling loop there pushes nothing else
    // out. Reading never waits for the machine lock.
    TraceRead read_trace() const;
    std::vector<Cycle> trace() const { return read_trace().cycles; }
    // Part of the trace, at a cost that follows what is asked, not what the
    // trace holds: of the records kept since the last clear, those made
    // after `mark` (the `end` of an earlier query), and of them only the
    // latest `count`, oldest first; the same cycles as read_trace() would
    // give, their times run forward within the slice. A record of the
    // timer's ports that a polling loop takes into its run after it was
    // returned (tagging it, or counting further passes in it) is not
    // returned again. Never waits for the machine lock.
    TraceSlice trace_since(const TracePosition& mark, std::size_t count = SIZE_MAX) const;
    TraceSlice latest_trace(std::size_t count) const { return trace_since(TracePosition{}, count); }
    // Cycles recorded since the last reset or clear (a run's every pass
    // counted), kept or dropped.
    std::uint64_t cycles_recorded() const;
    // Clears what a read returned (and what it reported dropped), no more:
    // what was recorded since stays.
    void clear_trace(const TraceMark& upto);
    void clear_trace();

    static constexpr std::size_t trace_capacity = 65536;
    static constexpr std::size_t timer_trace_capacity = 131072;
    // A polling loop on the timer's ports: the same group of 1 to
    // longest_loop_group cycles over and over. Its first run_cycles_kept
    // cycles are kept one by one, the rest as counts.
    static constexpr std::size_t longest_loop_group = 4;
    static constexpr std::size_t run_cycles_kept = 65536;
    // All that both rings hold: the most that latest_trace() can give.
    static constexpr std::size_t records_kept = trace_capacity + timer_trace_capacity;

private:
    Machine(std::string path, Layout* layout) : path_(std::move(path)), m_(layout) {}
    std::string path_;
    Layout* m_;
};

}  // namespace tovel::sim

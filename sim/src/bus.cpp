// The CPU side: port cycles decoded to the simulated devices, BIOS data
// words, the interrupt flag. Every cycle is recorded in the trace.
//
// Port map: a parallel port at each LPT base the BIOS recorded (base,
// base + 1, base + 2); interval timer channel 2 at 0x42 and the timer's
// control word at 0x43 (write only); system control port B at 0x61. Every
// other port reads 0xFF, as an undriven ISA bus does, and ignores writes.
//
// The parallel ports' registers are bytes of their own: their cycles take
// no lock, so the controller never waits behind a timer user. The timer and
// port 0x61 are one state, changed under the machine lock (chips.h). The
// clock is read before any of it.
//
// Port 0x61 as on a PC/AT: bits 0-3 are a latch that reads back (bit 0 is
// channel 2's GATE, bit 1 the speaker data, bits 2-3 disable the parity and
// I/O channel checks); bits 4-7 are read only: bit 4 the refresh toggle,
// bit 5 channel 2's OUT, bits 6-7 the check flags, which stay 0 here.
#include "chips.h"
#include "interval_timer.h"
#include "layout.h"
#include "machine_lock.h"
#include "monotonic_clock.h"
#include "parallel_port.h"
#include "pc_layout.h"
#include "timer_trace.h"
#include "trace_records.h"
#include "tovelsim/machine.h"

namespace tovel::sim {
namespace {

constexpr std::uint16_t timer_channel_2 = TOVEL_TIMER_CHANNEL_2;
constexpr std::uint16_t timer_control = TOVEL_TIMER_CONTROL;
constexpr std::uint16_t system_control_port_b = TOVEL_SYSTEM_CONTROL_PORT_B;
constexpr std::uint8_t empty_bus = 0xFF;

constexpr std::uint8_t port61_latch_bits = 0x0F;
constexpr std::uint8_t port61_gate_bit = 0x01;
constexpr std::uint8_t port61_refresh_bit = 0x10;
constexpr std::uint8_t port61_timer_out_bit = 0x20;

bool behind_lock(std::uint16_t port)
{
    return port == timer_channel_2 || port == timer_control || port == system_control_port_b;
}

ParallelPort* parallel_port_at(Layout& m, std::uint16_t port, std::uint16_t& reg) noexcept
{
    for (unsigned i = 0; i < TOVEL_LPT_ADAPTERS; ++i) {
        const std::uint16_t base = bios_word_at(m, tovel_bios_lpt_word(i + 1));
        if (base != 0 && port >= base && port - base < TOVEL_LPT_REGISTERS) {
            reg = static_cast<std::uint16_t>(port - base);
            return &m.lpt[i];
        }
    }
    return nullptr;
}

// A port that needs no lock: a parallel port's register, or nothing.
std::uint8_t read_free(Layout& m, std::uint16_t port) noexcept
{
    std::uint16_t reg = 0;
    ParallelPort* lpt = parallel_port_at(m, port, reg);
    if (!lpt)
        return empty_bus;
    switch (reg) {
    case 0: return lpt->data.load(std::memory_order_relaxed);
    case 1: return status_of(lpt->inputs.load(std::memory_order_relaxed));
    default: return lpt->control.load(std::memory_order_relaxed);
    }
}

void write_free(Layout& m, std::uint16_t port, std::uint8_t value) noexcept
{
    std::uint16_t reg = 0;
    if (ParallelPort* lpt = parallel_port_at(m, port, reg)) {
        if (reg == 0)
            lpt->data.store(value, std::memory_order_relaxed);
        else if (reg == 2)
            lpt->control.store(value, std::memory_order_relaxed);
    }
}

std::uint8_t read_port61(ChipState& s, std::uint64_t tick) noexcept
{
    return static_cast<std::uint8_t>((s.port61 & port61_latch_bits) |
                                     (pit::refresh_toggle(tick) ? port61_refresh_bit : 0) |
                                     (pit::output(s.timer, tick) ? port61_timer_out_bit : 0));
}

// One byte of a cycle that needs the lock, on the state being changed.
// Changes may be made again from a newer state, so the bytes that need no
// lock are only read or written here (neither has side effects).
std::uint8_t read_byte(Layout& m, ChipState& s, std::uint16_t port, std::uint64_t tick) noexcept
{
    if (port == timer_channel_2)
        return pit::read_counter(s.timer, tick);
    if (port == system_control_port_b)
        return read_port61(s, tick);
    if (port == timer_control)
        return empty_bus;
    return read_free(m, port);
}

void write_byte(Layout& m, ChipState& s, std::uint16_t port, std::uint8_t value, std::uint64_t tick) noexcept
{
    if (port == timer_channel_2) {
        pit::write_counter(s.timer, tick, value);
    } else if (port == timer_control) {
        pit::write_control(s.timer, tick, value);
    } else if (port == system_control_port_b) {
        s.port61 = value & port61_latch_bits;
        pit::set_gate(s.timer, tick, (value & port61_gate_bit) != 0);
    } else {
        write_free(m, port, value);
    }
}

struct Access {
    std::uint16_t value;
    std::uint64_t time_ns;
};

// A cycle that touches the timer or port 0x61: under the machine lock, at
// the later of its clock reading and the last access (another holder may
// have gone first), changed as chips.h says. A signal handler nested
// deeper than the machine has room for gets an empty bus.
template <class Op>
std::uint16_t locked_cycle(Layout& m, std::uint64_t now_ns, CycleKind kind, std::uint16_t where, Op&& op)
{
    MachineLock lock(m.lock);
    Access done{};
    const bool performed = change_chips(
        m.chips, lock.depth(),
        [&](ChipState& s) {
            const std::uint64_t t = now_ns > s.last_ns ? now_ns : s.last_ns;
            s.last_ns = t;
            return Access{op(s, pit::tick_at(t)), t};
        },
        done);
    if (!performed)
        return empty_bus;
    record_timer_cycle(m, lock, done.time_ns, kind, where, done.value);
    return done.value;
}

}  // namespace

std::uint8_t Bus::in8(std::uint16_t port) noexcept
{
    const std::uint64_t now = monotonic_ns();
    if (behind_lock(port)) {
        return static_cast<std::uint8_t>(locked_cycle(*m_, now, CycleKind::in, port, [&](ChipState& s, std::uint64_t tick) {
            return static_cast<std::uint16_t>(read_byte(*m_, s, port, tick));
        }));
    }
    const std::uint8_t value = read_free(*m_, port);
    record_cycle(*m_, now, CycleKind::in, port, value);
    return value;
}

void Bus::out8(std::uint16_t port, std::uint8_t value) noexcept
{
    const std::uint64_t now = monotonic_ns();
    if (behind_lock(port)) {
        locked_cycle(*m_, now, CycleKind::out, port, [&](ChipState& s, std::uint64_t tick) {
            write_byte(*m_, s, port, value, tick);
            return std::uint16_t{value};
        });
        return;
    }
    write_free(*m_, port, value);
    record_cycle(*m_, now, CycleKind::out, port, value);
}

std::uint16_t Bus::in16(std::uint16_t port) noexcept
{
    const std::uint64_t now = monotonic_ns();
    const auto high_port = static_cast<std::uint16_t>(port + 1);
    if (behind_lock(port) || behind_lock(high_port)) {
        return locked_cycle(*m_, now, CycleKind::inw, port, [&](ChipState& s, std::uint64_t tick) {
            const auto low = read_byte(*m_, s, port, tick);
            return static_cast<std::uint16_t>(low | read_byte(*m_, s, high_port, tick) << 8);
        });
    }
    const auto value = static_cast<std::uint16_t>(read_free(*m_, port) | read_free(*m_, high_port) << 8);
    record_cycle(*m_, now, CycleKind::inw, port, value);
    return value;
}

void Bus::out16(std::uint16_t port, std::uint16_t value) noexcept
{
    const std::uint64_t now = monotonic_ns();
    const auto high_port = static_cast<std::uint16_t>(port + 1);
    const auto low = static_cast<std::uint8_t>(value);
    const auto high = static_cast<std::uint8_t>(value >> 8);
    if (behind_lock(port) || behind_lock(high_port)) {
        locked_cycle(*m_, now, CycleKind::outw, port, [&](ChipState& s, std::uint64_t tick) {
            write_byte(*m_, s, port, low, tick);
            write_byte(*m_, s, high_port, high, tick);
            return value;
        });
        return;
    }
    write_free(*m_, port, low);
    write_free(*m_, high_port, high);
    record_cycle(*m_, now, CycleKind::outw, port, value);
}

std::uint16_t Bus::bios_word(std::uint16_t offset) noexcept
{
    const std::uint64_t now = monotonic_ns();
    // The data area is bytes; a word may start at any of them.
    const std::uint16_t value = offset + 1u < sizeof m_->bios ? bios_word_at(*m_, offset) : 0;
    record_cycle(*m_, now, CycleKind::bda, offset, value);
    return value;
}

void Bus::set_interrupt_flag(bool enabled) noexcept
{
    m_->interrupt_flag.store(enabled ? 1 : 0, std::memory_order_release);
}

}  // namespace tovel::sim

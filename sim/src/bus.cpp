// The CPU side: port cycles decoded to the simulated devices, BIOS data
// words, the interrupt flag. Every access takes the machine lock once and is
// recorded in the trace.
//
// Port map: a parallel port at each LPT base the BIOS recorded (base,
// base + 1, base + 2); interval timer channel 2 at 0x42 and the timer's
// control word at 0x43 (write only); system control port B at 0x61. Every
// other port reads 0xFF, as an undriven ISA bus does, and ignores writes.
//
// Port 0x61 as on a PC/AT: bits 0-3 are a latch that reads back (bit 0 is
// channel 2's GATE, bit 1 the speaker data, bits 2-3 disable the parity and
// I/O channel checks); bits 4-7 are read only: bit 4 the refresh toggle,
// bit 5 channel 2's OUT, bits 6-7 the check flags, which stay 0 here.
#include "interval_timer.h"
#include "layout.h"
#include "machine_lock.h"
#include "monotonic_clock.h"
#include "parallel_port.h"
#include "process_ids.h"
#include "tovelsim/machine.h"

namespace tovel::sim {
namespace {

constexpr std::uint16_t timer_channel_2 = 0x42;
constexpr std::uint16_t timer_control = 0x43;
constexpr std::uint16_t system_control_port_b = 0x61;
constexpr std::uint8_t empty_bus = 0xFF;

constexpr std::uint8_t port61_latch_bits = 0x0F;
constexpr std::uint8_t port61_gate_bit = 0x01;
constexpr std::uint8_t port61_refresh_bit = 0x10;
constexpr std::uint8_t port61_timer_out_bit = 0x20;

ParallelPort* parallel_port_at(Layout& m, std::uint16_t port, std::uint16_t& reg) noexcept
{
    for (int i = 0; i < 3; ++i) {
        const std::uint16_t base = m.bios_words[4 + i];
        if (base != 0 && port >= base && port - base < 3) {
            reg = static_cast<std::uint16_t>(port - base);
            return &m.lpt[i];
        }
    }
    return nullptr;
}

std::uint8_t read_port61(Layout& m, std::uint64_t tick) noexcept
{
    return static_cast<std::uint8_t>((m.port61 & port61_latch_bits) |
                                     (pit::refresh_toggle(tick) ? port61_refresh_bit : 0) |
                                     (pit::output(m.timer, tick) ? port61_timer_out_bit : 0));
}

std::uint8_t read_byte(Layout& m, std::uint16_t port, std::uint64_t now_ns) noexcept
{
    std::uint16_t reg = 0;
    if (ParallelPort* lpt = parallel_port_at(m, port, reg)) {
        switch (reg) {
        case 0: return lpt->data;
        case 1: return status_of(*lpt);
        default: return lpt->control;
        }
    }
    if (port == timer_channel_2)
        return pit::read_counter(m.timer, pit::tick_at(now_ns));
    if (port == system_control_port_b)
        return read_port61(m, pit::tick_at(now_ns));
    return empty_bus;
}

void write_byte(Layout& m, std::uint16_t port, std::uint8_t value, std::uint64_t now_ns) noexcept
{
    std::uint16_t reg = 0;
    if (ParallelPort* lpt = parallel_port_at(m, port, reg)) {
        if (reg == 0)
            lpt->data = value;
        else if (reg == 2)
            lpt->control = value;
        return;
    }
    if (port == timer_channel_2) {
        pit::write_counter(m.timer, pit::tick_at(now_ns), value);
    } else if (port == timer_control) {
        pit::write_control(m.timer, pit::tick_at(now_ns), value);
    } else if (port == system_control_port_b) {
        m.port61 = value & port61_latch_bits;
        pit::set_gate(m.timer, pit::tick_at(now_ns), (value & port61_gate_bit) != 0);
    }
}

void record(Layout& m, std::uint64_t now_ns, CycleKind kind, std::uint16_t where, std::uint16_t value) noexcept
{
    TraceRecord& r = m.trace[m.trace_written % Machine::trace_capacity];
    r = TraceRecord{};
    r.time_ns = now_ns;
    r.pid = this_process_id();
    r.kind = static_cast<std::uint8_t>(kind);
    r.where = where;
    r.value = value;
    ++m.trace_written;
}

}  // namespace

std::uint8_t Machine::in8(std::uint16_t port) noexcept
{
    MachineLock lock(m_->lock);
    const std::uint64_t now = monotonic_ns();
    const std::uint8_t value = read_byte(*m_, port, now);
    record(*m_, now, CycleKind::in, port, value);
    return value;
}

void Machine::out8(std::uint16_t port, std::uint8_t value) noexcept
{
    MachineLock lock(m_->lock);
    const std::uint64_t now = monotonic_ns();
    write_byte(*m_, port, value, now);
    record(*m_, now, CycleKind::out, port, value);
}

std::uint16_t Machine::in16(std::uint16_t port) noexcept
{
    MachineLock lock(m_->lock);
    const std::uint64_t now = monotonic_ns();
    const auto low = read_byte(*m_, port, now);
    const auto high = read_byte(*m_, static_cast<std::uint16_t>(port + 1), now);
    const auto value = static_cast<std::uint16_t>(low | high << 8);
    record(*m_, now, CycleKind::inw, port, value);
    return value;
}

void Machine::out16(std::uint16_t port, std::uint16_t value) noexcept
{
    MachineLock lock(m_->lock);
    const std::uint64_t now = monotonic_ns();
    write_byte(*m_, port, static_cast<std::uint8_t>(value), now);
    write_byte(*m_, static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8), now);
    record(*m_, now, CycleKind::outw, port, value);
}

std::uint16_t Machine::bios_word(std::uint16_t offset) noexcept
{
    MachineLock lock(m_->lock);
    // The data area is bytes; a word may start at any of them.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(m_->bios_words);
    const std::uint16_t value =
        offset + 1u < sizeof m_->bios_words ? static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8) : 0;
    record(*m_, monotonic_ns(), CycleKind::bda, offset, value);
    return value;
}

void Machine::set_interrupt_flag(bool enabled) noexcept
{
    MachineLock lock(m_->lock);
    m_->interrupt_flag = enabled ? 1 : 0;
}

}  // namespace tovel::sim

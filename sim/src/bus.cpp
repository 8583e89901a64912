// The CPU side: port cycles decoded to the simulated devices, BIOS data
// words, the interrupt flag. Every access takes the machine lock once and is
// recorded in the trace.
//
// Port map: a parallel port at each LPT base the BIOS recorded (base,
// base + 1, base + 2); system control port B at 0x61. Every other port
// reads 0xFF, as an undriven ISA bus does, and ignores writes.
#include <ctime>

#include "layout.h"
#include "machine_lock.h"
#include "parallel_port.h"
#include "process_ids.h"
#include "tovelsim/machine.h"

namespace tovel::sim {
namespace {

constexpr std::uint16_t system_control_port_b = 0x61;
constexpr std::uint8_t empty_bus = 0xFF;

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

std::uint8_t read_byte(Layout& m, std::uint16_t port) noexcept
{
    std::uint16_t reg = 0;
    if (ParallelPort* lpt = parallel_port_at(m, port, reg)) {
        switch (reg) {
        case 0: return lpt->data;
        case 1: return status_of(*lpt);
        default: return lpt->control;
        }
    }
    if (port == system_control_port_b)
        return m.port61;
    return empty_bus;
}

void write_byte(Layout& m, std::uint16_t port, std::uint8_t value) noexcept
{
    std::uint16_t reg = 0;
    if (ParallelPort* lpt = parallel_port_at(m, port, reg)) {
        if (reg == 0)
            lpt->data = value;
        else if (reg == 2)
            lpt->control = value;
        return;
    }
    if (port == system_control_port_b)
        m.port61 = value;
}

void record(Layout& m, CycleKind kind, std::uint16_t where, std::uint16_t value) noexcept
{
    timespec now {};
    clock_gettime(CLOCK_MONOTONIC, &now);
    TraceRecord& r = m.trace[m.trace_written % Machine::trace_capacity];
    r = TraceRecord{};
    r.time_ns = static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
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
    const std::uint8_t value = read_byte(*m_, port);
    record(*m_, CycleKind::in, port, value);
    return value;
}

void Machine::out8(std::uint16_t port, std::uint8_t value) noexcept
{
    MachineLock lock(m_->lock);
    write_byte(*m_, port, value);
    record(*m_, CycleKind::out, port, value);
}

std::uint16_t Machine::in16(std::uint16_t port) noexcept
{
    MachineLock lock(m_->lock);
    const auto low = read_byte(*m_, port);
    const auto high = read_byte(*m_, static_cast<std::uint16_t>(port + 1));
    const auto value = static_cast<std::uint16_t>(low | high << 8);
    record(*m_, CycleKind::inw, port, value);
    return value;
}

void Machine::out16(std::uint16_t port, std::uint16_t value) noexcept
{
    MachineLock lock(m_->lock);
    write_byte(*m_, port, static_cast<std::uint8_t>(value));
    write_byte(*m_, static_cast<std::uint16_t>(port + 1), static_cast<std::uint8_t>(value >> 8));
    record(*m_, CycleKind::outw, port, value);
}

std::uint16_t Machine::bios_word(std::uint16_t offset) noexcept
{
    MachineLock lock(m_->lock);
    // The data area is bytes; a word may start at any of them.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(m_->bios_words);
    const std::uint16_t value =
        offset + 1u < sizeof m_->bios_words ? static_cast<std::uint16_t>(bytes[offset] | bytes[offset + 1] << 8) : 0;
    record(*m_, CycleKind::bda, offset, value);
    return value;
}

void Machine::set_interrupt_flag(bool enabled) noexcept
{
    MachineLock lock(m_->lock);
    m_->interrupt_flag = enabled ? 1 : 0;
}

}  // namespace tovel::sim

// The far side: what the world outside the simulated PC does to it and sees
// of it. Nothing here is recorded in the trace.
#include <cstdio>

#include "interval_timer.h"
#include "layout.h"
#include "machine_lock.h"
#include "monotonic_clock.h"
#include "parallel_port.h"
#include "power_on.h"
#include "tovelsim/machine.h"

namespace tovel::sim {
namespace {

constexpr std::uint8_t rig_a_carrier = 0x80;  // status bit 7, BUSY
constexpr std::uint8_t rig_b_carrier = 0x10;  // status bit 4, SELECT
constexpr std::uint8_t rig_a_key = 0x01;      // data bit 0
constexpr std::uint8_t rig_b_key = 0x02;      // data bit 1

ParallelPort& adapter(Layout& m, int lpt)
{
    if (lpt < 0 || lpt >= 3)
        throw MachineError("no parallel adapter " + std::to_string(lpt + 1) + " (1 to 3)");
    return m.lpt[lpt];
}

constexpr std::uint8_t speaker_data = 0x02;  // port 0x61 bit 1

// Channel 2 now, from a copy brought forward: looking at the chip does not
// change it.
TimerState timer_state(const Layout& m)
{
    TimerChannel t = m.timer;
    const std::uint64_t tick = pit::tick_at(monotonic_ns());
    const bool out = pit::output(t, tick);
    const std::uint16_t count = pit::count(t, tick);
    return TimerState{t.mode, t.access, t.bcd != 0, t.gate != 0, out,
                      t.phase == static_cast<std::uint8_t>(pit::Phase::counting), t.count_register, count};
}

const char* kind_name(CycleKind kind)
{
    switch (kind) {
    case CycleKind::in: return "in";
    case CycleKind::out: return "out";
    case CycleKind::inw: return "inw";
    case CycleKind::outw: return "outw";
    case CycleKind::bda: return "bda";
    }
    return "?";
}

}  // namespace

std::string to_string(const Cycle& c)
{
    char line[40];
    if (c.kind == CycleKind::bda)
        std::snprintf(line, sizeof line, "bda 0x%02x 0x%04x", c.where, c.value);
    else if (c.kind == CycleKind::inw || c.kind == CycleKind::outw)
        std::snprintf(line, sizeof line, "%s 0x%x 0x%04x", kind_name(c.kind), c.where, c.value);
    else
        std::snprintf(line, sizeof line, "%s 0x%x 0x%02x", kind_name(c.kind), c.where, c.value);
    return line;
}

void Machine::reset(const BiosAddresses& bios)
{
    MachineLock lock(m_->lock);
    power_on(*m_, bios);
}

BiosAddresses Machine::bios() const
{
    MachineLock lock(m_->lock);
    BiosAddresses bios;
    for (std::size_t i = 0; i < bios.com.size(); ++i)
        bios.com[i] = m_->bios_words[i];
    for (std::size_t i = 0; i < bios.lpt.size(); ++i)
        bios.lpt[i] = m_->bios_words[4 + i];
    return bios;
}

std::uint8_t Machine::data_latch(int lpt) const
{
    MachineLock lock(m_->lock);
    return adapter(*m_, lpt).data;
}

std::uint8_t Machine::control_latch(int lpt) const
{
    MachineLock lock(m_->lock);
    return adapter(*m_, lpt).control;
}

std::uint8_t Machine::status(int lpt) const
{
    MachineLock lock(m_->lock);
    return status_of(adapter(*m_, lpt));
}

void Machine::set_status(std::uint8_t status, int lpt)
{
    MachineLock lock(m_->lock);
    set_status_of(adapter(*m_, lpt), status);
}

void Machine::set_pin(Pin pin, bool high, int lpt)
{
    MachineLock lock(m_->lock);
    ParallelPort& port = adapter(*m_, lpt);
    const auto bit = static_cast<std::uint8_t>(1u << static_cast<unsigned>(pin));
    port.pins = static_cast<std::uint8_t>(high ? port.pins | bit : port.pins & ~bit);
}

void Machine::set_carrier(Rig rig, bool receiving)
{
    // Rig A pulls BUSY low while it receives; rig B drives SELECT high.
    if (rig == Rig::a)
        set_pin(Pin::busy, !receiving);
    else
        set_pin(Pin::select, receiving);
}

bool Machine::carrier(Rig rig) const
{
    return (status() & (rig == Rig::a ? rig_a_carrier : rig_b_carrier)) != 0;
}

bool Machine::keyed(Rig rig) const
{
    return (data_latch() & (rig == Rig::a ? rig_a_key : rig_b_key)) != 0;
}

bool Machine::interrupts_enabled() const
{
    MachineLock lock(m_->lock);
    return m_->interrupt_flag != 0;
}

std::uint8_t Machine::port61() const
{
    MachineLock lock(m_->lock);
    return m_->port61;
}

TimerState Machine::timer() const
{
    MachineLock lock(m_->lock);
    return timer_state(*m_);
}

bool Machine::speaker_tone() const
{
    MachineLock lock(m_->lock);
    const TimerState t = timer_state(*m_);
    const auto phase = static_cast<pit::Phase>(m_->timer.phase);
    // A count about to load at the next tick sounds as much as one loaded.
    const bool has_count = t.counting || phase == pit::Phase::loading;
    const bool repeats = t.mode == 2 || t.mode == 3;
    return (m_->port61 & speaker_data) && t.gate && has_count && repeats;
}

namespace {

std::vector<Cycle> copy_trace(const Layout& m)
{
    const std::uint64_t written = m.trace_written;
    const std::uint64_t first = written > Machine::trace_capacity ? written - Machine::trace_capacity : 0;
    std::vector<Cycle> cycles;
    cycles.reserve(static_cast<std::size_t>(written - first));
    for (std::uint64_t i = first; i < written; ++i) {
        const TraceRecord& r = m.trace[i % Machine::trace_capacity];
        cycles.push_back(Cycle{r.time_ns, r.pid, static_cast<CycleKind>(r.kind), r.where, r.value});
    }
    return cycles;
}

}  // namespace

std::vector<Cycle> Machine::trace() const
{
    MachineLock lock(m_->lock);
    return copy_trace(*m_);
}

std::vector<Cycle> Machine::take_trace()
{
    MachineLock lock(m_->lock);
    std::vector<Cycle> cycles = copy_trace(*m_);
    m_->trace_written = 0;
    return cycles;
}

std::uint64_t Machine::cycles_recorded() const
{
    MachineLock lock(m_->lock);
    return m_->trace_written;
}

void Machine::clear_trace()
{
    MachineLock lock(m_->lock);
    m_->trace_written = 0;
}

}  // namespace tovel::sim

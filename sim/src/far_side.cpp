// The far side: what the world outside the simulated PC does to it and sees
// of it. Nothing here is recorded in the trace, and only a reset waits for
// the machine lock: the pins and latches are bytes of their own, and the
// timer is read from its published state.
#include "chips.h"
#include "interval_timer.h"
#include "layout.h"
#include "machine_lock.h"
#include "monotonic_clock.h"
#include "parallel_port.h"
#include "power_on.h"
#include "rig_wiring.h"
#include "timer_trace.h"
#include "tovelsim/machine.h"

namespace tovel::sim {
namespace {

constexpr std::uint8_t speaker_data = 0x02;   // port 0x61 bit 1

ParallelPort& adapter(Layout& m, int lpt)
{
    if (lpt < 0 || lpt >= TOVEL_LPT_ADAPTERS)
        throw MachineError("no parallel adapter " + std::to_string(lpt + 1) + " (1 to 3)");
    return m.lpt[lpt];
}

// Channel 2 now, from a copy brought forward: looking at the chip does not
// change it.
TimerState timer_state(ChipState s)
{
    TimerChannel& t = s.timer;
    const std::uint64_t tick = pit::tick_at(monotonic_ns());
    const bool out = pit::output(t, tick);
    const std::uint16_t count = pit::count(t, tick);
    return TimerState{t.mode, t.access, t.bcd != 0, t.gate != 0, out,
                      t.phase == static_cast<std::uint8_t>(pit::Phase::counting), t.count_register, count};
}

// Raises a cleared count to `to`; counts only ever grow.
void raise(std::atomic<std::uint64_t>& cleared, std::uint64_t to)
{
    std::uint64_t now = cleared.load(std::memory_order_relaxed);
    while (now < to && !cleared.compare_exchange_weak(now, to, std::memory_order_relaxed)) {
    }
}

}  // namespace

void Machine::reset(const BiosAddresses& bios)
{
    MachineLock lock(m_->lock);
    power_on_ports(*m_, bios);
    ChipState unused;
    change_chips(m_->chips, lock.depth(), [](ChipState& s) { s = power_on_chips(monotonic_ns()); return s; }, unused);
    forget_timer_runs(*m_);
    clear_trace();
}

BiosAddresses Machine::bios() const
{
    BiosAddresses bios;
    for (unsigned i = 0; i < bios.com.size(); ++i)
        bios.com[i] = bios_word_at(*m_, tovel_bios_com_word(i + 1));
    for (unsigned i = 0; i < bios.lpt.size(); ++i)
        bios.lpt[i] = bios_word_at(*m_, tovel_bios_lpt_word(i + 1));
    return bios;
}

std::uint8_t Machine::data_latch(int lpt) const
{
    return adapter(*m_, lpt).data.load(std::memory_order_relaxed);
}

std::uint8_t Machine::control_latch(int lpt) const
{
    return adapter(*m_, lpt).control.load(std::memory_order_relaxed);
}

std::uint8_t Machine::status(int lpt) const
{
    return status_of(adapter(*m_, lpt).inputs.load(std::memory_order_relaxed));
}

void Machine::set_status(std::uint8_t status, int lpt)
{
    adapter(*m_, lpt).inputs.store(inputs_for(status), std::memory_order_relaxed);
}

void Machine::set_pin(Pin pin, bool high, int lpt)
{
    std::atomic<std::uint8_t>& inputs = adapter(*m_, lpt).inputs;
    const auto bit = static_cast<std::uint8_t>(1u << static_cast<unsigned>(pin));
    if (high)
        inputs.fetch_or(bit, std::memory_order_relaxed);
    else
        inputs.fetch_and(static_cast<std::uint8_t>(~bit), std::memory_order_relaxed);
}

void Machine::set_carrier(Rig rig, bool receiving)
{
    // The port inverts BUSY, so a rig on it pulls it low while it receives;
    // on any other pin the rig drives it high.
    const auto pin = static_cast<Pin>(rig_wiring::carrier_bit(rig));
    set_pin(pin, pin == Pin::busy ? !receiving : receiving);
}

bool Machine::carrier(Rig rig) const
{
    return (status() & rig_wiring::carrier(rig)) != 0;
}

bool Machine::keyed(Rig rig) const
{
    return (data_latch() & rig_wiring::key(rig)) != 0;
}

bool Machine::interrupts_enabled() const
{
    return m_->interrupt_flag.load(std::memory_order_acquire) != 0;
}

std::uint8_t Machine::port61() const
{
    return read_chips(m_->chips).port61;
}

TimerState Machine::timer() const
{
    return timer_state(read_chips(m_->chips));
}

bool Machine::speaker_tone() const
{
    const ChipState s = read_chips(m_->chips);
    const TimerState t = timer_state(s);
    const auto phase = static_cast<pit::Phase>(s.timer.phase);
    // A count about to load at the next tick sounds as much as one loaded.
    const bool has_count = t.counting || phase == pit::Phase::loading;
    const bool repeats = t.mode == 2 || t.mode == 3;
    return (s.port61 & speaker_data) && t.gate && has_count && repeats;
}

std::uint64_t Machine::cycles_recorded() const
{
    const TraceCleared& c = m_->cleared;
    const std::uint64_t main = c.main.load(std::memory_order_acquire);
    const std::uint64_t timer = c.timer.load(std::memory_order_acquire);
    const std::uint64_t extra = c.timer_extra.load(std::memory_order_acquire);
    return m_->main_written.load(std::memory_order_acquire) - main +
           m_->timer_trace.written.load(std::memory_order_acquire) - timer +
           m_->timer_trace.extra_passes.load(std::memory_order_acquire) - extra;
}

void Machine::clear_trace(const TraceMark& upto)
{
    raise(m_->cleared.main, upto.main);
    raise(m_->cleared.timer, upto.timer);
    raise(m_->cleared.timer_extra, upto.timer_extra);
}

void Machine::clear_trace()
{
    TraceMark now;
    now.main = m_->main_written.load(std::memory_order_acquire);
    now.timer = m_->timer_trace.written.load(std::memory_order_acquire);
    seal_timer_trace(*m_);
    now.timer_extra = m_->timer_trace.extra_passes.load(std::memory_order_acquire);
    clear_trace(now);
}

}  // namespace tovel::sim

// Reading the trace without the machine lock: both rings copied record by
// record (a record being written is waited for a moment), their times made
// to run forward (a clock read just before a cycle may lag one taken by
// another process a moment later), merged by time.
#include <algorithm>
#include <cstring>
#include <sched.h>

#include "layout.h"
#include "monotonic_clock.h"
#include "timer_trace.h"
#include "trace_records.h"
#include "tovelsim/machine.h"

namespace tovel::sim {
namespace {

// How long a read waits, all told, for records whose writers are between
// claiming and stamping them: nanoseconds, unless a writer was stopped or
// killed right there, and then the record counts as dropped.
constexpr std::uint64_t longest_wait_ns = 20'000'000;

class Patience {
public:
    // Whether to look again at a record not yet written.
    bool again()
    {
        const std::uint64_t now = monotonic_ns();
        if (start_ == 0)
            start_ = now;
        if (now - start_ >= longest_wait_ns)
            return false;
        sched_yield();
        return true;
    }

private:
    std::uint64_t start_ = 0;
};

// Copies the record at `index` into `copy`; false when it is not (or no
// longer) there.
bool copy_main(const Layout& m, std::uint64_t index, Cycle& copy, Patience& patience)
{
    const TraceRecord& r = m.main_trace[index % Machine::trace_capacity];
    for (;;) {
        const std::uint32_t before = r.stamp.load(std::memory_order_acquire);
        copy = Cycle{r.time_ns, r.pid, static_cast<CycleKind>(r.kind), r.where, r.value};
        std::atomic_thread_fence(std::memory_order_acquire);
        const std::uint32_t after = r.stamp.load(std::memory_order_relaxed);
        const std::int32_t age = stamp_age(before, index);
        if (age == 0 && after == before)
            return true;
        if (age > 0 || !patience.again())
            return false;
    }
}

bool copy_timer(const Layout& m, std::uint64_t index, Cycle& copy, Patience& patience)
{
    const TimerRecord& r = m.timer_records[index % Machine::timer_trace_capacity];
    for (;;) {
        const std::uint32_t before = r.stamp.load(std::memory_order_acquire);
        const std::uint32_t version = r.version.load(std::memory_order_acquire);
        copy = Cycle{r.time_ns,
                     r.pid,
                     static_cast<CycleKind>(r.kind),
                     r.where,
                     r.value,
                     r.run,
                     static_cast<std::uint8_t>(r.place & 15),
                     static_cast<std::uint8_t>(r.place >> 4),
                     r.passes,
                     r.last_value,
                     r.last_time_ns};
        std::atomic_thread_fence(std::memory_order_acquire);
        const bool steady = r.version.load(std::memory_order_relaxed) == version && version % 2 == 0;
        const std::uint32_t after = r.stamp.load(std::memory_order_relaxed);
        const std::int32_t age = stamp_age(before, index);
        if (age == 0 && after == before && steady)
            return true;
        if (age > 0 || !patience.again())
            return false;
    }
}

// The records from the later of `cleared` and the oldest still in the ring
// up to `written`, times running forward; adds up the cycles they hold.
template <class Copy>
std::vector<Cycle> copy_ring(std::uint64_t cleared, std::uint64_t written, std::uint64_t capacity, Copy&& copy,
                             std::uint64_t& cycles)
{
    std::vector<Cycle> out;
    if (written <= cleared)
        return out;
    const std::uint64_t first = std::max(cleared, written > capacity ? written - capacity : 0);
    out.reserve(static_cast<std::size_t>(written - first));
    std::uint64_t time = 0;
    for (std::uint64_t i = first; i < written; ++i) {
        Cycle c{};
        if (!copy(i, c))
            continue;
        time = std::max(time, c.time_ns);
        c.time_ns = time;
        if (c.passes == 1)
            c.last_value = c.value, c.last_time_ns = c.time_ns;
        cycles += c.passes;
        out.push_back(c);
    }
    return out;
}

}  // namespace

TraceRead Machine::read_trace() const
{
    const TraceCleared& cleared = m_->cleared;
    const std::uint64_t main_from = cleared.main.load(std::memory_order_acquire);
    const std::uint64_t timer_from = cleared.timer.load(std::memory_order_acquire);
    const std::uint64_t extra_from = cleared.timer_extra.load(std::memory_order_acquire);
    TraceRead read;
    read.end.main = m_->main_written.load(std::memory_order_acquire);
    read.end.timer = m_->timer_trace.written.load(std::memory_order_acquire);
    // Every record read is made before the seal and takes no pass after
    // it, so a clear at the end of this read removes only what it returned.
    seal_timer_trace(*m_);
    read.end.timer_extra = m_->timer_trace.extra_passes.load(std::memory_order_acquire);

    Patience patience;
    std::uint64_t returned = 0;
    const std::vector<Cycle> main = copy_ring(
        main_from, read.end.main, trace_capacity,
        [&](std::uint64_t i, Cycle& c) { return copy_main(*m_, i, c, patience); }, returned);
    const std::vector<Cycle> timer = copy_ring(
        timer_from, read.end.timer, timer_trace_capacity,
        [&](std::uint64_t i, Cycle& c) { return copy_timer(*m_, i, c, patience); }, returned);

    read.cycles.reserve(main.size() + timer.size());
    std::merge(main.begin(), main.end(), timer.begin(), timer.end(), std::back_inserter(read.cycles),
               [](const Cycle& a, const Cycle& b) { return a.time_ns < b.time_ns; });
    const std::uint64_t recorded = (read.end.main - std::min(main_from, read.end.main)) +
                                   (read.end.timer - std::min(timer_from, read.end.timer)) +
                                   (read.end.timer_extra - std::min(extra_from, read.end.timer_extra));
    read.dropped = recorded > returned ? recorded - returned : 0;
    return read;
}

}  // namespace tovel::sim

// Reading the trace without the machine lock: of both rings the records
// asked for (all that are kept, or only the latest, or those after a mark),
// copied record by record (a record being written is waited for a moment),
// their times made to run forward (a clock read just before a cycle may lag
// one taken by another process a moment later), merged by time.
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

// What one ring gave a read.
struct RingRead {
    std::vector<Cycle> cycles;  // times running forward
    std::uint64_t passes = 0;   // the cycles they stand for
    std::uint64_t lost = 0;     // made since `from` but not kept
};

// The latest `count` records of one ring made from `from` up to `written`,
// of those it still holds.
template <class Copy>
RingRead copy_ring(std::uint64_t from, std::uint64_t written, std::uint64_t capacity, std::uint64_t count,
                   Copy&& copy)
{
    RingRead read;
    if (written <= from)
        return read;
    const std::uint64_t kept = std::max(from, written > capacity ? written - capacity : 0);
    const std::uint64_t first = std::max(kept, written > count ? written - count : 0);
    read.lost = kept - from;
    read.cycles.reserve(static_cast<std::size_t>(written - first));
    std::uint64_t time = 0;
    for (std::uint64_t i = first; i < written; ++i) {
        Cycle c{};
        if (!copy(i, c)) {
            ++read.lost;
            continue;
        }
        time = std::max(time, c.time_ns);
        c.time_ns = time;
        if (c.passes == 1)
            c.last_value = c.value, c.last_time_ns = c.time_ns;
        read.passes += c.passes;
        read.cycles.push_back(c);
    }
    return read;
}

// Both rings' records from `from` up to `end`, the latest `count` of each.
struct RingsRead {
    RingRead main;
    RingRead timer;
};

RingsRead copy_rings(const Layout& m, const TracePosition& from, const TracePosition& end, std::uint64_t count)
{
    Patience patience;
    return {copy_ring(from.main, end.main, Machine::trace_capacity, count,
                      [&](std::uint64_t i, Cycle& c) { return copy_main(m, i, c, patience); }),
            copy_ring(from.timer, end.timer, Machine::timer_trace_capacity, count,
                      [&](std::uint64_t i, Cycle& c) { return copy_timer(m, i, c, patience); })};
}

// The latest `count` of both rings' cycles, merged by time.
std::vector<Cycle> merged(const RingsRead& rings, std::size_t count)
{
    std::vector<Cycle> out;
    out.reserve(rings.main.cycles.size() + rings.timer.cycles.size());
    std::merge(rings.main.cycles.begin(), rings.main.cycles.end(), rings.timer.cycles.begin(),
               rings.timer.cycles.end(), std::back_inserter(out),
               [](const Cycle& a, const Cycle& b) { return a.time_ns < b.time_ns; });
    if (out.size() > count)
        out.erase(out.begin(), out.end() - static_cast<std::ptrdiff_t>(count));
    return out;
}

TracePosition written_now(const Layout& m)
{
    return {m.main_written.load(std::memory_order_acquire), m.timer_trace.written.load(std::memory_order_acquire)};
}

}  // namespace

TraceRead Machine::read_trace() const
{
    const TraceCleared& cleared = m_->cleared;
    const TracePosition from{cleared.main.load(std::memory_order_acquire),
                             cleared.timer.load(std::memory_order_acquire)};
    const std::uint64_t extra_from = cleared.timer_extra.load(std::memory_order_acquire);
    const TracePosition end = written_now(*m_);
    TraceRead read;
    read.end.main = end.main;
    read.end.timer = end.timer;
    // Every record read is made before the seal and takes no pass after
    // it, so a clear at the end of this read removes only what it returned.
    seal_timer_trace(*m_);
    read.end.timer_extra = m_->timer_trace.extra_passes.load(std::memory_order_acquire);

    const RingsRead rings = copy_rings(*m_, from, end, UINT64_MAX);
    read.cycles = merged(rings, SIZE_MAX);
    const std::uint64_t returned = rings.main.passes + rings.timer.passes;
    const std::uint64_t recorded = (end.main - std::min(from.main, end.main)) +
                                   (end.timer - std::min(from.timer, end.timer)) +
                                   (read.end.timer_extra - std::min(extra_from, read.end.timer_extra));
    read.dropped = recorded > returned ? recorded - returned : 0;
    return read;
}

TraceSlice Machine::trace_since(const TracePosition& mark, std::size_t count) const
{
    // The clears first: a clear made meanwhile only leaves more to return.
    const TraceCleared& cleared = m_->cleared;
    const TracePosition from{std::max(mark.main, cleared.main.load(std::memory_order_acquire)),
                             std::max(mark.timer, cleared.timer.load(std::memory_order_acquire))};
    TraceSlice slice;
    slice.end = written_now(*m_);
    const RingsRead rings = copy_rings(*m_, from, slice.end, count);
    slice.cycles = merged(rings, count);
    slice.lost = rings.main.lost + rings.timer.lost;
    return slice;
}

}  // namespace tovel::sim

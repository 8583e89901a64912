#include "timer_trace.h"

#include <cstring>

#include "thread_identity.h"
#include "trace_records.h"

namespace tovel::sim {
namespace {

using Seen = RunTracker::Seen;

constexpr std::uint64_t capacity = Machine::timer_trace_capacity;
constexpr std::uint64_t no_record = UINT64_MAX;
constexpr std::uint64_t longest_seal_wait_ns = 10'000'000;

TimerRecord& record_at(Layout& m, std::uint64_t index)
{
    return m.timer_records[index % capacity];
}

bool is_output(std::uint8_t kind)
{
    return kind == static_cast<std::uint8_t>(CycleKind::out) || kind == static_cast<std::uint8_t>(CycleKind::outw);
}

// The same cycle of a polling loop: what is read may change.
bool same_cycle(const Seen& a, const Seen& b)
{
    return a.kind == b.kind && a.where == b.where && (!is_output(a.kind) || a.value == b.value);
}

// A record still in the ring and not cleared.
bool still_kept(const Layout& m, std::uint64_t index)
{
    return index != no_record && index + capacity > m.timer_trace.written.load(std::memory_order_relaxed) &&
           index >= m.cleared.timer.load(std::memory_order_relaxed);
}

std::uint32_t run_number(std::uint64_t first_index)
{
    return stamp_of(first_index);
}

std::uint8_t place_byte(unsigned place, unsigned group_length)
{
    return static_cast<std::uint8_t>(place | group_length << 4);
}

struct Tag {
    std::uint32_t run = 0;
    std::uint8_t place = 0;
};

std::uint64_t append(Layout& m, std::uint64_t time_ns, const Seen& cycle, Tag tag)
{
    const std::uint64_t index = m.timer_trace.written.fetch_add(1, std::memory_order_relaxed);
    TimerRecord& r = record_at(m, index);
    r.stamp.store(0, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    r.time_ns = time_ns;
    r.last_time_ns = time_ns;
    r.pid = this_process_id();
    r.passes = 1;
    r.run = tag.run;
    r.where = cycle.where;
    r.value = cycle.value;
    r.last_value = cycle.value;
    r.kind = cycle.kind;
    r.place = tag.place;
    r.stamp.store(stamp_of(index), std::memory_order_release);
    return index;
}

// Changes a written record in place, so that a reader never takes it half
// changed.
template <class Change>
void update(TimerRecord& r, Change&& change)
{
    const std::uint32_t version = r.version.load(std::memory_order_relaxed);
    r.version.store(version + 1, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    change(r);
    r.version.store(version + 2, std::memory_order_release);
}

// The cycle `back` places before the newest one remembered.
const Seen& seen_back(const RunTracker& t, unsigned back)
{
    return t.seen[(t.seen_first + t.seen_count - 1 - back) % RunTracker::remembered];
}

// Remembers `cycle`, whose record is at `index` (no_record for none of its
// own), in place of the oldest.
void remember(RunTracker& t, const Seen& cycle, std::uint64_t index)
{
    unsigned slot = t.seen_first;
    if (t.seen_count < RunTracker::remembered)
        slot = (t.seen_first + t.seen_count++) % RunTracker::remembered;
    else
        t.seen_first = static_cast<std::uint8_t>((t.seen_first + 1) % RunTracker::remembered);
    Seen& seen = t.seen[slot];
    seen.index = index;
    seen.kind = cycle.kind;
    seen.where = cycle.where;
    seen.value = cycle.value;
}

RunTracker& tracker_of(TimerTrace& tt, ThreadIdentity me)
{
    unsigned chosen = 0;
    for (unsigned i = 0; i < run_trackers; ++i) {
        if (tt.tracked[i] == me)
            return tt.trackers[i];
        if (tt.tracked[chosen] != 0 &&
            (tt.tracked[i] == 0 || tt.trackers[i].last_cycle < tt.trackers[chosen].last_cycle))
            chosen = i;
    }
    std::memset(static_cast<void*>(&tt.trackers[chosen]), 0, sizeof tt.trackers[chosen]);
    tt.tracked[chosen] = me;
    return tt.trackers[chosen];
}

// The shortest group that the latest cycles repeat, over at least four
// cycles, each of them a record still kept; 0 for none.
unsigned repeated_group(const Layout& m, const RunTracker& t)
{
    for (unsigned length = 1; length <= RunTracker::longest_group; ++length) {
        const unsigned span = length * (length == 1 ? 4 : 2);
        if (span > t.seen_count)
            break;
        bool repeats = still_kept(m, seen_back(t, span - 1).index);
        for (unsigned back = 0; repeats && back + length < span; ++back)
            repeats = same_cycle(seen_back(t, back), seen_back(t, back + length));
        if (repeats)
            return length;
    }
    return 0;
}

void start_run(Layout& m, RunTracker& t, unsigned length)
{
    const unsigned span = length * (length == 1 ? 4 : 2);
    t.group_length = static_cast<std::uint8_t>(length);
    t.run_first = seen_back(t, span - 1).index;
    t.run_cycles = span;
    t.folding = 0;
    t.folded = 0;
    const std::uint32_t run = run_number(t.run_first);
    for (unsigned i = 0; i < span; ++i) {
        const std::uint64_t index = seen_back(t, span - 1 - i).index;
        if (!still_kept(m, index))
            continue;
        update(record_at(m, index), [&](TimerRecord& r) {
            r.run = run;
            r.place = place_byte(i % length, length);
        });
    }
}

// A pass beyond those kept one by one: counted in its place's record, or
// in a new one where that record is gone, sealed or full.
void fold(Layout& m, RunTracker& t, unsigned place, std::uint64_t time_ns, const Seen& cycle)
{
    TimerTrace& tt = m.timer_trace;
    const std::uint32_t seal = tt.seal.load(std::memory_order_relaxed);
    if (t.fold_seal != seal) {
        t.fold_seal = seal;
        t.folded = 0;
    }
    if ((t.folded >> place & 1) && still_kept(m, t.fold_index[place]) &&
        record_at(m, t.fold_index[place]).passes != UINT32_MAX) {
        update(record_at(m, t.fold_index[place]), [&](TimerRecord& r) {
            ++r.passes;
            r.last_value = cycle.value;
            r.last_time_ns = time_ns;
        });
        tt.extra_passes.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    t.fold_index[place] = append(m, time_ns, cycle, {run_number(t.run_first), place_byte(place, t.group_length)});
    t.folded = static_cast<std::uint8_t>(t.folded | 1u << place);
}

// The books of the calling thread's cycle: its run goes on, ends, or
// begins.
void keep_books(Layout& m, std::uint64_t time_ns, const Seen& cycle)
{
    TimerTrace& tt = m.timer_trace;
    RunTracker& t = tracker_of(tt, this_thread_identity());
    t.last_cycle = tt.written.load(std::memory_order_relaxed);

    if (t.group_length != 0) {
        const unsigned length = t.group_length;
        const unsigned place = static_cast<unsigned>(t.run_cycles % length);
        if (same_cycle(cycle, seen_back(t, length - 1)) && still_kept(m, t.run_first)) {
            if (!t.folding && place == 0 && t.run_cycles >= Machine::run_cycles_kept)
                t.folding = 1;
            std::uint64_t index = no_record;
            if (t.folding)
                fold(m, t, place, time_ns, cycle);
            else
                index = append(m, time_ns, cycle, {run_number(t.run_first), place_byte(place, length)});
            ++t.run_cycles;
            remember(t, cycle, index);
            return;
        }
        t.group_length = 0;
    }
    remember(t, cycle, append(m, time_ns, cycle, {}));
    if (const unsigned length = repeated_group(m, t))
        start_run(m, t, length);
}

}  // namespace

void record_timer_cycle(Layout& m, const MachineLock& lock, std::uint64_t time_ns, CycleKind kind,
                        std::uint16_t where, std::uint16_t value) noexcept
{
    TimerTrace& tt = m.timer_trace;
    const Seen cycle{no_record, static_cast<std::uint8_t>(kind), 0, where, value, 0};
    // After a holder died the books may be half kept: they start afresh.
    const std::uint32_t recoveries = m.lock.recoveries.load(std::memory_order_relaxed);
    if (tt.recoveries_seen != recoveries) {
        forget_timer_runs(m);
        tt.recoveries_seen = recoveries;
    }
    // A signal handler that interrupted its thread's bookkeeping leaves the
    // books alone.
    if (lock.nested() && tt.keeping.load(std::memory_order_relaxed) != 0) {
        append(m, time_ns, cycle, {});
        return;
    }
    tt.keeping.store(1, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    keep_books(m, time_ns, cycle);
    std::atomic_signal_fence(std::memory_order_seq_cst);
    tt.keeping.store(0, std::memory_order_relaxed);
}

void forget_timer_runs(Layout& m) noexcept
{
    TimerTrace& tt = m.timer_trace;
    std::memset(static_cast<void*>(tt.trackers), 0, sizeof tt.trackers);
    std::memset(static_cast<void*>(tt.tracked), 0, sizeof tt.tracked);
    tt.keeping.store(0, std::memory_order_relaxed);
}

void seal_timer_trace(Layout& m) noexcept
{
    // Under the lock, so that the writers see it at their next pass; a
    // holder that does not let go for that long (stopped there) is not
    // adding passes meanwhile.
    const MachineLock lock(m.lock, longest_seal_wait_ns);
    if (lock.held())
        m.timer_trace.seal.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace tovel::sim

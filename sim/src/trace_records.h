// Writing the trace's records. A writer claims a record's index with one
// atomic add, clears its stamp, fills it in and stamps it; a reader takes a
// record only while its stamp is the one its index calls for (copy, check
// again), so that it never sees one half written, and tells a record not
// yet written (or whose writer died) from one already written over.
#pragma once

#include <atomic>
#include <cstdint>

#include "layout.h"
#include "thread_identity.h"

namespace tovel::sim {

// Never 0 (0 marks a record being written); unique among the indices a
// ring can hold at once.
inline std::uint32_t stamp_of(std::uint64_t index) noexcept
{
    return static_cast<std::uint32_t>(index << 1 | 1);
}

// How a record's stamp compares with the one `index` calls for: 0 it is
// that record, < 0 not yet written (or never will be), > 0 written over.
inline std::int32_t stamp_age(std::uint32_t stamp, std::uint64_t index) noexcept
{
    if (stamp == 0)
        return -1;
    return static_cast<std::int32_t>(stamp - stamp_of(index));
}

// A cycle that needs no lock, in the main ring.
inline void record_cycle(Layout& m, std::uint64_t time_ns, CycleKind kind, std::uint16_t where,
                         std::uint16_t value) noexcept
{
    const std::uint64_t index = m.main_written.fetch_add(1, std::memory_order_relaxed);
    TraceRecord& r = m.main_trace[index % Machine::trace_capacity];
    r.stamp.store(0, std::memory_order_relaxed);
    std::atomic_thread_fence(std::memory_order_release);
    r.time_ns = time_ns;
    r.pid = this_process_id();
    r.kind = static_cast<std::uint8_t>(kind);
    r.where = where;
    r.value = value;
    r.stamp.store(stamp_of(index), std::memory_order_release);
}

}  // namespace tovel::sim

// The devices behind the machine lock (ChipState), read and changed as one
// value. A change copies the published state into a slot that nobody reads,
// changes it there and publishes that slot with one compare-exchange of
// `current`. A signal handler that interrupts a change
// and makes one of its own (its thread holds the lock, one level deeper,
// and has slots of its own) makes the interrupted change fail to publish:
// it starts again from the handler's result, and no change is lost. A
// holder that dies mid-change has published nothing.
#pragma once

#include <atomic>
#include <cstring>

#include "layout.h"

namespace tovel::sim {

// The published state, copied without the lock (a copy that a change
// overtook is taken again).
inline ChipState read_chips(const Chips& chips) noexcept
{
    ChipState copy;
    for (;;) {
        const std::uint32_t before = chips.current.load(std::memory_order_acquire);
        std::memcpy(&copy, &chips.slots[before & 15], sizeof copy);
        std::atomic_thread_fence(std::memory_order_acquire);
        if (chips.current.load(std::memory_order_relaxed) == before)
            return copy;
    }
}

// Applies `change` (ChipState& -> result) under the machine lock, held at
// `depth` (1 from normal code). Returns false without changing anything
// when the depth has no slots.
template <class Change, class Result>
bool change_chips(Chips& chips, unsigned depth, Change&& change, Result& result) noexcept
{
    if (depth < 1 || depth > chip_depths)
        return false;
    const unsigned first_slot = 2 * (depth - 1);
    for (;;) {
        std::uint32_t current = chips.current.load(std::memory_order_acquire);
        const unsigned slot = (current & 15) == first_slot ? first_slot + 1 : first_slot;
        ChipState& state = chips.slots[slot];
        std::memcpy(&state, &chips.slots[current & 15], sizeof state);
        result = change(state);
        const std::uint32_t published = ((current >> 4) + 1) << 4 | slot;
        if (chips.current.compare_exchange_strong(current, published, std::memory_order_release))
            return true;
    }
}

}  // namespace tovel::sim

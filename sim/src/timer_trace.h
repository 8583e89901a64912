// The trace of the timer's ports (0x42, 0x43, 0x61), in a ring of its own,
// so that a program polling the timer never pushes the other ports' cycles
// out, and with its polling loops kept as runs.
//
// Each thread's latest timer cycles are remembered. When they repeat a
// group of 1 to Machine::longest_loop_group cycles (the same ports and
// kinds, the same values written; values read may differ) twice over, at
// least four cycles, they become a run, and its cycles are tagged with it.
// A run's first Machine::run_cycles_kept cycles are kept one by one; after
// that each place of the group has one record that counts the further
// passes and keeps the last value and time. A cycle that breaks the group
// ends the run. Another thread's cycles do not.
//
// Written under the machine lock only; read without it.
#pragma once

#include <cstdint>

#include "layout.h"
#include "machine_lock.h"

namespace tovel::sim {

// Records one cycle that the devices have taken (`lock` held).
void record_timer_cycle(Layout& m, const MachineLock& lock, std::uint64_t time_ns, CycleKind kind,
                        std::uint16_t where, std::uint16_t value) noexcept;

// Every run forgotten, as after a reset (`lock` held).
void forget_timer_runs(Layout& m) noexcept;

// For a reader that will clear what it reads: no record made so far takes
// another pass. Waits for the machine lock, up to 10 ms.
void seal_timer_trace(Layout& m) noexcept;

}  // namespace tovel::sim

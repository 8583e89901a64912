// Who is calling, as the machine lock names its holder, and what became of
// a thread so named. A thread id alone is not enough: the kernel hands a
// dead thread's id out again, and a waiter must not take the new thread for
// the holder. So a thread is named by its id and its start time.
//
// Everything here is async-signal-safe (a program's first port cycle may
// come from a signal handler): system calls and arithmetic, no heap, no
// locks, and the per-thread cache in static TLS.
#pragma once

#include <cstdint>

namespace tovel::sim {

// The thread id in bits 0-31, the low 24 bits of the thread's start time
// (clock ticks since boot, 0 where /proc cannot tell) in bits 32-55. Bits
// 56-63 are always 0: the lock word keeps its nesting depth there. Never 0.
using ThreadIdentity = std::uint64_t;
inline constexpr int thread_identity_bits = 56;
inline constexpr ThreadIdentity start_time_mask = ((std::uint64_t{1} << (thread_identity_bits - 32)) - 1) << 32;

// Whether the identity has the thread's start time. Without it the thread
// id alone names the thread, and a live thread under that id may be
// another one.
inline bool named(ThreadIdentity thread)
{
    return (thread & start_time_mask) != 0;
}

// The caller's process id and identity, cached (both cost system calls)
// and taken afresh in the child of a fork.
std::uint32_t this_process_id() noexcept;
ThreadIdentity this_thread_identity() noexcept;

enum class ThreadFate : std::uint8_t {
    running,  // alive and able to run (or in a short uninterruptible wait)
    asleep,   // alive, in an interruptible sleep (a system call that waits)
    stopped,  // alive, stopped by a signal or a debugger
    gone,     // no such thread, a zombie, or another thread under that id
};

struct ThreadLook {
    ThreadFate fate;
    std::uint64_t cpu_ticks;  // user and system time so far, 1/100 s each (0 when unknown)
};

ThreadLook look_at(ThreadIdentity thread) noexcept;

}  // namespace tovel::sim

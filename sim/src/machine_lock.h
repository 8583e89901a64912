// The lock of the machine's devices that have state beyond a byte (the
// interval timer and port 0x61), held for one device access or far-side
// operation. It lives in the shared file and is built to survive its users:
//   - the lock word names its holder by thread id and start time; a waiter
//     whose wait has lasted long asks /proc, and a holder that is gone
//     (dead, a zombie, or a thread id the kernel gave to another thread)
//     is put aside, so a crashed process never stops the machine;
//   - waiters take tickets and are served in ticket order; a turn left
//     untaken for a few microseconds (its waiter was not scheduled, was
//     stopped, or died) is passed over, and that waiter takes the lock as
//     soon as it is free, ahead of the queue;
//   - waiters spin while the queue moves and sleep on a futex when it has
//     not moved for a while: a stopped holder keeps its waiters asleep.
//     Sleepers count themselves under the turn they sleep on, and whoever
//     moves the turn on wakes them only while the count is of that turn:
//     a sleeper killed in its sleep costs one futex call, not one a cycle;
//   - a thread that has no start time to name itself by (it could not read
//     /proc) holds the lock with every asynchronous signal blocked, so that
//     inside its access it only ever runs, or is stopped: found asleep, or
//     found to have run for a second while the lock stayed its own, it is
//     not inside its access, and is put aside as a holder that is gone;
//   - a signal handler that interrupts its own thread's access takes the
//     lock once more (the word counts the depth); a handler that finds the
//     turn of the call it interrupted served takes that turn (the thread's
//     waiting tickets are in its static TLS), and never waits for its own
//     thread.
// All users of one machine must share a PID namespace, or a holder's id
// means nothing to the others. Everything here is async-signal-safe.
#pragma once

#include <atomic>
#include <cstddef>
#include <csignal>
#include <cstdint>

#include "thread_identity.h"

namespace tovel::sim {

// One cache line.
struct alignas(64) LockWord {
    // The holder's ThreadIdentity, its nesting depth in the top 8 bits; 0
    // when free.
    std::atomic<std::uint64_t> owner;
    std::atomic<std::uint32_t> next;        // the next ticket to hand out
    std::atomic<std::uint32_t> serving;     // the ticket whose turn it is; the futex word
    // Waiters asleep on `serving`: the turn they sleep on in the high half,
    // how many in the low half.
    std::atomic<std::uint64_t> sleepers;
    std::atomic<std::uint32_t> recoveries;  // holders put aside because they were gone
    // Nonzero in memory put in place of a machine whose file lost its
    // pages: waiters leave at once, without the lock (held() is false).
    std::atomic<std::uint32_t> abandoned;
    std::uint32_t pad[8];
};

static_assert(sizeof(LockWord) == 64 && offsetof(LockWord, sleepers) == 16);
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

class MachineLock {
public:
    explicit MachineLock(LockWord& word) noexcept;
    // Waits at most `give_up_after_ns`; then the lock is not held().
    MachineLock(LockWord& word, std::uint64_t give_up_after_ns) noexcept;
    ~MachineLock();
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

    bool held() const { return held_; }
    // Whether this is a signal handler's access inside its own thread's.
    bool nested() const { return nested_; }
    // 1 for an access from normal code, 2 and more from nested handlers.
    unsigned depth() const { return depth_; }

private:
    void acquire(std::uint64_t give_up_after_ns) noexcept;
    void restore_mask() noexcept;

    LockWord& word_;
    sigset_t mask_before_;      // of a holder without a start time, which blocks signals
    bool masked_ = false;
    std::uint32_t ticket_ = 0;  // the turn this holder was served in
    unsigned depth_ = 1;
    bool nested_ = false;
    bool held_ = true;
};

}  // namespace tovel::sim

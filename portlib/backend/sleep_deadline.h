// A deadline for the sleeping system calls of the calling thread: a call
// that would still sleep when the deadline passes returns with EINTR.
//
// The means is a POSIX timer of the thread's own (timer_create with
// SIGEV_THREAD_ID) that sends `deadline_signal` to that thread alone, and a
// handler for it, installed at the first use where the signal has its
// default action. The timer's signal does nothing but interrupt the sleep
// under way: the handler has no SA_RESTART, so the call returns EINTR
// instead of going on. The same signal from anyone else is the program's:
// where the program blocks it in the waiting thread (it takes it with
// sigwait, say), the handler blocks it again and sends it on to the
// process, and the wait ends early (foreign_signal); where the program left
// it unblocked, its default action (the end of the process) is taken.
//
// Whether the signal is ours is asked once, at the first use: a program that
// takes `deadline_signal` for its own use (a handler of its own, or
// SIG_IGN) before that keeps it, and the timer is then never armed. Each
// thread's timer is made at its first deadline and deleted when the thread
// ends; a child of fork makes its own. Where none can be had (the
// RLIMIT_SIGPENDING of the user is reached), arm() says so and the caller
// keeps its bound by other means.
#pragma once

#include <csignal>
#include <ctime>

namespace tovel::hw::deadline {

// SIGRTMAX: the last real-time signal, the one a program is least likely
// to have taken for itself (programs count theirs up from SIGRTMIN).
int deadline_signal() noexcept;

// The monotonic clock's time `nanoseconds` from now.
timespec from_now(long nanoseconds) noexcept;
bool passed(const timespec& deadline) noexcept;

// While it lives, sleeping calls of the constructing thread end
// `nanoseconds` after the last arm(); no clock is read. The signal is
// unblocked in the thread meanwhile; the destructor stops the timer and
// puts the thread's mask back. Not for use from a signal handler that
// interrupted another SleepDeadline of the same thread.
class SleepDeadline {
public:
    SleepDeadline() noexcept = default;
    ~SleepDeadline();
    SleepDeadline(const SleepDeadline&) = delete;
    SleepDeadline& operator=(const SleepDeadline&) = delete;

    // False when no deadline can be kept (no timer, the program took the
    // signal, or a signal of the program's came meanwhile): sleeping calls
    // then have none.
    bool arm(long nanoseconds) noexcept;

    // A deadline_signal meant for the program came while this one was
    // armed, and was handed on; the thread has it blocked again.
    static bool foreign_signal() noexcept;

private:
    bool armed_ = false;
    bool reblock_ = false;
};

}  // namespace tovel::hw::deadline

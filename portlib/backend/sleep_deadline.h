// A deadline for the sleeping system calls of the calling thread: a call
// that would still sleep when the deadline passes returns with EINTR.
//
// The means is a POSIX timer of the thread's own (timer_create with
// SIGEV_THREAD_ID) that sends `deadline_signal` to that thread alone, and a
// handler for it that does nothing, installed at the first use where the
// signal has its default action. The signal's only effect is that a sleep
// under way is interrupted: a handler without SA_RESTART makes the call
// return EINTR instead of going on.
//
// A program that takes `deadline_signal` for its own use (a handler of its
// own, or SIG_IGN) keeps it: the timer is then never armed, and the
// library's sleeping calls have no deadline. Each thread's timer is made at its first
// deadline and deleted when the thread ends; a child of fork makes its own.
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

// While it lives, sleeping calls of the constructing thread end by `at`
// (see above) once arm() was called; arm() may move the deadline. The
// signal is unblocked in the thread meanwhile; the destructor stops the
// timer and puts the thread's mask back. Not for use from a signal handler
// that interrupted another SleepDeadline of the same thread.
class SleepDeadline {
public:
    SleepDeadline() noexcept = default;
    ~SleepDeadline();
    SleepDeadline(const SleepDeadline&) = delete;
    SleepDeadline& operator=(const SleepDeadline&) = delete;

    // False when the deadline cannot be kept (no timer, or the program
    // took the signal): sleeping calls then have none.
    bool arm(const timespec& at) noexcept;

private:
    bool armed_ = false;
    bool reblock_ = false;
};

}  // namespace tovel::hw::deadline

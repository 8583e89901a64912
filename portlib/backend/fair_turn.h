// Turns among the threads of one process, first come first served: a
// waiter sleeps (no polling) until the holder before it hands the turn on,
// or until its own time is up. A waiter that gives up leaves the queue, so
// the turn never passes to a thread that has gone.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace tovel::hw {

class FairTurn {
public:
    using Clock = std::chrono::steady_clock;

    // True once the caller holds the turn; false when `bound` passed first.
    // The clock is read only when the caller has to wait.
    bool take(Clock::duration bound) noexcept;
    void hand_on() noexcept;

    // Around fork: the parent keeps the turn through it; the child, which
    // has only the forking thread, starts with nobody holding it or waiting.
    void take_for_fork() noexcept;
    void reset_in_child() noexcept;

private:
    struct Waiter {
        Waiter* next = nullptr;
        bool granted = false;
    };

    std::mutex lock_;
    std::condition_variable granted_;
    bool held_ = false;
    Waiter* first_ = nullptr;
    Waiter* last_ = nullptr;
};

}  // namespace tovel::hw

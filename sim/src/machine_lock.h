// The machine's one lock, held for a single device access (well under a
// microsecond) or far-side operation (a reset or a copy of the trace, a few
// hundred microseconds at most). It lives in the shared file, so it must
// survive any process that dies while holding it: the lock word is the
// holder's thread id, and a waiter that finds the holder gone (or a zombie)
// takes it over. All users of one machine must share a PID namespace, or a
// holder's id means nothing to the others.
#pragma once

#include <atomic>
#include <cstdint>

namespace tovel::sim {

class MachineLock {
public:
    explicit MachineLock(std::atomic<std::uint32_t>& word) noexcept;
    ~MachineLock();
    MachineLock(const MachineLock&) = delete;
    MachineLock& operator=(const MachineLock&) = delete;

private:
    std::atomic<std::uint32_t>& word_;
};

}  // namespace tovel::sim

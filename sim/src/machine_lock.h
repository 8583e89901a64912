// The machine's one lock, held for a single device access or far-side
// operation (well under a microsecond). It lives in the shared file, so it
// must survive any process that dies while holding it: the lock word is the
// holder's thread id, and a waiter that finds the holder gone takes it over.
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
